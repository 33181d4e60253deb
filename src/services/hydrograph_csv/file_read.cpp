#include "services/hydrograph_csv/hydrograph_csv.hpp"

#include "core/app_error.hpp"
#include "core/memory/kept_buffers.hpp"
#include "core/model_text.hpp"
#include "core/parallel.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane::hydrograph_csv {

namespace fs = std::filesystem;

namespace {

// Files from this size on are read in slices at once on the blocking pool, then checked as
// UTF-8 in slices at once: a large run output is then in memory in a fraction of the time
// one thread takes to copy and check it.
constexpr std::size_t kSliceReadBytes = 1 << 20;

std::size_t slice_count(std::size_t bytes) {
  return std::clamp<std::size_t>(bytes / kSliceReadBytes, 1, parallel::default_threads());
}

// Where the slice after `at` starts: never inside a character's encoding, so that each
// slice of valid text is valid on its own (and a stray continuation byte still is not).
std::size_t slice_start(std::string_view text, std::size_t at) { return text::boundary_at_or_after(text, at); }

bool is_utf8_in_slices(std::string_view text) {
  const std::size_t slices = slice_count(text.size());
  std::vector<std::size_t> starts{0};
  for (std::size_t b = 1; b < slices; ++b) starts.push_back(std::max(starts.back(), slice_start(text, text.size() * b / slices)));
  starts.push_back(text.size());
  std::vector<char> valid(slices, 0);
  parallel::for_each_index(slices, [&](std::size_t b) {
    valid[b] = text::is_valid_utf8(text.substr(starts[b], starts[b + 1] - starts[b]));
  });
  return std::all_of(valid.begin(), valid.end(), [](char v) { return v != 0; });
}

// Bytes read from a file without first filling them with zeros, as a string's resize
// would: a large output's buffer is then written once, by the reads.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer() { memory::text_buffers().give({std::move(bytes_), capacity_}); }

  char* data() { return bytes_.get(); }
  std::size_t size() const { return size_; }
  void resize(std::size_t size) {
    if (size > capacity_) {
      auto bigger = memory::text_buffers().take(size);
      if (!bigger.bytes) bigger = {std::make_unique_for_overwrite<char[]>(size), size};
      if (size_) std::memcpy(bigger.bytes.get(), bytes_.get(), size_);
      memory::text_buffers().give({std::exchange(bytes_, std::move(bigger.bytes)), capacity_});
      capacity_ = bigger.capacity;
    }
    size_ = size;
  }
  std::string_view view() const { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0, capacity_ = 0;
};

// What the slices of a read found of the text's UTF-8: each checked its own bytes between
// two cuts before a character's first byte, [checked[b].first, checked[b].second), while
// they were in the cache; the bytes outside those are left to the caller.
struct SliceUtf8 {
  std::vector<std::pair<std::size_t, std::size_t>> checked;
  bool valid = true;

  // Whether the whole text is valid UTF-8: the few bytes around each cut, and the text
  // before the first slice and after the last, checked here.
  bool whole_text_valid(std::string_view text) const {
    if (!valid || checked.empty()) return valid;
    std::size_t from = 0;
    for (const auto& [begin, end] : checked) {
      if (!text::is_valid_utf8(text.substr(from, begin - from))) return false;
      from = end;
    }
    return text::is_valid_utf8(text.substr(from));
  }
};

// Fills text[from, size) from the same place of the file with one pread per slice; false
// (nothing to rely on) when any slice comes back short, as when the file shrinks meanwhile.
// Each slice then checks its bytes as UTF-8 into `utf8`, from its first character's start
// up to its last character's.
template <typename Buffer>
bool read_slices(int fd, const fs::path& path, Buffer& text, std::size_t from, std::size_t size, SliceUtf8& utf8) {
  const std::size_t slices = slice_count(size - from);
  std::vector<int> errors(slices, 0);
  std::vector<char> valid(slices, 1);
  utf8.checked.assign(slices, {from, from});
  parallel::for_each_index(slices, [&](std::size_t b) {
    const std::size_t begin = from + (size - from) * b / slices, end = from + (size - from) * (b + 1) / slices;
    for (std::size_t at = begin; at < end;) {
      ssize_t got = ::pread(fd, text.data() + at, end - at, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        errors[b] = got < 0 ? errno : -1;
        return;
      }
      at += static_cast<std::size_t>(got);
    }
    // Only this slice's own bytes are looked at: the next slice may still be reading.
    const std::string_view own(text.data(), end);
    const std::size_t first = slice_start(own, begin);
    std::size_t last = end;
    for (std::size_t p = end; p > first && p + 4 > end;)
      if (!text::is_continuation_byte(own[--p])) {
        last = p;
        break;
      }
    // None among the last four (not text): the caller checks the whole slice.
    if (last == end) last = first;
    utf8.checked[b] = {first, last};
    valid[b] = text::is_valid_utf8(own.substr(first, last - first));
  });
  for (int e : errors)
    if (e > 0) throw AppError::io_from_errno(e, path, "read");
  utf8.valid = std::all_of(valid.begin(), valid.end(), [](char v) { return v != 0; });
  return std::none_of(errors.begin(), errors.end(), [](int e) { return e != 0; });
}

constexpr std::size_t kHeadBytes = 64 * 1024;

// Reads into buf[0, want) until it is full or the file ends; the count read.
std::size_t read_up_to(int fd, const fs::path& path, char* buf, std::size_t want) {
  std::size_t size = 0;
  while (size < want) {
    ssize_t got = ::read(fd, buf + size, want - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw AppError::io_from_errno(errno, path, "read");
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  return size;
}

// How the bytes of a file are taken as text: UTF-8 only, or by the model-file rule (UTF-8,
// else Windows-1252), as Raven's output is: it copies the model's names into its headers
// byte for byte.
enum class Bytes { Utf8, ModelText };

// The header rule on the first bytes of a file (at most kHeadBytes; fewer when the file ends
// there): its first line that is not blank is printable text (UTF-8, or any bytes other
// than controls by the model-file rule) and ends in them.
bool head_has_header_line(std::string_view head, Bytes bytes) {
  const bool whole = head.size() < kHeadBytes;
  const std::size_t start = head.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return whole;  // blank: no header, and nothing else
  const std::size_t end = head.find('\n', start);
  if (end == std::string_view::npos && !whole) return false;
  std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
  for (char c : line)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r') || c == 0x7F) return false;
  return bytes == Bytes::ModelText || text::is_valid_utf8(line);
}

// The text of bytes that are not UTF-8, read by the model-file rule, in place of them.
template <typename Buffer>
void decode_single_byte(Buffer& text) {
  const std::string decoded = text::decode_model_bytes(std::string(text.data(), text.size())).text;
  text.resize(decoded.size());
  std::memcpy(text.data(), decoded.data(), decoded.size());
}

enum class Head { Any, HeaderLine };

// The whole file into `text` (a std::string or a ByteBuffer) as UTF-8; Io error when it
// cannot be read, or with Bytes::Utf8 is not valid UTF-8. With Head::HeaderLine the first kHeadBytes are read and
// judged first: false, the rest unread, when they do not start with a header line, so that
// a file of zeros or binary bytes is told apart without reading it whole.
template <typename Buffer>
bool read_utf8_into(const fs::path& path, Buffer& text, Head head = Head::Any, Bytes bytes = Bytes::Utf8) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw AppError::io_from_errno(errno, path, "read");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Read straight into the text, sized from the file (one more byte to see the end at
  // once); a file that grows meanwhile is read on to its end.
  struct stat st{};
  std::size_t expected = 0;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) expected = static_cast<std::size_t>(st.st_size);
  text.resize(std::max(expected + 1, head == Head::HeaderLine ? kHeadBytes : 0));
  std::size_t size = 0;
  if (head == Head::HeaderLine) {
    size = read_up_to(fd, path, text.data(), kHeadBytes);
    if (!head_has_header_line(std::string_view(text.data(), size), bytes)) return false;
  }
  SliceUtf8 sliced;
  bool in_slices = false;
  if (expected + 1 > kSliceReadBytes && size < expected && read_slices(fd, path, text, size, expected, sliced)) {
    in_slices = true;
    size = expected;
    if (::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) throw AppError::io_from_errno(errno, path, "read");
  }
  for (;;) {
    if (size == text.size()) text.resize(std::max<std::size_t>(text.size() * 2, 1 << 16));
    ssize_t got = ::read(fd, text.data() + size, text.size() - size);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw AppError::io_from_errno(errno, path, "read");
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  text.resize(size);
  const std::string_view view(text.data(), size);
  const bool valid = in_slices                    ? sliced.whole_text_valid(view)
                     : size >= kSliceReadBytes ? is_utf8_in_slices(view)
                                               : text::is_valid_utf8(view);
  if (valid) return true;
  if (bytes == Bytes::Utf8) throw AppError::io(std::runtime_error("stream did not contain valid UTF-8"));
  decode_single_byte(text);
  return true;
}

Table read_headed(const fs::path& path, Bytes bytes) {
  ByteBuffer text;
  if (!read_utf8_into(path, text, Head::HeaderLine, bytes)) {
    Table headless;
    headless.header_line = false;
    return headless;
  }
  return parse_table(text.view(), source_label(path));
}

}  // namespace

std::string read_utf8_text(const fs::path& path) {
  std::string text;
  read_utf8_into(path, text);
  return text;
}

std::string read_output_text(const fs::path& path) {
  std::string text;
  read_utf8_into(path, text, Head::Any, Bytes::ModelText);
  return text;
}

Table read_table(const fs::path& path) {
  ByteBuffer text;
  read_utf8_into(path, text);
  return parse_table(text.view(), source_label(path));
}

Table read_headed_table(const fs::path& path) { return read_headed(path, Bytes::Utf8); }

Table read_output_table(const fs::path& path) { return read_headed(path, Bytes::ModelText); }

}  // namespace tolvane::hydrograph_csv

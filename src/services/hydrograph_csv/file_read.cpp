#include "services/hydrograph_csv/hydrograph_csv.hpp"

#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/memory/kept_buffers.hpp"
#include "core/model_text.hpp"
#include "core/parallel.hpp"
#include "core/utf8.hpp"
#include "services/hydrograph_csv/rows.hpp"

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
// there): its first line that is not blank is printable text (any bytes other than controls,
// by the model-file rule) and ends in them.
bool head_has_header_line(std::string_view head) {
  const bool whole = head.size() < kHeadBytes;
  const std::size_t start = head.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return whole;  // blank: no header, and nothing else
  const std::size_t end = head.find('\n', start);
  if (end == std::string_view::npos && !whole) return false;
  std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
  return std::none_of(line.begin(), line.end(), [](char c) {
    return (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r') || c == 0x7F;
  });
}

enum class Head { Any, HeaderLine };

// A file opened for reading, closed on every way out, with its size (0 when it has none).
struct OpenFile {
  int fd;
  std::uint64_t size = 0;

  // Never waiting on a pipe: what was opened is checked on the descriptor.
  explicit OpenFile(const fs::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {
    if (fd < 0) throw AppError::io_from_errno(errno, path, "read");
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
      const int err = errno;
      ::close(fd);
      throw AppError::io_from_errno(err, path, "read");
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      if (S_ISDIR(st.st_mode)) throw AppError::io_from_errno(EISDIR, path, "read");
      throw AppError::conflict(files::not_regular_text(path));
    }
    if (st.st_size > 0) size = static_cast<std::uint64_t>(st.st_size);
  }
  ~OpenFile() { ::close(fd); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
};

AppError not_utf8(const fs::path& path) {
  return AppError::io_reason(path, "read", "it is not UTF-8 text. Save it as UTF-8 and try again.");
}

// The whole file into `text` as UTF-8; Io error when it cannot be read, or with Bytes::Utf8
// is not valid UTF-8.
void read_utf8_into(const fs::path& path, std::string& text, Bytes bytes = Bytes::Utf8) {
  const OpenFile file(path);
  const int fd = file.fd;
  // Read straight into the text, sized from the file (one more byte to see the end at
  // once); a file that grows meanwhile is read on to its end.
  const auto expected = static_cast<std::size_t>(file.size);
  text.resize(expected + 1);
  std::size_t size = 0;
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
  if (valid) return;
  if (bytes == Bytes::Utf8) throw not_utf8(path);
  text = text::decode_windows1252(text);
}

// A table is read a stretch of lines at a time, so that a large output costs its columns
// and one stretch, never its whole text beside them. No line of a table Raven writes comes
// near this; a longer one, or a NUL byte (what a file cut short by a crash or a full disk
// holds), says the file is no table, and it is refused at once.
constexpr std::size_t kStretchBytes = std::size_t{16} << 20;
constexpr std::size_t kLongestTableLine = kStretchBytes;

[[noreturn]] void refuse_as_no_table(const fs::path& path, std::string_view why) {
  throw AppError::conflict(source_label(path) + " is not a table Raven writes: it holds " + std::string(why) +
                           ". Run the model again to write it anew.");
}

// Refuses bytes of a file, `offset` bytes into it, that hold a NUL byte.
void refuse_nul_bytes(const fs::path& path, std::string_view bytes, std::uint64_t offset) {
  const void* nul = std::memchr(bytes.data(), '\0', bytes.size());
  if (!nul) return;
  const auto at = offset + static_cast<std::uint64_t>(static_cast<const char*>(nul) - bytes.data());
  refuse_as_no_table(path, "NUL bytes from byte " + std::to_string(at) +
                               " on, as a file cut short by a crash or a full disk does");
}

// Where the stretch ends: after its last line break outside quotes (a quoted field may
// hold one), an LF, else a CR for a file of bare CRs; 0 when it holds none.
std::size_t stretch_end(std::string_view text) {
  if (text.find('"') == std::string_view::npos) {
    const std::size_t lf = text.rfind('\n');
    if (lf != std::string_view::npos) return lf + 1;
    const std::size_t cr = text.rfind('\r');
    return cr == std::string_view::npos || cr + 1 == text.size() ? 0 : cr + 1;
  }
  bool quoted = false;
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    else if (text[i] == '\n' && !quoted) end = i + 1;
  }
  return end;
}

// The columns of a table read a stretch at a time: the first stretch reads the header,
// each later one is parsed on its own and its rows appended.
class StretchReader {
 public:
  StretchReader(const fs::path& path, Bytes bytes, std::uint64_t file_size)
      : path_(path), bytes_(bytes), file_size_(file_size) {}

  // Takes the text of whole lines; false once the header named no value column.
  bool add(std::string_view lines) {
    std::string decoded;
    if (!(lines.size() >= kSliceReadBytes ? is_utf8_in_slices(lines) : text::is_valid_utf8(lines))) {
      if (bytes_ == Bytes::Utf8) throw not_utf8(path_);
      lines = decoded = text::decode_windows1252(lines);
    }
    if (!headed_) {
      headed_ = true;
      const auto body = detail::read_header(lines, source_label(path_), table_, layout_);
      if (!body) return false;
      lines.remove_prefix(*body);
      read_ += *body;
    }
    Table part;
    for (const auto& c : table_.columns) part.columns.push_back({c.variable, c.unit, c.role});
    detail::read_rows(lines, layout_, part);
    read_ += lines.size();
    append(part);
    return true;
  }

  Table take() { return std::move(table_); }

 private:
  void append(Table& part) {
    const std::size_t rows = part.timestamps.size();
    if (table_.timestamps.empty()) reserve_for(rows);
    parallel::for_each_index(table_.columns.size() + 1, [&](std::size_t c) {
      if (c == table_.columns.size()) return table_.timestamps.append(part.timestamps);
      auto& values = table_.columns[c].values;
      if (values.capacity() == 0) values = std::move(part.columns[c].values);
      else values.insert(values.end(), part.columns[c].values.begin(), part.columns[c].values.end());
    });
  }

  // Room for the rows the whole file holds, judged from the first stretch's: the columns
  // then grow without a copy. Room not written to takes no memory.
  void reserve_for(std::size_t rows) {
    if (read_ == 0 || read_ >= file_size_) return;
    const double per_byte = static_cast<double>(rows) / static_cast<double>(read_);
    const auto expected = static_cast<std::size_t>(per_byte * static_cast<double>(file_size_) * 1.1) + 64;
    for (auto& c : table_.columns) c.values.reserve(expected);
    table_.timestamps.reserve(expected, expected * 20);
  }

  const fs::path& path_;
  Bytes bytes_;
  std::uint64_t file_size_;
  bool headed_ = false;
  std::uint64_t read_ = 0;  // bytes of the file parsed so far
  Table table_;
  detail::RowLayout layout_;
};

Table headless_table() {
  Table headless;
  headless.header_line = false;
  return headless;
}

Table read_stretches(const fs::path& path, Head head, Bytes bytes) {
  const OpenFile file(path);
  const int fd = file.fd;
  const std::uint64_t size = file.size;
  ByteBuffer pending;  // whole lines not yet parsed, then the start of a line
  pending.resize(kHeadBytes + kStretchBytes);
  std::size_t held = read_up_to(fd, path, pending.data(), kHeadBytes);
  if (head == Head::HeaderLine && !head_has_header_line(std::string_view(pending.data(), held)))
    return headless_table();
  bool end = held < kHeadBytes;
  if (!end) {
    const std::size_t got = read_up_to(fd, path, pending.data() + held, kStretchBytes);
    held += got;
    end = got < kStretchBytes;
  }
  StretchReader reader(path, bytes, size);
  std::uint64_t offset = 0;  // of pending's first byte in the file
  std::size_t fresh = 0;     // where the bytes not yet looked at start
  for (;;) {
    const std::string_view text(pending.data(), held);
    refuse_nul_bytes(path, text.substr(fresh), offset + fresh);
    const std::size_t cut = end ? held : stretch_end(text);
    // The line that ends in these bytes began before them; every other line of them is
    // shorter than they are.
    const std::size_t line_start = stretch_end(text.substr(0, fresh));
    const std::size_t first_break = text.find_first_of("\r\n", fresh);
    const std::size_t line_end = first_break == std::string_view::npos ? held : first_break;
    if (line_end - line_start > kLongestTableLine) refuse_as_no_table(path, "a line longer than 16 MB");
    if (cut > 0 && !reader.add(text.substr(0, cut))) return reader.take();
    if (end) return reader.take();
    std::memmove(pending.data(), pending.data() + cut, held - cut);
    held -= cut;
    offset += cut;
    fresh = held;
    pending.resize(std::max(pending.size(), held + kStretchBytes));
    const std::size_t got = read_up_to(fd, path, pending.data() + held, kStretchBytes);
    held += got;
    end = got < kStretchBytes;
  }
}

}  // namespace

std::string read_utf8_text(const fs::path& path) {
  std::string text;
  read_utf8_into(path, text);
  return text;
}

std::string read_output_text(const fs::path& path) {
  // A file cut short shows its NUL bytes in its first bytes, most often: refused before the
  // whole of it is read.
  {
    const OpenFile file(path);
    std::string head(kHeadBytes, '\0');
    head.resize(read_up_to(file.fd, path, head.data(), kHeadBytes));
    refuse_nul_bytes(path, head, 0);
  }
  std::string text;
  read_utf8_into(path, text, Bytes::ModelText);
  refuse_nul_bytes(path, text, 0);
  return text;
}

Table read_table(const fs::path& path) { return read_stretches(path, Head::Any, Bytes::Utf8); }

Table read_output_table(const fs::path& path) { return read_stretches(path, Head::HeaderLine, Bytes::ModelText); }

}  // namespace tolvane::hydrograph_csv

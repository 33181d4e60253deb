// One forcing file rewritten a line at a time: forcing files run to gigabytes, and the
// rewrite holds a chunk of the file and a line of it, never the file. A first pass finds
// whether the change touches the file (its lines read up to the first change) and the
// file's encoding and line ending (its bytes read to the end); only then is the new text
// written, through a temporary file that takes the name at its end.
#include "services/model_changes/climate/rewrites.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/file_env.hpp"
#include "core/model_text.hpp"
#include "core/runtime_stop.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace tolvane::model_changes::climate {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;
// A line is held whole up to the size a file is read whole; a longer one passes in pieces.
constexpr std::size_t kLongestHeldLine = text::kMaxWholeModelFileBytes;

// What the model-text rule needs of the whole file before its first line is rewritten.
struct Facts {
  bool utf8 = true;
  bool crlf = false;  // "\r\n" somewhere: the file's line ending
};

// Notes the facts of the file's bytes, a chunk at a time: a character cut by a chunk's end
// is checked with the next chunk.
class FactsReader {
 public:
  void read(std::string_view chunk) {
    if (!facts_.crlf)
      facts_.crlf = (last_cr_ && !chunk.empty() && chunk.front() == '\n') || chunk.find("\r\n") != std::string_view::npos;
    if (!chunk.empty()) last_cr_ = chunk.back() == '\r';
    if (!facts_.utf8) return;
    // The character the last chunk cut short, completed from the start of this one.
    std::size_t used = 0;
    if (!carry_.empty()) {
      const std::size_t length = sequence_length_of(static_cast<unsigned char>(carry_.front()));
      used = std::min(length - carry_.size(), chunk.size());
      carry_.append(chunk.substr(0, used));
      if (carry_.size() < length) return;
      if (!text::is_valid_utf8(carry_)) return fail();
      carry_.clear();
    }
    const std::string_view rest = chunk.substr(used);
    const std::size_t whole = complete_part(rest);
    if (!text::is_valid_utf8(rest.substr(0, whole))) return fail();
    carry_.assign(rest.substr(whole));
  }
  Facts end() {
    if (!carry_.empty()) facts_.utf8 = false;
    return facts_;
  }

 private:
  static std::size_t sequence_length_of(unsigned char lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2; }
  // The length of the text without a character its end cuts short.
  static std::size_t complete_part(std::string_view s) {
    for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
      const auto c = static_cast<unsigned char>(s[s.size() - back]);
      if (c < 0x80) break;
      if (c >= 0xC0) return sequence_length_of(c) > back ? s.size() - back : s.size();
    }
    return s.size();
  }
  void fail() {
    facts_.utf8 = false;
    carry_.clear();
  }

  Facts facts_;
  bool last_cr_ = false;
  std::string carry_;
};

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Calls on_line(line, true) with each line of the file, without its LF and a CR before it
// (or ending the file); a line longer than kLongestHeldLine comes as on_line(its start,
// false) and then as on_rest(piece, ends) with each further piece, the CR before its LF
// left out, until on_line answers false: the rest of the file is then read for its facts
// alone. Throws AppError Io when the file cannot be read.
template <typename OnLine, typename OnRest>
Facts read_lines(const fs::path& path, OnLine&& on_line, OnRest&& on_rest) {
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  struct stat st {};
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0) throw AppError::io_from_errno(errno, path, "read");
  if (!S_ISREG(st.st_mode)) throw AppError::io_from_errno(EINVAL, path, "read");
  FactsReader facts;
  std::string buffer(kLongestHeldLine + kChunk, '\0');
  std::size_t kept = 0;
  bool passing = false, held_cr = false, lines = true;
  // A CR ending a piece is the line's own only when more of the line follows it.
  auto rest = [&](std::string_view piece, bool ends) {
    if (ends) piece = text::without_ending_cr(piece);
    if (!piece.empty() && held_cr) on_rest(std::string_view("\r"), false);
    held_cr = !ends && piece.ends_with('\r');
    if (held_cr) piece.remove_suffix(1);
    if (!piece.empty() || ends) on_rest(piece, ends);
  };
  for (;;) {
    runtime_stop::check();
    const ssize_t n = ::read(file.fd, buffer.data() + kept, kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw AppError::io_from_errno(errno, path, "read");
    if (n == 0) break;
    facts.read(std::string_view(buffer.data() + kept, static_cast<std::size_t>(n)));
    if (!lines) continue;
    const std::size_t end = kept + static_cast<std::size_t>(n);
    std::size_t start = 0, from = kept;
    while (const void* found = std::memchr(buffer.data() + from, '\n', end - from)) {
      const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(found) - buffer.data());
      const std::string_view line(buffer.data() + start, lf - start);
      if (passing) rest(line, true);
      else lines = on_line(text::without_ending_cr(line), true);
      passing = false;
      start = from = lf + 1;
      if (!lines) break;
    }
    const std::string_view open(buffer.data() + start, end - start);
    kept = 0;
    if (!lines) continue;
    if (passing) {
      rest(open, false);
    } else if (open.size() > kLongestHeldLine) {
      lines = on_line(open.substr(0, kLongestHeldLine), false);
      passing = lines;
      if (passing) rest(open.substr(kLongestHeldLine), false);
    } else {
      std::memmove(buffer.data(), open.data(), open.size());
      kept = open.size();
    }
  }
  if (passing) rest({}, true);
  else if (lines && kept > 0) on_line(text::without_ending_cr(std::string_view(buffer.data(), kept)), true);
  return facts.end();
}

struct PassResult {
  FileRewrite rewrite;
  Facts facts;
};

// One pass over the file read as `encoding`; with `out`, the new text is written to it, and
// without, the lines are read until the first change (the counts are the write's to give).
PassResult pass_over(const fs::path& from, const ClimateChange& change, Layout layout,
                     std::span<const NameEdit> edits, text::Encoding encoding, std::string_view ending,
                     files::StreamedWrite* out) {
  ForcingLines lines(change, layout, edits);
  const std::string name = from.filename().string();
  std::string pending, line_text;
  bool changed = false;
  auto flush = [&] {
    if (out && !pending.empty()) out->append(pending);
    pending.clear();
  };
  auto on_line = [&](std::string_view line, bool whole) {
    if (!whole) {
      if (!lines.passes_over(line))
        throw AppError::payload_too_large(
            name + " holds a line longer than " + std::to_string(kLongestHeldLine >> 20) + " MB (line " +
            std::to_string(lines.number()) +
            ") where the climate change reads forcing values; nothing was changed. Break it into shorter lines and "
            "apply the scenario again.");
      pending.append(line);
    } else if (encoding == text::Encoding::Utf8) {
      changed = lines.line(line, pending) || changed;
    } else {
      line_text.clear();
      changed = lines.line(text::decode_windows1252(line), line_text) || changed;
      if (out) pending += text::model_bytes(line_text, encoding, name);
    }
    if (whole) pending += ending;
    if (pending.size() >= kChunk || !whole) flush();
    return out || !changed;
  };
  auto on_rest = [&](std::string_view piece, bool ends) {
    if (out) out->append(piece);
    if (ends) pending += ending;
  };
  const Facts facts = read_lines(from, on_line, on_rest);
  flush();
  return {{lines.counts(), changed}, facts};
}

}  // namespace

FileRewrite rewrite_forcing_file(files::Env& env, const fs::path& from, const fs::path& to,
                                 const ClimateChange& change, Layout layout, std::span<const NameEdit> edits) {
  // Read as UTF-8 first: a file that turns out not to be is read again as Windows-1252.
  PassResult first = pass_over(from, change, layout, edits, text::Encoding::Utf8, "\n", nullptr);
  const text::Encoding encoding = first.facts.utf8 ? text::Encoding::Utf8 : text::Encoding::Windows1252;
  if (!first.facts.utf8) first = pass_over(from, change, layout, edits, encoding, "\n", nullptr);
  if (!first.rewrite.changed) return first.rewrite;
  const std::string_view ending = first.facts.crlf ? "\r\n" : "\n";
  FileRewrite written;
  env.write_streamed(
      to,
      [&](files::StreamedWrite& out) { written = pass_over(from, change, layout, edits, encoding, ending, &out).rewrite; },
      files::Flush::None);
  return written;
}

}  // namespace tolvane::model_changes::climate

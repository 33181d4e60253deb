/*
 * Reads a file in fixed chunks and rebuilds its lines across chunk borders, handing only those
 * that start with a colon to the callback. The scan opens the file, strips a byte-order mark and
 * feeds each chunk to an assembler, which drops a data line's text once its first non-blank
 * character is known. Memory is bounded by one chunk and one clipped line, whatever the file's
 * size.
 */
#include "services/model_reader/line_scan.hpp"

#include "core/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

namespace tolvane::model_reader {

namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kLongestKept = 8 << 10;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The state of the line being read across chunks.
class LineAssembler {
 public:
  explicit LineAssembler(const CommandLine& on_command) : on_command_(on_command) {}

  // Feeds bytes; false once the callback asked to stop.
  bool feed(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t end = bytes.find('\n');
      const std::string_view piece = bytes.substr(0, end);
      keep(piece);
      if (end == std::string_view::npos) return true;
      ++position_;  // the line break: the next line starts after it
      if (!finish()) return false;
      bytes.remove_prefix(end + 1);
    }
    return true;
  }

  // Closes the current line and resets for the next. A line break must be counted in position_
  // beforehand, since the next line's start is taken from there.
  bool finish() {
    bool go_on = true;
    if (state_ == State::Command) {
      go_on = on_command_(number_ + 1, text::without_ending_cr(kept_), start_);
    }
    ++number_;
    start_ = position_;
    state_ = State::Leading;
    kept_.clear();
    return go_on;
  }

  // Moves both positions, so offsets stay those of the file: after a 3-byte mark the first line
  // starts at 3, and at_line_start() still holds.
  void skip_first(std::size_t n) { position_ += n, start_ += n; }
  // Lines finished so far; called after the last finish().
  std::size_t lines() const { return number_; }
  bool at_line_start() const { return position_ == start_; }

 private:
  enum class State { Leading, Command, Data };

  void keep(std::string_view piece) {
    position_ += piece.size();
    if (state_ == State::Data) return;
    if (state_ == State::Leading) {
      std::size_t i = 0;
      while (i < piece.size() && is_blank(piece[i])) ++i;
      // Leading blanks are kept, so the callback sees the line's indentation, and they count
      // towards the 8 KiB. A piece of blanks alone leaves the state at Leading, as the next chunk
      // may bring the colon.
      kept_.append(piece.substr(0, std::min(i, kLongestKept - std::min(kLongestKept, kept_.size()))));
      if (i == piece.size()) return;
      state_ = piece[i] == ':' ? State::Command : State::Data;
      if (state_ == State::Data) return;
      piece.remove_prefix(i);
    }
    if (kept_.size() < kLongestKept) kept_.append(piece.substr(0, kLongestKept - kept_.size()));
  }

  // Held by reference: the callback must outlive the assembler.
  const CommandLine& on_command_;
  State state_ = State::Leading;
  std::string kept_;
  std::size_t number_ = 0;
  std::uint64_t position_ = 0;
  std::uint64_t start_ = 0;
};

}  // namespace

ScanResult scan_command_lines(const std::filesystem::path& path, const CommandLine& on_command) {
  ScanResult result;
  // O_NONBLOCK: a pipe or a device named as a model file is not waited on.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return result;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return result;
  result.opened = true;
  std::string buffer(kChunk, '\0');
  LineAssembler lines(on_command);
  bool first = true;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view bytes(buffer.data(), static_cast<std::size_t>(n));
    result.size += static_cast<std::uint64_t>(n);
    if (first && bytes.starts_with("\xEF\xBB\xBF")) {
      result.byte_order_mark = true;
      bytes.remove_prefix(3);
      lines.skip_first(3);
    }
    first = false;
    // A stopped scan leaves lines at 0, while size counts in full the chunks read so far.
    if (!lines.feed(bytes)) return result;
  }
  // A last line ending is no line of its own.
  if (!lines.at_line_start()) lines.finish();
  result.lines = lines.lines();
  return result;
}

}  // namespace tolvane::model_reader

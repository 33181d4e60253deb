#include "core/line_stream.hpp"

#include "core/app_error.hpp"
#include "core/runtime_stop.hpp"
#include "core/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tolvane::files {

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The lines of an open file, as for_each_line: 0, or the errno of a read that failed.
int each_line(const Descriptor& file, const std::function<bool(std::string_view)>& on_line) {
  // The start of a line not yet ended stays at the front; it is never longer than
  // kLongestLine, so a chunk always fits behind it.
  std::string buffer(kLongestLine + kChunk, '\0');
  std::size_t kept = 0;
  bool passing_over = false;  // the rest of a line that was cut
  for (;;) {
    runtime_stop::check();
    const ssize_t n = ::read(file.fd, buffer.data() + kept, kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) {
      if (kept > 0 && !passing_over) on_line(text::without_ending_cr(std::string_view(buffer.data(), kept)));
      return 0;
    }
    const std::size_t end = kept + static_cast<std::size_t>(n);
    std::size_t start = 0;
    std::size_t from = kept;  // the bytes before it hold no LF
    while (const void* found = std::memchr(buffer.data() + from, '\n', end - from)) {
      const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(found) - buffer.data());
      if (!passing_over && !on_line(text::without_ending_cr(std::string_view(buffer.data() + start, lf - start)))) return 0;
      passing_over = false;
      start = from = lf + 1;
    }
    const std::size_t rest = end - start;
    if (passing_over) {
      kept = 0;
    } else if (rest > kLongestLine) {
      if (!on_line(std::string_view(buffer.data() + start, kLongestLine))) return 0;
      passing_over = true;
      kept = 0;
    } else {
      std::memmove(buffer.data(), buffer.data() + start, rest);
      kept = rest;
    }
  }
}

}  // namespace

bool for_each_line(const std::filesystem::path& path, const std::function<bool(std::string_view)>& on_line) {
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return false;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return each_line(file, on_line) == 0;
}

void for_each_line(Env& env, const std::filesystem::path& path, const std::function<bool(std::string_view)>& on_line) {
  const Descriptor file{env.open_read(path)};
  if (const int err = each_line(file, on_line)) throw AppError::io_from_errno(err, path, "read");
}

}  // namespace tolvane::files

#include "core/atomic_write.hpp"

#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/ids.hpp"
#include "core/regular_file.hpp"
#include "core/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <chrono>
#include <limits>
#include <vector>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tolvane::files {

namespace {

constexpr std::size_t kLongestNamePart = 200;  // leaves room for the dot and suffix in 255 bytes

constexpr std::size_t kRandomPart = 8;

// ".{name}.tmp-": the start of every temporary name of the target; a long name is cut (at a
// UTF-8 character boundary) so that the temporary name stays a valid file name.
std::string temporary_prefix(const std::string& name) {
  std::string_view part(name);
  if (part.size() > kLongestNamePart) part = part.substr(0, text::boundary_at_or_before(part, kLongestNamePart));
  std::string out = ".";
  out += part;
  out += ".tmp-";
  return out;
}

// ".{name}.tmp-{8 hex}" beside the target.
std::string temporary_name(const std::string& name) {
  return temporary_prefix(name) + ids::new_uuid().substr(0, kRandomPart);
}

bool is_temporary_name(std::string_view entry, std::string_view prefix) {
  if (!entry.starts_with(prefix) || entry.size() != prefix.size() + kRandomPart) return false;
  return entry.substr(prefix.size()).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A writer stopped between creating its temporary file and the rename (killed, or the
// machine went down) leaves the file behind, and nothing else would ever remove it. One
// untouched for this long belongs to no write in progress: every write and the flush
// move its time on.
constexpr auto kStaleTemporaryAge = std::chrono::minutes(10);

// Whether the target's folder is due a look for its stale temporaries: at the first write
// to it in this process, then once a kStaleTemporaryAge. A temporary only becomes stale
// after that long, and a look lists the whole folder (a project's state folder is written
// several times a run).
bool sweep_due(const std::filesystem::path& target) {
  constexpr std::size_t kRememberedTargets = 4096;
  static std::mutex mutex;
  static std::unordered_map<std::string, std::chrono::steady_clock::time_point> last_sweep;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex);
  if (last_sweep.size() >= kRememberedTargets) last_sweep.clear();
  auto [it, first] = last_sweep.try_emplace(target.native(), now);
  if (first) return true;
  if (now - it->second < kStaleTemporaryAge) return false;
  it->second = now;
  return true;
}

void remove_stale_temporaries(const std::filesystem::path& dir, const std::string& name) {
  const auto prefix = temporary_prefix(name);
  const auto stale_before = std::chrono::system_clock::now() - kStaleTemporaryAge;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto entry = it->path().filename().string();
    if (!is_temporary_name(entry, prefix)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    if (modified < stale_before) ::unlink(it->path().c_str());
  }
}

void write_replacing(const std::filesystem::path& target, std::string_view bytes, Flush flush, unsigned new_file_mode);
}  // namespace

std::filesystem::path temporary_path(const std::filesystem::path& target) {
  return target.parent_path() / temporary_name(target.filename().string());
}

// Makes the rename itself survive a power cut; a folder that cannot be flushed (some file
// systems refuse) still holds the new file.
void flush_folder(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

void atomic_write_through_link(const std::filesystem::path& path, std::string_view bytes, unsigned new_file_mode) {
  atomic_write_through_link(path, bytes, Flush::Durable, new_file_mode);
}

void atomic_write_through_link(const std::filesystem::path& path, std::string_view bytes, Flush flush,
                               unsigned new_file_mode) {
  struct stat entry {};
  const bool exists = ::lstat(path.c_str(), &entry) == 0;
  if (exists && S_ISLNK(entry.st_mode)) {
    // A target that is a symbolic link stays one: the new bytes replace the file it points to.
    std::error_code ec;
    auto real = std::filesystem::weakly_canonical(path, ec);
    atomic_write(ec ? path : real, bytes, flush, new_file_mode);
    return;
  }
  write_replacing(path, bytes, flush, new_file_mode);
}

void atomic_write(const std::filesystem::path& target, std::string_view bytes, unsigned new_file_mode) {
  atomic_write(target, bytes, Flush::Durable, new_file_mode);
}

void atomic_write(const std::filesystem::path& target, std::string_view bytes, Flush flush, unsigned new_file_mode) {
  write_replacing(target, bytes, flush, new_file_mode);
}

StreamedWrite::StreamedWrite(const std::filesystem::path& target, Flush flush, unsigned new_file_mode,
                             std::uintmax_t expected_size)
    : target_(target), dir_(target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path()),
      flush_(flush), expected_size_(expected_size) {
  const auto name = target.filename().string();
  if (sweep_due(target)) remove_stale_temporaries(dir_, name);
  struct stat old {};
  const bool replaces = ::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  temporary_ = dir_ / temporary_name(name);
  // A file that exists keeps its mode: the temporary file starts private and gets the
  // target's mode, owner and group before it takes the target's place.
  fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replaces ? 0600 : new_file_mode);
  // A full disk says so, in the sentence of every write.
  if (fd_ < 0) throw_write_failure(errno, target_, expected_size_);
  if (replaces) {
    // Another owner or group is kept only where the process may set it (it may not, as
    // an ordinary user, give a file away); the mode is set after, as chown may clear
    // set-user and set-group bits.
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) (void)::fchown(fd_, old.st_uid, old.st_gid);
    if (::fchmod(fd_, old.st_mode & 07777) != 0) fail(errno);
  }
}

StreamedWrite::~StreamedWrite() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temporary_.c_str());
}

void StreamedWrite::fail(int err) {
  ::close(fd_);
  fd_ = -1;
  ::unlink(temporary_.c_str());
  throw_write_failure(err, target_, std::max(written_, expected_size_));
}

void StreamedWrite::append(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
    written_ += static_cast<std::uintmax_t>(n);
  }
}

void StreamedWrite::commit() {
  if (flush_ != Flush::None && ::fsync(fd_) != 0) fail(errno);
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) {
    const int err = errno;
    ::unlink(temporary_.c_str());
    throw_write_failure(err, target_, std::max(written_, expected_size_));
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary_.c_str());
    throw AppError::io_from_errno(err, target_, "write");
  }
  if (flush_ == Flush::Durable) flush_folder(dir_);
}

namespace {

// The write itself, whole.
void write_replacing(const std::filesystem::path& target, std::string_view bytes, Flush flush, unsigned new_file_mode) {
  StreamedWrite write(target, flush, new_file_mode, bytes.size());
  write.append(bytes);
  write.commit();
}

}  // namespace

namespace {

// The part before ".{mark}{8 hex}" of a passing name ".{name}.{mark}{8 hex}", or empty.
std::string_view passing_base(std::string_view entry, std::string_view mark) {
  const auto at = entry.rfind(mark);
  if (at == std::string_view::npos || at < 2 || entry[0] != '.') return {};
  if (!is_temporary_name(entry, entry.substr(0, at + mark.size()))) return {};
  return entry.substr(1, at - 1);
}

// ".{name}.pptx.tmp" and ".{name}.pptx.chart{n}.png", as presentations were once written.
bool is_old_presentation_temporary(std::string_view entry) {
  if (entry.size() < 2 || entry[0] != '.') return false;
  if (entry.ends_with(".pptx.tmp")) return true;
  const auto chart = entry.rfind(".pptx.chart");
  if (chart == std::string_view::npos || !entry.ends_with(".png")) return false;
  const auto digits = entry.substr(chart + 11, entry.size() - chart - 15);
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

void remove_tree_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// A passing folder of a killed writer: removed, or put back when it is the only output.
bool tidy_passing_folder(const std::filesystem::path& path) {
  const auto entry = path.filename().string();
  if (!passing_base(entry, ".tmp-").empty() || !passing_base(entry, ".removing-").empty() ||
      !passing_base(entry, ".new-").empty()) {
    remove_tree_quietly(path);
    return true;
  }
  const auto old_base = passing_base(entry, ".old-");
  if (old_base.empty()) return false;
  const auto own = path.parent_path() / std::string(old_base);
  struct stat st {};
  if (::lstat(own.c_str(), &st) == 0) remove_tree_quietly(path);
  else (void)::rename(path.c_str(), own.c_str());
  return true;
}

}  // namespace

void remove_temporaries(const std::filesystem::path& dir, bool recursive) {
  remove_temporaries(dir, recursive ? std::numeric_limits<int>::max() : 0);
}

void remove_temporaries(const std::filesystem::path& dir, int depth) {
  std::error_code ec;
  std::vector<std::filesystem::path> folders;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      folders.push_back(it->path());
      continue;
    }
    const auto entry = it->path().filename().string();
    if (!S_ISREG(st.st_mode)) continue;
    if (!passing_base(entry, ".tmp-").empty() || is_old_presentation_temporary(entry)) ::unlink(it->path().c_str());
  }
  // After the listing: a folder put back under its name is not listed twice.
  for (const auto& folder : folders) {
    if (tidy_passing_folder(folder)) continue;
    if (depth > 0) remove_temporaries(folder, depth - 1);
  }
}

void refuse_nul(std::string_view path_text) {
  if (path_text.find('\0') != std::string_view::npos) throw AppError::bad_request(std::string(kNulInPath));
}

namespace {

// The rest of the file from the descriptor, which it closes: sized once from the file's
// size, so that large forcing files are read in one go instead of through a growing buffer
// and a copy of it, then read on to the end for whatever the size did not tell (a file that
// grew, or one without a size, as under /proc). 0, or the errno of the failure: EFBIG for
// a file of more than `most` bytes.
int read_open_file(int fd, const struct stat& st, std::string& out,
                   std::size_t most = std::numeric_limits<std::size_t>::max()) {
  auto fail = [fd](int code) {
    ::close(fd);
    return code ? code : EIO;
  };
  // A file that tells a size above the limit is refused before anything is read.
  const std::size_t told = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  if (told > most) return fail(EFBIG);
  out.resize(told);
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  const bool shrank = filled < out.size();
  out.resize(filled);
  if (!shrank) {
    char chunk[16384];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(errno);
      if (n == 0) break;
      if (static_cast<std::size_t>(n) > most - out.size()) return fail(EFBIG);
      out.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return 0;
}

// The whole file, read through its descriptor. 0, or the errno of the failure.
int read_all(const std::filesystem::path& path, std::string& out,
             std::size_t most = std::numeric_limits<std::size_t>::max(), int flags = 0) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return errno ? errno : ENOENT;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return err ? err : EIO;
  }
  // A folder opens too, and tells a size that no read could fill.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return EISDIR;
  }
  return read_open_file(fd, st, out, most);
}

}  // namespace

std::string read_file(const std::filesystem::path& path) {
  std::string out;
  if (const int code = read_all(path, out)) throw AppError::io_from_errno(code, path, "read");
  return out;
}

std::optional<std::string> try_read_file(const std::filesystem::path& path) {
  std::string out;
  if (read_all(path, out) != 0) return std::nullopt;
  return out;
}

std::optional<std::string> read_file_within(const std::filesystem::path& path, std::size_t most) {
  std::string out;
  // Not waiting for a writer of a pipe: one without a writer reads as empty.
  const int code = read_all(path, out, most, O_NONBLOCK);
  if (code == EFBIG) return std::nullopt;
  if (code) throw AppError::io_from_errno(code, path, "read");
  return out;
}

bool same_file_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec_a, ec_b;
  const auto size_a = std::filesystem::file_size(a, ec_a), size_b = std::filesystem::file_size(b, ec_b);
  if (ec_a || ec_b || size_a != size_b) return false;
  std::ifstream in_a(a, std::ios::binary), in_b(b, std::ios::binary);
  if (!in_a || !in_b) return false;
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::vector<char> chunk_a(kChunk), chunk_b(kChunk);
  while (in_a && in_b) {
    in_a.read(chunk_a.data(), static_cast<std::streamsize>(kChunk));
    in_b.read(chunk_b.data(), static_cast<std::streamsize>(kChunk));
    const auto got = in_a.gcount();
    if (got != in_b.gcount() || !std::equal(chunk_a.begin(), chunk_a.begin() + got, chunk_b.begin())) return false;
  }
  return !in_a.bad() && !in_b.bad() && in_a.eof() && in_b.eof();
}

std::string read_regular_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw AppError::io_from_errno(errno, path, "read");
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    throw AppError::io_from_errno(err, path, "read");
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw AppError::io_from_errno(EISDIR, path, "read");
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw AppError::conflict(not_regular_text(path));
  }
  std::string out;
  if (const int code = read_open_file(fd, st, out)) throw AppError::io_from_errno(code, path, "read");
  return out;
}

std::optional<RegularFile> try_read_regular_file(const std::filesystem::path& path) {
  // Without O_NONBLOCK the open of a pipe would wait for a writer; the descriptor's own
  // status then says what was opened, so no separate look at the path is needed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  RegularFile file;
  file.device = static_cast<std::uint64_t>(st.st_dev);
  file.inode = static_cast<std::uint64_t>(st.st_ino);
  if (read_open_file(fd, st, file.bytes) != 0) return std::nullopt;
  return file;
}

}  // namespace tolvane::files

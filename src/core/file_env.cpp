/*
 * Carries out Env's operations with POSIX calls behind a fault hook. An operation first calls
 * before(), which may throw, hang, end the process or return true for a half-done write, and then
 * does its work, as a rule throwing a failed call's errno as an AppError. Copies and exclusive
 * creates fill a temporary beside the target before its name is touched. FaultPlanEnv lets the
 * base act, then reports the writes, renames, removals and new folders that succeeded to its
 * PowerCut. EnvWrapper passes its operations on to target(), whose own hook then runs.
 */
#include "core/file_env.hpp"

#include "core/app_error.hpp"
#include "core/environment.hpp"
#include "core/ids.hpp"
#include "core/power_cut.hpp"
#include "core/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace tolvane::files {

namespace fs = std::filesystem;

// The fault a plan names, and how many of its operations went by.
class FaultPlan {
 public:
  explicit FaultPlan(std::string text) : text_(std::move(text)) {
    std::istringstream in(text_);
    // The classic locale keeps digit grouping out of the count. "io write 3 runs" gives the action
    // "io", the operation "write", the count 3 and the path part "runs"; with three words the path
    // part stays empty and matches every path. Words end at white space, so a path part cannot
    // hold a space.
    in.imbue(std::locale::classic());
    in >> action_ >> operation_ >> at_ >> path_part_;
  }
  const std::string& text() const { return text_; }
  // The action due at this operation, or empty.
  std::string due(Op op, const fs::path& path);

 private:
  // Guards seen_ alone: the other fields are set in the constructor and never written again, so
  // text() needs no lock.
  std::mutex mutex_;
  std::string text_;
  std::string action_;
  std::string operation_;
  long at_ = 0;
  std::string path_part_;
  long seen_ = 0;
};

namespace {

std::string_view op_name(Op op) {
  switch (op) {
    case Op::Write: return "write";
    case Op::Copy: return "copy";
    case Op::Rename: return "rename";
    case Op::Remove: return "remove";
    case Op::MakeFolder: return "make_folder";
    case Op::Link: return "link";
    case Op::SetMode: return "set_mode";
    case Op::Create: return "create";
    case Op::Stream: return "stream";
    case Op::Sweep: return "sweep";
    case Op::Read: return "read";
    case Op::Stat: return "stat";
  }
  return "any";
}

// The verb of an operation's error sentence, "Could not {verb} {file}".
std::string_view verb_of(Op op) {
  switch (op) {
    case Op::Remove: return "remove";
    case Op::MakeFolder: return "create the folder";
    case Op::Link: return "create the link";
    case Op::SetMode: return "set the permissions of";
    case Op::Sweep: return "clean up";
    case Op::Read: return "read";
    case Op::Stat: return "read";
    // Write, Copy, Rename, Create and Stream all read as "write".
    default: return "write";
  }
}

[[noreturn]] void end_process() {
  ::kill(::getpid(), SIGKILL);
  // Keeps the noreturn promise should kill() return before the signal lands.
  for (;;) ::pause();
}

fs::path folder_of(const fs::path& path) { return path.parent_path().empty() ? fs::path(".") : path.parent_path(); }

std::string size_text(std::uintmax_t bytes) {
  if (bytes < 1024) return fmt::format("{} bytes", bytes);
  if (bytes < 1024 * 1024) return fmt::format("{} KB", bytes / 1024);
  if (bytes < 1024ull * 1024 * 1024) return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1024.0 * 1024));
  return fmt::format("{:.1f} GB", static_cast<double>(bytes) / (1024.0 * 1024 * 1024));
}

std::uintmax_t free_bytes(const fs::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return 0;
  return static_cast<std::uintmax_t>(st.f_bavail) * st.f_frsize;
}

// Writes every byte; 0 or the errno.
int write_all(int fd, const char* p, std::size_t left) {
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Copies `limit` bytes (all when negative) from one descriptor to the other, in the
// kernel where it can; 0 or the errno.
int copy_bytes(int in, int out, long long limit) {
  // -1 stands for no limit: left is then never counted down, and only the end of the source or an
  // error ends the loop.
  long long left = limit < 0 ? -1 : limit;
  bool kernel = true;
  char buffer[1 << 16];
  while (left != 0) {
    const std::size_t want = left < 0 ? std::size_t{1} << 30 : static_cast<std::size_t>(left);
    ssize_t n = -1;
    if (kernel) {
      // Null offsets make the call move both descriptors' own positions, so when a later call is
      // refused the read and write path goes on at the same place, with nothing copied twice or
      // skipped.
      n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
      // Refusals that say the kernel cannot copy between these two files, not that the copy
      // failed: this step and all later ones go through the buffer.
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        kernel = false;
        continue;
      }
    } else {
      n = ::read(in, buffer, std::min(want, sizeof buffer));
      if (n > 0) {
        if (const int err = write_all(out, buffer, static_cast<std::size_t>(n))) return err;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    if (left > 0) left -= n;
  }
  return 0;
}

// Half of the bytes into a fresh temporary beside the target, then the end: what a kill
// in the middle of the write leaves.
[[noreturn]] void cut(const fs::path& target, std::string_view bytes) {
  const int fd = ::open(temporary_path(target).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) (void)write_all(fd, bytes.data(), bytes.size() / 2);
  end_process();
}

}  // namespace

std::string FaultPlan::due(Op op, const fs::path& path) {
  // Threads that meet here each get a count of their own, so only one of them is the n-th.
  std::lock_guard lock(mutex_);
  const bool change = op != Op::Read && op != Op::Stat;
  if (operation_ == "any" ? !change : operation_ != op_name(op)) return {};
  if (!path_part_.empty() && path.native().find(path_part_) == std::string::npos) return {};
  // A held operation holds every later one too, as a disk that stopped answering would.
  ++seen_;
  if (action_ == "hang") return seen_ >= at_ ? action_ : std::string();
  // Equal, not at least: with "io write 2" the first write passes, the second fails and the third
  // passes again.
  return seen_ == at_ ? action_ : std::string();
}

namespace {

// Carries out a due action; true for a cut.
bool act(const std::string& action, Op op, const fs::path& path) {
  // Only "cut" comes back as true, and only write, write_streamed, copy and create_new look at it;
  // the other operations drop the result and run as usual. An action not listed here does nothing.
  if (action.empty()) return false;
  if (action == "kill") end_process();
  if (action == "hang")
    for (;;) ::pause();
  if (action == "nospace") throw AppError::other(disk_full_text(folder_of(path)));
  if (action == "io") throw AppError::io_from_errno(EIO, path, verb_of(op));
  if (action == "denied") throw AppError::io_from_errno(EACCES, path, verb_of(op));
  return action == "cut";
}

// The process's environment: the plan of TOLVANE_FILE_FAULT, read at each operation.
class ProcessEnv : public Env {
 protected:
  bool before(Op op, const fs::path& path) override {
    const auto text = environment::get("TOLVANE_FILE_FAULT");
    std::shared_ptr<FaultPlan> plan;
    {
      std::lock_guard lock(mutex_);
      if (!text || text->empty()) {
        // The plan goes with the variable, so the same text set again after this starts a new
        // count.
        plan_.reset();
        return false;
      }
      if (!plan_ || plan_->text() != *text) plan_ = std::make_shared<FaultPlan>(*text);
      // A reference of its own: act runs outside the lock, where it may hang for good, and another
      // thread may replace plan_ meanwhile.
      plan = plan_;
    }
    return act(plan->due(op, path), op, path);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<FaultPlan> plan_;
};

}  // namespace

bool Env::before(Op, const fs::path&) { return false; }

FaultPlanEnv::FaultPlanEnv(std::string plan)
    : plan_(std::make_unique<FaultPlan>(std::move(plan))), power_(std::make_unique<PowerCut>()) {}
// Defined here, where FaultPlan and PowerCut are complete types: the header only declares them,
// and unique_ptr needs the whole type to delete it.
FaultPlanEnv::~FaultPlanEnv() = default;

bool FaultPlanEnv::before(Op op, const fs::path& path) {
  // Asked before the plan, so that an operation after the cut fails without being counted.
  if (power_->came()) throw AppError::io_from_errno(EIO, path, verb_of(op));
  const std::string action = plan_->due(op, path);
  // Dealt with here because act has no PowerCut to tell; there the word would do nothing.
  if (action == "powercut") {
    power_->cut();
    throw AppError::io_from_errno(EIO, path, verb_of(op));
  }
  return act(action, op, path);
}

void FaultPlanEnv::watch(const fs::path& root) { power_->watch(root); }
bool FaultPlanEnv::cut_came() const { return power_->came(); }
void FaultPlanEnv::cut_power() { power_->cut(); }
void FaultPlanEnv::restore_after_cut() const { power_->restore(); }

// Env::write calls before(), which is the override above, so the plan counts the operation once.
// An exception from the base skips wrote(): only a write that was done is reported. The other
// overrides below keep the same order.
void FaultPlanEnv::write(const fs::path& target, std::string_view bytes, Flush flush, unsigned new_file_mode) {
  Env::write(target, bytes, flush, new_file_mode);
  power_->wrote(target, flush);
}

void FaultPlanEnv::write_streamed(const fs::path& target, const std::function<void(StreamedWrite&)>& fill,
                                  Flush flush, unsigned new_file_mode) {
  Env::write_streamed(target, fill, flush, new_file_mode);
  power_->wrote(target, flush);
}

void FaultPlanEnv::copy(const fs::path& from, const fs::path& to, Flush flush) {
  Env::copy(from, to, flush);
  power_->wrote(to, flush);
}

void FaultPlanEnv::rename(const fs::path& from, const fs::path& to) {
  Env::rename(from, to);
  power_->renamed(from, to);
}

void FaultPlanEnv::remove(const fs::path& path) {
  // The kind is asked before the removal, when the path still exists; lstat makes a link to a
  // folder count as a file.
  struct stat st {};
  const bool folder = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  Env::remove(path);
  power_->removed(path, folder);
}

void FaultPlanEnv::make_folder(const fs::path& folder, Flush flush) {
  // Gathered before the base runs, since afterwards the new folders look like the old ones. The
  // walk ends at an existing folder, at the root (its own parent) or at the empty parent of a
  // relative path.
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty() && at != at.parent_path() && !fs::exists(at); at = at.parent_path())
    missing.push_back(at);
  Env::make_folder(folder, flush);
  for (const auto& made : missing) power_->made_folder(made, flush);
}

bool FaultPlanEnv::make_new_folder(const fs::path& folder, Flush flush, unsigned mode) {
  if (!Env::make_new_folder(folder, flush, mode)) return false;
  power_->made_folder(folder, flush);
  return true;
}

bool FaultPlanEnv::create_new(const fs::path& path, std::string_view bytes, Flush flush, unsigned mode) {
  if (!Env::create_new(path, bytes, flush, mode)) return false;
  power_->wrote(path, flush);
  return true;
}

// The wrapper's own before() is not run here. The shared_ptr that target() returns is a temporary
// living to the end of the full expression, which keeps the environment alive during the call. The
// try_ methods and write_through_link are not virtual and get to the target through these
// overrides.
void EnvWrapper::write(const fs::path& to, std::string_view bytes, Flush flush, unsigned new_file_mode) {
  target()->write(to, bytes, flush, new_file_mode);
}
void EnvWrapper::write_streamed(const fs::path& to, const std::function<void(StreamedWrite&)>& fill, Flush flush,
                                unsigned new_file_mode) {
  target()->write_streamed(to, fill, flush, new_file_mode);
}
void EnvWrapper::copy(const fs::path& from, const fs::path& to, Flush flush) { target()->copy(from, to, flush); }
void EnvWrapper::rename(const fs::path& from, const fs::path& to) { target()->rename(from, to); }
void EnvWrapper::remove(const fs::path& path) { target()->remove(path); }
void EnvWrapper::make_folder(const fs::path& folder, Flush flush) { target()->make_folder(folder, flush); }
bool EnvWrapper::make_new_folder(const fs::path& folder, Flush flush, unsigned mode) {
  return target()->make_new_folder(folder, flush, mode);
}
void EnvWrapper::link(const fs::path& to, const fs::path& link) { target()->link(to, link); }
void EnvWrapper::set_mode(const fs::path& path, unsigned mode) { target()->set_mode(path, mode); }
bool EnvWrapper::create_new(const fs::path& path, std::string_view bytes, Flush flush, unsigned mode) {
  return target()->create_new(path, bytes, flush, mode);
}
int EnvWrapper::open_stream(const fs::path& path) { return target()->open_stream(path); }
std::string EnvWrapper::read(const fs::path& file) { return target()->read(file); }
int EnvWrapper::open_read(const fs::path& file) { return target()->open_read(file); }
int EnvWrapper::stat(const fs::path& path, struct ::stat& out) { return target()->stat(path, out); }
void EnvWrapper::sweep(const fs::path& dir, int depth) { target()->sweep(dir, depth); }

std::shared_ptr<Env> plain_env() {
  // Never destroyed, as the process's environment.
  static const auto* const plain = new std::shared_ptr<Env>(std::make_shared<Env>());
  return *plain;
}

void Env::write(const fs::path& target, std::string_view bytes, Flush flush, unsigned new_file_mode) {
  if (before(Op::Write, target)) cut(target, bytes);
  atomic_write(target, bytes, flush, new_file_mode);
}

void Env::write_streamed(const fs::path& target, const std::function<void(StreamedWrite&)>& fill, Flush flush,
                         unsigned new_file_mode) {
  const bool cut_here = before(Op::Write, target);
  StreamedWrite write(target, flush, new_file_mode);
  fill(write);
  // A cut leaves the whole temporary behind, as a kill before the rename would.
  if (cut_here) end_process();
  write.commit();
}

namespace {

// The copy itself, through a temporary file beside the target; 0 or the errno, the
// temporary removed on failure. With `cut_here`, half a copy and the end of the process.
int copy_through_temporary(const fs::path& from, const fs::path& to, Flush flush, bool cut_here,
                           std::uintmax_t& size) {
  // A pipe as the source is refused at once, never waited on.
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (in < 0) return errno;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : (errno ? errno : EINVAL);
    ::close(in);
    return err;
  }
  // For the caller to weigh against the free room if the copy fails; until it is set it stays 0,
  // which makes no EIO a full disk.
  size = static_cast<std::uintmax_t>(st.st_size);
  const fs::path tmp = temporary_path(to);
  const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return err;
  }
  if (cut_here) {
    (void)copy_bytes(in, out, st.st_size / 2);
    end_process();
  }
  int err = copy_bytes(in, out, -1);
  // The data must be on the disk before the rename, or a power cut could leave the new name on a
  // file without its bytes.
  if (!err && flush != Flush::None && ::fsync(out) != 0) err = errno;
  // close can report a write that failed late; the first error is the one kept.
  if (::close(out) != 0 && !err) err = errno;
  ::close(in);
  if (!err && ::rename(tmp.c_str(), to.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  if (flush == Flush::Durable) flush_folder(folder_of(to));
  return 0;
}

}  // namespace

void Env::copy(const fs::path& from, const fs::path& to, Flush flush) {
  const bool cut_here = before(Op::Copy, to);
  std::uintmax_t size = 0;
  if (const int err = copy_through_temporary(from, to, flush, cut_here, size))
    throw_write_failure(err, to, size);
}

void Env::rename(const fs::path& from, const fs::path& to) {
  (void)before(Op::Rename, to);
  if (::rename(from.c_str(), to.c_str()) != 0) throw AppError::io_from_errno(errno, to, "write");
  // The folder of the new name, then the one of the old; when they are the same, one flush covers
  // both entries.
  flush_folder(folder_of(to));
  if (folder_of(from) != folder_of(to)) flush_folder(folder_of(from));
}

// For a plan a folder counts as two removals, one here and one before its contents are deleted:
// "kill remove 2" on a single folder leaves it whole under its marked name.
void Env::remove(const fs::path& path) {
  (void)before(Op::Remove, path);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw AppError::io_from_errno(errno, path, "remove");
  }
  std::error_code ec;
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw AppError::io_from_errno(errno, path, "remove");
    return;
  }
  const fs::path marked = removal_name(path);
  if (::rename(path.c_str(), marked.c_str()) != 0) throw AppError::io_from_errno(errno, path, "remove");
  // Flushed before the deletion begins, so that a power cut cannot bring back the old name over a
  // half-emptied folder.
  flush_folder(folder_of(path));
  // The removal of the marked folder is a step of its own: a kill here leaves it to the sweep.
  (void)before(Op::Remove, marked);
  fs::remove_all(marked, ec);
  if (ec) throw AppError::io(ec, path, "remove");
}

void Env::make_folder(const fs::path& folder, Flush flush) {
  (void)before(Op::MakeFolder, folder);
  // The missing folders, the lowest first.
  std::vector<fs::path> missing;
  // Climbs to the first folder that exists. For "/srv/a/b" with only "/srv" there, missing holds
  // b, then a, and the loop below goes backwards to make a first. Any stat failure counts as
  // missing; mkdir then reports the cause.
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) throw AppError::io_from_errno(ENOTDIR, at, "create a folder in");
      break;
    }
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST)
      throw AppError::io_from_errno(errno, *it, "create the folder");
    if (flush == Flush::Durable) flush_folder(folder_of(*it));
  }
}

bool Env::make_new_folder(const fs::path& folder, Flush flush, unsigned mode) {
  (void)before(Op::MakeFolder, folder);
  // mkdir tests and takes the name in one step, so of two callers only one gets true.
  if (::mkdir(folder.c_str(), static_cast<mode_t>(mode)) != 0) {
    if (errno == EEXIST) return false;
    throw AppError::io_from_errno(errno, folder, "create the folder");
  }
  if (flush == Flush::Durable) flush_folder(folder_of(folder));
  return true;
}

void Env::link(const fs::path& target, const fs::path& link) {
  (void)before(Op::Link, link);
  if (::symlink(target.c_str(), link.c_str()) != 0) throw AppError::io_from_errno(errno, link, "create the link");
}

void Env::set_mode(const fs::path& path, unsigned mode) {
  (void)before(Op::SetMode, path);
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0)
    throw AppError::io_from_errno(errno, path, "set the permissions of");
}

namespace {

// The bytes in a new file at `path`, flushed as asked; 0 or the errno, the file removed on
// failure.
int write_new_file(const fs::path& path, std::string_view bytes, Flush flush, unsigned mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return errno;
  int err = write_all(fd, bytes.data(), bytes.size());
  if (!err && flush != Flush::None && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  // O_EXCL made sure the file is this call's own, so nobody else's is removed.
  if (err) ::unlink(path.c_str());
  return err;
}

}  // namespace

bool Env::create_new(const fs::path& path, std::string_view bytes, Flush flush, unsigned mode) {
  if (before(Op::Create, path)) cut(path, bytes);
  // Whole under a temporary name first, then linked to its own, which fails when taken:
  // no reader or cut ever meets part of the file under its name.
  const fs::path tmp = temporary_path(path);
  if (const int err = write_new_file(tmp, bytes, flush, mode)) throw_write_failure(err, path, bytes.size());
  // Unlike rename, link never replaces: a taken name gives EEXIST.
  int err = ::link(tmp.c_str(), path.c_str()) == 0 ? 0 : errno;
  ::unlink(tmp.c_str());
  // A file system without hard links: the exclusive create itself.
  if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS) err = write_new_file(path, bytes, flush, mode);
  if (err == EEXIST) return false;
  if (err) throw_write_failure(err, path, bytes.size());
  if (flush == Flush::Durable) flush_folder(folder_of(path));
  return true;
}

int Env::open_stream(const fs::path& path) {
  (void)before(Op::Stream, path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw AppError::io_from_errno(errno, path, "write");
  return fd;
}

void Env::sweep(const fs::path& dir, int depth) {
  // A sweep that fails leaves its files for the next one, as remove_temporaries does.
  try {
    (void)before(Op::Sweep, dir);
  } catch (const AppError&) {
    return;
  }
  remove_temporaries(dir, depth);
}

void Env::write_through_link(const fs::path& target, std::string_view bytes, Flush flush, unsigned new_file_mode) {
  struct stat entry {};
  // write puts a new file in place of the target's name, so writing to the link itself would turn
  // it into a plain file.
  if (::lstat(target.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
    std::error_code ec;
    // weakly_canonical also resolves a link whose file does not exist yet; when it fails, a loop
    // of links for one, the write goes to the link's own name.
    const fs::path real = fs::weakly_canonical(target, ec);
    write(ec ? target : real, bytes, flush, new_file_mode);
    return;
  }
  write(target, bytes, flush, new_file_mode);
}

std::string Env::read(const fs::path& file) {
  (void)before(Op::Read, file);
  return read_regular_file(file);
}

int Env::open_read(const fs::path& file) {
  (void)before(Op::Read, file);
  // Without O_NONBLOCK the open of a pipe would wait for a writer.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw AppError::io_from_errno(errno, file, "read");
  struct ::stat st {};
  const int err = ::fstat(fd, &st) != 0 ? errno : 0;
  if (err || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (err || S_ISDIR(st.st_mode)) throw AppError::io_from_errno(err ? err : EISDIR, file, "read");
    throw AppError::conflict(not_regular_text(file));
  }
  return fd;
}

int Env::stat(const fs::path& path, struct ::stat& out) {
  try {
    (void)before(Op::Stat, path);
  } catch (const AppError& e) {
    // This method returns errors instead of throwing them, so a plan's fault becomes its number;
    // one without a number becomes EIO, never the 0 that means success.
    return e.error_number() ? e.error_number() : EIO;
  }
  return ::stat(path.c_str(), &out) == 0 ? 0 : errno;
}

// Goes through the virtual rename, so overrides and fault plans apply; the catch-all is what keeps
// noexcept from ending the process.
bool Env::try_rename(const fs::path& from, const fs::path& to) noexcept {
  try {
    rename(from, to);
    return true;
  } catch (...) {
    return false;
  }
}

bool Env::try_remove(const fs::path& path) noexcept {
  try {
    remove(path);
    return true;
  } catch (...) {
    return false;
  }
}

bool Env::try_make_folder(const fs::path& folder) noexcept {
  try {
    make_folder(folder);
    return true;
  } catch (...) {
    return false;
  }
}

std::shared_ptr<Env> process_env() {
  // Never destroyed: a detached probe thread may still remove its folder through it while the
  // process exits.
  static const auto* const standard = new std::shared_ptr<Env>(std::make_shared<ProcessEnv>());
  return *standard;
}

Env& env() { return *process_env(); }

std::shared_ptr<Env> required(std::shared_ptr<Env> env, std::string_view owner) {
  if (!env) throw std::invalid_argument(fmt::format("{} was given no file environment", owner));
  return env;
}

namespace {

// The top folder of the file system that holds `folder`: where the room ran out.
fs::path mount_point(const fs::path& folder) {
  std::error_code ec;
  fs::path at = fs::absolute(folder, ec);
  if (ec) return folder;
  struct stat st {};
  if (::stat(at.c_str(), &st) != 0) return folder;
  // Climbs while the parent is on the same device: for "/srv/data/a" with "/srv" mounted on its
  // own, st_dev changes at "/" and "/srv" is the answer. On the root file system the loop ends at
  // "/", which has no relative part.
  while (at.has_relative_path()) {
    struct stat up {};
    const fs::path parent = at.parent_path();
    if (::stat(parent.c_str(), &up) != 0 || up.st_dev != st.st_dev) break;
    at = parent;
  }
  return at;
}

}  // namespace

std::string disk_full_text(const fs::path& folder) {
  return fmt::format("The disk is full ({} free on {}): nothing was changed.", size_text(free_bytes(folder)),
                     mount_point(folder).string());
}

void throw_write_failure(int err, const fs::path& file, std::uintmax_t needed) {
  const fs::path folder = folder_of(file);
  if (is_disk_full(err, folder, needed)) throw AppError::other(disk_full_text(folder));
  throw AppError::io_from_errno(err, file, "write");
}

bool is_disk_full(int err, const fs::path& folder, std::uintmax_t needed) {
  if (err == ENOSPC || err == EDQUOT) return true;
  // With 12 KB free and 5 MB needed an EIO is a full disk; with 2 GB free it stays an input/output
  // error. With needed at 0 it never matches.
  return err == EIO && free_bytes(folder) < needed;
}

std::string not_regular_text(const fs::path& path) {
  return fmt::format("{} is not a regular file", path.filename().string());
}

fs::path removal_name(const fs::path& folder) {
  // In the same parent, so that the rename stays on one file system; "/srv/run1" becomes
  // "/srv/.run1.removing-" and eight characters. The fresh part keeps it clear of a marked folder
  // left from an earlier removal.
  return folder.parent_path() / ("." + folder.filename().string() + ".removing-" + ids::new_uuid().substr(0, 8));
}

}  // namespace tolvane::files

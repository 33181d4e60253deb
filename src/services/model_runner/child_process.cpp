#include "services/model_runner/child_process.hpp"

#include "core/spawn_setup.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tolvane::model_runner {

namespace {

[[noreturn]] void throw_errno(int err) { throw std::system_error(err, std::generic_category()); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  ~Pipe() {
    close_fd(read_end);
    close_fd(write_end);
  }
};

// Close-on-exec on both ends so that no other child inherits them; only our end is
// non-blocking, the child sees an ordinary stream.
void open_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno(errno);
  p.read_end = fds[0];
  p.write_end = fds[1];
  ::fcntl(p.read_end, F_SETFL, ::fcntl(p.read_end, F_GETFL) | O_NONBLOCK);
}

}  // namespace

ChildProcess ChildProcess::spawn(const ChildCommand& command) {
  Pipe out, err;
  // Only its write end is used: the null device the child's standard output goes to.
  Pipe null_sink;
  process::SpawnSetup setup;
  if (command.output_fd >= 0) {
    setup.streams(command.output_fd, command.output_fd);
  } else if (command.discard_stdout) {
    null_sink.write_end = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_sink.write_end < 0) throw_errno(errno);
    open_pipe(err);
    setup.streams(null_sink.write_end, err.write_end);
  } else {
    open_pipe(out);
    open_pipe(err);
    setup.streams(out.write_end, err.write_end);
  }
  setup.working_dir(command.working_dir);
  setup.isolate();

  // Resolved against our own folder, where the caller checked it, not the child's.
  std::error_code ec;
  auto absolute = std::filesystem::absolute(command.program, ec);
  std::string program_path = ec ? command.program : absolute.string();
  std::vector<std::string> argv_items{command.program};
  argv_items.insert(argv_items.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env_items = command.environment;
  auto argv = process::c_strings(argv_items);
  auto envp = process::c_strings(env_items);

  pid_t pid = -1;
  int rc = setup.spawn(pid, program_path, argv.data(), envp.data());
  if (rc != 0) throw_errno(rc);

  ChildProcess child;
  child.pid_ = pid;
  child.exit_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (child.exit_fd_ < 0) throw_errno(errno);  // the destructor kills and reaps it
  child.stdout_fd_ = std::exchange(out.read_end, -1);
  child.stderr_fd_ = std::exchange(err.read_end, -1);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)),
      exit_fd_(std::exchange(other.exit_fd_, -1)),
      reaped_(std::exchange(other.reaped_, false)) {}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    kill_tree();
    try {
      reap();
    } catch (const std::system_error&) {
      // Nothing to tell from a destructor: the child's tree is killed already.
    }
  }
  close_all();
}

void ChildProcess::close_all() {
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
  close_fd(exit_fd_);
}

int ChildProcess::release_stdout() { return std::exchange(stdout_fd_, -1); }
int ChildProcess::release_stderr() { return std::exchange(stderr_fd_, -1); }
int ChildProcess::release_exit_fd() { return std::exchange(exit_fd_, -1); }

void ChildProcess::kill_tree() const {
  // Until the child is reaped its id cannot be reused, so the group id is still ours.
  if (pid_ <= 0 || reaped_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

ExitStatus ChildProcess::reap() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno == EINTR) continue;
    throw_errno(errno);
  }
  reaped_ = true;
  if (WIFEXITED(status)) return {true, WEXITSTATUS(status)};
  return {false, 0};
}

void kill_process_tree(const ChildProcess& child) { child.kill_tree(); }

}  // namespace tolvane::model_runner

#include "core/spawn_setup.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane::process {

namespace {

constexpr int kResetSignals[] = {SIGINT, SIGTERM, SIGPIPE, SIGCHLD, SIGHUP, SIGQUIT};

// Only async-signal-safe calls from here on in the child: the parent has other threads.
[[noreturn]] void fail(int report_fd, int err) {
  while (::write(report_fd, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

bool onto(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;  // keep it across exec
  return ::dup2(fd, target) == target;
}

}  // namespace

void SpawnSetup::streams(int out_fd, int err_fd) {
  out_fd_ = out_fd;
  err_fd_ = err_fd;
}

void SpawnSetup::working_dir(const std::filesystem::path& dir) { dir_ = dir; }

void SpawnSetup::isolate() { isolated_ = true; }

void SpawnSetup::in_child(pid_t parent, int report_fd, const char* path, char* const argv[],
                          char* const envp[]) const {
  // Dies with the thread that started it; if that already happened, it must not run.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(report_fd, errno);
  if (::getppid() != parent) ::_exit(127);
  if (isolated_) {
    if (::setpgid(0, 0) != 0) fail(report_fd, errno);
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    for (int sig : kResetSignals) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
  }
  if (out_fd_ >= 0) {
    int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd < 0 || !onto(null_fd, STDIN_FILENO)) fail(report_fd, errno);
    if (null_fd != STDIN_FILENO) ::close(null_fd);
    if (!onto(out_fd_, STDOUT_FILENO) || !onto(err_fd_, STDERR_FILENO)) fail(report_fd, errno);
  }
  if (!dir_.empty() && ::chdir(dir_.c_str()) != 0) fail(report_fd, errno);
  ::execve(path, argv, envp);
  fail(report_fd, errno);
}

int SpawnSetup::spawn(pid_t& pid, const std::string& path, char* const argv[], char* const envp[]) const {
  // The child reports a failure before or at exec on this pipe; a successful exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return err;
  }
  if (child == 0) {
    ::close(report[0]);
    in_child(parent, report[1], path.c_str(), argv, envp);
  }
  ::close(report[1]);
  int err = 0;
  ssize_t got;
  while ((got = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof err)) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return err != 0 ? err : ECHILD;
  }
  pid = child;
  return 0;
}

std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace tolvane::process

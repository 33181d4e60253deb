#include "core/spawn_setup.hpp"

#include <fcntl.h>
#include <pthread.h>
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
                          char* const envp[], const sigset_t& parent_mask) const {
  // Dies with the thread that started it; if that already happened, it must not run.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(report_fd, errno);
  if (::getppid() != parent) ::_exit(127);
  // The child shares the parent's memory until exec: no handler of the parent may run in it.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current{};
    if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &current) != 0) continue;
    bool reset = current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
    for (int listed : kResetSignals) reset |= isolated_ && sig == listed;
    if (reset) ::sigaction(sig, &dfl, nullptr);
  }
  if (isolated_ && ::setpgid(0, 0) != 0) fail(report_fd, errno);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, isolated_ ? &none : &parent_mask, nullptr);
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
  // vfork: nothing of this (large) process is copied; the child runs until exec with all
  // signals blocked, then takes the mask it is meant to have.
  sigset_t all, parent_mask;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &parent_mask);
  const pid_t child = ::vfork();
  if (child == 0) in_child(parent, report[1], path.c_str(), argv, envp, parent_mask);
  const int fork_error = child < 0 ? errno : 0;
  ::pthread_sigmask(SIG_SETMASK, &parent_mask, nullptr);
  ::close(report[1]);
  if (child < 0) {
    ::close(report[0]);
    return fork_error;
  }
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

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
// The child of vfork shares the parent's memory, and the parent sleeps until the child has
// exec'd or exited: an error stored here is there when the parent goes on.
[[noreturn]] void fail(volatile int* report, int err) {
  *report = err;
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

void SpawnSetup::in_child(pid_t parent, volatile int* report, const char* path, char* const argv[],
                          char* const envp[], const sigset_t& parent_mask) const {
  // Dies with the thread that started it; if that already happened, it must not run.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(report, errno);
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
  if (isolated_ && ::setpgid(0, 0) != 0) fail(report, errno);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, isolated_ ? &none : &parent_mask, nullptr);
  if (out_fd_ >= 0) {
    int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd < 0 || !onto(null_fd, STDIN_FILENO)) fail(report, errno);
    if (null_fd != STDIN_FILENO) ::close(null_fd);
    if (!onto(out_fd_, STDOUT_FILENO) || !onto(err_fd_, STDERR_FILENO)) fail(report, errno);
  }
  if (!dir_.empty() && ::chdir(dir_.c_str()) != 0) fail(report, errno);
  ::execve(path, argv, envp);
  fail(report, errno);
}

int SpawnSetup::spawn(pid_t& pid, const std::string& path, char* const argv[], char* const envp[]) const {
  // What failed before or at exec, set by the child; nothing needs to be waited for, as the
  // parent only goes on once the child has exec'd or exited.
  volatile int report = 0;
  const pid_t parent = ::getpid();
  // vfork: nothing of this (large) process is copied; the child runs until exec with all
  // signals blocked, then takes the mask it is meant to have.
  sigset_t all, parent_mask;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &parent_mask);
  const pid_t child = ::vfork();
  if (child == 0) in_child(parent, &report, path.c_str(), argv, envp, parent_mask);
  const int fork_error = child < 0 ? errno : 0;
  ::pthread_sigmask(SIG_SETMASK, &parent_mask, nullptr);
  if (child < 0) return fork_error;
  if (const int err = report; err != 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return err;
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

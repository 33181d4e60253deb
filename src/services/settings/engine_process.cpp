#include "services/settings/engine_process.hpp"

#include "core/app_error.hpp"
#include "core/spawn_setup.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

namespace tolvane::settings {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollStep = std::chrono::milliseconds(40);
// Output written before the program exited is already in the pipe; this only waits for
// helpers the program left running with our pipes open.
constexpr auto kPipeGrace = std::chrono::milliseconds(500);
// A version answer or a self-test message is a few lines; cap what a runaway program can
// make us hold.
constexpr std::size_t kMaxCapture = 4u << 20;

class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() { reset(); }
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct OutputPipe {
  OwnedFd read_end;
  OwnedFd write_end;
};

std::optional<OutputPipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  OutputPipe p{OwnedFd(fds[0]), OwnedFd(fds[1])};
  // Only our end is non-blocking: the program must see an ordinary stdout.
  ::fcntl(p.read_end.get(), F_SETFL, ::fcntl(p.read_end.get(), F_GETFL) | O_NONBLOCK);
  return p;
}

std::string os_error(int err) { return AppError::io_from_errno(err).text(); }

// Reads what is there; closes the descriptor at end of stream or on a read error.
void drain(OwnedFd& fd, std::string& sink) {
  char buf[65536];
  while (fd.open()) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      std::size_t room = kMaxCapture - std::min(kMaxCapture, sink.size());
      sink.append(buf, std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    fd.reset();
  }
}

void wait_for_output(OwnedFd& out, OwnedFd& err, std::string& out_sink, std::string& err_sink,
                     std::chrono::milliseconds timeout) {
  pollfd fds[2];
  nfds_t n = 0;
  if (out.open()) fds[n++] = {out.get(), POLLIN, 0};
  if (err.open()) fds[n++] = {err.get(), POLLIN, 0};
  int ms = static_cast<int>(std::max<long long>(1, timeout.count()));
  if (::poll(n ? fds : nullptr, n, ms) <= 0) return;
  drain(out, out_sink);
  drain(err, err_sink);
}

enum class ChildState { Running, Exited, Lost };

// Looks without reaping, so that the process id (and with it the group id) stays ours
// until the final kill of the group.
ChildState peek(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    if (errno != EINTR) return ChildState::Lost;
  return info.si_pid == 0 ? ChildState::Running : ChildState::Exited;
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::chrono::milliseconds until(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now());
}

}  // namespace

BoundedOutcome run_bounded(const BoundedCommand& command) {
  BoundedOutcome outcome;
  auto out_pipe = make_pipe();
  auto err_pipe = out_pipe ? make_pipe() : std::nullopt;
  if (!out_pipe || !err_pipe) {
    outcome.start_error = os_error(errno);
    return outcome;
  }

  process::SpawnSetup setup;
  setup.streams(out_pipe->write_end.get(), err_pipe->write_end.get());
  setup.working_dir(command.working_dir);
  setup.isolate();

  // Resolved against our own folder, as the file checks before the run saw it, not
  // against the working folder the program is given.
  std::error_code ec;
  auto program = std::filesystem::absolute(command.program, ec);
  std::string program_path = ec ? command.program : program.string();
  std::vector<std::string> argv_items{command.program};
  argv_items.insert(argv_items.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env_items = command.environment;
  auto argv = process::c_strings(argv_items);
  auto envp = process::c_strings(env_items);

  pid_t pid = 0;
  int rc = setup.spawn(pid, program_path, argv.data(), envp.data());
  out_pipe->write_end.reset();
  err_pipe->write_end.reset();
  if (rc != 0) {
    outcome.start_error = os_error(rc);
    return outcome;
  }

  const auto deadline = Clock::now() + command.time_limit;
  std::optional<Clock::time_point> grace_end;
  ChildState state = ChildState::Running;
  while (true) {
    if (state == ChildState::Running) state = peek(pid);
    if (state == ChildState::Lost) {
      outcome.end = BoundedOutcome::End::TimedOut;
      break;
    }
    bool streams_open = out_pipe->read_end.open() || err_pipe->read_end.open();
    auto now = Clock::now();
    if (state == ChildState::Exited) {
      if (!grace_end) grace_end = now + kPipeGrace;
      if (!streams_open || now >= *grace_end) {
        outcome.end = BoundedOutcome::End::Finished;
        break;
      }
    } else if (now >= deadline) {
      outcome.end = BoundedOutcome::End::TimedOut;
      break;
    }
    auto wake = state == ChildState::Exited ? *grace_end : std::min(deadline, now + kPollStep);
    wait_for_output(out_pipe->read_end, err_pipe->read_end, outcome.out, outcome.err, until(wake));
  }

  if (state != ChildState::Lost) {
    ::kill(-pid, SIGKILL);
    reap(pid);
  }
  drain(out_pipe->read_end, outcome.out);
  drain(err_pipe->read_end, outcome.err);
  return outcome;
}

}  // namespace tolvane::settings

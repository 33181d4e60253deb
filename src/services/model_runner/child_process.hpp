#pragma once
// One engine child process: in a process group of its own (so that a kill reaches whatever
// it starts), standard input on the null device, standard output and standard error on
// pipes (or both into one file), and a process descriptor that becomes readable when it exits. Destroying a child
// that has not been reaped kills its group and reaps it.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace tolvane::model_runner {

struct ChildCommand {
  std::string program;  // used as given, made absolute against our own folder; no PATH search
  std::vector<std::string> args;
  std::filesystem::path working_dir;
  std::vector<std::string> environment;  // "NAME=value" entries
  // When set, standard output and standard error both go to this descriptor instead of
  // pipes (the caller keeps it and may close it once the child has started).
  int output_fd = -1;
  // Standard output to the null device and only standard error on a pipe: for a caller
  // that keeps no output lines. A pipe nobody reads would fill; one read only to be
  // dropped wakes the program at every line the child writes.
  bool discard_stdout = false;
};

struct ExitStatus {
  bool exited = true;  // false: a signal ended it
  int exit_code = 0;   // 0 when a signal ended it
};

class ChildProcess {
 public:
  // Throws std::system_error with the operating system's error when it cannot start.
  static ChildProcess spawn(const ChildCommand& command);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The read ends of the two pipes (-1 when the output went to a file or, for standard
  // output, to the null device) and the process
  // descriptor (non-blocking). Each may be taken once; the caller then owns it.
  int release_stdout();
  int release_stderr();
  int release_exit_fd();

  // SIGKILL to the whole group, then to the child; every error is ignored.
  void kill_tree() const;
  // Reaps the child (only call once its exit was seen, or after kill_tree). Throws
  // std::system_error when waiting fails.
  ExitStatus reap();
  bool reaped() const { return reaped_; }

 private:
  ChildProcess() = default;
  void close_all();

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  int exit_fd_ = -1;
  bool reaped_ = false;
};

// Kills a child and its process group; never fails.
void kill_process_tree(const ChildProcess& child);

}  // namespace tolvane::model_runner

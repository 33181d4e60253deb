#pragma once
// What a child program is started with: stdin from /dev/null, stdout and stderr into given
// descriptors, an optional working folder, and a process group of its own. Every child
// dies with this program: the kernel kills it when the thread that started it goes, so
// no engine outlives a crash or a kill -9 and goes on writing into a project.
#include <sys/types.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::process {

class SpawnSetup {
 public:
  SpawnSetup() = default;
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void streams(int out_fd, int err_fd);
  // An empty path keeps the caller's working folder.
  void working_dir(const std::filesystem::path& dir);
  // A group of its own (group id = the child's id), so that a kill reaches whatever the
  // program starts; the signals the server blocks or ignores get their defaults back.
  void isolate();

  // Starts `path` with the null-terminated `argv` and `envp` (see c_strings). Answers 0
  // and sets `pid`, or the errno of what failed, exec included, as posix_spawn does.
  int spawn(pid_t& pid, const std::string& path, char* const argv[], char* const envp[]) const;

 private:
  [[noreturn]] void in_child(pid_t parent, volatile int* report, const char* path, char* const argv[],
                             char* const envp[], const sigset_t& parent_mask) const;

  int out_fd_ = -1;
  int err_fd_ = -1;
  std::filesystem::path dir_;
  bool isolated_ = false;
};

// The null-terminated pointer array exec wants; points into `items`, which must outlive it.
std::vector<char*> c_strings(std::vector<std::string>& items);

}  // namespace tolvane::process

#include "core/spawn_setup.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace tolvane::process {

SpawnSetup::SpawnSetup() {
  ::posix_spawn_file_actions_init(&actions_);
  ::posix_spawnattr_init(&attr_);
}

SpawnSetup::~SpawnSetup() {
  ::posix_spawn_file_actions_destroy(&actions_);
  ::posix_spawnattr_destroy(&attr_);
}

void SpawnSetup::streams(int out_fd, int err_fd) {
  ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions_, out_fd, STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions_, err_fd, STDERR_FILENO);
}

void SpawnSetup::working_dir(const std::filesystem::path& dir) {
  if (!dir.empty()) ::posix_spawn_file_actions_addchdir_np(&actions_, dir.c_str());
}

void SpawnSetup::isolate() {
  ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  ::posix_spawnattr_setpgroup(&attr_, 0);
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attr_, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
  ::posix_spawnattr_setsigdefault(&attr_, &defaults);
}

std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace tolvane::process

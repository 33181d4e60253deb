#pragma once
// What a child program is started with: stdin from /dev/null, stdout and stderr into given
// descriptors, an optional working folder, and a process group of its own.
#include <spawn.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::process {

class SpawnSetup {
 public:
  SpawnSetup();
  ~SpawnSetup();
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void streams(int out_fd, int err_fd);
  // An empty path keeps the caller's working folder.
  void working_dir(const std::filesystem::path& dir);
  // A group of its own (group id = the child's id), so that a kill reaches whatever the
  // program starts; the signals the server blocks or ignores get their defaults back.
  void isolate();

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// The null-terminated pointer array exec wants; points into `items`, which must outlive it.
std::vector<char*> c_strings(std::vector<std::string>& items);

}  // namespace tolvane::process

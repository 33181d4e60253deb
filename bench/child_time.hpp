// The engine child's own time per run, for the benchmarks that compare the program's runs with
// bare ones: the same program, arguments and folder, started and reaped directly.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>

extern "C" char** environ;

namespace tolvane::bench {

inline double child_seconds_per_run(std::string exe, std::string stem, const std::filesystem::path& model,
                                    const std::filesystem::path& out, int runs) {
  std::string flag = "-o", out_arg = out.string() + "/";
  char* argv[] = {exe.data(), stem.data(), flag.data(), out_arg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, model.c_str());
  std::filesystem::create_directories(out);
  const auto begun = std::chrono::steady_clock::now();
  double seconds = 0;
  for (int i = 0; i < runs; ++i) {
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ) != 0) break;
    int status = 0;
    waitpid(pid, &status, 0);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  }
  posix_spawn_file_actions_destroy(&actions);
  return seconds / runs;
}

}  // namespace tolvane::bench

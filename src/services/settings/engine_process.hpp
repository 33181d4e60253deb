#pragma once
// Runs an engine program once, briefly, to look at what it says: its own process group,
// standard input on the null device, both output streams captured, a hard time limit.
// Used to identify Raven and to self-test Ostrich; never for real runs.
#include "core/utf8.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::settings {

struct BoundedCommand {
  std::string program;  // the path exactly as given; no search of PATH
  std::vector<std::string> args;
  std::filesystem::path working_dir;
  std::vector<std::string> environment;  // "NAME=value" entries
  std::chrono::milliseconds time_limit{5000};
};

struct BoundedOutcome {
  enum class End { Finished, TimedOut, NotStarted };
  End end = End::NotStarted;
  std::string start_error;  // the system's text when the program could not be started
  std::string out;          // raw bytes of standard output
  std::string err;          // raw bytes of standard error
};

// Starts the program and waits at most the time limit for it to exit. At the limit the
// whole process group is killed. Once the program itself has exited, helpers it left
// behind get a short grace to close the output streams and are then killed with the
// group, so a stray grandchild can neither hold the caller nor outlive it. The program
// is always reaped.
BoundedOutcome run_bounded(const BoundedCommand& command);

using text::lossy_utf8;

}  // namespace tolvane::settings

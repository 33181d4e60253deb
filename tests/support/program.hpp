#pragma once
// The program itself (`tolvane --serve`) started over a store folder on a free port, with
// a token of the test's, talked to over loopback and stopped by a signal.
#include "support/test_server.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::testing {

inline constexpr const char* kProgramToken = "program-test-token";

class Program {
 public:
  // Starts it and waits (30 s at most) until it says where it serves; port() is 0 when it
  // did not. Its output goes to `log`; `env` is set beside the store and the token.
  Program(const std::filesystem::path& store, const std::filesystem::path& log,
          std::vector<std::pair<std::string, std::string>> env = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Whether the program is built (src/tolvane in the build folder).
  static bool built();

  std::uint16_t port() const { return port_; }
  // Its exit status when it ended before it served.
  std::optional<int> ended_at_start() const;
  pid_t pid() const { return pid_; }
  // The most memory it has held so far (VmHWM), in bytes; 0 when it cannot be read.
  std::uint64_t peak_memory() const;
  // Sends the signal and answers the exit status once it ended.
  int stop(int signal);
  // Sends the signal and waits at most `bound` for the exit: its status, or nullopt when it
  // still runs then (it is then killed).
  std::optional<int> stop_within(int signal, std::chrono::milliseconds bound);

  // One request on a connection of its own, closed after the answer.
  HttpResponse request(const std::string& method, const std::string& target, const std::string& body = "",
                       const std::string& content_type = "application/json") const;

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::optional<int> exit_status_;
};

}  // namespace tolvane::testing

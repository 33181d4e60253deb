// The program started with its output on a pipe whose reader then goes (a terminal closed,
// `tolvane --serve | head`): its log lines can no longer be written, and it serves on.
#include "support/program.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>

extern char** environ;

namespace tolvane::testing {
namespace {

// One request on a connection of its own; its status line's code, 0 when none came.
int status_of(std::uint16_t port, const std::string& target) try {
  const std::string raw = raw_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                                 "\r\nAuthorization: Bearer " + kProgramToken +
                                                 "\r\nConnection: close\r\n\r\n");
  return raw.size() > 12 && raw.starts_with("HTTP/1.1 ") ? std::stoi(raw.substr(9, 3)) : 0;
} catch (const std::exception&) {
  return 0;  // nothing listens there any more
}

TEST(ClosedOutput, TheProgramServesOnWhenNothingReadsItsOutput) {
  ASSERT_TRUE(Program::built()) << "the program is built beside the tests";
  TempDir store;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  std::string program = std::string(TOLVANE_BINARY_DIR) + "/src/tolvane", serve = "--serve";
  std::string store_env = "RAVEN_PROJECT_STORE_DIR=" + store.path().string(), port_env = "RAVEN_API_PORT=0",
              token_env = std::string("TOLVANE_API_TOKEN=") + kProgramToken, log_env = "TOLVANE_LOG=debug";
  std::vector<char*> envp{store_env.data(), port_env.data(), token_env.data(), log_env.data()};
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).starts_with("PATH=") || std::string_view(*e).starts_with("HOME=")) envp.push_back(*e);
  envp.push_back(nullptr);
  char* argv[] = {program.data(), serve.data(), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(out[0]);
    ::close(out[1]);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // Read until it says where it serves, then close the only reader of its output.
  std::string said;
  std::smatch m;
  const std::regex serving(R"(http://127\.0\.0\.1:(\d+)/)");
  char buffer[4096];
  while (!std::regex_search(said, m, serving)) {
    const auto n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  ASSERT_FALSE(m.empty()) << said;
  const auto port = static_cast<std::uint16_t>(std::stoi(m[1]));

  // Each request writes a log line into the closed pipe.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(status_of(port, "/api/projects/no-such-project"), 404) << "request " << i;
  EXPECT_EQ(status_of(port, "/api/health"), 200);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the program ended, signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

}  // namespace
}  // namespace tolvane::testing

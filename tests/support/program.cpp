/*
 * Runs the built server as a child process and talks to it over loopback. The constructor prepares
 * the environment, forks, and polls the log until the port shows up, the child ends or the time
 * runs out; requests then use that port. pid_ is positive only while there is a child still to be
 * waited for, and the wait that collects the child resets it, which tells the destructor whether
 * to kill.
 */
#include "support/program.hpp"

#include "core/atomic_write.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string_view>
#include <thread>

extern char** environ;

namespace tolvane::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

fs::path program_path() { return fs::path(TOLVANE_BINARY_DIR) / "src" / "tolvane"; }

}  // namespace

bool Program::built() { return fs::exists(program_path()); }

Program::Program(const fs::path& store, const fs::path& log, std::vector<std::pair<std::string, std::string>> extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    // Inherited settings are dropped so that the shell's own values neither reach the server nor
    // stand as duplicates beside the ones added below.
    if (entry.starts_with("RAVEN_") || entry.starts_with("TOLVANE_API_TOKEN=")) continue;
    env.emplace_back(entry);
  }
  env.push_back("RAVEN_PROJECT_STORE_DIR=" + store.string());
  // Any free port, unless the test asks for one.
  if (std::none_of(extra.begin(), extra.end(), [](const auto& e) { return e.first == "RAVEN_API_PORT"; }))
    env.push_back("RAVEN_API_PORT=0");
  env.push_back(std::string("TOLVANE_API_TOKEN=") + kProgramToken);
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers lead into the strings of env, so env must not change from here until execve.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = program_path().string(), serve = "--serve";
  char* argv[] = {program.data(), serve.data(), nullptr};
  pid_ = ::fork();
  if (pid_ == 0) {
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  // It prints where it serves once it listens.
  const std::regex serving(R"(serving its interface at http://127\.0\.0\.1:(\d+)/)");
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline && port_ == 0) {
    // A child that ends early, or exits with 127 because execve failed, is collected here; port_
    // then stays 0 and the raw wait status is kept.
    if (int status = 0; ::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      exit_status_ = status;
      break;
    }
    std::smatch m;
    const std::string text = files::try_read_file(log).value_or("");
    if (std::regex_search(text, m, serving)) port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
    else std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Program::~Program() {
  // The guard matters: kill with pid -1 would signal every process this user may signal.
  if (pid_ > 0) stop(SIGKILL);
}

std::optional<int> Program::ended_at_start() const { return exit_status_; }

int Program::stop(int signal) {
  ::kill(pid_, signal);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return status;
}

std::optional<int> Program::stop_within(int signal, std::chrono::milliseconds bound) {
  ::kill(pid_, signal);
  const auto deadline = Clock::now() + bound;
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return status;
    }
    // pid_ stays set here, so a child that outlives the bound can still be stopped later, at the
    // latest by the destructor.
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::uint64_t Program::peak_memory() const {
  const std::string status = files::try_read_file("/proc/" + std::to_string(pid_) + "/status").value_or("");
  const auto at = status.find("VmHWM:");
  if (at == std::string::npos) return 0;
  // The kernel gives kB: for "VmHWM:  2048 kB" stoull skips the blanks and stops at the unit, so
  // the answer is 2048 * 1024 = 2097152.
  return std::stoull(status.substr(at + 6)) * 1024;
}

HttpResponse Program::request(const std::string& method, const std::string& target, const std::string& body,
                              const std::string& content_type) const {
  const std::string raw = raw_exchange(port_, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                  std::to_string(port_) + "\r\nAuthorization: Bearer " +
                                                  kProgramToken + "\r\nContent-Type: " + content_type +
                                                  "\r\nContent-Length: " + std::to_string(body.size()) +
                                                  "\r\nConnection: close\r\n\r\n" + body);
  HttpResponse r;
  // In "HTTP/1.1 200 OK" the code is the three characters from index 9; a shorter answer leaves
  // the status at its default.
  if (raw.size() > 12) r.status = std::stoi(raw.substr(9, 3));
  if (auto at = raw.find("\r\n\r\n"); at != std::string::npos) r.body = raw.substr(at + 4);
  return r;
}

}  // namespace tolvane::testing

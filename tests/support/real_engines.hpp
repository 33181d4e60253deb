#pragma once
// The real Raven and Ostrich kept beside the checkout (../shared/engines), for the tests and
// benchmarks that show the program works with them. Each is offered only when it is there
// and starts: Raven answers its version, Ostrich its self-test in an empty folder. A
// machine without them (or without Raven's run-time libraries) skips with the reason.
#include "support/paths.hpp"

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace tolvane::testing {

struct EngineProbe {
  std::optional<std::string> path;  // the executable, when it is there and starts
  std::string why_not;              // otherwise, the reason for the skip
};

// ../shared/engines from the checkout's root (or $TOLVANE_SHARED_DIR/engines).
inline std::filesystem::path engines_dir() { return shared_dir() / "engines"; }

namespace real_engines_detail {

// What `command` printed on both streams, and whether it exited with status 0.
inline std::pair<std::string, bool> run_shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1 </dev/null").c_str(), "r");
  if (!pipe) return {"", false};
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = ::pclose(pipe);
  return {out, status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

inline std::string quoted(const std::filesystem::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline EngineProbe probe(const std::filesystem::path& exe, const std::string& name, const std::string& check_args,
                        const std::string& expected) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(exe, ec))
    return {std::nullopt, "No real " + name + " at " + exe.string() + " (../shared/engines beside the checkout)."};
  auto [out, ok] = run_shell(check_args.empty() ? quoted(exe) : check_args);
  if (!ok || out.find(expected) == std::string::npos)
    return {std::nullopt, "The real " + name + " at " + exe.string() + " does not start here: " + out.substr(0, 300)};
  return {exe.string(), ""};
}

}  // namespace real_engines_detail

// Raven 4.12: "-v" prints its version (it fails to load without libnetcdf19).
inline const EngineProbe& real_raven() {
  static const EngineProbe raven = [] {
    auto exe = engines_dir() / "raven" / "Raven";
    return real_engines_detail::probe(exe, "Raven", real_engines_detail::quoted(exe) + " -v", "4.12");
  }();
  return raven;
}

// Serial Ostrich: with no input file in its folder it reports the missing ostIn.txt.
inline const EngineProbe& real_ostrich() {
  static const EngineProbe ostrich = [] {
    auto exe = engines_dir() / "ostrich" / "Ostrich";
    std::error_code ec;
    auto folder = std::filesystem::temp_directory_path(ec) / ("tolvane-ostrich-probe-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder, ec);
    auto found = real_engines_detail::probe(
        exe, "Ostrich", "cd " + real_engines_detail::quoted(folder) + " && " + real_engines_detail::quoted(exe),
        "ostIn.txt");
    std::filesystem::remove_all(folder, ec);
    return found;
  }();
  return ostrich;
}

}  // namespace tolvane::testing

// Skips the current test unless the real engine starts; `engine` is real_raven() or real_ostrich().
#define TOLVANE_REQUIRE_REAL_ENGINE(engine)                              \
  do {                                                                   \
    if (!(engine).path) GTEST_SKIP() << (engine).why_not;                \
  } while (0)

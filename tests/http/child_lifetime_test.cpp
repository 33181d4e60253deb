// An engine run never outlives the program: the server is killed with SIGKILL while the
// stand-in Raven runs silently (nothing on its pipes, so no broken pipe would stop it).
#include "run_support.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The ids of the processes that left a marker in the folder.
std::vector<pid_t> marked_pids(const fs::path& dir) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(static_cast<pid_t>(std::stol(e.path().filename())));
  return out;
}

bool holds_file(const fs::path& dir, std::string_view name) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() == name) return true;
  return false;
}

// In a child process: a server that starts one run of the model and waits to be killed.
[[noreturn]] void serve_one_run(const fs::path& models, const std::string& exe, const fs::path& store_file) {
  {
    TestServer server;
    std::ofstream(store_file) << server.store().string();
    auto project = open_model(server, models, "Nith", "Nith");
    std::ofstream(models / "Nith" / "Nith.rvi", std::ios::app) << "\n:SilentMode\n";
    auto r = server.post_json("/api/execution", start_body(project, exe));
    if (r.status != 200) std::_Exit(2);
    while (true) ::pause();
  }
}

TEST(ChildLifetime, NoRavenOutlivesAKilledServer) {
  TOLVANE_REQUIRE_FIXTURES();
  TempDir tmp;
  const fs::path running = tmp.path() / "running", models = tmp.path() / "models";
  fs::create_directories(running);
  const std::string exe = stand_in_raven(tmp.path(), "STAND_IN_RAVEN_DELAY_MS=300 STAND_IN_RAVEN_RUNNING_DIR=" +
                                                         running.string());
  const fs::path store_file = tmp.path() / "store-path";

  ::fflush(nullptr);
  pid_t server = ::fork();
  ASSERT_GE(server, 0);
  if (server == 0) serve_one_run(models, exe, store_file);

  // Killed once the stand-in simulates (it has gone silent then), not while it still
  // prints its header, which a closed pipe would end anyway.
  std::vector<pid_t> engines;
  const bool started = eventually(
      [&] {
        engines = marked_pids(running);
        return !engines.empty() && holds_file(tmp.path(), "run1_Hydrographs.csv");
      },
      30s);
  ::kill(server, SIGKILL);
  int status = 0;
  ::waitpid(server, &status, 0);
  std::error_code ec;
  if (fs::exists(store_file)) fs::remove_all(read_file(store_file), ec);
  ASSERT_TRUE(started) << "the stand-in never started";

  ASSERT_EQ(engines.size(), 1u);
  EXPECT_TRUE(eventually([&] { return process_gone(engines[0]); }, 3s)) << "the stand-in still runs";
  // Whatever happened, nothing is left behind; a gone stand-in's id may already be another
  // process's (ids wrap at 32768 here), so only one still running is killed.
  if (!process_gone(engines[0])) ::kill(engines[0], SIGKILL);
}

}  // namespace
}  // namespace tolvane::testing

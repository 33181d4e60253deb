// One program per store: a second program on a store in use refuses to start, before it
// tidies anything there, and the first one's live work goes on.
#include "run_support.hpp"
#include "support/program.hpp"

#include "core/atomic_write.hpp"
#include "core/store_lock.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

TEST(OnePerStore, ASecondProgramOnAStoreInUseRefusesAndTheFirstOnesRunCompletes) {
  if (!Program::built()) GTEST_FAIL() << "the program is not built (src/tolvane in the build folder)";
  TOLVANE_REQUIRE_FIXTURES();
  TempDir tmp;
  const fs::path store = tmp.path() / "store";
  TestServer first({.env = {{"RAVEN_PROJECT_STORE_DIR", store.string()}}});
  const auto project = open_model(first, tmp.path() / "models", "Irondequoit", "Irondequoit");
  const auto run = id_of(start_run(first, start_body(project, stand_in_raven(tmp.path(), "STAND_IN_RAVEN_DELAY_MS=1500"))));
  // What a start-up sweep would take away from the first program.
  const fs::path scratch = store / "runs" / "live-scratch";
  fs::create_directories(scratch);
  const fs::path temporary = store / ".settings.json.tmp-0a1b2c3d";
  std::ofstream(temporary) << "being written";

  Program second(store, tmp.path() / "second.log");
  ASSERT_EQ(second.port(), 0) << "the second program serves on the store in use";
  const auto status = second.ended_at_start();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << *status;
  const std::string said = files::try_read_file(tmp.path() / "second.log").value_or("");
  EXPECT_NE(said.find("Tolvane is already running on this store (" + store.string() + ")"), std::string::npos) << said;
  EXPECT_TRUE(fs::exists(scratch));
  EXPECT_TRUE(fs::exists(temporary));

  EXPECT_EQ(status_of(wait_run_end(first, run)), "completed");
}

// In one process too: the store's lock is not had while another holds it, and the state is
// built only under it; once the first lets go, the next one tidies the store.
TEST(OnePerStore, TheStoreIsTidiedOnlyUnderItsLock) {
  TempDir tmp;
  const fs::path store = tmp.path() / "store";
  const fs::path temporary = store / ".settings.json.tmp-0a1b2c3d";
  {
    TestServer first({.env = {{"RAVEN_PROJECT_STORE_DIR", store.string()}}});
    std::ofstream(temporary) << "being written";
    try {
      (void)files::StoreLock::take(store);
      ADD_FAILURE() << "the lock of the store in use was had twice";
    } catch (const files::StoreInUse& e) {
      EXPECT_EQ(std::string(e.what()), "Tolvane is already running on this store (" + store.string() + ")");
    }
    EXPECT_TRUE(fs::exists(temporary));
  }
  TestServer next({.env = {{"RAVEN_PROJECT_STORE_DIR", store.string()}}});
  EXPECT_FALSE(fs::exists(temporary)) << "the next program tidies the store it holds";
}

}  // namespace
}  // namespace tolvane::testing

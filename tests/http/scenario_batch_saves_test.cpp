// How a live batch reaches its file, against the real server with the stand-in Raven: a
// cancel ends every waiting job in one step, seen at once in the batch's view, and the
// file is rewritten a few times at most, not once per job; the saves of a busy batch
// coalesce, at most one per quarter second, and the last one holds the batch's end.
#include "run_support.hpp"

#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "services/project_store/project_store.hpp"
#include "services/scenarios/scenario_hub.hpp"

#include "support/json_fields.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using boost::json::object;
using Clock = std::chrono::steady_clock;

class BatchSaves : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerConfig config;
    config.adjust_state = [this](AppState& state) {
      state.scenarios = std::make_shared<scenarios::ScenarioHub>(
          state.projects, [this](const fs::path& path, std::string_view bytes, files::Flush flush) {
            if (path.parent_path().filename() == "batches") {
              std::lock_guard lock(mutex_);
              batch_writes_.push_back({Clock::now(), str(json::parse(bytes), "status")});
            }
            files::atomic_write(path, bytes, flush);
          });
    };
    server_ = std::make_unique<TestServer>(config);
    const fs::path model = tmp_.path() / "example";
    fs::copy(fs::path(TOLVANE_TESTS_DIR) / ".." / "resources" / "examples" / "simple_lumped_hbv" / "input", model,
             fs::copy_options::recursive);
    auto r = server_->post_json("/api/projects/open-folder", json::write_compact(object{{"path", model.string()}}));
    ASSERT_EQ(r.status, 201) << r.body;
    project_ = str(r.json(), "id");
  }
  void TearDown() override {
    files::atomic_write(hold(), "go");
    server_.reset();
  }

  fs::path hold() const { return tmp_.path() / "hold"; }
  void use_raven(const std::string& switches) {
    const auto r = server_->put_json(
        "/api/settings/raven", json::write_compact(object{{"executable_path", stand_in_raven(tmp_.path(), switches)}}));
    ASSERT_EQ(r.status, 200) << r.body;
  }
  std::string scenario(int i) {
    auto r = server_->post_json("/api/scenarios/create",
                                json::write_compact(object{{"name", "S" + std::to_string(i)},
                                                           {"scenario_type", "climate_change"},
                                                           {"parameters", object{{"temperature_delta", i + 1}}},
                                                           {"base_project_id", project_}}));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? str(r.json(), "id") : "";
  }
  std::string start(const std::vector<std::string>& ids, int max_concurrent) {
    auto r = server_->post_json("/api/scenarios/batch/create",
                                json::write_compact(object{{"name", "Saves"},
                                                           {"scenario_ids", boost::json::array(ids.begin(), ids.end())},
                                                           {"max_concurrent", max_concurrent}}));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? str(r.json(), "batch_id") : "";
  }
  void wait_end(const std::string& batch) const {
    const auto deadline = Clock::now() + std::chrono::minutes(2);
    while (server_->state().scenarios->is_live(batch) && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  struct Write {
    Clock::time_point at;
    std::string status;
  };
  std::vector<Write> writes() {
    std::lock_guard lock(mutex_);
    return batch_writes_;
  }

  TempDir tmp_;
  std::unique_ptr<TestServer> server_;
  std::string project_;
  std::mutex mutex_;
  std::vector<Write> batch_writes_;
};

TEST_F(BatchSaves, ACancelEndsEveryWaitingJobInOneStepAndRewritesTheFileAFewTimesAtMost) {
  use_raven("STAND_IN_RAVEN_HOLD_UNTIL='" + hold().string() + "'");
  constexpr std::size_t kJobs = 300;
  const std::string batch = start(std::vector<std::string>(kJobs, scenario(0)), 2);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!fs::exists(fs::path(hold().string() + ".waiting")) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::size_t before = writes().size();

  ASSERT_EQ(server_->request("POST", "/api/scenarios/batch/" + batch + "/cancel").status, 200);
  // At once: every job that waited for its place reads cancelled, without a start.
  const auto view = server_->get("/api/scenarios/batch/" + batch).json();
  // (The two that had started end as their Raven or their wait is stopped.)
  std::size_t never_started = 0;
  for (const auto& j : view.at("jobs").as_array()) {
    if (j.at("start_time").is_string()) continue;
    EXPECT_EQ(str(j, "status"), "cancelled");
    ++never_started;
  }
  EXPECT_EQ(never_started, kJobs - 2);

  wait_end(batch);
  const auto after = writes();
  // The cancel's save, the running jobs' ends and the batch's end, coalesced: not one per job.
  EXPECT_LE(after.size() - before, 4u);
  EXPECT_EQ(after.back().status, "cancelled");
  const auto stored = json::parse(files::read_file(server_->state().projects->state_dir(project_) / "batches" /
                                                   (batch + ".json")));
  for (const auto& j : stored.at("jobs").as_array()) EXPECT_EQ(str(j, "status"), "cancelled");
}

TEST_F(BatchSaves, TheSavesOfABusyBatchCoalesceAndTheLastHoldsItsEnd) {
  // Runs that end at once: every job's start and end come fast, one after the other.
  use_raven("STAND_IN_RAVEN_EXIT_AT_ONCE=1");
  std::vector<std::string> ids;
  for (int i = 0; i < 24; ++i) ids.push_back(scenario(i));
  const std::string batch = start(ids, 4);
  wait_end(batch);
  const auto all = writes();
  // Its creation, then the coalesced saves, then its end.
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all.front().status, "running");
  EXPECT_EQ(all.back().status, "failed");  // nothing for the jobs to score: no hydrographs
  EXPECT_LT(all.size(), 2 * ids.size());
  for (std::size_t i = 2; i + 1 < all.size(); ++i)
    EXPECT_GE(all[i].at - all[i - 1].at, std::chrono::milliseconds(240)) << "save " << i;
  const auto stored = json::parse(files::read_file(server_->state().projects->state_dir(project_) / "batches" /
                                                   (batch + ".json")));
  EXPECT_EQ(str(stored, "status"), "failed");
  for (const auto& j : stored.at("jobs").as_array()) {
    EXPECT_EQ(str(j, "status"), "failed");
    EXPECT_TRUE(j.at("start_time").is_string());
    EXPECT_TRUE(j.at("end_time").is_string());
  }
}

}  // namespace
}  // namespace tolvane::testing

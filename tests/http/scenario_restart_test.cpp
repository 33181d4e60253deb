// The program itself (`tolvane --serve`) stopped during a batch of the stand-in Raven, held
// in its run, by SIGTERM and by SIGKILL, then started again over the same store: no
// scenario reads "running" afterwards. Each is put back as a cancelled run leaves it
// ("complete" where its last run completed, else "draft") with the interruption as its
// last error, and the batch file, written when each job started, keeps the jobs' starts.
#include "run_support.hpp"
#include "support/json_fields.hpp"
#include "support/program.hpp"

#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "services/scenarios/scenario.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using boost::json::object;
using Clock = std::chrono::steady_clock;

bool eventually(const std::function<bool()>& test) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    if (test()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return test();
}

class ScenarioRestart : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!Program::built())
      GTEST_FAIL() << "the program is not built (src/tolvane in the build folder)";
  }
  void TearDown() override {
    // Raven children outlive a killed program in their own process group: let them end.
    files::atomic_write(hold(), "go");
  }
  fs::path store() const { return tmp_.path() / "store"; }
  fs::path hold() const { return tmp_.path() / "hold"; }
  fs::path record(const std::string& project, const std::string& id) const {
    return store() / "registry" / project / "scenarios" / id / scenarios::kRecordFile;
  }
  fs::path batch_file(const std::string& project, const std::string& batch) const {
    return store() / "registry" / project / "batches" / (batch + ".json");
  }
  boost::json::value on_disk(const fs::path& file) const {
    const auto text = files::try_read_file(file);
    try {
      return text ? json::parse(*text) : boost::json::value();
    } catch (const std::exception&) {
      return boost::json::value();
    }
  }

  TempDir tmp_;
};

TEST_P(ScenarioRestart, NoScenarioReadsRunningAfterTheProgramStopsDuringABatch) {
  const int signal = GetParam();
  const fs::path model = tmp_.path() / "example";
  fs::copy(fs::path(TOLVANE_TESTS_DIR) / ".." / "resources" / "examples" / "simple_lumped_hbv" / "input", model,
           fs::copy_options::recursive);
  std::string project, batch;
  std::vector<std::string> ids;
  std::map<std::string, std::string> started;  // job id -> its start in the batch file
  {
    Program first(store(), tmp_.path() / "first.log");
    ASSERT_NE(first.port(), 0) << files::try_read_file(tmp_.path() / "first.log").value_or("");
    const std::string raven = stand_in_raven(tmp_.path(), "STAND_IN_RAVEN_HOLD_UNTIL='" + hold().string() + "'");
    ASSERT_EQ(first.request("PUT", "/api/settings/raven", json::write_compact(object{{"executable_path", raven}})).status,
              200);
    auto opened = first.request("POST", "/api/projects/open-folder", json::write_compact(object{{"path", model.string()}}));
    ASSERT_EQ(opened.status, 201) << opened.body;
    project = str_or_empty(json::parse(opened.body), "id");
    for (const char* name : {"Ran before", "Never ran", "Waits"}) {
      auto r = first.request("POST", "/api/scenarios/create",
                             json::write_compact(object{{"name", name},
                                                        {"scenario_type", "climate_change"},
                                                        {"parameters", json::parse(R"({"temperature_delta": 1})")},
                                                        {"base_project_id", project}}));
      ASSERT_EQ(r.status, 200) << r.body;
      ids.push_back(str_or_empty(json::parse(r.body), "id"));
    }
    // The first one's last run completed, before this batch.
    auto before = on_disk(record(project, ids[0]));
    before.as_object()["status"] = "complete";
    before.as_object()["last_run_status"] = "complete";
    files::atomic_write(record(project, ids[0]), json::write_pretty(before));

    auto created = first.request("POST", "/api/scenarios/batch/create",
                                 json::write_compact(object{{"name", "Cut short"},
                                                            {"scenario_ids", boost::json::array(ids.begin(), ids.end())},
                                                            {"max_concurrent", 2}}));
    ASSERT_EQ(created.status, 200) << created.body;
    batch = str_or_empty(json::parse(created.body), "batch_id");
    // Two jobs run, held in Raven; the third waits.
    ASSERT_TRUE(eventually([&] {
      return str_or_empty(on_disk(record(project, ids[0])), "status") == "running" &&
             str_or_empty(on_disk(record(project, ids[1])), "status") == "running";
    }));
    // The batch file shows the running jobs with their starts.
    ASSERT_TRUE(eventually([&] {
      const auto b = on_disk(batch_file(project, batch));
      if (!b.is_object()) return false;
      started.clear();
      for (const auto& j : b.at("jobs").as_array())
        if (str_or_empty(j, "status") == "running" && j.at("start_time").is_string())
          started[str_or_empty(j, "job_id")] = str_or_empty(j, "start_time");
      return started.size() == 2;
    })) << json::write_compact(on_disk(batch_file(project, batch)));

    const int status = first.stop(signal);
    if (signal == SIGTERM) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      // The exit itself put them back.
      for (const auto& id : ids) EXPECT_NE(str_or_empty(on_disk(record(project, id)), "status"), "running") << id;
    }
  }

  Program second(store(), tmp_.path() / "second.log");
  ASSERT_NE(second.port(), 0) << files::try_read_file(tmp_.path() / "second.log").value_or("");
  const auto listed = second.request("GET", "/api/scenarios/list?project_id=" + project);
  ASSERT_EQ(listed.status, 200) << listed.body;
  std::map<std::string, boost::json::value> by_id;
  const auto scenarios_listed = json::parse(listed.body);
  for (const auto& s : scenarios_listed.as_array()) by_id[str_or_empty(s, "id")] = s;
  ASSERT_EQ(by_id.size(), 3u);
  EXPECT_EQ(str_or_empty(by_id[ids[0]], "status"), "complete");
  EXPECT_EQ(str_or_empty(by_id[ids[1]], "status"), "draft");
  EXPECT_EQ(str_or_empty(by_id[ids[2]], "status"), "draft");
  for (const auto& id : {ids[0], ids[1]}) EXPECT_EQ(str_or_empty(by_id[id], "last_error"), scenarios::kRunInterrupted) << id;
  EXPECT_TRUE(by_id[ids[2]].at("last_error").is_null());

  // The batch ended (interrupted by the exit, failed when the program was killed) and its
  // jobs that had run keep the starts the file had.
  const auto view = second.request("GET", "/api/scenarios/batch/" + batch);
  ASSERT_EQ(view.status, 200) << view.body;
  const auto b = json::parse(view.body);
  EXPECT_EQ(str_or_empty(b, "status"), signal == SIGTERM ? "interrupted" : "failed");
  for (const auto& j : b.at("jobs").as_array()) {
    EXPECT_NE(str_or_empty(j, "status"), "running");
    EXPECT_NE(str_or_empty(j, "status"), "pending");
    if (started.contains(str_or_empty(j, "job_id"))) EXPECT_EQ(str_or_empty(j, "start_time"), started[str_or_empty(j, "job_id")]);
    else EXPECT_TRUE(j.at("start_time").is_null());
  }
  EXPECT_EQ(second.stop(SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, ScenarioRestart, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& info) { return info.param == SIGTERM ? "Sigterm" : "Sigkill"; });

}  // namespace
}  // namespace tolvane::testing

// Batch routes against the real server with the stand-in Raven on a small model of its own:
// the create refusals in their order, the stored batch, jobs that complete and fail, what a
// job keeps with its scenario, the time limit, the cancel with its Raven children checked
// from outside, the list and the read, and the mended faults (a failed first save, a copy
// that fails half way, two jobs of one scenario, a cancel around a failed write).
#include "run_support.hpp"
#include "support/json_fields.hpp"
#include "support/paths.hpp"
#include "support/scenario_hub_access.hpp"
#include "support/test_server.hpp"

#include "app_state.hpp"
#include "core/file_env.hpp"
#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/ids.hpp"
#include "support/uuid_text.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "services/execution/execution_hub.hpp"
#include "services/model_runner/outcome.hpp"
#include "services/project_store/project_store.hpp"
#include "services/scenarios/scenario_hub.hpp"
#include "services/settings/settings_store.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <set>
#include <thread>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Batches run Raven in the background; a loaded machine under a sanitizer is slow.
constexpr auto kBatchLimit = std::chrono::minutes(4);

// A five-day model of one gauged subbasin that the stand-in runs; its forcing lies in a
// sub-folder, so a climate change rewrites "forcing/home.rvt".
void write_model(const fs::path& dir, std::string_view extra_rvi = "") {
  write_file(dir / "model.rvi", ":StartDate 2000-01-30 00:00:00\n:Duration 5\n:TimeStep 1.0\n" + std::string(extra_rvi));
  write_file(dir / "model.rvh",
             ":SubBasins\n  :Attributes NAME DOWNSTREAM_ID PROFILE REACH_LENGTH GAUGED\n"
             "  :Units none none none km none\n  1, upper, -1, NONE, _AUTO, 1\n:EndSubBasins\n");
  write_file(dir / "model.rvp", "# no parameters\n");
  write_file(dir / "model.rvc", "");
  write_file(dir / "model.rvt", ":Gauge Home\n  :Latitude 45.0\n  :Elevation 300\n  :RedirectToFile forcing/home.rvt\n:EndGauge\n");
  write_file(dir / "forcing" / "home.rvt",
             ":MultiData\n  2000-01-30 00:00:00 1.0 5\n  :Parameters TEMP_MAX TEMP_MIN PRECIP\n  :Units C C mm/d\n"
             "  1.5 -3.0 1.0\n  2.0 -1.0 4.0\n  -1.0 -6.5 1.0\n  0.5 -4.0 2.0\n  3.0 -2.0 10\n:EndMultiData\n");
}

std::vector<pid_t> marked_pids(const fs::path& dir) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(static_cast<pid_t>(std::stol(e.path().filename())));
  return out;
}

std::set<std::string> files_under(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out.insert(it->path().lexically_relative(dir).generic_string() + "=" + read_file(it->path()));
  return out;
}

class BatchRoutes : public ::testing::Test {
 protected:
  TempDir tmp_;
  std::unique_ptr<TestServer> server_;
  std::string project_;

  void SetUp() override { start_server(); }

  void start_server(ServerConfig config = {}) {
    server_.reset();
    server_ = std::make_unique<TestServer>(std::move(config));
    project_ = new_project("Basin");
    use_raven(stand_in_raven(tmp_.path()));
  }

  std::string new_project(const std::string& name, bool with_model = true) const {
    auto r = server_->post_json("/api/projects", json::write_compact(boost::json::object{{"name", name}}));
    EXPECT_EQ(r.status, 201) << r.body;
    const std::string id = r.status == 201 ? str(r.json(), "id") : "";
    if (with_model && !id.empty()) {
      write_model(model_dir(id));
      // A run of the files as they are, so that a batch runs no baseline beside its jobs.
      write_file(server_->state().projects->output_dir(id) / "Hydrographs.csv", "time,date,hour\n");
    }
    return id;
  }
  fs::path model_dir(const std::string& project) const { return server_->state().projects->model_dir(project); }
  void use_raven(const std::string& path) const {
    auto r = server_->put_json("/api/settings/raven", json::write_compact(boost::json::object{{"executable_path", path}}));
    ASSERT_EQ(r.status, 200) << r.body;
  }
  std::string scenario(const std::string& name, const std::string& parameters = R"({"temperature_delta": 2})",
                       const std::string& type = "climate_change", const std::string& project = "") const {
    boost::json::object body{{"name", name}, {"scenario_type", type}, {"parameters", json::parse(parameters)},
                             {"base_project_id", project.empty() ? project_ : project}};
    auto r = server_->post_json("/api/scenarios/create", json::write_compact(body));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? str(r.json(), "id") : "";
  }
  boost::json::object stored_scenario(const std::string& id) const {
    auto r = server_->get("/api/scenarios/" + id);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? r.json().as_object() : boost::json::object{};
  }

  HttpResponse create(const std::vector<std::string>& ids, const std::string& extra = R"("name": "Batch")") const {
    boost::json::array list;
    for (const auto& id : ids) list.emplace_back(id);
    return server_->post_json("/api/scenarios/batch/create",
                              "{" + extra + (extra.empty() ? "" : ",") + "\"scenario_ids\":" + json::write_compact(list) + "}");
  }
  boost::json::object started(const std::vector<std::string>& ids, const std::string& extra = R"("name": "Batch")") const {
    auto r = create(ids, extra);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? r.json().as_object() : boost::json::object{};
  }
  boost::json::object batch(const std::string& id) const {
    auto r = server_->get("/api/scenarios/batch/" + id);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? r.json().as_object() : boost::json::object{};
  }
  // The batch's view once its task has ended and it has left the live map.
  boost::json::object ended(const std::string& id) const {
    bool done = eventually([&] { return !server_->state().scenarios->is_live(id); }, kBatchLimit);
    EXPECT_TRUE(done) << "batch " << id << " still live: " << json::write_compact(batch(id));
    return batch(id);
  }
  template <class Pred>
  boost::json::object batch_when(const std::string& id, Pred pred) const {
    boost::json::object view;
    bool ok = eventually([&] { return pred(view = batch(id)); }, kBatchLimit);
    EXPECT_TRUE(ok) << json::write_compact(view);
    return view;
  }
  fs::path batch_file(const std::string& id, const std::string& project = "") const {
    return server_->store() / "registry" / (project.empty() ? project_ : project) / "batches" / (id + ".json");
  }
  boost::json::array listed(const std::string& query = "") const {
    auto r = server_->get("/api/scenarios/batch/list" + query);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? r.json().as_array() : boost::json::array{};
  }
};

std::vector<std::string> job_statuses(const boost::json::object& view) {
  std::vector<std::string> out;
  for (const auto& j : view.at("jobs").as_array()) out.push_back(str(j, "status"));
  return out;
}

TEST_F(BatchRoutes, CreateRefusesInItsOrderAndStoresNothing) {
  ScopedEnv no_env("RAVEN_EXECUTABLE", std::nullopt);
  ScopedEnv no_env_path("RAVEN_EXECUTABLE_PATH", std::nullopt);
  ScopedEnv path("PATH", tmp_.path().string());
  const std::string warm = scenario("Warm");
  const std::string other_project = new_project("Other");
  const std::string elsewhere = scenario("Elsewhere", R"({"temperature_delta": 1})", "climate_change", other_project);
  const std::string no_rvi_project = new_project("Empty", false);
  const std::string no_rvi = scenario("No model", R"({"temperature_delta": 1})", "climate_change", no_rvi_project);
  fs::create_directories(tmp_.path() / "bin");
  const fs::path says_ok = tmp_.path() / "bin" / "raven-ok";
  fs::create_symlink(TOLVANE_STAND_IN_RAVEN, says_ok);

  struct Case {
    const char* name;
    std::function<void()> before;
    std::vector<std::string> ids;
    int status;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"empty list", nullptr, {}, 400, "Select at least one scenario."},
      {"unknown id", nullptr, {warm, "no-such-scenario", "../x"}, 404, "Scenario no-such-scenario not found"},
      {"two projects", nullptr, {warm, elsewhere}, 400, "All scenarios in a batch must belong to the same project."},
      {"no executable", [&] { use_raven(""); }, {warm}, 400, "Raven executable not found. Set its path in Settings."},
      {"not Raven", [&] { use_raven(says_ok.string()); }, {warm}, 400,
       "This program ran but doesn't look like Raven; choose the Raven executable (Raven.exe on Windows). Set the "
       "Raven path in Settings."},
      {"no .rvi", [&] { use_raven(stand_in_raven(tmp_.path())); }, {no_rvi}, 400, "No .rvi file found for this project"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) c.before();
    if (std::string(c.name) == "no executable" && server_->state().settings->raven_executable()) continue;
    auto r = create(c.ids);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(str(r.json(), "detail"), c.detail);
  }
  // What the HTTP layer refuses before the handler runs, in plain text.
  const struct {
    const char* body;
    int status;
    const char* text;
  } refused[] = {
      {R"({"name": "x"})", 422, "missing field `scenario_ids`"},
      {R"({"scenario_ids": []})", 422, "missing field `name`"},
      {R"({"name": "x", "scenario_ids": ["a"], "max_concurrent": -1})", 422, "max_concurrent"},
      {R"({"name": "x", "scenario_ids": ["a"], "max_concurrent": 1.5})", 422, "max_concurrent"},
      {R"({"name": "x", "scenario_ids": "a"})", 422, "scenario_ids"},
      {R"({"name": )", 400, ""},
  };
  for (const auto& c : refused) {
    auto r = server_->post_json("/api/scenarios/batch/create", c.body);
    EXPECT_EQ(r.status, c.status) << c.body << ": " << r.body;
    EXPECT_NE(r.body.find(c.text), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("\"detail\""), std::string::npos) << r.body;
  }
  EXPECT_EQ(listed().size(), 0u);
  EXPECT_FALSE(fs::exists(server_->store() / "registry" / project_ / "batches"));
  EXPECT_EQ(scenarios::HubTestAccess::live_count(*server_->state().scenarios), 0u);
}

TEST_F(BatchRoutes, TheLimitIsClampedAndABlankNameGetsTheTimeOfCreation) {
  use_raven(stand_in_raven(tmp_.path(), "STAND_IN_RAVEN_EXIT_AT_ONCE=1"));
  const std::string warm = scenario("Warm");
  const struct {
    std::string extra;
    std::uint64_t stored;
  } cases[] = {
      {R"("name": "  Spring runs \t", "max_concurrent": 0)", 1},
      {R"("name": "x", "max_concurrent": 9, "description": "  kept as sent ")", 4},
      {R"("name": "x", "max_concurrent": null)", 2},
      {R"("name": "x")", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    const auto view = started({warm}, c.extra);
    EXPECT_EQ(view.at("max_concurrent").to_number<std::uint64_t>(), c.stored);
    const auto id = str(view, "batch_id");
    EXPECT_TRUE(is_uuid(id));
    ended(id);
    const auto file = json::parse(read_file(batch_file(id))).as_object();
    EXPECT_EQ(file.at("max_concurrent").to_number<std::uint64_t>(), c.stored);
  }
  const auto all = listed();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(str(all[3], "name"), "Spring runs");
  EXPECT_EQ(all[3].at("description"), nullptr);
  EXPECT_EQ(str(all[2], "description"), "  kept as sent ");

  const auto before = timefmt::format(timefmt::now(), timefmt::Offset::Z).substr(0, 16);
  const auto blank = started({warm}, R"("name": " \u3000 ")");
  const auto after = timefmt::format(timefmt::now(), timefmt::Offset::Z).substr(0, 16);
  const std::string name = str(blank, "name");
  auto minute = [](std::string t) { return "Batch " + t.replace(10, 1, " "); };
  EXPECT_TRUE(name == minute(before) || name == minute(after)) << name;
  ended(str(blank, "batch_id"));
}

TEST_F(BatchRoutes, FailedJobsDoNotStopTheBatchAndEachCompletedJobKeepsItsRunWithItsScenario) {
  const std::string warm = scenario("Warm");
  const std::string nothing = scenario("Nothing", R"({"temperature_delta": 0})");
  const std::string warmer = scenario("Warmer", R"({"temperature_delta": 3})");
  const auto created = started({warm, nothing, warmer}, R"("name": "Three", "max_concurrent": 1)");
  EXPECT_EQ(str(created, "status"), "running");
  EXPECT_EQ(job_statuses(created), (std::vector<std::string>{"pending", "pending", "pending"}));
  EXPECT_EQ(created.at("total_jobs"), 3);
  // The answer is the stored batch: the file was written before the answer.
  const auto id = str(created, "batch_id");

  const auto view = ended(id);
  EXPECT_EQ(str(view, "status"), "complete_with_errors");
  EXPECT_EQ(job_statuses(view), (std::vector<std::string>{"complete", "failed", "complete"}));
  EXPECT_EQ(view.at("completed_jobs"), 2);
  EXPECT_EQ(view.at("failed_jobs"), 1);
  EXPECT_EQ(json::write_compact(view.at("progress")), "100.0");
  EXPECT_TRUE(view.at("end_time").is_string());
  const auto& jobs = view.at("jobs").as_array();
  EXPECT_EQ(str(jobs[1], "error_message"), "This scenario has no modifications to apply.");
  for (const auto& j : jobs) {
    EXPECT_EQ(j.at("workspace"), nullptr);
    const auto start = timefmt::parse(str(j, "start_time")), end = timefmt::parse(str(j, "end_time"));
    ASSERT_TRUE(start && end);
    EXPECT_EQ(j.at("duration_seconds").to_number<double>(),
              std::chrono::duration_cast<std::chrono::milliseconds>(*end - *start).count() / 1000.0);
  }
  // The file holds the end, exactly as the view shows it.
  const auto file = json::parse(read_file(batch_file(id))).as_object();
  EXPECT_EQ(str(file, "status"), "complete_with_errors");
  EXPECT_EQ(file.at("jobs"), view.at("jobs"));

  // The completed scenario: Raven's files, the changed input under "inputs", the record.
  const auto s = stored_scenario(warm);
  EXPECT_EQ(str(s, "status"), "complete");
  EXPECT_EQ(str(s, "last_run_status"), "complete");
  EXPECT_EQ(s.at("last_error"), nullptr);
  EXPECT_EQ(json::write_compact(s.at("last_run_inputs")), R"(["forcing/home.rvt"])");
  // The run is of the model's files as they are: a comparison sets it beside the baseline
  // as such, and as made on other files once a model file is saved again.
  const auto judged = [&] {
    auto r = server_->post_json("/api/scenarios/compare?scenario_ids=" + warm, "");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? json::write_compact(r.json().at("scenarios").at(0).at("model_files")) : std::string();
  };
  EXPECT_EQ(judged(), R"("same")");
  // A file the model reads, saved after the batch; an old file no model file names is no change.
  const fs::path forcing = model_dir(project_) / "forcing" / "home.rvt";
  const std::string as_run = read_file(forcing);
  write_file(model_dir(project_) / "notes.rvp", "# an old copy no model file names\n");
  EXPECT_EQ(judged(), R"("same")");
  write_file(forcing, as_run + "# saved after the batch\n");
  EXPECT_EQ(judged(), R"("other")");
  write_file(forcing, as_run);
  fs::remove(model_dir(project_) / "notes.rvp");
  const fs::path output = str(s, "last_output_path");
  EXPECT_EQ(str(jobs[0], "output_path"), output.string());
  EXPECT_EQ(str(jobs[0], "summary"), str(s, "last_run_summary"));
  for (const char* f : {"Hydrographs.csv", "Raven_errors.txt", "WatershedStorage.csv", "solution.rvc"})
    EXPECT_TRUE(fs::is_regular_file(output / f)) << f;
  EXPECT_NE(read_file(output / "inputs" / "forcing" / "home.rvt"), read_file(model_dir(project_) / "forcing" / "home.rvt"));
  EXPECT_FALSE(fs::exists(output / "inputs" / "model.rvi"));
  // The failed one: its record says why; it never showed "running".
  const auto n = stored_scenario(nothing);
  EXPECT_EQ(str(n, "status"), "failed");
  EXPECT_EQ(str(n, "last_error"), "This scenario has no modifications to apply.");
  EXPECT_FALSE(fs::exists(output.parent_path().parent_path() / nothing / "output"));
  // Every scratch folder is gone.
  EXPECT_TRUE(files_under(server_->store() / "runs").empty());

  // None completes: failed.
  EXPECT_EQ(str(ended(str(started({nothing, nothing}), "batch_id")), "status"), "failed");
}

// A model in a folder of basins that reads a file it shares with the others by a relative
// name out of its folder: the copy a job runs names that file by its absolute path, and the
// run is still judged of the model's files as they are, until the shared file changes.
TEST_F(BatchRoutes, ARunOfAModelReadingASharedFileOutOfItsFolderIsOfTheSameFiles) {
  const fs::path basins = tmp_.path() / "basins";
  write_model(basins / "Basin");
  write_file(basins / "Basin" / "model.rvt", read_file(basins / "Basin" / "model.rvt") + ":RedirectToFile ../shared/notes.rvt\n");
  write_file(basins / "shared" / "notes.rvt", "# notes shared by the basin's models\n");
  auto opened = server_->post_json("/api/projects/open-folder",
                                   json::write_compact(boost::json::object{{"path", (basins / "Basin").string()}}));
  ASSERT_EQ(opened.status, 201) << opened.body;
  const std::string project = str(opened.json(), "id");
  write_file(server_->state().projects->output_dir(project) / "Hydrographs.csv", "time,date,hour\n");
  const std::string warm = scenario("Warm", R"({"temperature_delta": 2})", "climate_change", project);
  ASSERT_EQ(str(ended(str(started({warm}), "batch_id")), "status"), "complete");
  const auto judged = [&] {
    auto r = server_->post_json("/api/scenarios/compare?scenario_ids=" + warm, "");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? json::write_compact(r.json().at("scenarios").at(0).at("model_files")) : std::string();
  };
  EXPECT_EQ(judged(), R"("same")");
  write_file(basins / "shared" / "notes.rvt", "# notes shared by the basin's models, changed\n");
  EXPECT_EQ(judged(), R"("other")");
}

TEST_F(BatchRoutes, ASecondRunReplacesTheOutputAndAFailedCopyKeepsThePreviousOne) {
  const std::string warm = scenario("Warm");
  ASSERT_EQ(str(ended(str(started({warm}), "batch_id")), "status"), "complete");
  const fs::path output = str(stored_scenario(warm), "last_output_path");
  write_file(output / "left-by-hand.txt", "old");
  const auto first_run = files_under(output);
  const auto first_record = stored_scenario(warm);

  // The run's output holds a file named "inputs": Raven's files are copied, then the
  // changed inputs cannot be, and the copy fails part way.
  use_raven(stand_in_raven(tmp_.path(), "if [ \"$2\" = -o ]; then \"" + std::string(TOLVANE_STAND_IN_RAVEN) +
                                            "\" \"$@\"; echo x > \"$3inputs\"; exit 0; fi;"));
  const auto failed = ended(str(started({warm}), "batch_id"));
  EXPECT_EQ(str(failed, "status"), "failed");
  EXPECT_FALSE(str(failed.at("jobs").as_array()[0], "error_message").empty());
  EXPECT_EQ(files_under(output), first_run);
  EXPECT_EQ(str(stored_scenario(warm), "status"), "failed");
  EXPECT_EQ(stored_scenario(warm).at("last_output_path"), first_record.at("last_output_path"));
  // Nothing half-copied is left beside it.
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(output.parent_path())) beside.push_back(e.path().filename().string());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"output", "scenario.json"}));

  // A successful run replaces the folder as a whole, and clears what a replacement stopped
  // part way (the program killed) left beside it.
  const fs::path stopped = output.parent_path() / ".output.new-0123abcd";
  write_file(stopped / "Hydrographs.csv", "half");
  use_raven(stand_in_raven(tmp_.path()));
  ASSERT_EQ(str(ended(str(started({warm}), "batch_id")), "status"), "complete");
  EXPECT_FALSE(fs::exists(stopped));
  EXPECT_FALSE(fs::exists(output / "left-by-hand.txt"));
  EXPECT_TRUE(fs::is_regular_file(output / "Hydrographs.csv"));
}

TEST_F(BatchRoutes, SuppressedOutputCountsAsCompleteAndTheTimeLimitFailsTheJob) {
  const std::string quiet_project = new_project("Quiet");
  write_model(model_dir(quiet_project), ":SuppressOutput\n");
  const std::string quiet = scenario("Quiet", R"({"temperature_delta": 1})", "climate_change", quiet_project);
  // The stand-in writes nothing at all: only :SuppressOutput makes that a success.
  use_raven(stand_in_raven(tmp_.path(), "STAND_IN_RAVEN_EXIT_AT_ONCE=1"));
  const auto quiet_view = ended(str(started({quiet}), "batch_id"));
  EXPECT_EQ(str(quiet_view, "status"), "complete");
  EXPECT_EQ(str(stored_scenario(quiet), "status"), "complete");
  const std::string loud = scenario("Loud");
  EXPECT_EQ(str(ended(str(started({loud}), "batch_id")).at("jobs").as_array()[0], "error_message"),
            std::string(model_runner::kNoHydrographError));

  // One second of run time, read when the batch is created; the stand-in takes far longer.
  ASSERT_EQ(server_->put_json("/api/settings/preferences", R"({"simulation":{"run_time_limit_minutes":0.0167}})").status, 200);
  use_raven(stand_in_raven(tmp_.path(), "STAND_IN_RAVEN_DELAY_MS=3000"));
  const std::string slow = scenario("Slow");
  const auto limited = ended(str(started({slow}), "batch_id"));
  const std::string text = model_runner::time_limit_message(std::chrono::seconds(1));
  EXPECT_EQ(str(limited, "status"), "failed");
  EXPECT_EQ(str(limited.at("jobs").as_array()[0], "error_message"), text);
  EXPECT_EQ(str(stored_scenario(slow), "status"), "failed");
  EXPECT_EQ(str(stored_scenario(slow), "last_error"), text);
  ASSERT_EQ(server_->put_json("/api/settings/preferences", R"({"simulation":{"run_time_limit_minutes":0}})").status, 200);
}

TEST_F(BatchRoutes, CancelEndsWaitingJobsAtOnceAndRunningOnesOnceTheirRavenIsGone) {
  const fs::path running = tmp_.path() / "running";
  fs::create_directories(running);
  const fs::path never = tmp_.path() / "never";
  const std::string slow = "STAND_IN_RAVEN_DELAY_MS=200 STAND_IN_RAVEN_HOLD_UNTIL='" + never.string() +
                           "' STAND_IN_RAVEN_RUNNING_DIR=" + running.string();
  const std::string previous = scenario("Ran before");
  std::vector<std::string> ids = {previous, scenario("B"), scenario("C"), scenario("D")};
  // The first scenario completed once: a cancelled run gives it back "complete".
  use_raven(stand_in_raven(tmp_.path()));
  ASSERT_EQ(str(ended(str(started({previous}), "batch_id")), "status"), "complete");
  const auto before = stored_scenario(previous);
  use_raven(stand_in_raven(tmp_.path(), slow));

  const auto id = str(started(ids, R"("name": "Four", "max_concurrent": 2)"), "batch_id");
  std::vector<pid_t> engines;
  ASSERT_TRUE(eventually([&] { return (engines = marked_pids(running)).size() == 2; }, kBatchLimit));
  auto view = batch(id);
  EXPECT_EQ(job_statuses(view), (std::vector<std::string>{"running", "running", "pending", "pending"}));

  auto r = server_->request("POST", "/api/scenarios/batch/" + id + "/cancel", "ignored body", "text/plain");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(str(r.json(), "message"), "Cancelling batch " + id);
  view = batch_when(id, [](const boost::json::object& v) {
    const auto s = job_statuses(v);
    return s[2] == "cancelled" && s[3] == "cancelled";
  });
  for (std::size_t i : {2u, 3u}) {
    const auto& j = view.at("jobs").as_array()[i];
    EXPECT_EQ(j.at("start_time"), nullptr);
    EXPECT_EQ(j.at("duration_seconds"), nullptr);
    EXPECT_TRUE(j.at("end_time").is_string());
  }

  view = ended(id);
  EXPECT_EQ(str(view, "status"), "cancelled");
  EXPECT_EQ(job_statuses(view), (std::vector<std::string>{"cancelled", "cancelled", "cancelled", "cancelled"}));
  // Killed with their process groups: no stand-in of the batch runs on.
  for (auto pid : engines) EXPECT_TRUE(process_gone(pid)) << pid;
  EXPECT_EQ(view.at("cancelled_jobs"), 4);
  EXPECT_LT(view.at("progress").to_number<double>(), 100.0);
  // The scenarios are as they were before their runs.
  const auto after = stored_scenario(previous);
  for (const char* key : {"status", "last_run_status", "last_run_at", "last_run_summary", "last_output_path",
                          "last_run_inputs"})
    EXPECT_EQ(after.at(key), before.at(key)) << key;
  EXPECT_EQ(str(stored_scenario(ids[1]), "status"), "draft");

  // Ended: the cancel knows it no more, nor does it know an id it never had.
  for (const std::string& gone : {id, std::string("no-such-batch")}) {
    auto again = server_->request("POST", "/api/scenarios/batch/" + gone + "/cancel");
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(str(again.json(), "detail"), "Batch " + gone + " not found or not running");
  }
}

TEST_F(BatchRoutes, TwoJobsOfOneScenarioNeverRunAtTheSameTime) {
  const fs::path times = tmp_.path() / "times";
  // Only the runs note their spans, not the probes of the executable.
  use_raven(stand_in_raven(tmp_.path(), "export STAND_IN_RAVEN_DELAY_MS=100; if [ \"$2\" = -o ]; then export "
                                        "STAND_IN_RAVEN_TIMES='" + times.string() + "'; fi;"));
  const std::string warm = scenario("Warm");
  const auto first_batch = started({warm, warm}, R"("name": "Twice", "max_concurrent": 2)");
  EXPECT_EQ(first_batch.at("baseline_run"), nullptr);
  const auto first = str(first_batch, "batch_id");
  const auto second = str(started({warm}, R"("name": "Again")"), "batch_id");
  EXPECT_EQ(job_statuses(ended(first)), (std::vector<std::string>{"complete", "complete"}));
  EXPECT_EQ(job_statuses(ended(second)), (std::vector<std::string>{"complete"}));
  std::vector<std::pair<long long, long long>> spans;
  std::istringstream in(read_file(times));
  for (long long b, e; in >> b >> e;) spans.emplace_back(b, e);
  ASSERT_EQ(spans.size(), 3u);
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first) << "runs overlap";
}

TEST_F(BatchRoutes, ABatchOnAProjectWithoutACurrentRunRunsTheBaselineBesideItsJobs) {
  fs::remove(server_->state().projects->output_dir(project_) / "Hydrographs.csv");
  const std::string warm = scenario("Warm");
  // Never run: the baseline runs beside the jobs, once; a second batch meanwhile starts none.
  const auto batch = started({warm}, R"("name": "First")");
  const auto& baseline = batch.at("baseline_run").as_object();
  EXPECT_EQ(baseline.at("reason"), "missing");
  ASSERT_TRUE(baseline.at("execution_id").is_string()) << json::write_compact(baseline);
  const std::string run(baseline.at("execution_id").as_string());
  ended(str(batch, "batch_id"));
  EXPECT_TRUE(eventually([&] { return !server_->state().execution->busy_with(project_); }, kBatchLimit));
  auto record = server_->get("/api/execution/" + run);
  ASSERT_EQ(record.status, 200) << record.body;
  EXPECT_EQ(str(record.json(), "status"), "completed") << record.body;
  // Its run is current now: the next batch runs no baseline.
  const auto next = started({warm}, R"("name": "Next")");
  EXPECT_EQ(next.at("baseline_run"), nullptr);
  ended(str(next, "batch_id"));
  // A model file saved after that run makes it stale.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  write_file(model_dir(project_) / "model.rvp", "# changed after the run\n");
  const auto stale = started({warm}, R"("name": "Stale")");
  EXPECT_EQ(stale.at("baseline_run").at("reason"), "stale");
  ended(str(stale, "batch_id"));
}

TEST_F(BatchRoutes, ListAndReadPreferTheLiveBatchAndFindFilesOnlyWhereTheyBelong) {
  const std::string warm = scenario("Warm");
  const std::string other = new_project("Other");
  const std::string elsewhere = scenario("Elsewhere", R"({"temperature_delta": 1})", "climate_change", other);
  const auto a = str(ended(str(started({warm}, R"("name": "A")"), "batch_id")), "batch_id");
  const auto b = str(ended(str(started({elsewhere}, R"("name": "B")"), "batch_id")), "batch_id");

  // A batch left "running" by a program that closed, and one of the older status text.
  auto stale = json::parse(read_file(batch_file(a))).as_object();
  stale["batch_id"] = ids::new_uuid();
  stale["status"] = "running";
  stale["end_time"] = nullptr;
  stale["created_at"] = "2020-01-01T00:00:00Z";
  write_file(batch_file(str(stale, "batch_id")), json::write_pretty(stale));
  auto older = stale;
  older["batch_id"] = "named-otherwise";
  older["status"] = "completed_with_errors";
  older["created_at"] = "2019-01-01T00:00:00Z";
  write_file(batch_file("file-name"), json::write_pretty(older));
  write_file(batch_file(a).string() + ".tmp", read_file(batch_file(a)));
  write_file(batch_file("broken"), "{");

  auto names = [](const boost::json::array& list) {
    std::vector<std::string> out;
    for (const auto& v : list) out.push_back(str(v, "batch_id"));
    return out;
  };
  const std::string stale_id = str(stale, "batch_id");
  // The file that is no batch is listed last, with why, whatever status is asked for: its
  // own cannot be known.
  EXPECT_EQ(names(listed()), (std::vector<std::string>{b, a, stale_id, "named-otherwise", "broken"}));
  const auto broken = listed().back();
  EXPECT_EQ(str(broken, "project_id"), project_);
  EXPECT_TRUE(str(broken, "error").starts_with("Could not read broken.json: ")) << json::write_compact(broken);
  EXPECT_EQ(names(listed("?project_id=" + other)), (std::vector<std::string>{b}));
  EXPECT_EQ(names(listed("?status=failed")), (std::vector<std::string>{stale_id, "broken"}));
  EXPECT_EQ(names(listed("?status=complete_with_errors&scenario_type=ignored")),
            (std::vector<std::string>{"named-otherwise", "broken"}));
  EXPECT_EQ(names(listed("?status=completed_with_errors")), (std::vector<std::string>{"broken"}));
  EXPECT_EQ(names(listed("?status=running")), (std::vector<std::string>{"broken"}));
  EXPECT_EQ(listed("?status=").size(), 5u);
  for (const char* q : {"?project_id=no-such-project", "?project_id=", "?project_id=..%2F.."})
    EXPECT_TRUE(listed(q).empty()) << q;
  EXPECT_EQ(str(batch(stale_id), "status"), "failed");
  EXPECT_EQ(str(json::parse(read_file(batch_file(stale_id))), "status"), "running");

  // A registry entry without a project: its batch is read by id, never listed.
  const fs::path orphan = server_->store() / "registry" / "orphan" / "batches";
  auto kept = stale;
  kept["batch_id"] = ids::new_uuid();
  kept["status"] = "complete";
  write_file(orphan / (str(kept, "batch_id") + ".json"), json::write_pretty(kept));
  EXPECT_EQ(str(batch(str(kept, "batch_id")), "status"), "complete");
  EXPECT_EQ(listed().size(), 5u);

  for (const auto& [path, id] : {std::pair{"no-such-batch", "no-such-batch"}, std::pair{"%2E%2E", ".."},
                                  std::pair{"..%2Forphan", "../orphan"}}) {
    auto r = server_->get(std::string("/api/scenarios/batch/") + path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(str(r.json(), "detail"), std::string("Batch ") + id + " not found");
  }
  // A file that is no batch is that error, never "not found".
  auto unreadable = server_->get("/api/scenarios/batch/broken");
  EXPECT_EQ(unreadable.status, 500) << unreadable.body;
  EXPECT_TRUE(str(unreadable.json(), "detail").starts_with("Could not read broken.json: ")) << unreadable.body;

  // A live batch shows its state in memory, whatever its file says.
  const fs::path hold = tmp_.path() / "go";
  use_raven(stand_in_raven(tmp_.path(), "STAND_IN_RAVEN_HOLD_UNTIL='" + hold.string() + "'"));
  const auto live = str(started({warm}, R"("name": "Live")"), "batch_id");
  batch_when(live, [](const boost::json::object& v) { return job_statuses(v)[0] == "running"; });
  write_file(batch_file(live), read_file(batch_file(a)).replace(read_file(batch_file(a)).find(a), a.size(), live));
  EXPECT_EQ(str(batch(live), "name"), "Live");
  EXPECT_EQ(str(listed("?status=running").at(0), "name"), "Live");
  write_file(hold, "");
  EXPECT_EQ(str(ended(live), "status"), "complete");
}

// An edit that throws the last run away would otherwise be followed by the running job's
// end, which keeps the run of the old parameters as the finished run of the new ones.
TEST_F(BatchRoutes, AScenarioIsNotChangedUnderItsRunningJob) {
  const fs::path hold = tmp_.path() / "go";
  use_raven(stand_in_raven(tmp_.path(), "STAND_IN_RAVEN_HOLD_UNTIL='" + hold.string() + "'"));
  const std::string warm = scenario("Warm");
  const auto id = str(started({warm}), "batch_id");
  ASSERT_TRUE(eventually([&] { return fs::exists(hold.string() + ".waiting"); }, kBatchLimit));

  const std::string base = "/api/scenarios/" + warm;
  const std::vector<std::pair<std::string, HttpResponse>> changes = {
      {"new parameters", server_->put_json(base, R"({"parameters": {"temperature_delta": 5}})")},
      {"an upload", server_->request("POST", base + "/files",
                                     "--b\r\nContent-Disposition: form-data; name=\"target\"\r\n\r\nmodel.rvt\r\n"
                                     "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"model.rvt\"\r\n"
                                     "\r\n:Gauge\n\r\n--b--\r\n",
                                     "multipart/form-data; boundary=b")},
      {"a removal", server_->del(base + "/files?target=model.rvt")},
  };
  for (const auto& [what, r] : changes) {
    EXPECT_EQ(r.status, 400) << what << ": " << r.body;
    if (r.status == 400) {
      EXPECT_EQ(str(r.json(), "detail"), "This scenario is part of a running batch. Cancel the batch first.") << what;
    }
  }
  EXPECT_EQ(server_->put_json(base, R"({"name": "Warmer"})").status, 200);  // a new name leaves the run alone

  write_file(hold, "");
  EXPECT_EQ(str(ended(id), "status"), "complete");
  const auto s = stored_scenario(warm);
  EXPECT_EQ(str(s, "name"), "Warmer");
  EXPECT_EQ(str(s, "last_run_status"), "complete");
  EXPECT_EQ(json::write_compact(s.at("parameters")), R"({"temperature_delta":2})");
  EXPECT_NE(read_file(fs::path(str(s, "last_output_path")) / "inputs" / "forcing" / "home.rvt").find("3.5 -1 1.0"),
            std::string::npos);
}

// A delete under a live job would be undone by the job's end, which writes the record
// back into a fresh folder: the scenario would list again with the run of a removed one.
TEST_F(BatchRoutes, AScenarioIsNotDeletedUnderItsLiveJobNorBroughtBackByIt) {
  const fs::path hold = tmp_.path() / "go";
  use_raven(stand_in_raven(tmp_.path(), "STAND_IN_RAVEN_HOLD_UNTIL='" + hold.string() + "'"));
  const std::string running = scenario("Running");
  const std::string waiting = scenario("Waiting", R"({"temperature_delta": 3})");
  // One job at a time: the first holds in Raven, the second waits its turn.
  const auto id = str(started({running, waiting}, R"("name": "Held", "max_concurrent": 1)"), "batch_id");
  ASSERT_TRUE(eventually([&] { return fs::exists(hold.string() + ".waiting"); }, kBatchLimit));
  EXPECT_EQ(job_statuses(batch(id)), (std::vector<std::string>{"running", "pending"}));

  const fs::path folders = server_->state().projects->state_dir(project_) / "scenarios";
  for (const auto& [what, scenario_id] : {std::pair{"running", running}, std::pair{"waiting", waiting}}) {
    auto r = server_->del("/api/scenarios/" + scenario_id);
    EXPECT_EQ(r.status, 400) << what << ": " << r.body;
    if (r.status == 400) {
      EXPECT_EQ(str(r.json(), "detail"), "This scenario is part of a running batch. Cancel the batch first.") << what;
    }
    EXPECT_TRUE(fs::exists(folders / scenario_id / "scenario.json")) << what;
  }

  write_file(hold, "");
  EXPECT_EQ(job_statuses(ended(id)), (std::vector<std::string>{"complete", "complete"}));
  for (const auto& scenario_id : {running, waiting}) {
    const auto stored = stored_scenario(scenario_id);
    EXPECT_EQ(stored.contains("last_run_status") ? str(stored, "last_run_status") : "", "complete");
    auto r = server_->del("/api/scenarios/" + scenario_id);
    EXPECT_EQ(r.status, 200) << r.body;
  }
  // Nothing of either comes back once every task of the batch is over.
  for (const auto& scenario_id : {running, waiting}) {
    EXPECT_EQ(server_->get("/api/scenarios/" + scenario_id).status, 404);
    EXPECT_FALSE(fs::exists(folders / scenario_id)) << scenario_id;
  }
  EXPECT_EQ(str(batch(id), "status"), "complete");
}

TEST_F(BatchRoutes, AFirstSaveThatFailsIsAnsweredAndStartsNothing) {
  auto failing = std::make_shared<std::atomic<bool>>(true);
  ServerConfig config;
  struct FailingBatchWrites : files::Env {
    std::shared_ptr<std::atomic<bool>> failing;
    explicit FailingBatchWrites(std::shared_ptr<std::atomic<bool>> f) : failing(std::move(f)) {}
    void write(const fs::path& path, std::string_view bytes, files::Flush flush, unsigned mode) override {
      if (*failing && path.parent_path().filename() == "batches")
        throw AppError::io(std::make_error_code(std::errc::no_space_on_device), path, "write");
      files::Env::write(path, bytes, flush, mode);
    }
  };
  config.file_env = std::make_shared<FailingBatchWrites>(failing);
  start_server(config);
  const fs::path calls = tmp_.path() / "calls";
  use_raven(stand_in_raven(tmp_.path(), "STAND_IN_RAVEN_CALLS=" + calls.string()));
  const std::string warm = scenario("Warm");
  auto r = create({warm});
  EXPECT_EQ(r.status, 500) << r.body;
  const std::string detail = str(r.json(), "detail");
  EXPECT_TRUE(detail.starts_with("Could not write ") &&
              detail.ends_with(".json: No space left on device. Free some space on the disk and try again."))
      << detail;
  EXPECT_EQ(scenarios::HubTestAccess::live_count(*server_->state().scenarios), 0u);
  EXPECT_EQ(read_file(calls).find(" -o "), std::string::npos);  // the probe ran, no model did
  EXPECT_EQ(str(stored_scenario(warm), "status"), "draft");
  *failing = false;
  EXPECT_EQ(str(ended(str(started({warm}), "batch_id")), "status"), "complete");
}

// What a power cut must not take is written durably: the batch at its creation, at each
// job's end and at its end, and the scenario's finished run. The scenario's passing
// "running" is flushed less, and a job's start reaches the file with its end.
TEST_F(BatchRoutes, EveryStateThatMustOutliveAPowerCutIsWrittenDurably) {
  struct Write {
    std::string file;
    std::string status;
    files::Flush flush;
  };
  auto writes = std::make_shared<std::vector<Write>>();
  auto writes_mutex = std::make_shared<std::mutex>();
  ServerConfig config;
  // The records of scenarios and batches, as the server writes them.
  struct WatchingRecords : files::Env {
    std::shared_ptr<std::vector<Write>> writes;
    std::shared_ptr<std::mutex> writes_mutex;
    void write(const fs::path& path, std::string_view bytes, files::Flush flush, unsigned mode) override {
      const bool batch = path.parent_path().filename() == "batches";
      if (batch || path.filename() == "scenario.json") {
        const std::string file = batch ? "batch" : path.filename().string();
        std::lock_guard lock(*writes_mutex);
        writes->push_back({file, str(json::parse(bytes), "status"), flush});
      }
      files::Env::write(path, bytes, flush, mode);
    }
  };
  auto watching = std::make_shared<WatchingRecords>();
  watching->writes = writes;
  watching->writes_mutex = writes_mutex;
  config.file_env = watching;
  start_server(config);
  const std::string warm = scenario("Warm");
  {
    std::lock_guard lock(*writes_mutex);
    writes->clear();
  }
  ASSERT_EQ(str(ended(str(started({warm}), "batch_id")), "status"), "complete");

  std::lock_guard lock(*writes_mutex);
  std::vector<std::string> seen;
  for (const auto& w : *writes)
    seen.push_back(w.file + " " + w.status + (w.flush == files::Flush::Durable ? " durable" : " passing"));
  // The batch at its creation, at the job's start (beside the record's passing state) and
  // at its end; the job's end may come with the batch's end in its last save.
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen.front(), "batch running durable");
  EXPECT_EQ(seen.back(), "batch complete durable");
  std::vector<std::string> scenario_writes, batch_writes;
  for (const auto& w : seen) (w.starts_with("batch") ? batch_writes : scenario_writes).push_back(w);
  EXPECT_EQ(scenario_writes, (std::vector<std::string>{"scenario.json running passing", "scenario.json complete durable"}));
  EXPECT_GE(batch_writes.size(), 3u);
  for (const auto& w : batch_writes) EXPECT_TRUE(w.ends_with(" durable")) << w;
  // The job's save holds its start and its end.
  const auto jobs = json::parse(read_file(batch_file(str(listed().at(0), "batch_id")))).at("jobs").as_array();
  EXPECT_EQ(str(jobs.at(0), "status"), "complete");
  EXPECT_TRUE(jobs.at(0).at("start_time").is_string());
}

TEST_F(BatchRoutes, ACancelThatMeetsAFailedWriteStillGivesTheScenarioBack) {
  // The record writes of scenarios fail while asked to: the write that would give the
  // cancelled scenario back fails once, and the job's end gives it back instead.
  auto fail_scenario_writes = std::make_shared<std::atomic<int>>(0);
  ServerConfig config;
  struct FailingScenarioWrites : files::Env {
    std::shared_ptr<std::atomic<int>> left;
    explicit FailingScenarioWrites(std::shared_ptr<std::atomic<int>> n) : left(std::move(n)) {}
    void write(const fs::path& path, std::string_view bytes, files::Flush flush, unsigned mode) override {
      if (path.filename() == "scenario.json" && *left > 0) {
        --*left;
        throw AppError::io(std::make_error_code(std::errc::no_space_on_device));
      }
      files::Env::write(path, bytes, flush, mode);
    }
  };
  config.file_env = std::make_shared<FailingScenarioWrites>(fail_scenario_writes);
  start_server(config);
  const fs::path hold = tmp_.path() / "never";
  use_raven(stand_in_raven(tmp_.path(), "STAND_IN_RAVEN_HOLD_UNTIL='" + hold.string() + "'"));
  const std::string warm = scenario("Warm");
  const auto id = str(started({warm}), "batch_id");
  ASSERT_TRUE(eventually([&] { return fs::exists(hold.string() + ".waiting"); }, kBatchLimit));
  EXPECT_EQ(str(stored_scenario(warm), "status"), "running");
  *fail_scenario_writes = 1;
  ASSERT_EQ(server_->request("POST", "/api/scenarios/batch/" + id + "/cancel").status, 200);
  const auto view = ended(id);
  EXPECT_EQ(str(view, "status"), "cancelled");
  EXPECT_EQ(job_statuses(view), (std::vector<std::string>{"cancelled"}));
  EXPECT_EQ(*fail_scenario_writes, 0);
  EXPECT_EQ(str(stored_scenario(warm), "status"), "draft");
}

}  // namespace
}  // namespace tolvane::testing

// A run's folder made the results, or kept as the partial run: a power cut at any step of
// the switch leaves, once the next start settled the folder, the old complete output or the
// new one; and output folders of the earlier kind are read by the run history.
#include "hub_support.hpp"
#include "services/execution/history.hpp"
#include "services/execution/run_output.hpp"
#include "core/app_error.hpp"

#include "core/file_env.hpp"

#include <map>
#include <set>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using execution::ExecutionRecord;
using execution::ExecutionStatus;
using Files = std::map<std::string, std::string>;

// The regular files directly in a folder, by name.
Files files_in(const fs::path& dir) {
  Files out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out[it->path().filename().string()] = read_file(it->path());
  return out;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

void lay(const fs::path& dir, const Files& files, std::optional<timefmt::TimePoint> written = std::nullopt) {
  fs::create_directories(dir);
  for (const auto& [name, bytes] : files) {
    write_file(dir / name, bytes);
    if (written) fs::last_write_time(dir / name, fs::file_time_type::clock::from_sys(*written));
  }
}

ExecutionRecord run_record(std::string id, ExecutionStatus status, timefmt::TimePoint created,
                           std::optional<timefmt::TimePoint> started, std::optional<timefmt::TimePoint> ended) {
  ExecutionRecord r;
  r.execution_id = std::move(id);
  r.project_id = "p";
  r.status = status;
  r.created_at = created;
  r.started_at = started;
  r.completed_at = ended;
  return r;
}

const Files kOld{{"Hydrographs.csv", "old flows"}, {"Raven_errors.txt", "old log\nSIMULATION COMPLETE :)\n"}};
const Files kNew{{"Hydrographs.csv", "new flows"},
                 {"Raven_errors.txt", "new log\nSIMULATION COMPLETE :)\n"},
                 {"Diagnostics.csv", "new scores"}};

TEST(RunOutput, APowerCutAtAnyStepOfTheSwitchLeavesTheOldResultsOrTheNew) {
  TempDir tmp;
  const fs::path output = tmp.path() / "output", run = output / ".run-r2";
  const std::vector<ExecutionRecord> history{run_record("r2", ExecutionStatus::Completed, timefmt::now(), timefmt::now(),
                                                        timefmt::now())};
  bool cut_before_the_end = true;
  std::set<std::string> outcomes;
  for (int at = 1; cut_before_the_end && at < 60; ++at) {
    SCOPED_TRACE("cut at operation " + std::to_string(at));
    fs::remove_all(output);
    lay(output, kOld);
    lay(output / "partial-run", {{"Hydrographs.csv", "partial flows"}});
    lay(run, kNew);
    auto cut = std::make_shared<files::FaultPlanEnv>("powercut any " + std::to_string(at));
    cut->watch(tmp.path());
    try {
      execution::make_results(*cut, output, run);
    } catch (const AppError&) {
    }
    cut_before_the_end = cut->cut_came();
    if (!cut_before_the_end) cut->cut_power();
    cut->restore_after_cut();
    // The next start: its sweep of what removals left, then the output folder settled.
    files::env().sweep(output, 0);
    execution::settle_output(files::env(), output, history, false);
    const Files after = files_in(output);
    EXPECT_TRUE(after == kOld || after == kNew) << after.size();
    outcomes.insert(after == kNew ? "new" : "old");
    // Nothing is left half done, and the partial run goes with the old results.
    const auto names = names_in(output);
    EXPECT_TRUE(std::all_of(names.begin(), names.end(), [&](const std::string& n) { return after.contains(n) || n == "partial-run"; }))
        << *names.begin();
    if (after == kNew) {
      EXPECT_FALSE(fs::exists(output / "partial-run"));
    }
  }
  EXPECT_FALSE(cut_before_the_end) << "the switch never reached its end";
  EXPECT_EQ(outcomes, (std::set<std::string>{"new"}));  // the history names the new run: it always wins
}

TEST(RunOutput, AStoppedRunIsKeptAsThePartialRunWithoutTouchingTheResultsAcrossACut) {
  TempDir tmp;
  const fs::path output = tmp.path() / "output";
  bool cut_before_the_end = true;
  for (int at = 1; cut_before_the_end && at < 30; ++at) {
    SCOPED_TRACE("cut at operation " + std::to_string(at));
    fs::remove_all(output);
    lay(output, kOld);
    lay(output / "partial-run", {{"Hydrographs.csv", "first stop"}});
    lay(output / ".run-r3", {{"Hydrographs.csv", "second stop"}});
    auto cut = std::make_shared<files::FaultPlanEnv>("powercut any " + std::to_string(at));
    cut->watch(tmp.path());
    try {
      execution::keep_partial(*cut, output, output / ".run-r3");
    } catch (const AppError&) {
    }
    cut_before_the_end = cut->cut_came();
    if (!cut_before_the_end) cut->cut_power();
    cut->restore_after_cut();
    // The next start: the stopped run is no completed one.
    files::env().sweep(output, 0);
    execution::settle_output(files::env(), output, {run_record("r3", ExecutionStatus::Cancelled, timefmt::now(),
                                                               timefmt::now(), timefmt::now())},
                             false);
    EXPECT_EQ(files_in(output), kOld);
    EXPECT_EQ(files_in(output / "partial-run"), (Files{{"Hydrographs.csv", "second stop"}}));
    EXPECT_EQ(names_in(output), (std::set<std::string>{"Hydrographs.csv", "Raven_errors.txt", "partial-run"}));
  }
}

// A folder of the earlier kind: a run wrote into the output folder itself and moved the one
// before into ".previous". The history says which holds the complete run.
TEST(RunOutput, AnOutputFolderOfTheEarlierKindIsReadByTheHistory) {
  const auto now = timefmt::now();
  const auto at = [&](int hours_ago) { return now - std::chrono::hours(hours_ago); };
  const Files partial{{"Hydrographs.csv", "partial flows"}, {"Raven_errors.txt", "stopped"}};
  const Files older_partial{{"Hydrographs.csv", "first stop's flows"}};
  struct Case {
    const char* name;
    std::vector<ExecutionRecord> history;
    std::optional<int> output_hours_ago, previous_hours_ago;  // when the folder's files were written
    Files output, previous;
    Files results, partial_run;
    bool previous_left = false;
  };
  const std::vector<Case> cases{
      {"a completed run, then one stopped",
       {run_record("c", ExecutionStatus::Completed, at(10), at(10), at(9)),
        run_record("s", ExecutionStatus::Cancelled, at(5), at(5), at(4))},
       4, 9, partial, kOld, kOld, partial},
      {"a completed run, then two stopped: the complete one is gone",
       {run_record("c", ExecutionStatus::Completed, at(10), at(10), at(9)),
        run_record("s1", ExecutionStatus::Cancelled, at(7), at(7), at(6)),
        run_record("s2", ExecutionStatus::Cancelled, at(5), at(5), at(4))},
       4, 6, partial, older_partial, {}, partial, true},
      {"a first run stopped", {run_record("s", ExecutionStatus::Cancelled, at(5), at(5), at(4))}, 4, std::nullopt,
       partial, {}, {}, partial},
      {"a completed run, then one cut short by the program's stop",
       {run_record("c", ExecutionStatus::Completed, at(10), at(10), at(9)),
        run_record("i", ExecutionStatus::Queued, at(5), std::nullopt, std::nullopt)},
       4, 9, partial, kOld, kOld, partial},
      {"the last run completed", {run_record("c", ExecutionStatus::Completed, at(10), at(10), at(9))}, 9, 20, kOld,
       older_partial, kOld, {}, true},
      {"a run that failed before Raven started leaves the results",
       {run_record("c", ExecutionStatus::Completed, at(10), at(10), at(9)),
        run_record("f", ExecutionStatus::Failed, at(5), std::nullopt, at(5))},
       9, std::nullopt, kOld, {}, kOld, {}},
      {"no history: the output set aside answers where the folder has none", {}, 1, 9,
       {{"Raven_errors.txt", "a run that wrote no flows"}}, kOld, kOld, {{"Raven_errors.txt", "a run that wrote no flows"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path output = tmp.path() / "output";
    fs::create_directories(output);
    lay(output, c.output, c.output_hours_ago ? std::optional(at(*c.output_hours_ago)) : std::nullopt);
    if (!c.previous.empty()) lay(output / ".previous", c.previous, at(*c.previous_hours_ago));
    auto history = c.history;
    for (auto& r : history)
      if (execution::is_active(r.status)) execution::mark_interrupted(r);
    execution::settle_output(files::env(), output, history, true);
    EXPECT_EQ(files_in(output), c.results);
    EXPECT_EQ(files_in(output / "partial-run"), c.partial_run);
    EXPECT_EQ(fs::exists(output / ".previous"), c.previous_left);
    // Read once more, the folder stays as it is.
    const auto names = names_in(output);
    execution::settle_output(files::env(), output, history, true);
    EXPECT_EQ(names_in(output), names);
    EXPECT_EQ(files_in(output), c.results);
  }
}

// The start reads each project's folder of the earlier kind once, by its history; later the
// output folder is the results as it stands, whatever wrote into it.
TEST_F(HubTest, TheStartReadsAnOutputFolderOfTheEarlierKindOnce) {
  const auto p = project("Irondequoit");
  const fs::path output = workspace(p) / "output";
  const auto now = timefmt::now();
  const auto ago = [&](int hours) { return now - std::chrono::hours(hours); };
  auto completed = run_record("c", ExecutionStatus::Completed, ago(10), ago(10), ago(9));
  auto stopped = run_record("s", ExecutionStatus::Cancelled, ago(5), ago(5), ago(4));
  completed.project_id = stopped.project_id = p;
  execution::store_record(files::env(), store->state_dir(p), completed);
  execution::store_record(files::env(), store->state_dir(p), stopped);
  lay(output, {{"Hydrographs.csv", "partial flows"}}, ago(4));
  lay(output / ".previous", kOld, ago(9));
  EXPECT_EQ(hub->settle_outputs(), 1u);
  EXPECT_EQ(files_in(output), kOld);
  EXPECT_EQ(files_in(output / "partial-run"), (Files{{"Hydrographs.csv", "partial flows"}}));

  // Output the user made by running Raven there is not taken for a partial run.
  lay(output, {{"Hydrographs.csv", "the user's own run"}});
  EXPECT_EQ(hub->settle_outputs(), 0u);
  EXPECT_EQ(files_in(output).at("Hydrographs.csv"), "the user's own run");
}

}  // namespace
}  // namespace tolvane::testing

// The trial runner on a scratch copy of a fixture model, with the stand-in Raven (its one
// optimum: MELT_FACTOR 4.0, RAINSNOW_TEMP 1.0).
#include "../model_runner/run_helpers.hpp"
#include "support/paths.hpp"
#include "core/app_error.hpp"
#include "core/runtime.hpp"
#include "services/calibration/trial_runner.hpp"
#include "services/execution/run_slots.hpp"
#include "services/model_runner/outcome.hpp"
#include "services/project_store/project_store.hpp"
#include "support/test_server.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <thread>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::run_sync;
using testing::write_file;

// The runner is expected to find this file by itself in the model folder, and its name also
// appears in the error texts checked below.
constexpr const char* kRvp = "raven-gr4j-salmon.rvp";

// Gives each test its own writable copy of the model, opened as a project in a store of its own.
// Tests that need a different model edit it first, then call prepare, which sets up a scratch
// copy, and then evaluate on that runner.
class TrialRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVANE_REQUIRE_FIXTURES();
    Runtime::global().start();
    const auto ws = tmp.path() / "ws";
    fs::copy(*testing::fixtures_dir() / "raven-models" / "Salmon_GR4J", ws, fs::copy_options::recursive);
    // Copied files can keep the read-only mode of the fixture tree, and several tests rewrite
    // files of the model.
    for (const auto& e : fs::recursive_directory_iterator(ws))
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    project = store.open_folder(ws.string()).id;
    model = ws;
  }

  // The land-use row of MELT_FACTOR replaced by two classes holding different values.
  void two_melt_classes(const std::string& first, const std::string& second) {
    // The pattern allows any spacing between the cells but needs the exact numbers 1.072 and 7.73.
    // If the fixture's row changes, regex_replace returns the text as it was, and the model keeps
    // its single class.
    auto text = read_file(model / kRvp);
    text = std::regex_replace(text, std::regex(R"(\[DEFAULT\],\s+1\.072,\s+7\.73)"),
                              "[DEFAULT],   1.072,        " + first + "\n   LU_ALL,   1.072,        " + second);
    write_file(model / kRvp, text);
  }

  // Call this after the edits to the model folder. The objective is fixed here for the life of the
  // runner, so another objective needs another runner.
  calibration::TrialRunner prepare(const std::string& objective = "NSE", const std::string& exe = TOLVANE_STAND_IN_RAVEN) {
    return calibration::TrialRunner::prepare(store, project, exe, "trial-test", objective, slots);
  }

  // Blocks the calling thread until the evaluation has ended, so a test that wants to act in the
  // meantime must call it from another thread. The default token is one nobody can cancel.
  calibration::TrialOutcome evaluate(const calibration::TrialRunner& runner, std::vector<calibration::Assignment> assignments,
                        concurrency::CancelToken cancel = concurrency::CancelToken()) {
    return run_sync(runner.evaluate(std::move(assignments), cancel));
  }

  // Takes the only run slot for as long as the returned slot lives.
  execution::RunSlot take_the_slot() { return *run_sync(slots->acquire(concurrency::CancelToken())); }

  // Reads the values back from the scratch file on disk, one for each class, so it shows what a
  // trial really wrote.
  static std::vector<double> melt_cells(const calibration::TrialRunner& runner) {
    std::vector<double> out;
    for (const auto& [cls, v] : rvp_params::RvpDocument::load(runner.rvp_path()).cell_values("MELT_FACTOR")) out.push_back(v);
    return out;
  }

  // Must stay ahead of store, whose initializer uses its path. Members are destroyed in reverse
  // order, so the folder also outlives the store.
  testing::TempDir tmp;
  project_store::ProjectStore store{tmp.path() / "store"};
  // Shared with the runners made by prepare, so a slot held by a test is one the runner can't get.
  std::shared_ptr<execution::RunSlots> slots = std::make_shared<execution::RunSlots>();
  std::string project;
  fs::path model;
};

TEST_F(TrialRunnerTest, EmptyAssignmentRunsThePreparedModel) {
  auto runner = prepare();
  EXPECT_EQ(runner.rvp_name(), kRvp);
  // A leftover from an earlier run. It must be gone after the evaluation, so that old output can't
  // be taken for the result of this one.
  write_file(runner.output_dir() / "stale.csv", "old");
  const auto outcome = evaluate(runner, {});
  ASSERT_FALSE(outcome.error) << *outcome.error;
  ASSERT_TRUE(outcome.objective);
  EXPECT_EQ(outcome.objective, json::get_number(outcome.metrics, "NSE"));
  EXPECT_FALSE(fs::exists(runner.output_dir() / "stale.csv"));
  // With nothing assigned, the scratch file must equal the project's file byte for byte.
  EXPECT_EQ(read_file(runner.rvp_path()), read_file(model / kRvp));
  runner.cleanup();
  EXPECT_FALSE(fs::exists(runner.scratch()));
  runner.cleanup();  // a folder already gone is no error
}

// The two classes start from different values, so one number can't stand for both. The plan then
// searches a factor instead, reported as mode `scale`, and applies it to each class's loaded
// value.
TEST_F(TrialRunnerTest, ClassGroupFactorsApplyToTheLoadedValues) {
  two_melt_classes("2.0", "3.0");
  auto runner = prepare();
  auto [search, modes] = runner.plan({{"MELT_FACTOR", 0.1, 20.0}});
  ASSERT_EQ(modes.at("MELT_FACTOR").at("mode").as_string(), "scale");
  // In scale mode a factor of 1.0 means the model as loaded. The comparison is exact: even
  // 1.0000000001 counts as a different start.
  EXPECT_TRUE(runner.starts_at_current(search, {1.0}));
  EXPECT_FALSE(runner.starts_at_current(search, {1.0000000001}));
  EXPECT_TRUE(runner.starts_at_current({}, {}));
  // The factor 2.0 on the loaded 2.0 and 3.0 gives 4.0 and 6.0, each under its own class key.
  EXPECT_EQ(json::write_compact(runner.expand(search, {2.0})), R"({"MELT_FACTOR::DEFAULT":4.0,"MELT_FACTOR::LU_ALL":6.0})");

  ASSERT_FALSE(evaluate(runner, {{"MELT_FACTOR", 2.0}}).error);
  EXPECT_EQ(melt_cells(runner), (std::vector<double>{4.0, 6.0}));
  // The second trial gives 2.0 × 3 = 6.0 and 3.0 × 3 = 9.0. Had it started from the first trial's
  // 4.0 and 6.0, the cells would hold 12.0 and 18.0.
  ASSERT_FALSE(evaluate(runner, {{"MELT_FACTOR", 3.0}}).error);
  EXPECT_EQ(melt_cells(runner), (std::vector<double>{6.0, 9.0}));
  // The project's own model is never written.
  EXPECT_EQ(rvp_params::RvpDocument::load(model / kRvp).cell_values("MELT_FACTOR").size(), 2u);
  EXPECT_EQ(rvp_params::RvpDocument::load(model / kRvp).get("MELT_FACTOR::LU_ALL"), 3.0);
}

TEST_F(TrialRunnerTest, CheckParametersNamesEveryMissingKey) {
  auto runner = prepare();
  try {
    // The known key sits between two unknown ones, so the check must go on past the first miss;
    // the message lists both in the order given.
    runner.check_parameters({{"A", 0, 1}, {"MELT_FACTOR", 1, 8}, {"B::Forest", 0, 1}});
    // Without this line the test would pass when nothing is thrown.
    ADD_FAILURE() << "accepted";
  } catch (const AppError& e) {
    EXPECT_EQ(e.status(), 400);
    EXPECT_EQ(e.text(), "Not found in raven-gr4j-salmon.rvp: A, B::Forest");
  }
  // The lower-case name is accepted, so the lookup of keys ignores case.
  EXPECT_NO_THROW(runner.check_parameters({{"MELT_FACTOR", 1, 8}, {"rainsnow_temp", -2, 2}}));
}

TEST_F(TrialRunnerTest, UnknownKeyEndsBeforeAnyRunWithoutASlot) {
  auto runner = prepare();
  write_file(runner.output_dir() / "previous.csv", "kept");
  auto held = take_the_slot();
  // The only slot is taken: an evaluation that waited for it would never end.
  const auto outcome = evaluate(runner, {{"MELT_FACTOR", 4.0}, {"NO_SUCH", 1.0}});
  // One unknown key refuses the whole trial, although MELT_FACTOR is known.
  EXPECT_EQ(outcome.error, "NO_SUCH not found in raven-gr4j-salmon.rvp");
  EXPECT_FALSE(outcome.cancelled);
  // The one active slot is the test's own.
  EXPECT_EQ(slots->active(), 1u);
  EXPECT_TRUE(fs::exists(runner.output_dir() / "previous.csv"));
}

TEST_F(TrialRunnerTest, CancelWhileWaitingForASlot) {
  auto runner = prepare();
  write_file(runner.output_dir() / "previous.csv", "old");
  auto held = take_the_slot();
  concurrency::CancelToken cancel;
  // Runs on its own thread because evaluate blocks. The token is passed by value, but copies share
  // one flag, so the cancel below reaches the waiting evaluation.
  auto pending = std::async(std::launch::async, [&] { return evaluate(runner, {{"MELT_FACTOR", 5.5}}, cancel); });
  // Still pending after 300 ms: the evaluation is waiting for the slot held above.
  EXPECT_EQ(pending.wait_for(300ms), std::future_status::timeout);
  cancel.cancel();
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  const auto outcome = pending.get();
  EXPECT_TRUE(outcome.cancelled);
  // A cancel is reported by its own flag; error and objective both stay unset.
  EXPECT_FALSE(outcome.error);
  EXPECT_FALSE(outcome.objective);
  // The trial was already written and the output folder cleared.
  EXPECT_EQ(rvp_params::RvpDocument::load(runner.rvp_path()).get("MELT_FACTOR"), 5.5);
  EXPECT_FALSE(fs::exists(runner.output_dir() / "previous.csv"));
}

TEST_F(TrialRunnerTest, TimeLimitIsAFailureNotACancel) {
  // 0.01 minutes is 0.6 s, while the message expected below is the one for a limit of 1 s.
  slots->refresh_from(boost::json::parse(R"({"simulation":{"run_time_limit_minutes":0.01}})"));
  const auto slow = testing::write_script(tmp.path() / "slow-raven",
                                          "STAND_IN_RAVEN_DELAY_MS=100 exec " + std::string(TOLVANE_STAND_IN_RAVEN) + " \"$@\"");
  auto runner = prepare("NSE", slow.string());
  const auto outcome = evaluate(runner, {});
  EXPECT_FALSE(outcome.cancelled);
  EXPECT_EQ(outcome.error, model_runner::time_limit_message(1s));
}

TEST_F(TrialRunnerTest, ObjectivesReadFromTheMetrics) {
  struct Case {
    const char* objective;
    std::vector<calibration::Assignment> assignments;
    std::optional<double> objective_value;  // expected, when the run scores
    std::optional<std::string> error;
  };
  // The first case also shows that prepare accepts the objective in lower case.
  const std::vector<Case> cases{
      {"nse", {{"MELT_FACTOR", 4.0}, {"RAINSNOW_TEMP", 1.0}}, 1.0, std::nullopt},
      {"MULTI", {{"MELT_FACTOR", 4.0}, {"RAINSNOW_TEMP", 1.0}}, 1.0, std::nullopt},
      // No flow at all: KGE has no value, so neither has MULTI.
      {"MULTI", {{"MELT_FACTOR", 0.0}, {"RAINSNOW_TEMP", 1.0}}, std::nullopt,
       std::string("MULTI could not be computed for this run")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.objective);
    auto runner = prepare(c.objective);
    const auto outcome = evaluate(runner, c.assignments);
    EXPECT_EQ(outcome.error, c.error);
    if (c.objective_value) {
      ASSERT_TRUE(outcome.objective);
      EXPECT_NEAR(*outcome.objective, *c.objective_value, 1e-9);
    } else {
      EXPECT_FALSE(outcome.objective);
      // A run that can't be scored hands back no metrics at all, not just a missing objective.
      EXPECT_TRUE(outcome.metrics.empty());
    }
  }
}

TEST_F(TrialRunnerTest, NoObservedFlowCannotBeScored) {
  auto rvt = read_file(model / "raven-gr4j-salmon.rvt");
  // Removes the line that loads the observed flow, so the simulation has nothing to be compared
  // with. This has to happen before prepare.
  rvt = std::regex_replace(rvt, std::regex(":RedirectToFile data_obs/Salmon-River-Near-Prince-George_Qobs_daily.rvt"), "");
  write_file(model / "raven-gr4j-salmon.rvt", rvt);
  auto runner = prepare();
  EXPECT_EQ(evaluate(runner, {}).error, "No observed flow overlaps the simulated period, so the run can't be scored.");
}

TEST(ObjectiveValue, MultiIsTheMeanOfNseAndKge) {
  using calibration::objective_value;
  const json::object both{{"NSE", 0.6}, {"KGE", 0.8}, {"RMSE", 3}};
  // (0.6 + 0.8) / 2 = 0.7, and RMSE plays no part. If either of the two is missing, as on the next
  // line, there is no mean.
  EXPECT_NEAR(*objective_value("MULTI", both), 0.7, 1e-15);
  EXPECT_FALSE(objective_value("MULTI", json::object{{"NSE", 0.6}}));
  // Names must match exactly at this level, unlike the `nse` given to prepare in the test above.
  EXPECT_FALSE(objective_value("multi", both));
  EXPECT_EQ(objective_value("RMSE", both), 3.0);
  // Text in place of a number counts as no value and does not throw.
  EXPECT_FALSE(objective_value("NSE", json::object{{"NSE", "high"}}));
}

}  // namespace
}  // namespace tolvane

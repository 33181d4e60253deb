// The fit scores' answer and the scenario comparison carry the run's time step, read from
// its hydrograph stamps, so that the interface names the records its scores were computed
// on by it ("45,072 hourly steps") rather than calling them days. With the stand-in Raven.
#include "run_support.hpp"
#include "scenario_analyses_support.hpp"

#include "services/results/hydrographs.hpp"

#include <gtest/gtest.h>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

class FitSteps : public ScenarioRunsFixture {
 protected:
  // The step the metrics answer and a scenario finished on the same output say.
  std::pair<json::value, json::value> steps_of(const std::string& project) {
    const auto metrics = server_.get("/api/results/" + project + "/metrics");
    EXPECT_EQ(metrics.status, 200) << metrics.body;
    const std::string scenario = create_id("Same run", "parameters",
                                           R"({"parameter_changes": {"MELT_FACTOR": 1.0}, "parameter_mode": "multiplier"})", project);
    const auto written = results::find_hydrograph_file(projects().output_dir(project));
    EXPECT_TRUE(written);
    finish(scenario, written ? read_file(*written) : std::string());
    const auto compared = server_.post_json("/api/scenarios/compare?scenario_ids=" + scenario, "");
    EXPECT_EQ(compared.status, 200) << compared.body;
    if (metrics.status != 200 || compared.status != 200) return {};
    return {metrics.json().at("step_minutes"), compared.json().at("scenarios").at(0).at("step_minutes")};
  }
};

TEST_F(FitSteps, AnswersCarryTheRunsStepLength) {
  TOLVANE_REQUIRE_FIXTURES();
  struct Case {
    const char* time_step;  // none keeps the fixture's daily step
    const char* duration;
    std::int64_t minutes;
  };
  for (const auto& c : {Case{nullptr, nullptr, 1440}, Case{"1:00:00", "40", 60}, Case{"0:15:00", "12", 15}}) {
    SCOPED_TRACE(c.time_step ? c.time_step : "daily");
    const fs::path root = tmp_.path() / (c.time_step ? std::to_string(c.minutes) : "daily");
    const std::string project = open_model(server_, root, "Irondequoit", "Irondequoit");
    if (c.time_step) set_time_step(root / "Irondequoit" / "Irondequoit.rvi", c.time_step, c.duration);
    const auto id = id_of(start_run(server_, start_body(project, stand_in_raven(tmp_.path()))));
    ASSERT_EQ(status_of(wait_run_end(server_, id)), "completed");
    const auto [metrics, compared] = steps_of(project);
    EXPECT_EQ(metrics, json::value(c.minutes));
    EXPECT_EQ(compared, json::value(c.minutes));
  }
}

TEST_F(FitSteps, StepIsNullWhenTheStampsCannotTellIt) {
  // One row: no second stamp to measure the step by.
  write_baseline(project_, hydrographs(1, seasonal, seasonal));
  const auto [metrics, compared] = steps_of(project_);
  EXPECT_TRUE(metrics.is_null()) << metrics;
  EXPECT_TRUE(compared.is_null()) << compared;
}

}  // namespace
}  // namespace tolvane::testing

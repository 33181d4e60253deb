// The scenario analyses over output the stand-in Raven wrote: scenarios of the built-in
// example model run as a batch, each applied to its own copy of the model, and the
// unchanged model run as the project's latest run. The stand-in's flows answer to the
// forcing (its runoff switch on for every run), so a warmer scenario's flows are its own.
#include "run_support.hpp"
#include "scenario_analyses_support.hpp"

#include "services/hydrograph_csv/hydrograph_csv.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

class StandInScenarioRuns : public ScenarioRunsFixture {
 protected:
  // The built-in example opened in place from a copy.
  std::string open_example() {
    const fs::path folder = tmp_.path() / "example";
    fs::copy(fs::path(TOLVANE_TESTS_DIR) / ".." / "resources" / "examples" / "simple_lumped_hbv" / "input", folder,
             fs::copy_options::recursive);
    auto r = server_.post_json("/api/projects/open-folder",
                               json::write_compact(boost::json::object{{"path", folder.string()}}));
    EXPECT_EQ(r.status, 201) << r.body;
    return r.status == 201 ? std::string(r.json().at("id").as_string()) : std::string();
  }
  // The stand-in with its runoff switch on, for the project's runs and the batches alike.
  void use_stand_in() {
    exe_ = stand_in_raven(tmp_.path(), "STAND_IN_RAVEN_RUNOFF=0.3");
    auto r = server_.put_json("/api/settings/raven", json::write_compact(boost::json::object{{"executable_path", exe_}}));
    ASSERT_EQ(r.status, 200) << r.body;
  }
  void run_project(const std::string& project) {
    const auto view = start_run(server_, start_body(project, exe_, R"(,"force":true)"));
    const auto done = wait_run_end(server_, id_of(view));
    ASSERT_EQ(status_of(done), "completed") << json::write_compact(done);
  }
  void run_batch(const std::vector<std::string>& ids) {
    boost::json::array list(ids.begin(), ids.end());
    auto r = server_.post_json("/api/scenarios/batch/create",
                               json::write_compact(boost::json::object{{"name", "Example"}, {"scenario_ids", list}}));
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string batch(r.json().at("batch_id").as_string());
    ASSERT_TRUE(eventually([&] { return !hub().is_live(batch); }, std::chrono::minutes(5)));
    auto view = server_.get("/api/scenarios/batch/" + batch);
    ASSERT_EQ(view.status, 200) << view.body;
    ASSERT_EQ(view.json().at("status"), "complete") << json::write_compact(view.json().at("jobs"));
  }

  std::string exe_;
};

TEST_F(StandInScenarioRuns, CompareEnsembleAndGridReadWhatTheEngineWrote) {
  const std::string project = open_example();
  ASSERT_FALSE(project.empty());
  const std::string plain = create_id("Faster melt", "parameters",
                                     R"({"parameter_changes": {"MELT_FACTOR": 1.1}, "parameter_mode": "multiplier"})", project);
  const auto grid = create("Heat", "climate_change",
                           R"({"stress_grid": {"temperature_deltas": [0, 1], "precipitation_factors": [1]}})", project);
  ASSERT_EQ(grid.at("ensemble_member_count"), 1);
  const std::string warm(grid.at("id").as_string());
  use_stand_in();
  run_batch({plain, warm});
  run_project(project);

  const auto r = server_.post_json("/api/scenarios/compare?scenario_ids=" + plain + "&scenario_ids=" + warm, "");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto answer = r.json();
  const auto& scored = answer.at("scenarios").at(0);
  const auto& changed = answer.at("scenarios").at(1);
  // The engine's own score of the plain run, as its diagnostics file prints it.
  const auto diagnostics = hydrograph_csv::read_utf8_text(scenarios::output_dir(hub().projects(), scenarios::find(hub().projects(), plain)) / "Diagnostics.csv");
  // The second line: series, file, Nash-Sutcliffe efficiency, RMSE.
  std::string_view row = std::string_view(diagnostics).substr(diagnostics.find('\n') + 1);
  for (int field = 0; field < 2; ++field) row.remove_prefix(row.find(',') + 1);
  const double raven_nse = std::stod(std::string(row.substr(0, row.find(','))));
  EXPECT_AS_RAVEN_PRINTS(scored.at("metrics").at("NSE").to_number<double>(), raven_nse);
  EXPECT_EQ(changed.at("fit_applicable"), false);
  EXPECT_EQ(json::write_compact(changed.at("metrics")), R"({"NSE":null,"KGE":null,"RMSE":null})");
  // The baseline is the last project run, of the unchanged model; each scenario's flows
  // come from its own change: a larger melt factor, and a warmer forcing of which less of
  // the winter's precipitation stays as snow.
  const auto& baseline = answer.at("baseline").at("flow_summary");
  EXPECT_GT(scored.at("flow_summary").at("mean").to_number<double>(), baseline.at("mean").to_number<double>());
  EXPECT_GT(changed.at("flow_summary").at("mean").to_number<double>(), baseline.at("mean").to_number<double>());
  EXPECT_EQ(scored.at("period").at("start"), "1990-01-01");
  const auto dates = scored.at("hydrograph").at("dates").as_array().size();
  EXPECT_LE(dates, 801u);
  EXPECT_EQ(scored.at("hydrograph").at("observed").as_array().size(), dates);
  EXPECT_EQ(answer.at("best_performers").at("NSE").at("scenario"), "Faster melt");

  auto spread = server_.post_json("/api/scenarios/ensemble-spread",
                                  json::write_compact(boost::json::object{{"project_id", project}}));
  ASSERT_EQ(spread.status, 200) << spread.body;
  const auto ensemble = spread.json();
  EXPECT_EQ(ensemble.at("n_ensemble"), 2);
  EXPECT_EQ(ensemble.at("median").as_array().size(), ensemble.at("timestamps").as_array().size());
  EXPECT_GT(ensemble.at("timestamps").as_array().size(), 1000u);

  const std::string group(grid.at("stress_group").as_string());
  auto detail = server_.get("/api/scenarios/stress-tests/" + group + "?project_id=" + project);
  ASSERT_EQ(detail.status, 200) << detail.body;
  const auto cells = detail.json().at("cells").as_array();
  ASSERT_EQ(cells.size(), 2u);
  // The warmer cell, then the baseline's.
  EXPECT_EQ(json::write_compact(cells[0].at("flow_summary")), json::write_compact(changed.at("flow_summary")));
  EXPECT_EQ(cells[1].at("baseline"), true);
  EXPECT_EQ(cells[1].at("status"), "complete");
  EXPECT_EQ(json::write_compact(cells[1].at("flow_summary")), json::write_compact(baseline));
}

}  // namespace
}  // namespace tolvane::testing

// The scenario analyses over output the stand-in Raven wrote: runs of the built-in example
// model through the execution route, each run's output kept as one scenario's finished run
// and the last one left as the project's latest run.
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
  // Runs the project once with the stand-in and keeps its output as the scenario's run.
  void run_into(const std::string& project, const std::string& switches, const std::string& scenario) {
    const auto view = start_run(server_, start_body(project, stand_in_raven(tmp_.path(), switches), R"(,"force":true)"));
    const auto done = wait_run(server_, id_of(view), [](const boost::json::object& v) {
      return !is_active_status(status_of(v));
    }, std::chrono::minutes(5));
    ASSERT_EQ(status_of(done), "completed") << json::write_compact(done);
    const Scenario s = hub().find(scenario);
    const fs::path out = hub().output_dir(s);
    fs::create_directories(out);
    for (const auto& e : fs::directory_iterator(projects().output_dir(project)))
      if (e.is_regular_file()) fs::copy_file(e.path(), out / e.path().filename(), fs::copy_options::overwrite_existing);
    Scenario finished = s;
    mark(finished, "complete", std::nullopt);
    hub().save_scenario(finished);
  }
};

TEST_F(StandInScenarioRuns, CompareEnsembleAndGridReadWhatTheEngineWrote) {
  const std::string project = open_example();
  ASSERT_FALSE(project.empty());
  const std::string plain = create_id("Plain", "custom", "null", project);
  const auto grid = create("Heat", "climate_change",
                           R"({"stress_grid": {"temperature_deltas": [0, 1], "precipitation_factors": [1]}})", project);
  ASSERT_EQ(grid.at("ensemble_member_count"), 1);
  const std::string warm(grid.at("id").as_string());
  run_into(project, "", plain);
  run_into(project, "STAND_IN_RAVEN_RUNOFF=0.3", warm);

  const auto r = server_.post_json("/api/scenarios/compare?scenario_ids=" + plain + "&scenario_ids=" + warm, "");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto answer = r.json();
  const auto& scored = answer.at("scenarios").at(0);
  const auto& changed = answer.at("scenarios").at(1);
  // The engine's own score of the plain run, as its diagnostics file prints it.
  const auto diagnostics = hydrograph_csv::read_utf8_text(hub().output_dir(hub().find(plain)) / "Diagnostics.csv");
  // The second line: series, file, Nash-Sutcliffe efficiency, RMSE.
  std::string_view row = std::string_view(diagnostics).substr(diagnostics.find('\n') + 1);
  for (int field = 0; field < 2; ++field) row.remove_prefix(row.find(',') + 1);
  const double raven_nse = std::stod(std::string(row.substr(0, row.find(','))));
  EXPECT_AS_RAVEN_PRINTS(scored.at("metrics").at("NSE").to_number<double>(), raven_nse);
  EXPECT_EQ(changed.at("fit_applicable"), false);
  EXPECT_EQ(json::write_compact(changed.at("metrics")), R"({"NSE":null,"KGE":null,"RMSE":null})");
  // The last project run is the warmer one: the baseline shows its flows.
  EXPECT_EQ(json::write_compact(answer.at("baseline").at("flow_summary")), json::write_compact(changed.at("flow_summary")));
  EXPECT_GT(changed.at("flow_summary").at("mean").to_number<double>(),
            scored.at("flow_summary").at("mean").to_number<double>());
  EXPECT_EQ(scored.at("period").at("start"), "1990-01-01");
  const auto dates = scored.at("hydrograph").at("dates").as_array().size();
  EXPECT_LE(dates, 801u);
  EXPECT_EQ(scored.at("hydrograph").at("observed").as_array().size(), dates);
  EXPECT_EQ(answer.at("best_performers").at("NSE").at("scenario"), "Plain");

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
  EXPECT_EQ(json::write_compact(cells[0].at("flow_summary")), json::write_compact(changed.at("flow_summary")));
  EXPECT_EQ(cells[1].at("status"), "complete");
}

}  // namespace
}  // namespace tolvane::testing

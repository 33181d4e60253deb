// The simulation window as the real Raven 4.12 runs it, through the real server: the last of
// :EndDate and :Duration decides, for the scenario builder's inputs, the period alignment,
// the pre-run check and the water-use series a scenario writes.
#include "real_engine_support.hpp"
#include "support/folder_contents.hpp"

#include "core/atomic_write.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvane::testing {
namespace {

using boost::json::object;

constexpr const char* kRvi = "raven-hbv-salmon.rvi";
constexpr const char* kDurationLine = ":Duration              20819";

class SimulationWindowAsRavenRuns : public RealEngine {
 protected:
  // A copy of Salmon_HBV whose :Duration line (line 13) is replaced by `lines`.
  std::string salmon_with(const std::string& name, const std::string& lines) {
    const auto project = open("Salmon_HBV", name);
    const fs::path rvi = model_dir(project) / kRvi;
    std::string text = read_all(rvi);
    const auto at = text.find(kDurationLine);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) text.replace(at, std::string_view(kDurationLine).size(), lines);
    files::atomic_write(rvi, text);
    return project;
  }
  // The last date of Raven's hydrographs and their row count.
  std::pair<std::string, std::size_t> hydrograph_end(const std::string& project) const {
    const auto lines = lines_of(output_file(output_dir(project), "Hydrographs.csv"));
    if (lines.size() < 2) return {"", 0};
    const auto cells = split(lines.back(), ',');
    return {cells.size() > 1 ? cells[1] : "", lines.size() - 1};
  }
};

std::string messages(const json::value& issues) {
  std::string out;
  for (const auto& issue : issues.as_array()) out += std::string(issue.at("message").as_string()) + "\n";
  return out;
}

constexpr const char* kPastForcingEnd =
    "), after the forcing data, which end 2011-01-01 00:00:00 in data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt: "
    "Raven stops with \"time series forcing data not available at end of model simulation\"";

// Each order of the two lines, and an end past the forcing by either: what the scenario
// builder and the alignment show is the window Raven runs, and an end past the forcing is
// named on its line before Raven starts (forced past the check, Raven stops there).
TEST_F(SimulationWindowAsRavenRuns, TheLastOfEndDateAndDurationDecides) {
  struct Case {
    const char* what;
    std::string lines;
    std::string last_day;  // the builder's last simulated day
    double days;
    std::string last_row;   // Raven's last hydrograph date; empty when the pre-run check refuses
    std::string refusal;    // the pre-run check's sentence
  };
  const std::vector<Case> cases = {
      {":EndDate then :Duration", ":EndDate 1980-12-31 00:00:00\r\n:Duration 3000", "1962-03-19", 3000, "1962-03-20",
       ""},
      {":Duration then :EndDate", ":Duration 3000\r\n:EndDate 1980-12-31 00:00:00", "1980-12-30", 9861, "1980-12-31",
       ""},
      {"an :EndDate past the forcing", ":Duration 3000\r\n:EndDate 2030-12-31 00:00:00", "2030-12-30", 28123, "",
       "The simulation ends 2030-12-31 00:00:00 (:EndDate on line 14 of raven-hbv-salmon.rvi" +
           std::string(kPastForcingEnd)},
      {"a :Duration past the forcing", ":EndDate 1960-12-31 00:00:00\r\n:Duration 20820", "2011-01-01", 20820, "",
       "The simulation ends 2011-01-02 00:00:00 (:Duration on line 14 of raven-hbv-salmon.rvi" +
           std::string(kPastForcingEnd)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto project = salmon_with(c.what, c.lines);

    auto inputs = server_->get("/api/scenarios/model-inputs?project_id=" + project);
    ASSERT_EQ(inputs.status, 200) << inputs.body;
    EXPECT_EQ(inputs.json().at("simulation"),
              json::value(object{{"start", "1954-01-01"}, {"end", c.last_day}, {"days", c.days}}));
    auto alignment = server_->get("/api/data/" + project + "/period-alignment");
    ASSERT_EQ(alignment.status, 200) << alignment.body;
    EXPECT_EQ(alignment.json().at("simulation").at("duration_days").to_number<double>(), c.days);
    EXPECT_EQ(alignment.json().at("aligned"), c.refusal.empty());

    if (c.refusal.empty()) {
      completed_run(project);
      EXPECT_EQ(hydrograph_end(project), std::pair(c.last_row, static_cast<std::size_t>(c.days) + 1));
      continue;
    }
    auto start = server_->post_json("/api/execution", start_body(project, *real_raven().path));
    ASSERT_EQ(start.status, 409) << start.body;
    EXPECT_EQ(messages(start.json().at("detail").at("errors")), c.refusal + "\n");
    EXPECT_EQ(start.json().at("detail").at("errors").at(0).at("line"), 14);
    auto forced = server_->post_json("/api/execution", start_body(project, *real_raven().path, ",\"force\":true"));
    ASSERT_EQ(forced.status, 200) << forced.body;
    EXPECT_EQ(wait_run_end(*server_, id_of(forced.json().as_object())).at("status"), "failed");
    // The failed run's output is kept beside the results, as the partial run.
    EXPECT_EQ(raven_errors(output_dir(project) / "partial-run"),
              std::vector<std::string>{
                  "ERROR    : CTimeSeries::Initialize: time series forcing data not available at end of model simulation"});
  }
}

// The water-use series a scenario writes covers the days Raven runs (the :Duration after an
// :EndDate), and Raven runs the applied model to its end.
TEST_F(SimulationWindowAsRavenRuns, AWaterUseSeriesCoversTheDaysRavenRuns) {
  const auto project = salmon_with("water use", ":EndDate 1960-12-31 00:00:00\r\n:Duration 20819");
  const auto before = files_under(model_dir(project));
  object body{{"name", "Irrigation"}, {"scenario_type", "water_use"},
              {"parameters", json::parse(R"({"withdrawals":[{"subbasin":"1","value":0.5}]})")},
              {"base_project_id", project}};
  auto created = server_->post_json("/api/scenarios/create", json::write_compact(body));
  ASSERT_EQ(created.status, 200) << created.body;
  auto applied = server_->request("POST", "/api/scenarios/" + std::string(created.json().at("id").as_string()) + "/apply");
  ASSERT_EQ(applied.status, 200) << applied.body;
  EXPECT_TRUE(applied.json().at("message").as_string().starts_with("Scenario applied: 1 withdrawal added"))
      << applied.body;

  // The one new file holds the demand series: its header counts the days from the start.
  std::vector<std::string> added;
  for (const auto& [name, bytes] : files_under(model_dir(project)))
    if (!before.contains(name)) added.push_back(name);
  ASSERT_EQ(added.size(), 1u);
  const auto lines = lines_of(model_dir(project) / added.front());
  const auto header = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("1954-01-01") != std::string::npos;
  });
  ASSERT_NE(header, lines.end());
  const auto fields = split(*header, ' ');
  EXPECT_GE(std::stoul(fields.back()), 20820u) << *header;

  completed_run(project);
  EXPECT_EQ(hydrograph_end(project), std::pair(std::string("2011-01-01"), std::size_t{20820}));
}

}  // namespace
}  // namespace tolvane::testing

// Batches over copies of the shared Salmon HBV model, run by the stand-in Raven and by the
// real Raven 4.12: a climate, a parameter, a period and a water-use scenario each keep
// Raven's own hydrographs and diagnostics with their scenario, each shows its change
// against a run of the unchanged model (the period's dates, a warmer run's earlier melt,
// a withdrawal's lower low flows), and a cancelled batch leaves no Raven behind. Skips
// without the shared fixtures or the real engine.
#include "run_support.hpp"
#include "core/atomic_write.hpp"
#include "services/project_store/project_store.hpp"
#include "services/scenarios/scenario_hub.hpp"
#include "support/json_fields.hpp"
#include "support/real_engines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <sstream>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr auto kBatchLimit = std::chrono::minutes(5);

// The dates and first simulated column of a run's Hydrographs.csv, the time-0 row left out.
struct Flows {
  std::vector<std::string> dates;
  std::vector<double> values;
};

Flows read_flows(const fs::path& output) {
  Flows f;
  std::istringstream in(files::read_file(output / "Hydrographs.csv"));
  std::string line;
  std::getline(in, line);  // header
  std::getline(in, line);  // time 0
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::istringstream row(line);
    for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
    if (cells.size() < 5) continue;
    f.dates.push_back(cells[1]);
    f.values.push_back(std::stod(cells[4]));
  }
  return f;
}

// The share of the flow volume that passes from November to March: melt and rain that a
// warmer climate brings forward into the winter.
double winter_share(const Flows& f) {
  double winter = 0, all = 0;
  for (std::size_t i = 0; i < f.values.size(); ++i) {
    const int month = std::stoi(f.dates[i].substr(5, 2));
    all += f.values[i];
    if (month >= 11 || month <= 3) winter += f.values[i];
  }
  return all > 0 ? winter / all : 0;
}

// The mean day of the water year (from October 1) by which half its volume has passed.
double half_volume_day(const Flows& f) {
  std::map<int, std::vector<double>> years;
  for (std::size_t i = 0; i < f.values.size(); ++i) {
    const int year = std::stoi(f.dates[i].substr(0, 4)) + (std::stoi(f.dates[i].substr(5, 2)) >= 10 ? 1 : 0);
    years[year].push_back(f.values[i]);
  }
  double sum = 0;
  int counted = 0;
  for (const auto& [year, flows] : years) {
    if (flows.size() < 365) continue;
    const double half = std::accumulate(flows.begin(), flows.end(), 0.0) / 2;
    double passed = 0;
    std::size_t day = 0;
    while (day < flows.size() && (passed += flows[day]) < half) ++day;
    sum += static_cast<double>(day);
    ++counted;
  }
  return counted ? sum / counted : 0;
}

// The mean flow of a run on the baseline's low-flow days: the quarter of its days with
// flow (a snow-fed model runs dry for months) on which it flows least.
double low_flow(const Flows& run, const Flows& baseline) {
  std::vector<std::size_t> days;
  for (std::size_t i = 0; i < baseline.values.size() && i < run.values.size(); ++i)
    if (baseline.values[i] > 0) days.push_back(i);
  std::sort(days.begin(), days.end(), [&](auto a, auto b) { return baseline.values[a] < baseline.values[b]; });
  days.resize(days.size() / 4);
  double sum = 0;
  for (auto i : days) sum += run.values[i];
  return days.empty() ? 0 : sum / static_cast<double>(days.size());
}

class BatchEngines : public ::testing::Test {
 protected:
  TempDir tmp_;
  std::unique_ptr<TestServer> server_;
  std::string project_;

  void SetUp() override {
    TOLVANE_REQUIRE_FIXTURES();
    server_ = std::make_unique<TestServer>();
    project_ = open_model(*server_, tmp_.path() / "models", "Salmon_HBV", "salmon");
  }

  void use_raven(const std::string& path) const {
    auto r = server_->put_json("/api/settings/raven", json::write_compact(boost::json::object{{"executable_path", path}}));
    ASSERT_EQ(r.status, 200) << r.body;
  }
  std::string scenario(const std::string& name, const std::string& type, const std::string& parameters) const {
    boost::json::object body{{"name", name}, {"scenario_type", type}, {"parameters", json::parse(parameters)},
                             {"base_project_id", project_}};
    auto r = server_->post_json("/api/scenarios/create", json::write_compact(body));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? str(r.json(), "id") : "";
  }
  std::string start(const std::vector<std::string>& ids, int max_concurrent) const {
    boost::json::array list;
    for (const auto& id : ids) list.emplace_back(id);
    auto r = server_->post_json("/api/scenarios/batch/create",
                                json::write_compact(boost::json::object{
                                    {"name", "Salmon"}, {"scenario_ids", list}, {"max_concurrent", max_concurrent}}));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? str(r.json(), "batch_id") : "";
  }
  boost::json::object ended(const std::string& id) const {
    EXPECT_TRUE(eventually([&] { return !server_->state().scenarios->is_live(id); }, kBatchLimit));
    auto r = server_->get("/api/scenarios/batch/" + id);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? r.json().as_object() : boost::json::object{};
  }

  // The unchanged model, run as a project run by the same engine.
  Flows baseline(const std::string& exe) const {
    const auto view = start_run(*server_, start_body(project_, exe, R"(,"force":true)"));
    const auto done = wait_run_end(*server_, id_of(view));
    EXPECT_EQ(status_of(done), "completed") << json::write_compact(done);
    return read_flows(server_->state().projects->output_dir(project_));
  }

  // The four kinds of change, each run as one job of one batch, and what each changed.
  void four_scenarios_complete(const std::string& exe) const {
    use_raven(exe);
    const Flows unchanged = baseline(exe);
    const std::vector<std::string> ids = {
        scenario("Warmer", "climate_change", R"({"temperature_delta": 1.5})"),
        scenario("Rain to snow later", "parameters", R"({"parameter_values": {"RAINSNOW_TEMP": 0.5}})"),
        scenario("Nineties", "custom", R"({"period_start": "1990-01-01", "period_end": "1999-12-31"})"),
        scenario("Withdrawal", "water_use", R"({"withdrawals": [{"subbasin": "1", "value": 2.0}]})"),
    };
    const auto view = ended(start(ids, 4));
    EXPECT_EQ(str(view, "status"), "complete") << json::write_compact(view);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const auto& job = view.at("jobs").as_array()[i];
      EXPECT_EQ(str(job, "status"), "complete") << json::write_compact(job);
      auto r = server_->get("/api/scenarios/" + ids[i]);
      ASSERT_EQ(r.status, 200);
      const fs::path output = str(r.json(), "last_output_path");
      EXPECT_EQ(str(job, "output_path"), output.string());
      for (const char* file : {"Hydrographs.csv", "Diagnostics.csv"})
        EXPECT_GT(fs::file_size(output / file), 0u) << ids[i] << " " << file;
      EXPECT_FALSE(r.json().at("last_run_inputs").as_array().empty());
    }
    const auto output = [&](std::size_t i) {
      return fs::path(str(server_->get("/api/scenarios/" + ids[i]).json(), "last_output_path"));
    };

    const Flows warmer = read_flows(output(0));
    EXPECT_GT(winter_share(warmer), winter_share(unchanged));
    EXPECT_LT(half_volume_day(warmer), half_volume_day(unchanged));

    EXPECT_NE(read_flows(output(1)).values, unchanged.values);

    // The last row is stamped the day after the period's end.
    const Flows nineties = read_flows(output(2));
    ASSERT_FALSE(nineties.dates.empty());
    EXPECT_EQ(nineties.dates.front(), "1990-01-02");
    EXPECT_EQ(nineties.dates.back(), "2000-01-01");
    EXPECT_EQ(nineties.values.size(), 3652u);

    const Flows withdrawn = read_flows(output(3));
    ASSERT_EQ(withdrawn.dates, unchanged.dates);
    EXPECT_LT(low_flow(withdrawn, unchanged), low_flow(unchanged, unchanged));
    EXPECT_TRUE(fs::exists(output(3) / "Demands.csv"));
  }
};

TEST_F(BatchEngines, TheStandInRunsAClimateAParameterAPeriodAndAWaterUseScenario) {
  // The stand-in's flows answer to the forcing, land use and demands only when asked to.
  four_scenarios_complete(stand_in_raven(tmp_.path(), "STAND_IN_RAVEN_RUNOFF=0.5"));
}

TEST_F(BatchEngines, TheRealRavenRunsThemAndLeavesNoProcessAfterACancel) {
  TOLVANE_REQUIRE_REAL_ENGINE(real_raven());
  four_scenarios_complete(*real_raven().path);

  // Each run notes the pid Raven runs under (exec keeps it) before it starts.
  const fs::path pids = tmp_.path() / "pids";
  fs::create_directories(pids);
  use_raven(write_script(tmp_.path() / "raven-noting",
                         "if [ \"$2\" = -o ]; then echo $$ > '" + pids.string() + "'/$$; fi\nexec '" +
                             *real_raven().path + "' \"$@\"")
                .string());
  const std::string warm = scenario("Warm", "climate_change", R"({"temperature_delta": 2})");
  const auto id = start({warm, warm, warm}, 1);
  ASSERT_TRUE(eventually([&] { return !fs::is_empty(pids); }, kBatchLimit));
  ASSERT_EQ(server_->request("POST", "/api/scenarios/batch/" + id + "/cancel").status, 200);
  const auto view = ended(id);
  EXPECT_EQ(str(view, "status"), "cancelled");
  for (const auto& e : fs::directory_iterator(pids)) {
    const pid_t pid = static_cast<pid_t>(std::stol(e.path().filename()));
    EXPECT_TRUE(process_gone(pid)) << "Raven " << pid << " still runs";
  }
}

}  // namespace
}  // namespace tolvane::testing

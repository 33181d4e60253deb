// Scenarios on the layouts real models use, each built in the test from a copy of a shared
// fixture and run as a batch by the real Raven 4.12: gauge forcing read from an EnSim .tb0
// table, land-use classes in elevation bands, an hourly run with a withdrawal, and
// withdrawals at ungauged subbasins. Skips without the shared fixtures or the real engine.
#include "core/atomic_write.hpp"
#include "core/text.hpp"
#include "run_support.hpp"
#include "services/scenarios/scenario_hub.hpp"
#include "support/json_fields.hpp"
#include "support/real_engines.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using boost::json::object;

constexpr auto kBatchLimit = std::chrono::minutes(5);

// A CSV file Raven wrote: its header cells trimmed, then its rows.
struct Csv {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::size_t column(const std::string& name) const {
    for (std::size_t i = 0; i < header.size(); ++i)
      if (header[i] == name) return i;
    ADD_FAILURE() << "no column " << name;
    return 0;
  }
};

Csv read_csv(const fs::path& path, std::size_t header_row = 0) {
  Csv csv;
  std::istringstream in(files::read_file(path));
  std::string line;
  for (std::size_t i = 0; std::getline(in, line); ++i) {
    if (i < header_row) continue;
    std::vector<std::string> cells;
    for (std::size_t from = 0; from <= line.size();) {
      const std::size_t comma = std::min(line.find(',', from), line.size());
      cells.emplace_back(text::trim(std::string_view(line).substr(from, comma - from)));
      from = comma + 1;
    }
    if (i == header_row) csv.header = std::move(cells);
    else csv.rows.push_back(std::move(cells));
  }
  return csv;
}

// Replaces the one place `from` stands in the file.
void replace_in(const fs::path& file, const std::string& from, const std::string& to) {
  std::string text = files::read_file(file);
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from << " in " << file;
  text.replace(at, from.size(), to);
  write_file(file, text);
}

class ScenarioLayouts : public ::testing::Test {
 protected:
  TempDir tmp_;  // declared first: the server's tasks end before the models go
  std::unique_ptr<TestServer> server_;

  void SetUp() override {
    TOLVANE_REQUIRE_FIXTURES();
    TOLVANE_REQUIRE_REAL_ENGINE(real_raven());
    server_ = std::make_unique<TestServer>();
    use_raven_executable(*server_, *real_raven().path);
  }

  fs::path copy_fixture(const std::string& fixture, const std::string& name) const {
    const fs::path folder = tmp_.path() / "models" / name;
    fs::create_directories(folder.parent_path());
    fs::copy(*fixtures_dir() / "raven-models" / fixture, folder, fs::copy_options::recursive);
    for (const auto& e : fs::recursive_directory_iterator(folder))
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    return folder;
  }
  std::string open(const fs::path& folder) const {
    auto r = server_->post_json("/api/projects/open-folder", json::write_compact(object{{"path", folder.string()}}));
    EXPECT_EQ(r.status, 201) << r.body;
    return r.status == 201 ? str(r.json(), "id") : "";
  }
  std::string scenario(const std::string& project, const std::string& name, const std::string& type,
                       const std::string& parameters) const {
    object body{{"name", name}, {"scenario_type", type}, {"parameters", json::parse(parameters)},
                {"base_project_id", project}};
    auto r = server_->post_json("/api/scenarios/create", json::write_compact(body));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? str(r.json(), "id") : "";
  }
  // Runs the scenarios as one batch; answers each job, every one complete.
  std::vector<object> run_batch(const std::vector<std::string>& ids) const {
    boost::json::array list;
    for (const auto& id : ids) list.emplace_back(id);
    auto r = server_->post_json("/api/scenarios/batch/create",
                                json::write_compact(object{{"name", "Layouts"}, {"scenario_ids", list}, {"max_concurrent", 2}}));
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status != 200) return {};
    const std::string batch = str(r.json(), "batch_id");
    EXPECT_TRUE(eventually([&] { return !server_->state().scenarios->is_live(batch); }, kBatchLimit));
    auto view = server_->get("/api/scenarios/batch/" + batch);
    EXPECT_EQ(view.status, 200) << view.body;
    std::vector<object> jobs;
    const boost::json::value answer = view.json();
    for (const auto& job : answer.at("jobs").as_array()) {
      EXPECT_EQ(str(job, "status"), "complete") << json::write_compact(job);
      jobs.push_back(job.as_object());
    }
    return jobs;
  }
  // The folder of the scenario's last run, which Raven finished.
  fs::path output_of(const std::string& scenario_id) const {
    auto r = server_->get("/api/scenarios/" + scenario_id);
    EXPECT_EQ(r.status, 200) << r.body;
    const fs::path output = str(r.json(), "last_output_path");
    EXPECT_NE(files::read_file(output / "Raven_errors.txt").find("SIMULATION COMPLETE"), std::string::npos) << output;
    return output;
  }
  boost::json::object compare(const std::vector<std::string>& ids) const {
    std::string query;
    for (const auto& id : ids) query += (query.empty() ? "?" : "&") + std::string("scenario_ids=") + id;
    auto r = server_->post_json("/api/scenarios/compare" + query, "");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? r.json().as_object() : object{};
  }
  boost::json::object model_inputs(const std::string& project) const {
    auto r = server_->get("/api/scenarios/model-inputs?project_id=" + project);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? r.json().as_object() : object{};
  }
};

// ---- forcing in an EnSim table ------------------------------------------------------------

// Salmon_HBV with its gauge reading the fixture's forcing from an EnSim table instead of a
// :MultiData block: daily maximum and minimum temperature and precipitation (rain and snow).
fs::path salmon_on_ensim(const fs::path& model) {
  const fs::path meteo = model / "data_obs" / "Salmon-River-Near-Prince-George_meteo_daily.rvt";
  std::istringstream in(files::read_file(meteo));
  std::string table =
      ":FileType tb0 ASCII EnSim 1.0\n#\n:Application Raven\n# the Salmon River gauge's daily forcing\n"
      ":ColumnName MAX_TEMPERATURE MIN_TEMPERATURE PRECIP\n:ColumnUnits DEGC DEGC mm\n"
      ":StartTime 1954/01/01 00:00:00.000\n:DeltaT 24:00:00.000\n:EndHeader\n";
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(':') != std::string::npos) continue;  // directives and the block's header
    std::istringstream fields(line);
    double rain = 0, snow = 0, t_min = 0, t_max = 0;
    if (!(fields >> rain >> snow >> t_min >> t_max)) continue;
    char row[96];
    std::snprintf(row, sizeof row, "%.6f %.6f %.6f\n", t_max, t_min, rain + snow);
    table += row;
  }
  write_file(model / "SALMON.tb0", table);
  fs::remove(meteo);
  replace_in(model / "raven-hbv-salmon.rvt", ":RedirectToFile data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt",
             ":EnsimTimeSeries SALMON.tb0");
  return model;
}

// The first day from March on when the basin's snow is below 1 mm, year by year.
std::map<int, std::string> melt_out_days(const fs::path& output) {
  const Csv storage = read_csv(output / "WatershedStorage.csv");
  const std::size_t date = storage.column("date"), snow = storage.column("Snow [mm]");
  std::map<int, std::string> days;
  for (const auto& row : storage.rows) {
    const int year = std::stoi(row[date].substr(0, 4));
    if (row[date].substr(5) >= "03-01" && !days.contains(year) && std::stod(row[snow]) < 1) days[year] = row[date];
  }
  return days;
}

TEST_F(ScenarioLayouts, AnEnsimTableIsForcingItsPeriodIsCheckedAndAWarmerRunMeltsEarlier) {
  const std::string project = open(salmon_on_ensim(copy_fixture("Salmon_HBV", "salmon-tb0")));

  // The table's window bounds the period, in the builder and when a period is applied.
  const object inputs = model_inputs(project);
  EXPECT_EQ(json::write_compact(inputs.at("forcing")), R"({"start":"1954-01-01","end":"2010-12-31"})");
  EXPECT_NE(json::write_compact(inputs.at("files")).find(R"("SALMON.tb0")"), std::string::npos);  // replaceable
  const std::string seventies = scenario(project, "Before the data", "custom",
                                         R"({"period_start":"1970-10-01","period_end":"1972-09-30"})");
  // A period outside the table's window is refused as the scenario is saved.
  object early{{"name", "Before the data"}, {"scenario_type", "custom"},
               {"parameters", json::parse(R"({"period_start":"1950-10-01","period_end":"1952-09-30"})")},
               {"base_project_id", project}};
  auto refused = server_->post_json("/api/scenarios/create", json::write_compact(early));
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_NE(refused.body.find("The forcing covers 1954-01-01 to 2010-12-31, so the period 1950-10-01 to 1952-09-30 "
                              "can't run."),
            std::string::npos)
      << refused.body;

  // The same window as the model's, unchanged, beside a run 3 °C warmer.
  const std::string base = scenario(project, "As it is", "custom",
                                    R"({"period_start":"1954-01-01","period_end":"2010-12-31"})");
  const std::string warm = scenario(project, "Warmer", "climate_change", R"({"temperature_delta":3})");
  const auto jobs = run_batch({base, warm, seventies});
  ASSERT_EQ(jobs.size(), 3u);
  // Both temperature columns of every row, and no precipitation.
  EXPECT_EQ(str(jobs[1], "summary"), "41638 forcing values adjusted, monthly temperature normals shifted too (1 line)");

  // Raven read the rewritten table: its daily maximum is 3 °C higher on every day.
  const Csv base_forcing = read_csv(output_of(base) / "ForcingFunctions.csv");
  const Csv warm_forcing = read_csv(output_of(warm) / "ForcingFunctions.csv");
  const std::size_t t_max = base_forcing.column("temp_daily_max [C]");
  ASSERT_EQ(base_forcing.rows.size(), warm_forcing.rows.size());
  for (std::size_t i = 0; i < base_forcing.rows.size(); i += 1000)
    EXPECT_NEAR(std::stod(warm_forcing.rows[i][t_max]) - std::stod(base_forcing.rows[i][t_max]), 3.0, 1e-4) << i;

  // And the snow melts out earlier in every spring.
  const auto base_melt = melt_out_days(output_of(base)), warm_melt = melt_out_days(output_of(warm));
  EXPECT_EQ(base_melt.size(), 57u);
  for (const auto& [year, day] : base_melt) {
    ASSERT_TRUE(warm_melt.contains(year)) << year;
    EXPECT_LT(warm_melt.at(year), day) << year;
  }
  const Csv seventies_flow = read_csv(output_of(seventies) / "Hydrographs.csv");
  EXPECT_EQ(seventies_flow.rows.back()[seventies_flow.column("date")], "1972-10-01");
}

// ---- land-use classes in elevation bands --------------------------------------------------

// Nith with its forest in three elevation bands (FOREST_1 below 340 m, FOREST_2 to 375 m,
// FOREST_3 above) and an open class for each band, each band's own imperviousness.
fs::path banded_nith(const fs::path& model) {
  for (const char* name : {"Nith.rvp", "Nith.rvh"}) {  // written with CRLF: edited here as lines
    std::string text = files::read_file(model / name);
    for (auto at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
    write_file(model / name, text);
  }
  replace_in(model / "Nith.rvp", "  FOREST1,  0.0,    1.0\n",
             "  FOREST_1,  0.0,    1.0\n  FOREST_2,  0.0,    1.0\n  FOREST_3,  0.0,    1.0\n"
             "  OPEN_1,  0.0,    0.0\n  OPEN_2,  0.5,    0.0\n  OPEN_3,  1.0,    0.0\n");
  std::string snow;
  for (int k = 1; k <= 3; ++k)
    snow += "  FOREST_" + std::to_string(k) + ",    _DEFAULT,   _DEFAULT,     0.6805,       _DEFAULT,     _DEFAULT\n";
  replace_in(model / "Nith.rvp", "  FOREST1,    _DEFAULT,   _DEFAULT,     0.6805,       _DEFAULT,     _DEFAULT\n", snow);
  std::istringstream in(files::read_file(model / "Nith.rvh"));
  std::string rvh, line;
  while (std::getline(in, line)) {
    const auto tokens = text::split_ws(line);
    if (tokens.size() >= 13 && tokens[6] == "FOREST1") {
      const double elevation = std::stod(std::string(tokens[2]));
      const int band = elevation <= 340 ? 1 : elevation <= 375 ? 2 : 3;
      line.replace(line.find(" FOREST1 "), 9, " FOREST_" + std::to_string(band) + " ");
    }
    rvh += line + "\n";
  }
  write_file(model / "Nith.rvh", rvh);
  // Raven's topsoil water by HRU shows each HRU's imperviousness.
  write_file(model / "Nith.rvi", files::read_file(model / "Nith.rvi") + "\n:CustomOutput DAILY AVERAGE SOIL[0] BY_HRU\n");
  return model;
}

TEST_F(ScenarioLayouts, DeforestedBandsTurnIntoTheOpenClassOfTheirOwnBand) {
  const std::string project = open(banded_nith(copy_fixture("Nith", "nith-banded")));

  // The builder's preview pairs each band with its own open class.
  EXPECT_EQ(json::write_compact(model_inputs(project).at("land_use_changes").at("deforestation")),
            R"([{"from":"FOREST_3","to":"OPEN_3","hrus":2},{"from":"FOREST_2","to":"OPEN_2","hrus":3},)"
            R"({"from":"FOREST_1","to":"OPEN_1","hrus":3}])");

  const std::string open_land = scenario(project, "No forest", "land_use", R"({"deforestation_percent":100})");
  const auto jobs = run_batch({open_land});
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(str(jobs[0], "summary"),
            "8 HRUs reassigned: FOREST_3 \u2192 OPEN_3 (2 HRUs); FOREST_2 \u2192 OPEN_2 (3 HRUs); FOREST_1 \u2192 "
            "OPEN_1 (3 HRUs)");

  // Each HRU's topsoil follows its band's imperviousness: HRUs 3 and 10 (band 3, fully
  // impervious) stay far drier than HRUs 18 and 28 (band 1, pervious), band 2 between.
  const Csv soil = read_csv(output_of(open_land) / "run1_SOIL[0]_Daily_Average_ByHRU.csv");
  ASSERT_GT(soil.rows.size(), 2u);
  const auto mean_of = [&](int hru) {
    const std::size_t column = static_cast<std::size_t>(hru) + 1;  // after "time" and "day"
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 1; i < soil.rows.size(); ++i) {
      sum += std::stod(soil.rows[i][column]);
      ++n;
    }
    return sum / static_cast<double>(n);
  };
  EXPECT_EQ(soil.header[4], "3");
  for (int high : {3, 10})
    for (int low : {18, 28}) EXPECT_LT(mean_of(high), 0.6 * mean_of(low)) << high << " " << low;
  for (int middle : {9, 11, 19}) {
    EXPECT_GT(mean_of(middle), mean_of(3)) << middle;
    EXPECT_LT(mean_of(middle), mean_of(18)) << middle;
  }
}

// ---- an hourly run's water use -------------------------------------------------------------

// Raven reads an HRU row by position, whatever the :Attributes line says (checked with Raven
// 4.12: with the names reordered or renamed, every output file is byte for byte the same):
// the land-use preview and the change read the columns Raven reads.
TEST_F(ScenarioLayouts, TheHruTableIsReadByPositionWhateverItsAttributesSay) {
  const std::string plain = open(copy_fixture("Nith", "nith-plain"));
  const fs::path model = copy_fixture("Nith", "nith-reordered");
  replace_in(model / "Nith.rvh", ":Attributes AREA ELEVATION  LATITUDE  LONGITUDE   BASIN_ID  LAND_USE_CLASS  VEG_CLASS",
             ":Attributes ELEVATION AREA  LONGITUDE  LATITUDE   BASIN_ID  VEG_CLASS  LAND_USE_CLASS");
  const std::string reordered = open(model);
  const std::string preview = json::write_compact(model_inputs(plain).at("land_use_changes"));
  EXPECT_NE(preview.find(R"("from":"AGRI1","to":"URBAN")"), std::string::npos) << preview;
  EXPECT_EQ(json::write_compact(model_inputs(reordered).at("land_use_changes")), preview);

  const std::string town = R"({"urbanization_percent":20})";
  const auto as_written = run_batch({scenario(plain, "Town", "land_use", town)});
  const auto jobs = run_batch({scenario(reordered, "Town", "land_use", town)});
  ASSERT_EQ(as_written.size(), 1u);
  ASSERT_EQ(jobs.size(), 1u);
  const std::string summary =
      "6 HRUs reassigned (6 with a new vegetation class): AGRI1 \u2192 URBAN (3 HRUs); FOREST1 \u2192 URBAN (1 HRU); "
      "AGRI2 \u2192 URBAN (2 HRUs)";
  EXPECT_EQ(str(as_written[0], "summary"), summary);
  EXPECT_EQ(str(jobs[0], "summary"), summary);
  output_of(str(jobs[0], "scenario_id"));  // Raven read the changed rows
}

TEST_F(ScenarioLayouts, ALandUseTrendTheModelHasNoClassForIsRefusedWhenSaved) {
  const std::string project = open(copy_fixture("Nith", "nith-classes"));
  const auto create = [&](const std::string& parameters) {
    object body{{"name", "Urban"}, {"scenario_type", "land_use"}, {"parameters", json::parse(parameters)},
                {"base_project_id", project}};
    return server_->post_json("/api/scenarios/create", json::write_compact(body));
  };
  const std::string refusal =
      "This model has no grass/open land-use class, so deforestation can't be applied. Add one to :LandUseClasses "
      "(with its parameters) in the .rvp first. Defined classes: AGRI1, AGRI2, FOREST1, URBAN, WATER, WETLAND.";
  auto refused = create(R"({"urbanization_percent":30,"deforestation_percent":20,"agriculture_change_percent":10})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(str(refused.json(), "detail"), refusal);

  const std::string id = scenario(project, "Urban", "land_use", R"({"urbanization_percent":30,"agriculture_change_percent":10})");
  auto edit = server_->put_json("/api/scenarios/" + id, R"({"parameters":{"deforestation_percent":20}})");
  EXPECT_EQ(edit.status, 400);
  EXPECT_EQ(str(edit.json(), "detail"), refusal);
  auto kept = server_->get("/api/scenarios/" + id);
  EXPECT_EQ(kept.json().at("parameters").at("urbanization_percent"), 30);
}

TEST_F(ScenarioLayouts, AnHourlyWithdrawalIsCountedInCalendarDays) {
  const fs::path model = copy_fixture("Salmon_HBV", "salmon-hourly");
  const fs::path rvi = model / "raven-hbv-salmon.rvi";
  replace_in(rvi, ":StartDate             1954-01-01 00:00:00", ":StartDate             2001-01-01 00:00:00");
  replace_in(rvi, ":Duration              20819", ":Duration              365");
  replace_in(rvi, ":TimeStep              1.0", ":TimeStep              01:00:00");
  const std::string project = open(model);

  const std::string farm = scenario(project, "Farm", "water_use", R"({"withdrawals":[{"subbasin":"1","value":1}]})");
  run_batch({farm});
  const Csv demands = read_csv(output_of(farm) / "Demands.csv");
  EXPECT_EQ(demands.rows.size(), 8761u);  // the state at time 0, then every hour of the year

  const auto comparison = compare({farm});
  const boost::json::value use = comparison.at("scenarios").as_array().at(0).at("water_use");
  ASSERT_TRUE(use.is_object()) << json::write_compact(comparison);
  EXPECT_EQ(use.at("time_step"), "1 hour");
  EXPECT_EQ(use.at("total").at("days_with_demand"), 365);
  EXPECT_LE(use.at("total").at("shortfall_days").as_int64(), 365);
  EXPECT_GT(use.at("total").at("shortfall_days").as_int64(), 0);  // the dry winter falls short
}

// ---- withdrawals at ungauged subbasins -----------------------------------------------------

TEST_F(ScenarioLayouts, AnUngaugedWithdrawalIsReportedOrItsAbsenceExplained) {
  const std::string project = open(copy_fixture("Nith", "nith"));
  const std::string why_30 =
      "Raven writes the water demand only of gauged subbasins, and subbasin 30 is ungauged; reporting it would put its "
      "flow before the model's first gauge in the run's hydrographs, which the runs are compared by.";

  // The builder says so under a withdrawal at Sub30 before anything is saved.
  const object inputs = model_inputs(project);
  std::map<std::string, std::string> notes;
  for (const auto& s : inputs.at("subbasins").as_array())
    notes[str(s, "id")] = s.at("withdrawal_note").is_string() ? str(s, "withdrawal_note") : "none";
  EXPECT_EQ(notes, (std::map<std::string, std::string>{
                       {"30", "A withdrawal here can't have its delivery summarised: " + why_30}, {"36", "none"},
                       {"39", "none"}, {"43", "none"}}));

  // Sub39, ungauged but below the first gauge, is turned on in the run's copy only.
  const std::string mid = scenario(project, "Mid", "water_use", R"({"withdrawals":[{"subbasin":"39","value":1}]})");
  const std::string top = scenario(project, "Top", "water_use", R"({"withdrawals":[{"subbasin":"30","value":1}]})");
  const auto jobs = run_batch({mid, top});
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(str(jobs[0], "summary"),
            "1 withdrawal added (subbasin 39 set to report its flow, so that the delivery is summarised)");
  EXPECT_EQ(str(jobs[1], "summary"), "1 withdrawal added");
  EXPECT_NE(files::read_file(tmp_.path() / "models" / "nith" / "Nith.rvh")
                .find("  39            Sub39             43 default_trap        _AUTO      0"),
            std::string::npos);

  // Raven reported Sub39's demand, and the first gauge stays the first hydrograph.
  const Csv demands = read_csv(output_of(mid) / "run1_Demands.csv");
  EXPECT_NE(std::find(demands.header.begin(), demands.header.end(), "D39a (demand) [m3/s]"), demands.header.end());
  const Csv flows = read_csv(output_of(mid) / "run1_Hydrographs.csv");
  EXPECT_EQ(flows.header.at(4), "Sub36 [m3/s]");

  const auto comparison = compare({mid, top});
  const auto& entries = comparison.at("scenarios").as_array();
  ASSERT_EQ(entries.size(), 2u);
  const auto& mid_use = entries[0].at("water_use");
  ASSERT_TRUE(mid_use.is_object()) << json::write_compact(entries[0]);
  EXPECT_EQ(mid_use.at("total").at("days_with_demand"), 730);
  EXPECT_GT(mid_use.at("total").at("mean_delivered").as_double(), 0.5);
  EXPECT_TRUE(entries[0].at("warnings").as_array().empty()) << json::write_compact(entries[0]);

  // Sub30's withdrawal still happened, but its delivery is explained instead of summarised.
  EXPECT_EQ(entries[1].at("water_use"), nullptr);
  EXPECT_EQ(json::write_compact(entries[1].at("warnings")),
            json::write_compact(boost::json::array{"The delivery of the withdrawal at subbasin 30 can't be summarised: " +
                                                   why_30}));
  EXPECT_NE(json::write_compact(comparison.at("warnings")).find("Top: The delivery of the withdrawal at subbasin 30"),
            std::string::npos);

  // And so does the report's scenarios section.
  auto report = server_->post_json("/api/reporting/preview",
                                   R"({"project_id":")" + project + R"(","sections":["scenarios"]})");
  ASSERT_EQ(report.status, 200) << report.body;
  EXPECT_NE(report.body.find("Top: The delivery of the withdrawal at subbasin 30 can't be summarised"), std::string::npos)
      << report.body;
  EXPECT_EQ(report.body.find("subbasin 39 can't"), std::string::npos);
}

}  // namespace
}  // namespace tolvane::testing

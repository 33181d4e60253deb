// The program with the real Raven and the real Ostrich (../shared/engines), through the
// real server: what the stand-ins cannot show is whether Raven reads what the program
// writes and whether the program reads what Raven writes (the fixture and the readers of
// Raven's output are in real_engine_support.hpp).
#include "real_engine_support.hpp"
#include "core/atomic_write.hpp"
#include "services/project_store/project_store.hpp"
#include "support/sample_exports.hpp"
#include "support/real_engines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using boost::json::object;

// ---- scores ----------------------------------------------------------------------------------

TEST_F(RealEngine, EveryFixtureRunScoresWhatRavenScores) {
  for (const char* fixture : {"Irondequoit", "Nith", "Salmon_GR4J", "Salmon_HBV", "Salmon_GR4J_weighted"}) {
    SCOPED_TRACE(fixture);
    const auto project = open(fixture);
    const auto done = completed_run(project);
    const auto out = output_dir(project);
    EXPECT_EQ(raven_errors(out), std::vector<std::string>{});
    const auto rows = diagnostics(out);
    const auto history = newest_history_row(project);
    if (rows.empty()) {
      // Irondequoit asks Raven for no scores; the program still scores the observed flow.
      EXPECT_EQ(std::string(fixture), "Irondequoit");
      continue;
    }
    ASSERT_FALSE(rows[0].scores.empty());
    const auto metrics = server_->get("/api/results/" + project + "/metrics").json();
    for (const auto& [name, printed] : rows[0].scores) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(done.at("metrics").as_object().contains(name)) << json::write_compact(done.at("metrics"));
      EXPECT_AS_RAVEN_SCORES(done.at("metrics").at(name).to_number<double>(), printed);
      EXPECT_AS_RAVEN_SCORES(listed_metric(metrics, name), printed);
    }
    if (auto it = rows[0].scores.find("NSE"); it != rows[0].scores.end()) {
      EXPECT_AS_RAVEN_SCORES(done.at("nse").to_number<double>(), it->second);
      EXPECT_AS_RAVEN_SCORES(metrics.at("nash_sutcliffe").to_number<double>(), it->second);
    }
    if (auto it = rows[0].scores.find("KGE"); it != rows[0].scores.end()) {
      EXPECT_AS_RAVEN_SCORES(done.at("kge").to_number<double>(), it->second);
      EXPECT_AS_RAVEN_SCORES(history.at("kge").to_number<double>(), it->second);
    }
  }
}

// Where Raven printed a score for a gauge, the metrics answer is Raven's number, marked so;
// the scores Raven did not print are computed and marked so.
TEST_F(RealEngine, MetricsAreRavensOwnWhereRavenPrintedThem) {
  for (const char* fixture : {"Nith", "Salmon_GR4J_weighted"}) {
    SCOPED_TRACE(fixture);
    const auto project = open(fixture);
    const auto done = completed_run(project);
    const auto rows = diagnostics(output_dir(project));
    ASSERT_FALSE(rows.empty());
    // The run's own answer too.
    for (const auto& [name, printed] : rows[0].scores) EXPECT_EQ(done.at("metrics").at(name).to_number<double>(), printed);
    const auto metrics = server_->get("/api/results/" + project + "/metrics").json();
    const auto& pairs = metrics.at("pair_metrics").as_array();
    ASSERT_EQ(pairs.size(), rows.size()) << json::write_compact(metrics).substr(0, 600);
    for (const auto& row : rows) {
      SCOPED_TRACE(row.series);
      const std::string subbasin = row.series.substr(row.series.find('[') + 1, row.series.find(']') - row.series.find('[') - 1);
      const auto pair = std::find_if(pairs.begin(), pairs.end(), [&](const json::value& p) {
        return p.at("subbasin_id").as_string() == subbasin;
      });
      ASSERT_NE(pair, pairs.end());
      std::size_t from_raven = 0;
      for (const auto& m : pair->at("metrics").as_array()) {
        const std::string name(m.at("name").as_string());
        const auto printed = row.scores.find(name);
        EXPECT_EQ(m.at("source"), printed != row.scores.end() ? "raven" : "computed") << name;
        if (printed == row.scores.end()) continue;
        EXPECT_EQ(m.at("value").to_number<double>(), printed->second) << name;
        ++from_raven;
      }
      EXPECT_EQ(from_raven, row.scores.size());
    }
    // The headline is the first gauge's, Raven's own.
    EXPECT_EQ(metrics.at("nash_sutcliffe").to_number<double>(), rows[0].scores.at("NSE"));
  }
}

// Raven's watershed storage closes: what came in, less what went out and was lost, is what
// the stores gained, up to Raven's own mass-balance error.
TEST_F(RealEngine, TheWaterBalanceOfARealRunCloses) {
  for (const char* fixture : {"Salmon_HBV", "Irondequoit"}) {
    SCOPED_TRACE(fixture);
    const auto project = open(fixture);
    completed_run(project);
    auto r = server_->get("/api/results/" + project + "/water-balance");
    ASSERT_EQ(r.status, 200) << r.body;
    const auto answer = r.json();
    ASSERT_TRUE(answer.at("closure").is_object()) << r.body.substr(0, 400);
    const auto& c = answer.at("closure").as_object();
    for (const char* term : {"cum_inputs_final", "cum_outflow_final", "cum_losses_final", "storage_initial",
                             "storage_final", "storage_delta", "mb_error_final"})
      ASSERT_TRUE(c.contains(term)) << term << " " << json::write_compact(c);
    auto v = [&](const char* term) { return c.at(term).to_number<double>(); };
    const double residual =
        v("cum_inputs_final") - v("cum_outflow_final") - v("cum_losses_final") - v("storage_delta");
    EXPECT_NEAR(residual, v("mb_error_final"), 1e-3 * v("cum_inputs_final")) << json::write_compact(c);
    EXPECT_EQ(answer.at("timestamps").as_array().size(),
              answer.at("components").as_object().begin()->value().at("values").as_array().size());
  }
}

// ---- the user's own output folder --------------------------------------------------------------

// A folder the user ran Raven in, with ":OutputDirectory results_dir/" in its .rvi: opened,
// its results are read from there and its model files are not results; run by the
// program, Raven's notice that it ignored the line stands on its own.
TEST_F(RealEngine, AFolderWithItsOwnOutputDirectoryIsReadFromThere) {
  const fs::path folder = tmp_.path() / "user" / "Salmon";
  fs::create_directories(folder.parent_path());
  fs::copy(*fixtures_dir() / "raven-models" / "Salmon_HBV", folder, fs::copy_options::recursive);
  const fs::path rvi = folder / "raven-hbv-salmon.rvi";
  files::atomic_write(rvi, read_all(rvi) + "\n:OutputDirectory results_dir/\n");
  fs::create_directories(folder / "results_dir");
  const std::string command = "cd '" + folder.string() + "' && '" + *real_raven().path +
                              "' raven-hbv-salmon </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto rows = diagnostics(folder / "results_dir");
  ASSERT_FALSE(rows.empty()) << read_all(folder / "results_dir" / "Raven_errors.txt").substr(0, 2000);

  auto r = server_->post_json("/api/projects/open-folder", json::write_compact(object{{"path", folder.string()}}));
  ASSERT_EQ(r.status, 201) << r.body;
  const std::string project(r.json().at("id").as_string());
  const auto metrics = server_->get("/api/results/" + project + "/metrics").json();
  for (const auto& [name, printed] : rows[0].scores) EXPECT_EQ(listed_metric(metrics, name), printed) << name;
  const auto files = server_->get("/api/results/" + project + "/files").json();
  std::vector<std::string> names;
  for (const auto& f : files.as_array()) names.emplace_back(f.at("filename").as_string());
  EXPECT_NE(std::find(names.begin(), names.end(), "Hydrographs.csv"), names.end()) << json::write_compact(files);
  for (const auto& name : names) {
    const auto ext = fs::path(name).extension().string();
    EXPECT_TRUE(ext != ".rvi" && ext != ".rvp" && ext != ".rvh" && ext != ".rvt") << name;
  }

  const auto done = completed_run(project);
  const auto& warnings = done.at("diagnostics_warnings").as_array();
  EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                      json::value("Raven: :OutputDirectory command was ignored because directory was specified from "
                                  "command line (the program gives each run its own output folder, so the .rvi's "
                                  ":OutputDirectory is not used).")),
            warnings.end())
      << json::write_compact(warnings);
}

// ---- templates and output presets -----------------------------------------------------------

TEST_F(RealEngine, EveryTemplateMakesAModelRavenRuns) {
  auto list = server_->get("/api/templates").json().as_array();
  ASSERT_FALSE(list.empty());
  for (const auto& t : list) {
    const std::string id(t.at("id").as_string());
    SCOPED_TRACE(id);
    auto r = server_->post_json("/api/projects", json::write_compact(object{{"name", "T " + id}, {"model_type", id}}));
    ASSERT_EQ(r.status, 201) << r.body;
    const std::string project(r.json().at("id").as_string());
    completed_run(project);
    EXPECT_EQ(raven_errors(output_dir(project)), std::vector<std::string>{});
  }
}

// The files a preset's lines promise: a custom output names its own file, the forcing
// switch the forcing functions.
std::vector<std::string> promised_files(const std::vector<std::string>& preset_lines) {
  std::vector<std::string> out;
  for (const auto& line : preset_lines) {
    std::istringstream words(line);
    std::string directive, period, statistic, variable, region;
    words >> directive >> period >> statistic >> variable >> region;
    if (directive == ":WriteForcingFunctions") out.emplace_back("ForcingFunctions.csv");
    if (directive == ":CustomOutput" && period == "DAILY" && statistic == "AVERAGE" && region == "ENTIRE_WATERSHED")
      out.push_back(variable + "_Daily_Average_ByWatershed.csv");
  }
  return out;
}

TEST_F(RealEngine, EveryOutputPresetMakesRavenWriteWhatItPromises) {
  auto options = server_->get("/api/projects/" + open("Salmon_HBV", "probe") + "/output-options");
  ASSERT_EQ(options.status, 200) << options.body;
  const auto presets = options.json().at("presets").as_array();
  for (const auto& preset : presets) {
    const std::string id(preset.at("id").as_string());
    SCOPED_TRACE(id);
    for (const char* fixture : {"Salmon_HBV", "Nith"}) {
      SCOPED_TRACE(fixture);
      const auto project = open(fixture, std::string(fixture) + "-" + id);
      auto rvi = model_dir(project) / (server_->state().projects->primary_rvi_stem(project) + ".rvi");
      auto r = server_->post_json("/api/projects/" + project + "/output-options/apply-preset",
                                  json::write_compact(object{{"preset_id", id}}));
      ASSERT_EQ(r.status, 200) << r.body;
      // The output lines the file holds now (the model may have had some of them before).
      std::vector<std::string> written;
      for (const auto& line : lines_of(rvi))
        if (line.starts_with(":CustomOutput") || line.starts_with(":WriteForcingFunctions") ||
            line.starts_with(":WriteNetcdfFormat"))
          written.push_back(line);
      ASSERT_FALSE(written.empty());
      completed_run(project);
      const auto out = output_dir(project);
      // Nith names its run: its files carry the "run1_" prefix.
      for (const auto& file : promised_files(written)) EXPECT_FALSE(output_file(out, file).empty()) << file;
      const auto log = lines_of(out / "Raven_errors.txt");
      for (const auto& line : log) {
        if (line.find("IGNORING") == std::string::npos) continue;
        for (const auto& w : written)
          EXPECT_EQ(line.find(split(w, ' ')[0]), std::string::npos) << "Raven ignored " << w << ": " << line;
      }
    }
  }
}

// ---- parameters ----------------------------------------------------------------------------

double parameter_value(const json::value& row_parameters, std::string_view key) {
  for (const auto& p : row_parameters.as_array())
    if (p.at("key").as_string() == key) return p.at("value").to_number<double>();
  return std::nan("");
}

TEST_F(RealEngine, AParameterChangedThroughTheRoutesReachesRaven) {
  const auto project = open("Salmon_HBV");
  completed_run(project);
  const auto flows_before = simulated_flows(output_dir(project));
  const auto first = newest_history_row(project);
  EXPECT_NEAR(parameter_value(first.at("parameters"), "RAINSNOW_TEMP"), 0.05984519, 1e-12);

  // The parameter editor's road: the listed row, then the file saved with the new value.
  auto listed = server_->get("/api/calibration/projects/" + project + "/parameters");
  ASSERT_EQ(listed.status, 200) << listed.body;
  bool found = false;
  const auto rows = listed.json().as_array();
  for (const auto& row : rows)
    if (row.at("name") == "RAINSNOW_TEMP")
      found = std::fabs(row.at("current_value").to_number<double>() - 0.05984519) < 1e-12;
  EXPECT_TRUE(found) << listed.body.substr(0, 400);
  const std::string file = "raven-hbv-salmon.rvp";
  auto read = server_->get("/api/models/" + project + "/files/" + file);
  ASSERT_EQ(read.status, 200) << read.body.substr(0, 300);
  std::string text(read.json().at("content").as_string());
  const std::string old_line = ":GlobalParameter RAINSNOW_TEMP       0.05984519";
  ASSERT_NE(text.find(old_line), std::string::npos);
  text.replace(text.find(old_line), old_line.size(), ":GlobalParameter RAINSNOW_TEMP       1.5");
  auto saved = server_->post_json("/api/models/" + project + "/files/" + file, json::write_compact(object{{"content", text}}));
  ASSERT_EQ(saved.status, 200) << saved.body;

  completed_run(project);
  const auto second = newest_history_row(project, 2);
  EXPECT_EQ(parameter_value(second.at("parameters"), "RAINSNOW_TEMP"), 1.5);
  const auto& changed = second.at("changed").as_array();
  ASSERT_EQ(changed.size(), 1u) << json::write_compact(changed);
  EXPECT_EQ(changed[0].at("key"), "RAINSNOW_TEMP");
  const auto flows_after = simulated_flows(output_dir(project));
  ASSERT_EQ(flows_after.size(), flows_before.size());
  EXPECT_NE(flows_after, flows_before);
}

// ---- imported data read by Raven -----------------------------------------------------------

// The Salmon fixture's forcing and observed flow, day by day from its start.
struct SalmonData {
  std::vector<std::string> dates;                        // YYYY-MM-DD
  std::vector<std::array<std::string, 5>> meteo;         // RAINFALL SNOWFALL TMIN TMAX PET, as written
  std::vector<std::pair<std::string, std::string>> flow;  // date, flow where observed
};

std::string iso_date(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return text;
}

SalmonData salmon_data(const fs::path& model) {
  SalmonData d;
  const auto start = std::chrono::sys_days(std::chrono::year{1954} / 1 / 1);
  auto meteo = lines_of(model / "data_obs" / "Salmon-River-Near-Prince-George_meteo_daily.rvt");
  for (const auto& line : meteo) {
    std::istringstream words(line);
    std::array<std::string, 5> row;
    if (!(words >> row[0] >> row[1] >> row[2] >> row[3] >> row[4]) || row[0].starts_with(':')) continue;
    if (row[0].find('-') == 4) continue;  // the date line of the block
    d.dates.push_back(iso_date(start + std::chrono::days(static_cast<int>(d.meteo.size()))));
    d.meteo.push_back(row);
  }
  auto flows = lines_of(model / "data_obs" / "Salmon-River-Near-Prince-George_Qobs_daily.rvt");
  std::size_t day = 0;
  for (std::size_t i = 2; i < flows.size(); ++i) {
    std::istringstream words(flows[i]);
    std::string value;
    if (!(words >> value) || value.starts_with(':')) continue;
    if (value != "-1.2345") d.flow.emplace_back(iso_date(start + std::chrono::days(static_cast<int>(day))), value);
    ++day;
  }
  return d;
}

std::string fixed(double v, int decimals = 6) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// What a climate export made from the fixture's data holds.
enum class Climate { Full, TemperaturesOnly, PrecipitationOnly };

// A record unlike the model's own: its precipitation scaled, its temperatures shifted.
struct Change {
  double precipitation_factor = 1;
  double warming = 0;
};

// A daily climate export of the national archive (31 quoted columns) of one station,
// holding the fixture's temperatures and precipitation (PRECIP = RAINFALL + SNOWFALL), or
// only one of them, the other cells missing ("M").
std::string climate_export(const SalmonData& d, Climate what, const std::string& station = "SALMON RIVER",
                           Change change = {}) {
  std::string text = climate_daily("\xC2\xB0");
  text.erase(text.find('\n') + 1);  // its header only
  auto q = [](const std::string& cell) { return "\"" + cell + "\","; };
  const bool temperatures = what != Climate::PrecipitationOnly, precipitation = what != Climate::TemperaturesOnly;
  for (std::size_t i = 0; i < d.dates.size(); ++i) {
    auto m = d.meteo[i];
    if (change.precipitation_factor != 1 || change.warming != 0) {
      for (int k : {0, 1}) m[k] = fixed(std::stod(m[k]) * change.precipitation_factor);
      for (int k : {2, 3}) m[k] = fixed(std::stod(m[k]) + change.warming);
    }
    const double tmin = std::stod(m[2]), tmax = std::stod(m[3]);
    const std::string& date = d.dates[i];
    std::string row = q("-122.68") + q("53.97") + q(station) + q("1107200") + q(date) + q(date.substr(0, 4)) +
                      q(date.substr(5, 2)) + q(date.substr(8, 2)) + q("");
    if (temperatures)
      // The mean of two values of six decimals, in full.
      row += q(m[3]) + q("") + q(m[2]) + q("") + q(fixed((tmin + tmax) / 2, 7)) + q("");
    else
      row += q("") + q("M") + q("") + q("M") + q("") + q("M");
    row += q("") + q("") + q("") + q("");
    if (precipitation)
      row += q(m[0]) + q("") + q(m[1]) + q("") + q(fixed(std::stod(m[0]) + std::stod(m[1]))) + q("");
    else
      row += q("") + q("M") + q("") + q("M") + q("") + q("M");
    row += q("") + q("") + q("") + q("") + q("") + "\"\"\n";
    text += row;
  }
  return text;
}

std::string hydrometric_export(const SalmonData& d) {
  std::string text = "STATION_NUMBER,Date,Parameter,Value,Symbol\n";
  for (const auto& [date, value] : d.flow) text += "08KC001," + date + ",Flow," + value + ",\n";
  return text;
}

// A form holding one uploaded file, as a browser sends it.
constexpr std::string_view kBoundary = "TolvaneRealEngineForm";
std::string upload_form(const std::string& filename, const std::string& bytes) {
  return "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
         "\"\r\nContent-Type: text/csv\r\n\r\n" + bytes + "\r\n--" + std::string(kBoundary) + "--\r\n";
}

// An upload to the route that writes Raven input and links it from the model.
json::value prepare_upload(const TestServer& server, const std::string& project, const std::string& filename,
                           const std::string& bytes) {
  auto r = server.request("POST", "/api/data/" + project + "/prepare-raven-input", upload_form(filename, bytes),
                          "multipart/form-data; boundary=" + std::string(kBoundary));
  EXPECT_EQ(r.status, 200) << r.body.substr(0, 600);
  if (r.status != 200) return json::value();
  EXPECT_EQ(r.json().at("success"), true) << r.body.substr(0, 600);
  return r.json();
}

const DiagnosticsRow* row_for(const std::vector<DiagnosticsRow>& rows, std::string_view file) {
  for (const auto& r : rows)
    if (r.file.find(file) != std::string::npos) return &r;
  return nullptr;
}

// The columns of Raven's ForcingFunctions.csv by their names ("rain [mm/d]", "PET [mm/d]"),
// each day's cell as printed.
std::map<std::string, std::vector<std::string>> forcing_functions(const fs::path& output_dir) {
  std::map<std::string, std::vector<std::string>> out;
  auto lines = lines_of(output_file(output_dir, "ForcingFunctions.csv"));
  if (lines.empty()) return out;
  auto names = split(lines[0], ',');
  for (auto& n : names) n.erase(0, n.find_first_not_of(' '));
  for (std::size_t l = 1; l < lines.size(); ++l) {
    auto cells = split(lines[l], ',');
    for (std::size_t i = 0; i < std::min(cells.size(), names.size()); ++i) out[names[i]].push_back(cells[i]);
  }
  return out;
}

// Raven's log lines that tell of a series given twice at a gauge.
std::vector<std::string> overwritten(const fs::path& output_dir) {
  std::vector<std::string> out;
  for (const auto& line : lines_of(output_dir / "Raven_errors.txt"))
    if (line.find("has been overwritten") != std::string::npos) out.push_back(line);
  return out;
}

// The station's own record, precipitation as one total: what Raven scores on that alone.
constexpr double kImportedNse = 0.605756, kImportedRmse = 29.5319;

void expect_imported_scores(const fs::path& out) {
  const auto rows = diagnostics(out);
  const auto* own = row_for(rows, "Qobs_daily.rvt");
  ASSERT_TRUE(own) << read_all(out / "Raven_errors.txt").substr(0, 2000);
  EXPECT_EQ(own->scores.at("NSE"), kImportedNse);
  EXPECT_EQ(own->scores.at("RMSE"), kImportedRmse);
  EXPECT_EQ(overwritten(out), std::vector<std::string>{});
}

// A daily climate export of the model's own station replaces the model's meteo record:
// Raven reads the station's PRECIP and temperatures from the imported file alone and the
// model's PET from its old values; the imported flow is scored like the model's own.
TEST_F(RealEngine, ImportedForcingAndFlowAreReadByRaven) {
  const auto project = open("Salmon_HBV", "imported");
  const auto data = salmon_data(model_dir(project));
  ASSERT_EQ(data.dates.size(), 20819u);
  prepare_upload(*server_, project, "en_climate_daily_BC_1107200_P1D.csv", climate_export(data, Climate::Full));
  const auto flow = prepare_upload(*server_, project, "08KC001_daily.csv", hydrometric_export(data));
  const std::string flow_file(flow.at("artifacts").as_array().at(0).as_string());

  const auto done = completed_run(project);
  const auto out = output_dir(project);
  EXPECT_EQ(raven_errors(out), std::vector<std::string>{}) << read_all(out / "Raven_errors.txt").substr(0, 2000);
  expect_imported_scores(out);
  const auto rows = diagnostics(out);
  const auto* own = row_for(rows, "Qobs_daily.rvt");
  const auto* imported = row_for(rows, flow_file);
  ASSERT_TRUE(own && imported) << flow_file;
  for (const auto& [name, printed] : own->scores) EXPECT_EQ(imported->scores.at(name), printed) << name;
  // The run's own score is Raven's for the first observation.
  EXPECT_AS_RAVEN_SCORES(done.at("nse").to_number<double>(), own->scores.at("NSE"));
}

// A record twice as wet and 3 degrees warmer: the model runs on it alone, none of the old
// series mixed in (with the old file still linked beside it, Raven scored -0.4167).
TEST_F(RealEngine, AnImportedRecordUnlikeTheOldOneIsWhatTheModelRunsOn) {
  const auto project = open("Salmon_HBV", "imported");
  const auto data = salmon_data(model_dir(project));
  prepare_upload(*server_, project, "en_climate_daily_BC_1107200_P1D.csv",
                 climate_export(data, Climate::Full, "SALMON RIVER", {2.0, 3.0}));
  completed_run(project);
  const auto out = output_dir(project);
  EXPECT_EQ(overwritten(out), std::vector<std::string>{});
  const auto rows = diagnostics(out);
  const auto* own = row_for(rows, "Qobs_daily.rvt");
  ASSERT_TRUE(own) << read_all(out / "Raven_errors.txt").substr(0, 2000);
  EXPECT_NEAR(own->scores.at("NSE"), -1.8400, 5e-5);
}

// Precipitation from one station and then temperatures from another: each import takes
// over what it brings, and Raven runs on the same record as the full import.
TEST_F(RealEngine, PrecipitationThenTemperaturesFromTwoStationsScoreLikeTheFullImport) {
  const auto project = open("Salmon_HBV", "imported");
  const auto data = salmon_data(model_dir(project));
  prepare_upload(*server_, project, "en_climate_daily_BC_1107200_P1D.csv",
                 climate_export(data, Climate::PrecipitationOnly, "SALMON RIVER"));
  prepare_upload(*server_, project, "en_climate_daily_BC_1096450_P1D.csv",
                 climate_export(data, Climate::TemperaturesOnly, "PRINCE GEORGE"));
  completed_run(project);
  EXPECT_EQ(raven_errors(output_dir(project)), std::vector<std::string>{});
  expect_imported_scores(output_dir(project));
}

// A second import from the same station writes the same fragment, which keeps the
// precipitation of the first: Raven would otherwise stop with "no gauges present with the
// following data: PRECIP".
TEST_F(RealEngine, ASecondImportOfTemperaturesAloneKeepsThePrecipitation) {
  const auto project = open("Salmon_HBV", "imported");
  const auto data = salmon_data(model_dir(project));
  prepare_upload(*server_, project, "en_climate_daily_BC_1107200_P1D.csv", climate_export(data, Climate::Full));
  prepare_upload(*server_, project, "en_climate_daily_BC_1107200_temperatures_P1D.csv",
                 climate_export(data, Climate::TemperaturesOnly));
  completed_run(project);
  EXPECT_EQ(raven_errors(output_dir(project)), std::vector<std::string>{});
  expect_imported_scores(output_dir(project));
}

// Temperatures alone: the model's rainfall and snowfall stay in use, day by day as Raven
// read them before the import, and so does its PET (which this model computes from its
// monthly normals instead, so Raven's PET moves with the temperatures).
TEST_F(RealEngine, ATemperatureOnlyImportKeepsTheOldPrecipitationAndPet) {
  const auto project = open("Salmon_HBV", "imported");
  const auto data = salmon_data(model_dir(project));
  completed_run(project);
  const auto before = forcing_functions(output_dir(project));
  const auto answer = prepare_upload(*server_, project, "en_climate_daily_BC_1107200_P1D.csv",
                                     climate_export(data, Climate::TemperaturesOnly));
  std::vector<std::string> kept;
  for (const auto& k : answer.at("gauges").at(0).at("kept").as_array()) kept.emplace_back(k.at("variable").as_string());
  EXPECT_EQ(kept, (std::vector<std::string>{"RAINFALL", "SNOWFALL", "PET"}));
  completed_run(project);
  const auto out = output_dir(project);
  EXPECT_EQ(raven_errors(out), std::vector<std::string>{});
  EXPECT_EQ(overwritten(out), std::vector<std::string>{});
  const auto after = forcing_functions(out);
  for (const char* column : {"rain [mm/d]", "snow [mm/d]", "temp_daily_min [C]", "temp_daily_max [C]"}) {
    ASSERT_TRUE(before.contains(column)) << column;
    EXPECT_EQ(after.at(column).size(), 20819u) << column;
    EXPECT_TRUE(after.at(column) == before.at(column)) << column;

  }
}

// A model that reads PET from its gauge (:Evaporation PET_DATA) still runs after a full
// climate import, which brings no PET: it reads the model's old PET values.
TEST_F(RealEngine, AModelReadingPetDataKeepsItsPetAfterAFullImport) {
  const auto project = open("Salmon_HBV", "pet-data");
  const fs::path rvi = model_dir(project) / "raven-hbv-salmon.rvi";
  std::string text = read_all(rvi);
  for (const std::string directive : {":Evaporation", ":OW_Evaporation"}) {
    const auto at = text.find(directive + " ");
    ASSERT_NE(at, std::string::npos) << directive;
    text.replace(at, text.find('\n', at) - at, directive + " PET_DATA");
  }
  files::atomic_write(rvi, text);
  const auto data = salmon_data(model_dir(project));
  completed_run(project);
  const auto before = forcing_functions(output_dir(project));

  const auto answer =
      prepare_upload(*server_, project, "en_climate_daily_BC_1107200_P1D.csv", climate_export(data, Climate::Full));
  EXPECT_NE(json::write_compact(answer.at("warnings")).find("PET stays in use from "), std::string::npos)
      << json::write_compact(answer.at("warnings"));
  completed_run(project);
  const auto out = output_dir(project);
  EXPECT_EQ(raven_errors(out), std::vector<std::string>{}) << read_all(out / "Raven_errors.txt").substr(0, 2000);
  EXPECT_EQ(overwritten(out), std::vector<std::string>{});
  ASSERT_TRUE(before.contains("PET [mm/d]"));
  EXPECT_EQ(forcing_functions(out).at("PET [mm/d]"), before.at("PET [mm/d]"));
}

// ---- calibration and sensitivity -----------------------------------------------------------

constexpr const char* kHbvParameters =
    R"("parameters":[{"name":"RAINSNOW_TEMP","lower":-1,"upper":1.5},{"name":"MELT_FACTOR","lower":1,"upper":6}])";

class RealCalibration : public RealEngine {
 protected:
  std::string started(const std::string& project, const std::string& method, int budget) const {
    auto r = server_->post_json("/api/calibration/start", "{\"project_id\":\"" + project + "\",\"algorithm\":\"" +
                                                             method + "\",\"max_iterations\":" +
                                                             std::to_string(budget) + "," + kHbvParameters + "}");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? std::string(r.json().at("calibration_id").as_string()) : std::string();
  }
};

TEST_F(RealCalibration, BuiltInDdsFindsAFitRavenAgreesWith) {
  const auto project = open("Salmon_HBV");
  const auto id = started(project, "DDS", 10);
  const auto st = wait_calibration_end(*server_, id);
  ASSERT_EQ(st.at("status"), "completed") << json::write_compact(st);
  EXPECT_EQ(calibration_history(*server_, id).size(), 10u);
  const double best = st.at("best_objective").to_number<double>();
  EXPECT_GE(best, st.at("baseline_objective").to_number<double>());

  auto applied = server_->post_json("/api/calibration/" + id + "/apply", "");
  ASSERT_EQ(applied.status, 200) << applied.body;
  completed_run(project);
  const auto rows = diagnostics(output_dir(project));
  ASSERT_FALSE(rows.empty());
  // The run after apply is a new run of the written-back values, so its score may sit on
  // the other side of a rounding boundary from the trial's: one printed digit, not half.
  const double printed = rows[0].scores.at("NSE");
  EXPECT_NEAR(best, printed, 1.01 * ::tolvane::testing::raven_print_digit(printed));
}

TEST_F(RealCalibration, OstrichMethodsRunTheirBudgetInAStoreFolderWithShellCharacters) {
  TOLVANE_REQUIRE_REAL_ENGINE(real_ostrich());
  const auto store = tmp_.path() / "a&b (x)" / "store";
  fs::create_directories(store);
  ServerConfig config;
  config.env.emplace_back("RAVEN_PROJECT_STORE_DIR", store.string());
  server_.reset();
  start_server(config);
  set_engine("/api/settings/ostrich", *real_ostrich().path);
  const auto project = open("Salmon_HBV");
  for (auto [method, budget] : {std::pair{"OSTRICH-DDS", 5}, std::pair{"OSTRICH-SCE", 10}}) {
    SCOPED_TRACE(method);
    const auto id = started(project, method, budget);
    const auto st = wait_calibration_end(*server_, id);
    EXPECT_EQ(st.at("status"), "completed") << json::write_compact(st);
    EXPECT_EQ(st.at("engine"), "ostrich");
    EXPECT_EQ(st.at("current_iteration"), budget);
    const auto history = calibration_history(*server_, id);
    EXPECT_EQ(history.size(), static_cast<std::size_t>(budget));
    for (const auto& e : history) EXPECT_TRUE(e.at("error").is_null()) << json::write_compact(e);
  }
}

TEST_F(RealCalibration, NominalRangeRanksBothParameters) {
  const auto project = open("Salmon_HBV");
  auto r = server_->post_json("/api/calibration/sensitivity",
                              "{\"project_id\":\"" + project + "\"," + kHbvParameters + ",\"method\":\"nominal_range\"}");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto result = r.json().as_object();
  EXPECT_EQ(result.at("metadata").at("failed_model_runs"), 0) << r.body;
  const auto& rankings = result.at("rankings").as_object();
  EXPECT_EQ(rankings.size(), 2u) << r.body;
  EXPECT_TRUE(rankings.contains("RAINSNOW_TEMP") && rankings.contains("MELT_FACTOR")) << r.body;
}


// Eight Ravens at once, each on a copy of its own, give the indices of one after another.
TEST_F(RealCalibration, AMorrisAtEightSlotsRunsSideBySideAndGivesTheIndicesOfOneSlot) {
  const auto project = open("Salmon_HBV");
  const std::string body = "{\"project_id\":\"" + project + "\"," + kHbvParameters +
                           R"(,"method":"morris","method_settings":{"n_trajectories":4,"seed":113}})";
  const std::vector<fs::path> roots = {fs::canonical(server_->store())};
  struct Leg {
    int slots;
    std::size_t most_alive = 0;
    std::string indices;
  } legs[] = {{8}, {1}};
  for (auto& leg : legs) {
    set_run_slots(*server_, leg.slots);
    // The Ravens alive, counted while the analysis runs.
    std::atomic<bool> ended{false};
    std::atomic<std::size_t> most{0};
    std::thread watch([&] {
      while (!ended) {
        most = std::max(most.load(), engines_under(roots).size());
        std::this_thread::sleep_for(2ms);
      }
    });
    auto r = server_->post_json("/api/calibration/sensitivity", body);
    ended = true;
    watch.join();
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json().at("metadata").at("failed_model_runs"), 0) << r.body;
    EXPECT_EQ(r.json().at("metadata").at("seed"), 113);
    leg.most_alive = most;
    leg.indices = json::write_compact(r.json().at("indices"));
  }
  EXPECT_GE(legs[0].most_alive, 2u) << "the runs at 8 slots went one after another";
  EXPECT_LE(legs[0].most_alive, 8u);
  EXPECT_LE(legs[1].most_alive, 1u);
  EXPECT_EQ(legs[0].indices, legs[1].indices);
}

// Raven stops a run whose SAT_WILT lies above FIELD_CAPACITY (Nith's is 0.11777): the
// sensitivity launcher is offered SAT_WILT up to the field capacity, a range above it is
// refused before any run, and the offered range runs every time.
TEST_F(RealCalibration, SensitivityKeepsTheWiltingPointWithinTheFieldCapacity) {
  const auto wilting = open("Nith", "nith-wilting");
  const fs::path rvp = model_dir(wilting) / "Nith.rvp";
  const std::string soils = read_all(rvp);
  const std::string defaults = "[DEFAULT],  0.49732,    0.11777,      0.0,";
  ASSERT_NE(soils.find(defaults), std::string::npos);
  write_file(rvp, std::string(soils).replace(soils.find(defaults), defaults.size(), "[DEFAULT],  0.49732,    0.11777,      0.3,"));
  const auto refused_by_raven = run(wilting);
  EXPECT_EQ(refused_by_raven.at("status"), "failed") << json::write_compact(refused_by_raven);
  EXPECT_NE(read_all(last_run_log(output_dir(wilting)))
                .find("Wilting point saturation (SAT_WILT) is greater than field capacity (FIELD_CAPACITY)"),
            std::string::npos);

  const auto project = open("Nith");
  completed_run(project);
  const auto listed = server_->get("/api/calibration/projects/" + project + "/parameters").json();
  double offered = -1, limit = -1;
  for (const auto& row : listed.as_array())
    if (row.at("name") == "SAT_WILT") {
      offered = row.at("suggested_max").to_number<double>();
      limit = row.at("raven_max").to_number<double>();
    }
  EXPECT_EQ(offered, 0.11777);
  EXPECT_EQ(limit, 0.11777);  // what the launcher checks a typed maximum against

  const auto sensitivity = [&](double upper) {
    return server_->post_json("/api/calibration/sensitivity",
                              "{\"project_id\":\"" + project +
                                  "\",\"method\":\"nominal_range\",\"parameters\":[{\"name\":\"SAT_WILT\","
                                  "\"lower\":0,\"upper\":" + json::format_double(upper) + "}]}");
  };
  const auto refused = sensitivity(0.3);
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(refused.json().at("detail"),
            "SAT_WILT up to 0.3 would lie above the model's FIELD_CAPACITY of 0.11777, and Raven stops every run whose "
            "wilting point is above the field capacity. Set SAT_WILT's maximum to 0.11777 or less.");
  const auto ran = sensitivity(offered);
  ASSERT_EQ(ran.status, 200) << ran.body;
  EXPECT_EQ(ran.json().at("metadata").at("failed_model_runs"), 0) << ran.body;
}

// On a two-gauge model the search scores the gauge picked, names it in its status, history
// and apply message, and what it found is what Raven scores at that gauge.
TEST_F(RealCalibration, TheGaugePickedIsTheGaugeScoredAndNamed) {
  const auto project = open("Nith");
  completed_run(project);
  const auto refused = server_->post_json(
      "/api/calibration/start", "{\"project_id\":\"" + project +
                                    "\",\"algorithm\":\"DDS\",\"max_iterations\":2,\"gauge\":\"39\","
                                    "\"parameters\":[{\"name\":\"MELT_FACTOR\",\"lower\":1,\"upper\":6}]}");
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_NE(refused.body.find("subbasins 36, 43"), std::string::npos) << refused.body;

  auto r = server_->post_json("/api/calibration/start",
                              "{\"project_id\":\"" + project +
                                  "\",\"algorithm\":\"DDS\",\"max_iterations\":4,\"gauge\":\"43\","
                                  "\"parameters\":[{\"name\":\"MELT_FACTOR\",\"lower\":1,\"upper\":6}]}");
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string id(r.json().at("calibration_id").as_string());
  const auto st = wait_calibration_end(*server_, id);
  ASSERT_EQ(st.at("status"), "completed") << json::write_compact(st);
  EXPECT_EQ(json::write_compact(st.at("gauge")), R"x({"subbasin_id":"43","label":"Sub43 (subbasin 43)"})x");
  const auto history = server_->get("/api/calibration/" + id + "/history").json();
  EXPECT_EQ(history.at("gauge"), st.at("gauge"));
  // The baseline is the outlet's score of the current model, Raven's own to its print.
  const auto rows = diagnostics(output_dir(project));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_AS_RAVEN_SCORES(st.at("baseline_objective").to_number<double>(), rows[1].scores.at("NSE"));

  auto applied = server_->post_json("/api/calibration/" + id + "/apply", "");
  ASSERT_EQ(applied.status, 200) << applied.body;
  EXPECT_NE(applied.json().at("message").as_string().find("NSE at Sub43 (subbasin 43)"), std::string::npos)
      << applied.body;
  completed_run(project);
  const auto after = diagnostics(output_dir(project));
  ASSERT_EQ(after.size(), 2u);
  // The search ranks by the score of the rounded hydrograph file, which on Nith's small flows
  // lies up to about one printed digit from Raven's, and the run after apply may round the
  // other way once more.
  EXPECT_NEAR(st.at("best_objective").to_number<double>(), after[1].scores.at("NSE"),
              2.5 * ::tolvane::testing::raven_print_digit(after[1].scores.at("NSE")));
  // The metrics answer of the new run shows Raven's number for that gauge.
  const auto metrics = server_->get("/api/results/" + project + "/metrics").json();
  for (const auto& pair : metrics.at("pair_metrics").as_array()) {
    if (pair.at("subbasin_id") == "43") {
      EXPECT_EQ(pair.at("nash_sutcliffe").to_number<double>(), after[1].scores.at("NSE"));
    }
  }

  const auto sensitivity = server_->post_json(
      "/api/calibration/sensitivity",
      "{\"project_id\":\"" + project +
          "\",\"gauge\":\"43\",\"method\":\"nominal_range\",\"parameters\":[{\"name\":\"MELT_FACTOR\","
          "\"lower\":1,\"upper\":6}]}");
  ASSERT_EQ(sensitivity.status, 200) << sensitivity.body;
  EXPECT_EQ(sensitivity.json().at("gauge"), st.at("gauge"));
}

// Before any run the gauges are named from the model as its run will name them, and a
// calibration scores the one picked; a run is needed only for the Fit card's scores.
TEST_F(RealCalibration, ANeverRunModelNamesItsGaugesAndCalibratesThePickedOne) {
  const auto project = open("Nith");
  const auto gauges_named = [&] {
    std::vector<std::string> out;
    const auto answer = server_->get("/api/calibration/projects/" + project + "/pairs").json();
    for (const auto& p : answer.at("pairs").as_array())
      out.push_back(json::write_compact(object{{"subbasin_id", p.at("subbasin_id")}, {"label", p.at("label")},
                                               {"ready", p.at("ready")}}));
    return out;
  };
  const auto before = gauges_named();
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[1], R"({"subbasin_id":"43","label":"Sub43 (observed) [m3/s] vs Sub43 [m3/s]","ready":true})");
  const std::string body_start = "{\"project_id\":\"" + project + "\",\"algorithm\":\"DDS\",\"max_iterations\":2,";
  const std::string melt = ",\"parameters\":[{\"name\":\"MELT_FACTOR\",\"lower\":1,\"upper\":6}]}";
  const auto refused = server_->post_json("/api/calibration/start", body_start + "\"gauge\":\"39\"" + melt);
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_NE(refused.body.find("subbasins 36, 43"), std::string::npos) << refused.body;

  auto r = server_->post_json("/api/calibration/start", body_start + "\"gauge\":\"43\"" + melt);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::write_compact(r.json().at("gauge")), R"x({"subbasin_id":"43","label":"Sub43 (subbasin 43)"})x");
  const auto st = wait_calibration_end(*server_, std::string(r.json().at("calibration_id").as_string()));
  EXPECT_EQ(st.at("status"), "completed") << json::write_compact(st);
  EXPECT_EQ(json::write_compact(st.at("gauge")), R"x({"subbasin_id":"43","label":"Sub43 (subbasin 43)"})x");

  completed_run(project);
  EXPECT_EQ(gauges_named(), before);
}

// ---- EnSim output ----------------------------------------------------------------------------

// The series of a hydrographs answer without their "source" (the file's name).
std::vector<json::object> series_without_source(const json::value& answer) {
  std::vector<json::object> out;
  for (const auto& s : answer.as_array()) {
    auto o = s.as_object();
    o.erase("source");
    out.push_back(std::move(o));
  }
  return out;
}

// Raven writes the same model's output as EnSim tables (:WriteEnsimFormat), without the
// observed flow: read with the model's observations, they give the CSV run's figures.
TEST_F(RealCalibration, AnEnsimRunGivesTheFiguresOfItsCsvRun) {
  const auto csv = open("Salmon_HBV", "csv");
  const auto ensim = open("Salmon_HBV", "ensim");
  const fs::path rvi = model_dir(ensim) / "raven-hbv-salmon.rvi";
  files::atomic_write(rvi, read_all(rvi) + "\n:WriteEnsimFormat yes\n");
  for (const auto& project : {csv, ensim}) {
    const auto done = completed_run(project);
    EXPECT_EQ(json::write_compact(done).find("EnSim"), std::string::npos) << json::write_compact(done);
  }
  ASSERT_TRUE(fs::exists(output_dir(ensim) / "Hydrographs.tb0"));
  ASSERT_FALSE(fs::exists(output_dir(ensim) / "Hydrographs.csv"));

  auto answer = [&](const std::string& project, const std::string& what) {
    auto r = server_->get("/api/results/" + project + "/" + what);
    EXPECT_EQ(r.status, 200) << what << " " << r.body.substr(0, 400);
    return r.json();
  };
  const auto csv_series = series_without_source(answer(csv, "hydrographs"));
  const auto ensim_series = series_without_source(answer(ensim, "hydrographs"));
  ASSERT_EQ(ensim_series.size(), csv_series.size());
  for (std::size_t i = 0; i < csv_series.size(); ++i) {
    SCOPED_TRACE(json::write_compact(csv_series[i].at("variable")));
    EXPECT_EQ(ensim_series[i].at("variable"), csv_series[i].at("variable"));
    EXPECT_EQ(ensim_series[i].at("role"), csv_series[i].at("role"));
    EXPECT_EQ(ensim_series[i].at("timestamps"), csv_series[i].at("timestamps"));
    EXPECT_EQ(ensim_series[i].at("values"), csv_series[i].at("values"));
  }

  const auto csv_metrics = answer(csv, "metrics"), ensim_metrics = answer(ensim, "metrics");
  ASSERT_FALSE(csv_metrics.at("metrics").as_array().empty());
  EXPECT_EQ(ensim_metrics.at("pairs"), csv_metrics.at("pairs"));
  for (const auto& m : csv_metrics.at("metrics").as_array()) {
    const auto name = std::string(m.at("name").as_string());
    SCOPED_TRACE(name);
    EXPECT_DOUBLE_EQ(listed_metric(ensim_metrics, name), m.at("value").to_number<double>());
  }

  const auto csv_balance = answer(csv, "water-balance"), ensim_balance = answer(ensim, "water-balance");
  ASSERT_TRUE(ensim_balance.at("closure").is_object()) << json::write_compact(ensim_balance).substr(0, 400);
  for (const auto& [term, value] : csv_balance.at("closure").as_object()) {
    if (!value.is_number()) continue;
    SCOPED_TRACE(std::string(term));
    ASSERT_TRUE(ensim_balance.at("closure").as_object().contains(term));
    EXPECT_NEAR(ensim_balance.at("closure").at(term).to_number<double>(), value.to_number<double>(),
                1e-9 * (1.0 + std::fabs(value.to_number<double>())));
  }

  // The technical report's scores and water balance are the same.
  auto report_section = [&](const std::string& project, std::string_view id) {
    auto r = server_->post_json("/api/reporting/preview", json::write_compact(object{{"project_id", project}}));
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 400);
    const auto answer = r.json();
    for (const auto& section : answer.at("document").at("sections").as_array())
      if (section.at("id").as_string() == id) return json::write_compact(section.at("blocks"));
    return std::string("no section ") + std::string(id);
  };
  for (const char* section : {"performance", "water_balance"}) {
    SCOPED_TRACE(section);
    const auto from_csv = report_section(csv, section);
    EXPECT_EQ(from_csv.find("no section"), std::string::npos);
    EXPECT_EQ(report_section(ensim, section), from_csv);
  }

  // A search scores its trials on the EnSim output: its baseline is the CSV run's NSE.
  std::map<std::string, double> baselines;
  for (const auto& project : {csv, ensim}) {
    const auto id = started(project, "DDS", 5);
    const auto st = wait_calibration_end(*server_, id);
    ASSERT_EQ(st.at("status"), "completed") << json::write_compact(st);
    EXPECT_EQ(calibration_history(*server_, id).size(), 5u);
    baselines[project] = st.at("baseline_objective").to_number<double>();
  }
  EXPECT_DOUBLE_EQ(baselines[ensim], baselines[csv]);
  EXPECT_AS_RAVEN_SCORES(baselines[csv], listed_metric(csv_metrics, "NSE"));
}

}  // namespace
}  // namespace tolvane::testing

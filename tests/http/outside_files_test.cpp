// A model whose forcing and observations lie outside its folder, as hydrologists keep shared
// data: basin/model/*.rv? with the main .rvt redirecting to ../forcing/… (or to the same
// files by absolute path). Every road that copies or reads the model — project run,
// calibration, sensitivity, scenario jobs and apply, model inputs, the report — reads those
// files where they lie with the real Raven, and never writes outside the model folder.
#include "calibration_support.hpp"
#include "run_support.hpp"
#include "services/execution/execution_hub.hpp"
#include "services/project_store/project_store.hpp"
#include "services/scenarios/scenario_hub.hpp"
#include "support/json_fields.hpp"
#include "support/real_engines.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using boost::json::object;

constexpr std::string_view kMeteo = "Salmon-River-Near-Prince-George_meteo_daily.rvt";
constexpr std::string_view kFlow = "Salmon-River-Near-Prince-George_Qobs_daily.rvt";

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_all(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Every file under the folder with its bytes: what "byte-identical afterwards" compares.
std::map<fs::path, std::string> contents(const fs::path& folder) {
  std::map<fs::path, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out[e.path()] = read_all(e.path());
  return out;
}

// Raven's NSE for the first observation in its Diagnostics.csv; NaN without one.
double diagnostics_nse(const fs::path& output_dir) {
  std::ifstream in(output_dir / "Diagnostics.csv");
  std::string header, row;
  if (!std::getline(in, header) || !std::getline(in, row)) return std::nan("");
  std::vector<std::string> names, cells;
  for (std::stringstream h(header); std::getline(h, names.emplace_back(), ',');) {}
  for (std::stringstream r(row); std::getline(r, cells.emplace_back(), ',');) {}
  for (std::size_t i = 0; i < names.size() && i < cells.size(); ++i)
    if (names[i] == "DIAG_NASH_SUTCLIFFE") return std::stod(cells[i]);
  return std::nan("");
}

bool simulation_complete(const fs::path& output_dir) {
  return read_all(output_dir / "Raven_errors.txt").find("SIMULATION COMPLETE") != std::string::npos;
}

// Sibling folder, absolute path, or a sibling file that redirects in turn (Raven reads its
// names from the model folder too).
enum class Naming { Relative, Absolute, Chained };

class OutsideFiles : public ::testing::TestWithParam<Naming> {
 protected:
  void SetUp() override {
    TOLVANE_REQUIRE_FIXTURES();
    TOLVANE_REQUIRE_REAL_ENGINE(real_raven());
    server_ = std::make_unique<TestServer>();
    auto r = server_->put_json("/api/settings/raven",
                               json::write_compact(object{{"executable_path", *real_raven().path}}));
    ASSERT_EQ(r.status, 200) << r.body;
    lay_out_basin();
    before_ = contents(forcing_);
    r = server_->post_json("/api/projects/open-folder", json::write_compact(object{{"path", model_.string()}}));
    ASSERT_EQ(r.status, 201) << r.body;
    project_ = str(r.json(), "id");
  }

  void TearDown() override {
    if (!server_) return;
    server_->state().calibration->cancel_all();
    EXPECT_TRUE(eventually([&] { return server_->state().calibration->idle(); }, 60s));
    server_.reset();
  }

  // basin/model holds the model, the forcing and observations lie in basin/forcing (or,
  // named by absolute path, in a folder elsewhere).
  void lay_out_basin() {
    model_ = tmp_.path() / "basin" / "model";
    forcing_ = GetParam() == Naming::Absolute ? tmp_.path() / "shared data" / "obs" : tmp_.path() / "basin" / "forcing";
    fs::create_directories(model_.parent_path());
    fs::create_directories(forcing_);
    fs::copy(*fixtures_dir() / "raven-models" / "Salmon_HBV", model_, fs::copy_options::recursive);
    for (const auto& e : fs::recursive_directory_iterator(model_))
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    for (auto name : {kMeteo, kFlow}) fs::rename(model_ / "data_obs" / name, forcing_ / name);
    fs::remove(model_ / "data_obs");
    std::string rvt = read_all(model_ / "raven-hbv-salmon.rvt");
    for (auto name : {kMeteo, kFlow}) {
      const std::string old = "data_obs/" + std::string(name);
      ASSERT_NE(rvt.find(old), std::string::npos);
      rvt.replace(rvt.find(old), old.size(), named(name));
    }
    if (GetParam() == Naming::Chained) {
      const std::string meteo = named(kMeteo);
      rvt.replace(rvt.find(meteo), meteo.size(), named("gauge.rvt"));
      write_all(forcing_ / "gauge.rvt", "# the gauge's daily series\n:RedirectToFile " + meteo + "\n");
      // Raven reads nothing of a file after a redirect it reached through another one, so
      // the observations come first.
      const std::string flow = ":RedirectToFile " + named(kFlow);
      rvt.erase(rvt.find(flow), flow.size());
      rvt.insert(rvt.find(":Gauge"), flow + "\n");
    }
    write_all(model_ / "raven-hbv-salmon.rvt", rvt);
  }

  // How the main .rvt names a file of the forcing folder.
  std::string named(std::string_view file) const {
    return (GetParam() == Naming::Absolute ? forcing_.string() + "/" : std::string("../forcing/")) + std::string(file);
  }

  fs::path output_dir() const { return server_->state().projects->workspace(project_) / "output"; }

  void project_run_completes() const {
    auto done = wait_run_end(*server_, id_of(start_run(*server_, start_body(project_, *real_raven().path))));
    EXPECT_EQ(done.at("status"), "completed") << json::write_compact(done);
    EXPECT_TRUE(simulation_complete(output_dir())) << read_all(output_dir() / "Raven_errors.txt");
  }

  std::string calibration(const std::string& method, int budget) const {
    auto r = server_->post_json("/api/calibration/start",
                                "{\"project_id\":\"" + project_ + "\",\"algorithm\":\"" + method +
                                    "\",\"max_iterations\":" + std::to_string(budget) +
                                    R"(,"parameters":[{"name":"RAINSNOW_TEMP","lower":-1,"upper":1.5},)"
                                    R"({"name":"MELT_FACTOR","lower":1,"upper":6}]})");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? str(r.json(), "calibration_id") : std::string();
  }

  std::string scenario(const std::string& name, const std::string& type, const std::string& parameters) const {
    object body{{"name", name}, {"scenario_type", type}, {"parameters", json::parse(parameters)},
                {"base_project_id", project_}};
    auto r = server_->post_json("/api/scenarios/create", json::write_compact(body));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? str(r.json(), "id") : "";
  }

  void outside_files_unchanged() const {
    EXPECT_EQ(contents(forcing_), before_) << "a file outside the model folder was written";
  }

  TempDir tmp_;  // first: the server's tasks end before the folders go
  std::unique_ptr<TestServer> server_;
  fs::path model_, forcing_;
  std::map<fs::path, std::string> before_;
  std::string project_;
};

TEST_P(OutsideFiles, RunsCalibrationsAndSensitivityReadTheForcingWhereItLies) {
  project_run_completes();

  const auto dds = calibration("DDS", 5);
  const auto st = wait_calibration_end(*server_, dds);
  ASSERT_EQ(st.at("status"), "completed") << json::write_compact(st);
  EXPECT_EQ(calibration_history(*server_, dds).size(), 5u);
  for (const auto& e : calibration_history(*server_, dds))
    EXPECT_TRUE(e.at("error").is_null()) << json::write_compact(e);
  auto applied = server_->post_json("/api/calibration/" + dds + "/apply", "");
  ASSERT_EQ(applied.status, 200) << applied.body;
  project_run_completes();
  const double printed = diagnostics_nse(output_dir());
  EXPECT_NEAR(st.at("best_objective").to_number<double>(), printed, 1.01 * raven_print_digit(printed));

  if (real_ostrich().path) {
    auto r = server_->put_json("/api/settings/ostrich",
                               json::write_compact(object{{"executable_path", *real_ostrich().path}}));
    ASSERT_EQ(r.status, 200) << r.body;
    const auto ostrich = calibration("OSTRICH-DDS", 5);
    const auto done = wait_calibration_end(*server_, ostrich);
    EXPECT_EQ(done.at("status"), "completed") << json::write_compact(done);
    EXPECT_EQ(calibration_history(*server_, ostrich).size(), 5u);
  } else {
    std::cout << "[  SKIPPED ] OSTRICH-DDS: " << real_ostrich().why_not << "\n";
  }

  auto r = server_->post_json("/api/calibration/sensitivity",
                              "{\"project_id\":\"" + project_ +
                                  R"(","parameters":[{"name":"RAINSNOW_TEMP","lower":-1,"upper":1.5}],)"
                                  R"("method":"nominal_range"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().at("metadata").at("failed_model_runs"), 0) << r.body;
  EXPECT_TRUE(r.json().at("rankings").as_object().contains("RAINSNOW_TEMP")) << r.body;
  outside_files_unchanged();
}

TEST_P(OutsideFiles, ScenariosRunInABatchAndApplyWithoutWritingOutside) {
  const std::vector<std::string> ids = {
      scenario("Warmer", "climate_change", R"({"temperature_delta": 2})"),
      scenario("Rain to snow later", "parameters", R"({"parameter_values": {"RAINSNOW_TEMP": 0.5}})"),
      scenario("Irrigation", "water_use", R"({"withdrawals":[{"subbasin":"1","value":0.5}]})"),
  };
  boost::json::array list;
  for (const auto& id : ids) list.emplace_back(id);
  auto r = server_->post_json("/api/scenarios/batch/create",
                              json::write_compact(
                                  object{{"name", "Basin"}, {"scenario_ids", list}, {"max_concurrent", 3}}));
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string batch = str(r.json(), "batch_id");
  ASSERT_TRUE(eventually([&] { return !server_->state().scenarios->is_live(batch); }, 5min));
  // The project had no run, so its baseline runs beside the jobs; the apply below must not
  // meet it (one writer per project).
  ASSERT_TRUE(eventually([&] { return !server_->state().execution->busy_with(project_); }, 5min));
  const auto view = server_->get("/api/scenarios/batch/" + batch).json();
  EXPECT_EQ(str(view, "status"), "complete") << json::write_compact(view);
  for (const auto& id : ids) {
    const auto s = server_->get("/api/scenarios/" + id).json();
    EXPECT_EQ(str(s, "last_run_status"), "complete") << json::write_compact(s);
    if (s.at("last_output_path").is_string()) {
      EXPECT_TRUE(simulation_complete(str(s, "last_output_path"))) << id;
    }
  }
  // Only the climate scenario changes the forcing; its job keeps the changed copy.
  const auto warmer = server_->get("/api/scenarios/" + ids[0]).json();
  EXPECT_NE(json::write_compact(warmer.at("last_run_inputs")).find(kMeteo), std::string::npos)
      << json::write_compact(warmer);
  outside_files_unchanged();

  const std::string rvt_before = read_all(model_ / "raven-hbv-salmon.rvt");
  r = server_->request("POST", "/api/scenarios/" + ids[0] + "/apply");
  ASSERT_EQ(r.status, 200) << r.body;
  // The changed copy lies in the model folder under the original's name, the redirect
  // names it, the observations' redirect is kept as the user wrote it, and the backup
  // holds the .rvt as it was.
  const std::string rvt_after = read_all(model_ / "raven-hbv-salmon.rvt");
  EXPECT_NE(rvt_after.find(":RedirectToFile " + std::string(kMeteo)), std::string::npos) << rvt_after;
  const std::string flow_name = named(kFlow);
  EXPECT_NE(rvt_after.find(":RedirectToFile " + flow_name), std::string::npos) << rvt_after;
  ASSERT_TRUE(fs::exists(model_ / kMeteo));
  EXPECT_NE(read_all(model_ / kMeteo), before_.at(forcing_ / kMeteo));
  EXPECT_EQ(read_all(fs::path(str(r.json(), "backup_path")) / "raven-hbv-salmon.rvt"), rvt_before);
  for (std::size_t i = 1; i < ids.size(); ++i) {
    r = server_->request("POST", "/api/scenarios/" + ids[i] + "/apply");
    EXPECT_EQ(r.status, 200) << r.body;
  }
  project_run_completes();
  outside_files_unchanged();
}

TEST_P(OutsideFiles, ModelInputsAndTheReportReadTheOutsideFiles) {
  project_run_completes();
  auto r = server_->get("/api/scenarios/model-inputs?project_id=" + project_);
  ASSERT_EQ(r.status, 200) << r.body;
  const auto inputs = r.json();
  EXPECT_FALSE(inputs.at("subbasins").as_array().empty()) << r.body;
  ASSERT_TRUE(inputs.at("forcing").is_object()) << r.body;
  EXPECT_EQ(str(inputs.at("forcing"), "start"), "1954-01-01");
  EXPECT_EQ(inputs.at("temperature_normals"), true);

  r = server_->get("/api/data/" + project_ + "/raven-readiness");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto readiness = r.json();
  const auto& alignment = readiness.at("period_alignment");
  EXPECT_EQ(str(alignment, "status"), "aligned") << r.body.substr(0, 800);

  r = server_->post_json("/api/reporting/preview", R"({"project_id":")" + project_ + "\"}");
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 400);
  std::string data_section;
  const auto report = r.json();
  for (const auto& s : report.at("document").at("sections").as_array())
    if (s.at("id") == "data") data_section = json::write_compact(s);
  EXPECT_NE(data_section.find(kMeteo), std::string::npos) << data_section;
  EXPECT_NE(data_section.find("Forcing period"), std::string::npos) << data_section;
  outside_files_unchanged();
}

// A named file that isn't there: each road quotes the name and the line that gave it.
TEST_P(OutsideFiles, AMissingOutsideFileIsNamedWithItsLine) {
  fs::rename(forcing_ / kMeteo, forcing_ / "elsewhere.rvt");
  const std::string name = named(kMeteo);
  const std::string named_by = "on line 30 of raven-hbv-salmon.rvt";

  const auto id = scenario("Warmer", "climate_change", R"({"temperature_delta": 2})");
  auto r = server_->request("POST", "/api/scenarios/" + id + "/apply");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_NE(r.body.find("Cannot find file " + name), std::string::npos) << r.body;
  EXPECT_NE(r.body.find(named_by), std::string::npos) << r.body;

  // The same scenario as a batch job.
  boost::json::array list{boost::json::value(id)};
  r = server_->post_json("/api/scenarios/batch/create",
                         json::write_compact(object{{"name", "Missing"}, {"scenario_ids", list}}));
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string batch = str(r.json(), "batch_id");
  ASSERT_TRUE(eventually([&] { return !server_->state().scenarios->is_live(batch); }, 5min));
  const std::string job = json::write_compact(server_->get("/api/scenarios/batch/" + batch).json().at("jobs"));
  EXPECT_NE(job.find("Cannot find file " + name), std::string::npos) << job;
  EXPECT_NE(job.find(named_by), std::string::npos) << job;

  const auto dds = calibration("DDS", 5);
  const auto st = wait_calibration_end(*server_, dds);
  EXPECT_EQ(st.at("status"), "failed") << json::write_compact(st);
  const std::string message = json::write_compact(st);
  EXPECT_NE(message.find("Cannot find file " + name), std::string::npos) << message;
  EXPECT_NE(message.find(named_by), std::string::npos) << message;

  // The data pipeline's period alignment, and the report's data section with it.
  r = server_->get("/api/data/" + project_ + "/period-alignment");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find("Cannot find file " + name), std::string::npos) << r.body;
  EXPECT_NE(r.body.find(named_by), std::string::npos) << r.body;

  // A project run is stopped before Raven by the model check, which names both too.
  r = server_->post_json("/api/execution", start_body(project_, *real_raven().path));
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_NE(r.body.find(":RedirectToFile " + name), std::string::npos) << r.body;
  EXPECT_NE(r.body.find(R"("file":"raven-hbv-salmon.rvt","line":30)"), std::string::npos) << r.body;
  // Run anyway, Raven's own sentence comes with the line that named the file.
  const auto forced = start_run(*server_, start_body(project_, *real_raven().path, ",\"force\":true"));
  auto done = wait_run_end(*server_, id_of(forced));
  EXPECT_EQ(done.at("status"), "failed");
  EXPECT_NE(json::write_compact(done).find("Cannot find file " + name), std::string::npos) << json::write_compact(done);
  EXPECT_NE(json::write_compact(done).find(named_by), std::string::npos) << json::write_compact(done);
}

// The forcing reached through a second file outside: runs read it, and a climate scenario
// copies both files into the model folder.
using ChainedForcing = OutsideFiles;

TEST_P(ChainedForcing, RunsCalibrationAndAClimateScenarioReadTheChain) {
  project_run_completes();
  const auto dds = calibration("DDS", 5);
  const auto st = wait_calibration_end(*server_, dds);
  ASSERT_EQ(st.at("status"), "completed") << json::write_compact(st);
  ASSERT_EQ(server_->post_json("/api/calibration/" + dds + "/apply", "").status, 200);
  project_run_completes();
  const double printed = diagnostics_nse(output_dir());
  EXPECT_NEAR(st.at("best_objective").to_number<double>(), printed, 1.01 * raven_print_digit(printed));

  const auto warmer = scenario("Warmer", "climate_change", R"({"temperature_delta": 2})");
  boost::json::array list{boost::json::value(warmer)};
  auto r = server_->post_json("/api/scenarios/batch/create",
                              json::write_compact(object{{"name", "Chain"}, {"scenario_ids", list}}));
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string batch = str(r.json(), "batch_id");
  ASSERT_TRUE(eventually([&] { return !server_->state().scenarios->is_live(batch); }, 5min));
  const auto s = server_->get("/api/scenarios/" + warmer).json();
  ASSERT_EQ(str(s, "last_run_status"), "complete") << json::write_compact(s);
  EXPECT_TRUE(simulation_complete(str(s, "last_output_path")));

  r = server_->request("POST", "/api/scenarios/" + warmer + "/apply");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(read_all(model_ / "raven-hbv-salmon.rvt").find(":RedirectToFile gauge.rvt"), std::string::npos);
  EXPECT_EQ(read_all(model_ / "gauge.rvt"),
            "# the gauge's daily series\n:RedirectToFile " + std::string(kMeteo) + "\n");
  project_run_completes();
  outside_files_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Layouts, ChainedForcing, ::testing::Values(Naming::Chained),
                         [](const auto&) { return "Chained"; });

INSTANTIATE_TEST_SUITE_P(Layouts, OutsideFiles, ::testing::Values(Naming::Relative, Naming::Absolute),
                         [](const auto& info) { return info.param == Naming::Relative ? "Sibling" : "Absolute"; });

}  // namespace
}  // namespace tolvane::testing

// A model whose files are written in Latin-1 (a comment line with accented letters and a
// degree sign at the top of the .rvi, .rvh, .rvp and .rvt), through the real server on a
// copy of a fixture model: every road that reads or writes the model's files reads the
// text, and every writer keeps the file's encoding and every byte it did not mean to change.
#include "calibration_support.hpp"
#include "run_support.hpp"

#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "services/project_store/project_store.hpp"
#include "support/real_engines.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using boost::json::object;

constexpr const char* kStem = "raven-hbv-salmon";
// The comment in Latin-1 bytes, and the same text in UTF-8.
constexpr std::string_view kLatin1Comment = "# Mod\xE8le de la rivi\xE8re Salmon, temp\xE9rature en \xB0" "C";
constexpr std::string_view kUtf8Comment = "# Mod\xC3\xA8le de la rivi\xC3\xA8re Salmon, temp\xC3\xA9rature en \xC2\xB0" "C";

std::string replaced_once(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class Latin1Model : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVANE_REQUIRE_FIXTURES();
    folder_ = tmp_.path() / "models" / "Salmon";
    fs::create_directories(folder_.parent_path());
    fs::copy(*fixtures_dir() / "raven-models" / "Salmon_HBV", folder_, fs::copy_options::recursive);
    for (const auto& e : fs::recursive_directory_iterator(folder_))
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    for (std::string_view ext : {"rvi", "rvh", "rvp", "rvt"}) {
      const fs::path file = folder_ / (std::string(kStem) + "." + std::string(ext));
      const std::string bytes = files::read_file(file);
      const std::string ending = bytes.find("\r\n") != std::string::npos ? "\r\n" : "\n";
      files::atomic_write(file, std::string(kLatin1Comment) + ending + bytes);
    }
    auto r = server_->post_json("/api/projects/open-folder", json::write_compact(object{{"path", folder_.string()}}));
    ASSERT_EQ(r.status, 201) << r.body;
    project_ = std::string(r.json().at("id").as_string());
  }

  fs::path file(std::string_view ext) const { return folder_ / (std::string(kStem) + "." + std::string(ext)); }
  std::string bytes(std::string_view ext) const { return files::read_file(file(ext)); }
  std::string file_route(std::string_view ext) const {
    return "/api/models/" + project_ + "/files/" + std::string(kStem) + "." + std::string(ext);
  }
  std::string scenario(const std::string& type, const std::string& parameters) const {
    object body{{"name", "S " + type}, {"scenario_type", type}, {"parameters", json::parse(parameters)},
                {"base_project_id", project_}};
    auto r = server_->post_json("/api/scenarios/create", json::write_compact(body));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? std::string(r.json().at("id").as_string()) : std::string();
  }

  // Every read of the project answers, none with a 500.
  void expect_every_read_answers() const {
    for (std::string route :
         {"/api/calibration/projects/{}/observed-data", "/api/calibration/projects/{}/pairs",
          "/api/calibration/projects/{}/parameters", "/api/calibration/projects/{}/sensitivity",
          "/api/diagnostics/health-check/{}", "/api/diagnostics/{}", "/api/models/{}/files", "/api/projects/{}",
          "/api/projects/{}/analysis-series", "/api/projects/{}/import-inventory", "/api/projects/{}/output-options",
          "/api/results/{}/diagnostics", "/api/results/{}/evaluation-periods", "/api/results/{}/flow-duration",
          "/api/results/{}/hydrographs", "/api/results/{}/integrity", "/api/results/{}/metrics",
          "/api/results/{}/monthly-bias", "/api/results/{}/residuals", "/api/results/{}/series-catalog",
          "/api/results/{}/water-balance", "/api/scenarios/model-inputs?project_id={}"}) {
      route.replace(route.find("{}"), 2, project_);
      const auto r = server_->get(route);
      EXPECT_NE(r.status, 500) << route << ": " << r.body;
      EXPECT_EQ(r.body.find("valid UTF-8"), std::string::npos) << route << ": " << r.body;
    }
  }

  TempDir tmp_;  // declared first: the server's tasks end before the model goes
  std::unique_ptr<TestServer> server_ = std::make_unique<TestServer>();
  fs::path folder_;
  std::string project_;
};

TEST_F(Latin1Model, TheEditorShowsTheTextAndSavesInTheEncodingItWasRead) {
  for (std::string_view ext : {"rvi", "rvh", "rvp", "rvt"}) {
    auto r = server_->get(file_route(ext));
    ASSERT_EQ(r.status, 200) << ext << ": " << r.body;
    const auto answer = r.json().as_object();
    EXPECT_TRUE(std::string_view(answer.at("content").as_string()).starts_with(kUtf8Comment)) << ext;
    EXPECT_EQ(answer.at("encoding"), "windows-1252") << ext;
    EXPECT_EQ(answer.at("size").to_number<std::uint64_t>(), bytes(ext).size()) << ext;
  }

  // One changed value: every other byte stays, the comment still in Latin-1.
  const std::string before = bytes("rvp");
  const std::string shown(server_->get(file_route("rvp")).json().at("content").as_string());
  const std::string edited = replaced_once(shown, "RAINSNOW_TEMP       0.05984519", "RAINSNOW_TEMP       0.25");
  auto saved = server_->post_json(file_route("rvp"), json::write_compact(object{{"content", edited}}));
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.json().at("encoding"), "windows-1252");
  EXPECT_EQ(bytes("rvp"), replaced_once(before, "RAINSNOW_TEMP       0.05984519", "RAINSNOW_TEMP       0.25"));
}

TEST_F(Latin1Model, ACharacterTheEncodingCannotHoldAsksForUtf8AndChangesNothing) {
  const std::string before = bytes("rvi");
  const std::string shown(server_->get(file_route("rvi")).json().at("content").as_string());
  const std::string edited = replaced_once(shown, kUtf8Comment, std::string(kUtf8Comment) + " \xE2\x86\x92 m\xC2\xB3/s");

  auto refused = server_->post_json(file_route("rvi"), json::write_compact(object{{"content", edited}}));
  ASSERT_EQ(refused.status, 409) << refused.body;
  const auto detail = refused.json().at("detail").as_object();
  EXPECT_EQ(detail.at("code"), "encoding_cannot_hold");
  EXPECT_EQ(detail.at("encoding"), "windows-1252");
  EXPECT_EQ(detail.at("character"), "\xE2\x86\x92");
  EXPECT_NE(std::string_view(detail.at("message").as_string()).find("UTF-8"), std::string_view::npos);
  EXPECT_EQ(bytes("rvi"), before);

  auto as_utf8 = server_->post_json(file_route("rvi"),
                                    json::write_compact(object{{"content", edited}, {"encoding", "utf-8"}}));
  ASSERT_EQ(as_utf8.status, 200) << as_utf8.body;
  EXPECT_EQ(as_utf8.json().at("encoding"), "utf-8");
  EXPECT_EQ(bytes("rvi"), edited);
  EXPECT_EQ(server_->get(file_route("rvi")).json().at("encoding"), "utf-8");
}

TEST_F(Latin1Model, EveryRoadReadsTheModel) {
  auto parameters = server_->get("/api/calibration/projects/" + project_ + "/parameters");
  ASSERT_EQ(parameters.status, 200) << parameters.body;
  EXPECT_NE(parameters.body.find("RAINSNOW_TEMP"), std::string::npos) << parameters.body;

  auto validate = server_->post_json("/api/diagnostics/validate", json::write_compact(object{{"project_id", project_}}));
  ASSERT_EQ(validate.status, 200) << validate.body;
  EXPECT_EQ(validate.body.find("Could not read"), std::string::npos) << validate.body;

  auto inputs = server_->get("/api/scenarios/model-inputs?project_id=" + project_);
  ASSERT_EQ(inputs.status, 200) << inputs.body;
  EXPECT_FALSE(inputs.json().at("subbasins").as_array().empty()) << inputs.body;
  EXPECT_FALSE(inputs.json().at("simulation").is_null()) << inputs.body;

  auto options = server_->get("/api/projects/" + project_ + "/output-options");
  EXPECT_EQ(options.status, 200) << options.body;
  expect_every_read_answers();
}

TEST_F(Latin1Model, WritersKeepTheEncodingAndEveryOtherByte) {
  const std::string rvi = bytes("rvi"), rvp = bytes("rvp");

  auto climate = server_->request("POST", "/api/scenarios/" + scenario("climate_change", R"({"temperature_delta":2})") + "/apply");
  ASSERT_EQ(climate.status, 200) << climate.body;
  EXPECT_TRUE(bytes("rvt").starts_with(kLatin1Comment));
  EXPECT_EQ(bytes("rvt").find(kUtf8Comment), std::string::npos);

  auto parameters = server_->request(
      "POST", "/api/scenarios/" + scenario("parameters", R"({"parameter_values":{"RAINSNOW_TEMP":0.5}})") + "/apply");
  ASSERT_EQ(parameters.status, 200) << parameters.body;
  EXPECT_EQ(bytes("rvp"), replaced_once(rvp, "RAINSNOW_TEMP       0.05984519", "RAINSNOW_TEMP       0.5"));

  auto preset = server_->post_json("/api/projects/" + project_ + "/output-options/apply-preset",
                                   R"({"preset_id":"results_essentials"})");
  ASSERT_EQ(preset.status, 200) << preset.body;
  const std::string rvi_after = bytes("rvi");
  EXPECT_TRUE(rvi_after.starts_with(kLatin1Comment));
  // Windows-1252 throughout: the Latin-1 bytes stay, no UTF-8 form of them appears.
  EXPECT_EQ(rvi_after.find(kUtf8Comment), std::string::npos);
  EXPECT_NE(rvi_after, rvi);
}

// A parameter change rewrites the tokens it changes and keeps every line's own ending, in
// an LF file and in one whose lines end both ways.
TEST_F(Latin1Model, AParameterChangeKeepsEachLinesOwnEnding) {
  std::string lf = bytes("rvp");
  for (auto at = lf.find("\r\n"); at != std::string::npos; at = lf.find("\r\n", at)) lf.erase(at, 1);
  const std::string mixed = replaced_once(lf, "ADIABATIC_LAPSE     0.5718813 #HBV_PARA_13=TCALT\n",
                                          "ADIABATIC_LAPSE     0.5718813 #HBV_PARA_13=TCALT\r\n");
  for (const std::string& before : {lf, mixed}) {
    files::atomic_write(file("rvp"), before);
    auto r = server_->request(
        "POST", "/api/scenarios/" +
                    scenario("parameters", R"({"parameter_values":{"RAINSNOW_TEMP":0.5,"ADIABATIC_LAPSE":0.25}})") +
                    "/apply");
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string expected = replaced_once(replaced_once(before, "RAINSNOW_TEMP       0.05984519", "RAINSNOW_TEMP       0.5"),
                                               "ADIABATIC_LAPSE     0.5718813", "ADIABATIC_LAPSE     0.25");
    EXPECT_EQ(bytes("rvp"), expected) << (before == lf ? "LF" : "mixed");
  }
}

TEST_F(Latin1Model, RealRavenRunsItToTheEnd) {
  TOLVANE_REQUIRE_REAL_ENGINE(real_raven());
  auto view = start_run(*server_, start_body(project_, *real_raven().path));
  const auto done = wait_run_end(*server_, id_of(view));
  EXPECT_EQ(done.at("status"), "completed") << json::write_compact(done);
  const fs::path log = server_->state().projects->workspace(project_) / "output" / "Raven_errors.txt";
  EXPECT_NE(files::read_file(log).find("SIMULATION COMPLETE"), std::string::npos);
  expect_every_read_answers();
  auto periods = server_->get("/api/results/" + project_ + "/evaluation-periods");
  EXPECT_EQ(periods.status, 200) << periods.body;
}

TEST_F(Latin1Model, RealRavenCalibratesItAndTheApplyKeepsLatin1) {
  TOLVANE_REQUIRE_REAL_ENGINE(real_raven());
  auto engine = server_->put_json("/api/settings/raven",
                                  json::write_compact(object{{"executable_path", *real_raven().path}}));
  ASSERT_EQ(engine.status, 200) << engine.body;
  auto started = server_->post_json(
      "/api/calibration/start",
      R"({"project_id":")" + project_ +
          R"(","algorithm":"DDS","max_iterations":5,"parameters":[{"name":"RAINSNOW_TEMP","lower":-1,"upper":1.5}]})");
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string id(started.json().at("calibration_id").as_string());
  const auto st = wait_calibration_end(*server_, id);
  ASSERT_EQ(st.at("status"), "completed") << json::write_compact(st);

  auto applied = server_->post_json("/api/calibration/" + id + "/apply", "");
  ASSERT_EQ(applied.status, 200) << applied.body;
  EXPECT_TRUE(bytes("rvp").starts_with(kLatin1Comment));
  EXPECT_EQ(bytes("rvp").find(kUtf8Comment), std::string::npos);

  // A nominal-range sensitivity of one parameter, and a report of the project.
  auto sensitivity = server_->post_json(
      "/api/calibration/sensitivity",
      R"({"project_id":")" + project_ +
          R"(","method":"nominal_range","parameters":[{"name":"MELT_FACTOR","lower":1,"upper":6}]})");
  EXPECT_EQ(sensitivity.status, 200) << sensitivity.body;
  auto report = server_->post_json("/api/reporting/generate", R"({"project_id":")" + project_ + R"(","format":"markdown"})");
  EXPECT_EQ(report.status, 200) << report.body;
}

}  // namespace
}  // namespace tolvane::testing

/*
 * Checks the diagnostics routes of a test server from the outside, by status code and by the JSON
 * or text of the answer. A test starts with a newly created, empty project; it copies a recorded
 * run into the project's output folder or a model into its input folder, calls a route, and
 * compares. Several tests change those folders between two requests and expect the next answer to
 * follow, so the order of file changes and requests matters. The copying needs the fixture folder,
 * which is why those tests ask for it first, while the tests of bodies and methods do without it.
 */
#include "support/test_server.hpp"

#include "core/json.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

// A managed project in the test's store; its folders get copies of fixture runs and models.
class DiagnosticsRoutes : public ::testing::Test {
 protected:
  TestServer server_;
  std::string id_;
  fs::path workspace_;

  // The workspace path is taken from the server's answer, so no test depends on how the store lays
  // out its folders. The status is asserted first because the lines after it read fields that a
  // refusal would not have.
  void SetUp() override {
    auto r = server_.post_json("/api/projects", R"({"name":"Diagnostics"})");
    ASSERT_EQ(r.status, 201) << r.body;
    id_ = std::string(r.json().at("id").as_string());
    workspace_ = std::string(r.json().at("workspace_path").as_string());
  }

  fs::path output() const { return workspace_ / "output"; }
  fs::path input() const { return workspace_ / "input"; }
  // The id goes into the JSON text as it is, which needs an id without quotes or backslashes.
  std::string body() const { return R"({"project_id":")" + id_ + R"("})"; }

  // This merges: a file of the same name is overwritten and other files already in the target
  // stay. A test that changes from one run to another must therefore empty the folder first, as
  // HealthCheck does. The target is created here with its parents, so copying also works after
  // such a removal.
  static void copy_into(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  // fixtures_dir() is dereferenced here and in use_model, so a test must run
  // TOLVANE_REQUIRE_FIXTURES before it calls either.
  void use_run(const std::string& run) const { copy_into(*fixtures_dir() / "raven-output" / run, output()); }
  void use_model(const std::string& model) const { copy_into(*fixtures_dir() / "raven-models" / model, input()); }
};

TEST_F(DiagnosticsRoutes, HeadlineScoresUnderTwoPaths) {
  TOLVANE_REQUIRE_FIXTURES();
  use_run("Salmon_HBV");
  auto a = server_.get("/api/diagnostics/" + id_);
  auto b = server_.get("/api/results/" + id_ + "/diagnostics");
  ASSERT_EQ(a.status, 200) << a.body;
  // Comparing the raw text holds the two paths to the same key order and number format as well as
  // the same values.
  EXPECT_EQ(a.body, b.body);
  EXPECT_EQ(a.json().as_array().at(0).at("name"), "NSE");
  EXPECT_EQ(server_.get("/api/diagnostics/unknown").body, R"({"detail":"Project not found"})");
  EXPECT_EQ(server_.get("/api/diagnostics/unknown").status, 404);
}

TEST_F(DiagnosticsRoutes, HealthCheck) {
  TOLVANE_REQUIRE_FIXTURES();
  use_run("Salmon_GR4J");
  auto r = server_.get("/api/diagnostics/health-check/" + id_);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().at("status"), "ok");
  EXPECT_EQ(r.json().at("warning_count").to_number<std::uint64_t>(), 28u);

  // Without this, files of the first run that the broken one lacks would stay and be counted with
  // it.
  fs::remove_all(output());
  use_run("broken/B7_missing_param");
  r = server_.get("/api/diagnostics/health-check/" + id_);
  EXPECT_EQ(r.json().at("status"), "error");
  EXPECT_EQ(r.json().at("error_count").to_number<std::uint64_t>(), 13u);

  // Raven echoes the name of a Latin-1 model file as it is; the log is still read.
  std::ofstream(output() / "Raven_errors.txt", std::ios::app) << "ERROR    : Cannot find file data_obs/Montr\xe9"
                                                                 "al.rvt\n";
  // One more ERROR line takes the count from 13 to 14, so the line with the byte 0xE9 is neither
  // skipped nor the end of reading. Its literal is split after \xe9 because the next letter, a, is
  // a hex digit and would join the escape. The stream is a temporary, closed before this request.
  r = server_.get("/api/diagnostics/health-check/" + id_);
  EXPECT_EQ(r.json().at("error_count").to_number<std::uint64_t>(), 14u) << r.body;
  auto diagnosed = server_.post_json("/api/diagnostics/diagnose", body());
  ASSERT_EQ(diagnosed.status, 200) << diagnosed.body;
  EXPECT_EQ(diagnosed.json().at("raven_log").at("error_count").to_number<std::uint64_t>(), 14u) << diagnosed.body;
  EXPECT_EQ(server_.get("/api/diagnostics/health-check/unknown").status, 404);
}

TEST_F(DiagnosticsRoutes, DiagnoseReadsTheProjectOnly) {
  TOLVANE_REQUIRE_FIXTURES();
  // Nothing has been copied yet. A project without a run is answered with 200 and an error in the
  // report, not with an HTTP error.
  auto empty = server_.post_json("/api/diagnostics/diagnose", body());
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(empty.json().at("status"), "errors");
  EXPECT_EQ(empty.json().at("summary"), "1 errors, 0 warnings");

  use_run("Salmon_GR4J");
  auto plain = server_.post_json("/api/diagnostics/diagnose", body());
  ASSERT_EQ(plain.status, 200) << plain.body;
  EXPECT_EQ(plain.json().at("status"), "ok");
  // No run with these ids was started here, yet the answer equals the one without an id:
  // execution_id neither selects a run nor causes a 404.
  for (const char* run_id : {"run-1", "run-2"}) {
    auto with_run = server_.post_json("/api/diagnostics/diagnose", R"({"execution_id":")" + std::string(run_id) +
                                                                       R"(","project_id":")" + id_ + "\"}");
    EXPECT_EQ(with_run.body, plain.body);
  }
  auto unknown = server_.post_json("/api/diagnostics/diagnose", R"({"project_id":"unknown"})");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"detail":"Project not found"})");
}

TEST_F(DiagnosticsRoutes, ValidateBeforeARun) {
  TOLVANE_REQUIRE_FIXTURES();
  auto r = server_.post_json("/api/diagnostics/validate", body());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().at("is_valid"), false);
  // The summary is compared as text, so an added key or another key order fails too.
  EXPECT_EQ(json::write_compact(r.json().at("summary")), R"({"errors":2,"warnings":0,"info":0})");

  use_model("Irondequoit");
  r = server_.post_json("/api/diagnostics/validate", body());
  EXPECT_EQ(r.json().at("is_valid"), true) << r.body;
  // "strict" is read and changes nothing.
  for (const char* strict : {"false", "true"}) {
    // The value is pasted without quotes to make it a JSON boolean; as a string it would be
    // refused with 422, as BodiesThatDoNotFit shows.
    auto s =
        server_.post_json("/api/diagnostics/validate", R"({"project_id":")" + id_ + R"(","strict":)" + strict + "}");
    EXPECT_EQ(s.body, r.body);
  }
  EXPECT_EQ(server_.post_json("/api/diagnostics/validate", R"({"project_id":"unknown"})").status, 404);
}

// Raven reads every file a gauge links; two that give it one quantity (by meaning: RAINFALL
// and PRECIP, TEMP_DAILY_MAX and TEMP_MAX) leave one series overwritten or hidden.
TEST_F(DiagnosticsRoutes, ValidateWarnsOfAQuantityTwoFilesGiveOneGauge) {
  TOLVANE_REQUIRE_FIXTURES();
  use_model("Salmon_HBV");
  const fs::path rvt = input() / "raven-hbv-salmon.rvt";
  std::string original;
  {
    // The inner block closes the file before the cases below rewrite it.
    std::ifstream in(rvt, std::ios::binary);
    original.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string meteo = "  :RedirectToFile data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt";
  // station.rvt uses other names than the meteo file for the same quantities, while pet.rvt
  // repeats the name PET. Together they cover matching by meaning and by plain name.
  std::ofstream(input() / "station.rvt") << ":MultiData\n 1954-01-01 00:00:00 1.0 1\n :Parameters PRECIP TEMP_MAX\n"
                                            " :Units mm/d C\n 1 2\n:EndMultiData\n";
  std::ofstream(input() / "pet.rvt") << ":MultiData\n 1954-01-01 00:00:00 1.0 1\n :Parameters PET\n :Units mm/d\n 1\n"
                                        ":EndMultiData\n";
  const std::string m = "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt";
  struct Case {
    std::string in_gauge;     // lines added after the meteo file's
    std::string after_gauge;  // lines added after the gauge
    std::vector<std::string> warnings;
  };
  // The first case shows that the unchanged model gives no such warning. In the :Data case the
  // expected text names the .rvt before the meteo file, although the lines are added after the
  // redirect.
  const Case cases[] = {
      {"", "", {}},
      // The files in the order Raven reads them.
      {"  :RedirectToFile pet.rvt\n", "", {"Gauge Gauge1 is given PET by 2 files: PET in " + m + "; PET in pet.rvt."}},
      {"  :RedirectToFile station.rvt\n", "",
       {"Gauge Gauge1 is given PRECIP by 2 files: RAINFALL and SNOWFALL in " + m + "; PRECIP in station.rvt.",
        "Gauge Gauge1 is given TEMP_MAX by 2 files: TEMP_DAILY_MAX in " + m + "; TEMP_MAX in station.rvt."}},
      {"  :Data PET mm/d\n  1954-01-01 00:00:00 1.0 1\n  1\n  :EndData\n", "",
       {"Gauge Gauge1 is given PET by 2 files: PET in raven-hbv-salmon.rvt; PET in " + m + "."}},
      // Another gauge's data are its own.
      {"", ":Gauge Second\n  :RedirectToFile station.rvt\n:EndGauge\n", {}},
  };
  for (const auto& c : cases) {
    // Each case edits a fresh copy of the text, so lines added by one case do not reach the next.
    std::string text = original;
    // The redirect is replaced by itself plus the new lines. The fixture must hold this line
    // exactly as written: if find gives npos, replace throws.
    text.replace(text.find(meteo), meteo.size(), meteo + "\n" + c.in_gauge);
    // 9 is the length of ":EndGauge", so the text goes in right behind the first gauge's end.
    text.replace(text.find(":EndGauge") + 9, 0, "\n" + c.after_gauge);
    std::ofstream(rvt, std::ios::binary) << text;
    auto r = server_.post_json("/api/diagnostics/validate", body());
    ASSERT_EQ(r.status, 200) << r.body;
    std::vector<std::string> got;
    // Held in a named value so that the array the loop walks outlives the r.json() expression.
    const json::value answer = r.json();
    for (const auto& w : answer.at("warnings").as_array()) {
      if (w.at("category") != "forcing") continue;
      std::string message(w.at("message").as_string());
      // Keeps the part up to and including the full stop before "Raven reads". If that phrase is
      // missing, npos + 1 is 0 and the result is empty, so the comparison below fails.
      got.push_back(message.substr(0, message.find(". Raven reads") + 1));
      EXPECT_NE(std::string(w.at("suggestion").as_string()).find("remove the :RedirectToFile"), std::string::npos);
    }
    EXPECT_EQ(got, c.warnings) << c.in_gauge << c.after_gauge;
  }
}

TEST_F(DiagnosticsRoutes, BodiesThatDoNotFit) {
  struct Case {
    const char* path;
    std::string body;
    std::string content_type;
    int status;
  };
  const std::string id = id_;
  // The codes separate three stages: 415 for the content type, even with a good body, 400 for text
  // that is not JSON, and 422 for JSON of the wrong shape. A repeated key is refused instead of
  // the last one winning, and a null strict is not the same as leaving it out.
  const Case cases[] = {
      {"/api/diagnostics/diagnose", "{}", "application/json", 422},
      {"/api/diagnostics/diagnose", R"({"project_id":5})", "application/json", 422},
      {"/api/diagnostics/diagnose", R"({"project_id":"a","project_id":"b"})", "application/json", 422},
      {"/api/diagnostics/diagnose", body(), "text/plain", 415},
      {"/api/diagnostics/diagnose", "{nope", "application/json", 400},
      {"/api/diagnostics/validate", R"({"project_id":")" + id + R"(","strict":"yes"})", "application/json", 422},
      {"/api/diagnostics/validate", R"({"project_id":")" + id + R"(","strict":null})", "application/json", 422},
      {"/api/diagnostics/validate", R"({"strict":true})", "application/json", 422},
      {"/api/diagnostics/validate", body(), "", 415},
  };
  for (const auto& c : cases) {
    auto r = server_.request("POST", c.path, c.body, c.content_type);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body;
    // These refusals do not use the {"detail": ...} form that an unknown project gets.
    EXPECT_EQ(r.body.find("detail"), std::string::npos) << r.body;
  }
  // Media types with a JSON suffix are JSON.
  EXPECT_EQ(server_.request("POST", "/api/diagnostics/validate", body(), "application/vnd.x+json").status, 200);
}

TEST_F(DiagnosticsRoutes, FixedSegmentsAndMethods) {
  // A 405 shows that "validate" is matched as a fixed segment. Taken as a project id, it would
  // give 404, as GET /api/diagnostics/unknown does.
  EXPECT_EQ(server_.get("/api/diagnostics/validate").status, 405);
  EXPECT_EQ(server_.get("/api/diagnostics/diagnose").status, 405);
  EXPECT_EQ(server_.post_json("/api/diagnostics/" + id_, body()).status, 405);
  EXPECT_EQ(server_.post_json("/api/diagnostics/health-check/" + id_, body()).status, 405);
  EXPECT_EQ(server_.del("/api/results/" + id_ + "/diagnostics").status, 405);
}

}  // namespace
}  // namespace tolvane::testing

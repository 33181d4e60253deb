// One writer per project against the real server with the stand-in Raven: while a batch of
// the project runs, every road that writes its model files is refused with a sentence that
// names what runs, nothing is written, and every job of the batch runs on the same files.
#include "run_support.hpp"
#include "support/json_fields.hpp"
#include "support/paths.hpp"
#include "support/sample_exports.hpp"
#include "support/test_server.hpp"

#include "core/json.hpp"
#include "core/time.hpp"
#include "services/calibration/calibration_hub.hpp"
#include "services/calibration/session_store.hpp"
#include "services/project_store/project_store.hpp"
#include "services/scenarios/scenario_hub.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr auto kLimit = std::chrono::minutes(4);
constexpr const char* kRvp = ":GlobalParameter RAINSNOW_TEMP 0.0\n";

// A five-day model of one gauged subbasin that the stand-in runs.
void write_model(const fs::path& dir) {
  write_file(dir / "model.rvi", ":StartDate 2000-01-30 00:00:00\n:Duration 5\n:TimeStep 1.0\n");
  write_file(dir / "model.rvh",
             ":SubBasins\n  :Attributes NAME DOWNSTREAM_ID PROFILE REACH_LENGTH GAUGED\n"
             "  :Units none none none km none\n  1, upper, -1, NONE, _AUTO, 1\n:EndSubBasins\n");
  write_file(dir / "model.rvp", kRvp);
  write_file(dir / "model.rvc", "");
  write_file(dir / "model.rvt",
             ":Gauge Home\n  :Latitude 45.0\n  :Elevation 300\n  :MultiData\n  2000-01-30 00:00:00 1.0 5\n"
             "  :Parameters TEMP_MAX TEMP_MIN PRECIP\n  :Units C C mm/d\n  1.5 -3.0 1.0\n  2.0 -1.0 4.0\n"
             "  -1.0 -6.5 1.0\n  0.5 -4.0 2.0\n  3.0 -2.0 10\n  :EndMultiData\n:EndGauge\n");
}

std::map<std::string, std::string> model_files(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().filename().string()] = read_file(e.path());
  return out;
}

class OneWriter : public ::testing::Test {
 protected:
  TempDir tmp_;
  TestServer server_;
  std::string project_;
  fs::path model_;

  void SetUp() override {
    auto r = server_.post_json("/api/projects", R"({"name":"Basin"})");
    ASSERT_EQ(r.status, 201) << r.body;
    project_ = str(r.json(), "id");
    model_ = server_.state().projects->model_dir(project_);
    write_model(model_);
    // A run of the files as they are, so that a batch runs no baseline beside its jobs.
    write_file(server_.state().projects->output_dir(project_) / "Hydrographs.csv", "time,date,hour\n");
  }

  std::string scenario(const std::string& name, double delta) const {
    boost::json::object body{{"name", name},
                             {"scenario_type", "climate_change"},
                             {"parameters", boost::json::object{{"temperature_delta", delta}}},
                             {"base_project_id", project_}};
    auto r = server_.post_json("/api/scenarios/create", json::write_compact(body));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? str(r.json(), "id") : "";
  }
  // Waits until a job of the batch has taken its fingerprint: the job holds then, and what
  // changes from now on is seen only by the jobs after it. (A ".waiting" file alone may be
  // the baseline's, which a batch on changed files runs beside its jobs.)
  bool first_job_fingerprinted(const std::string& batch) const {
    return eventually(
        [&] {
          const auto view = server_.get("/api/scenarios/batch/" + batch).json().as_object();
          for (const auto& j : view.at("jobs").as_array())
            if (j.at("model_files").is_string()) return true;
          return false;
        },
        kLimit);
  }
  // A finished calibration of the project with values to apply.
  void stored_calibration(const std::string& id) const {
    calibration::CalibrationSession s;
    s.calibration_id = id;
    s.project_id = project_;
    s.status = "completed";
    s.algorithm = "DDS";
    s.objective_function = "NSE";
    s.engine = "builtin";
    s.max_iterations = 5;
    s.current_iteration = 5;
    s.best_objective = 0.8;
    s.best_parameters = {{"RAINSNOW_TEMP", 1.0}};
    s.created_at = s.updated_at = timefmt::now();
    calibration::persist(*server_.state().projects, s);
  }
};

TEST_F(OneWriter, WritesWhileABatchRunsAreRefusedAndEveryJobRanOnTheSameFiles) {
  const fs::path go = tmp_.path() / "go";
  use_raven_executable(server_, stand_in_raven(tmp_.path(), "STAND_IN_RAVEN_HOLD_UNTIL='" + go.string() + "'"));
  const std::string warm = scenario("Warm", 1), warmer = scenario("Warmer", 2), hot = scenario("Hot", 3);
  stored_calibration("c-best");
  const std::string rvp_version = str(server_.get("/api/models/" + project_ + "/files/model.rvp").json(), "version");

  auto created = server_.post_json("/api/scenarios/batch/create",
                                   json::write_compact(boost::json::object{
                                       {"name", "Three"},
                                       {"max_concurrent", 1},
                                       {"scenario_ids", boost::json::array{warm, warmer, hot}}}));
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string batch = str(created.json(), "batch_id");
  ASSERT_TRUE(eventually([&] { return fs::exists(go.string() + ".waiting"); }, kLimit)) << "the first job never ran";
  const auto before = model_files(model_);

  struct Write {
    const char* what;
    std::function<HttpResponse()> send;
    std::string doing;
  };
  const std::string models = "/api/models/" + project_;
  const std::vector<Write> writes{
      {"calibration apply", [&] { return server_.post_json("/api/calibration/c-best/apply", ""); },
       "applying calibrated values"},
      {"editor save",
       [&] {
         return server_.post_json(models + "/files/model.rvp",
                                  json::write_compact(boost::json::object{{"content", "# edited\n"}, {"version", rvp_version}}));
       },
       "saving model.rvp"},
      {"upload",
       [&] {
         return server_.request("POST", models + "/upload",
                                "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"model.rvc\"\r\n\r\n"
                                "# uploaded\r\n--b--\r\n",
                                "multipart/form-data; boundary=b");
       },
       "saving model.rvc"},
      {"file delete", [&] { return server_.del(models + "/files/model.rvc"); }, "deleting model.rvc"},
      {"template apply", [&] { return server_.request("POST", "/api/templates/gr4j/apply/" + project_); },
       "writing a template over the model"},
      {"output preset",
       [&] {
         return server_.post_json("/api/projects/" + project_ + "/output-options/apply-preset",
                                  R"({"preset_id":"results_essentials"})");
       },
       "changing the model's output options"},
      {"scenario apply", [&] { return server_.request("POST", "/api/scenarios/" + warm + "/apply"); },
       "applying a scenario"},
      {"main .rvi", [&] { return server_.put_json("/api/projects/" + project_ + "/primary-rvi", R"({"primary_rvi":"model.rvi"})"); },
       "choosing another main .rvi file"},
      {"rvp repair", [&] { return server_.request("POST", models + "/repair-rvp-visual-format"); },
       "repairing the .rvp file"},
      {"import wiring",
       [&] {
         return server_.request("POST", "/api/data/" + project_ + "/prepare-raven-input",
                                "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"05BB001_daily.csv\"\r\n"
                                "Content-Type: text/csv\r\n\r\n" + std::string(kHydrometricDaily) + "\r\n--b--\r\n",
                                "multipart/form-data; boundary=b");
       },
       "writing imported data into the model"},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.what);
    auto r = w.send();
    EXPECT_EQ(r.status, 409) << r.body;
    if (r.status == 409) {
      EXPECT_EQ(str(r.json(), "detail"),
                "A scenario batch of this project is running; stop it or wait for it to finish before " + w.doing + ".");
    }
    EXPECT_EQ(model_files(model_), before);
  }

  write_file(go, "");
  ASSERT_TRUE(eventually([&] { return !server_.state().scenarios->is_live(batch); }, kLimit));
  const auto view = server_.get("/api/scenarios/batch/" + batch).json().as_object();
  EXPECT_EQ(str(view, "status"), "complete") << json::write_compact(view);
  const auto& jobs = view.at("jobs").as_array();
  ASSERT_EQ(jobs.size(), 3u);
  for (const auto& j : jobs) {
    ASSERT_TRUE(j.at("model_files").is_string()) << json::write_compact(j);
    EXPECT_EQ(j.at("model_files"), jobs[0].at("model_files"));
  }
  EXPECT_TRUE(view.at("model_files_note").is_null());
  EXPECT_EQ(model_files(model_), before);

  // Once the batch has ended the same writes go through.
  auto applied = server_.post_json("/api/calibration/c-best/apply", "");
  EXPECT_EQ(applied.status, 200) << applied.body;
  EXPECT_NE(read_file(model_ / "model.rvp"), kRvp);
}

// A model changed by another program while the batch runs (no road of this program can)
// is seen: the jobs that ran on the changed files say so in the batch.
TEST_F(OneWriter, ABatchWhoseJobsRanOnDifferentFilesSaysSo) {
  const fs::path go = tmp_.path() / "go";
  use_raven_executable(server_, stand_in_raven(tmp_.path(), "STAND_IN_RAVEN_HOLD_UNTIL='" + go.string() + "'"));
  const std::string warm = scenario("Warm", 1), hot = scenario("Hot", 3);
  auto created = server_.post_json(
      "/api/scenarios/batch/create",
      json::write_compact(boost::json::object{
          {"name", "Two"}, {"max_concurrent", 1}, {"scenario_ids", boost::json::array{warm, hot}}}));
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string batch = str(created.json(), "batch_id");
  ASSERT_TRUE(first_job_fingerprinted(batch));
  write_file(model_ / "model.rvp", ":GlobalParameter RAINSNOW_TEMP 0.5\n");
  write_file(go, "");
  ASSERT_TRUE(eventually([&] { return !server_.state().scenarios->is_live(batch); }, kLimit));
  const auto view = server_.get("/api/scenarios/batch/" + batch).json().as_object();
  const auto& jobs = view.at("jobs").as_array();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_NE(jobs[0].at("model_files"), jobs[1].at("model_files"));
  EXPECT_EQ(view.at("model_files_note"),
            "The jobs of this batch ran on different model files: the model changed between the start of “Warm” and "
            "the start of “Hot”, so their results do not come from one model. Run the batch again to compare them.");

  // The list marks each complete job against the model files as they are now, as Compare
  // does: the first ran on the files before the change.
  const auto listed = server_.get("/api/scenarios/batch/list?project_id=" + project_).json();
  ASSERT_EQ(listed.as_array().size(), 1u) << json::write_compact(listed);
  std::vector<std::string> marks;
  for (const auto& j : listed.at(0).at("jobs").as_array()) marks.push_back(json::write_compact(j.at("model_files_now")));
  EXPECT_EQ(marks, (std::vector<std::string>{R"("other")", R"("same")"}));
}

// The jobs' fingerprint is of the files Raven reads: a redirected file and one read from
// outside the model folder count, an old file no file names does not.
TEST_F(OneWriter, TheJobsFingerprintCoversTheFilesTheModelReadsAndNoOther) {
  const fs::path outside = tmp_.path() / "shared" / "notes.rvt";
  struct Case {
    std::string what;
    fs::path changed;
    bool differs;
  };
  const std::vector<Case> cases = {
      {"a redirected file", model_ / "data" / "forcing.rvt", true},
      {"a file outside the model folder", outside, true},
      {"an old file no file names", model_ / "old_model.rvt", false},
  };
  const std::string gauge = read_file(model_ / "model.rvt");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    write_file(model_ / "model.rvt", ":RedirectToFile data/forcing.rvt\n:RedirectToFile " + outside.string() + "\n");
    write_file(model_ / "data" / "forcing.rvt", gauge);
    write_file(outside, "# notes shared by the basin's models\n");
    write_file(model_ / "old_model.rvt", gauge);
    const fs::path go = tmp_.path() / ("go-" + std::to_string(i));
    use_raven_executable(server_, stand_in_raven(tmp_.path(), "STAND_IN_RAVEN_HOLD_UNTIL='" + go.string() + "'"));
    const std::string warm = scenario("Warm " + std::to_string(i), 1), hot = scenario("Hot " + std::to_string(i), 3);
    auto created = server_.post_json(
        "/api/scenarios/batch/create",
        json::write_compact(boost::json::object{
            {"name", c.what}, {"max_concurrent", 1}, {"scenario_ids", boost::json::array{warm, hot}}}));
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string batch = str(created.json(), "batch_id");
    ASSERT_TRUE(first_job_fingerprinted(batch));
    write_file(c.changed, read_file(c.changed) + "# changed while the batch runs\n");
    write_file(go, "");
    ASSERT_TRUE(eventually([&] { return !server_.state().scenarios->is_live(batch); }, kLimit));
    const auto view = server_.get("/api/scenarios/batch/" + batch).json().as_object();
    const auto& jobs = view.at("jobs").as_array();
    ASSERT_EQ(jobs.size(), 2u);
    ASSERT_TRUE(jobs[0].at("model_files").is_string()) << json::write_compact(view);
    EXPECT_EQ(jobs[0].at("model_files") != jobs[1].at("model_files"), c.differs) << json::write_compact(view);
    EXPECT_EQ(view.at("model_files_note").is_string(), c.differs);
  }
}

// The model folder of a project opened as a folder of its own, through a link: a second
// project on the files a batch of the first runs writes nothing while the batch runs.
TEST_F(OneWriter, AWriterThroughAnotherProjectOnTheSameFolderIsRefusedDuringABatch) {
  fs::create_directory_symlink(model_, tmp_.path() / "link");
  auto opened = server_.post_json("/api/projects/open-folder",
                                  json::write_compact(boost::json::object{{"path", (tmp_.path() / "link" / "").string()}}));
  ASSERT_EQ(opened.status, 201) << opened.body;
  const std::string second = str(opened.json(), "id");
  ASSERT_NE(second, project_);
  const fs::path folder = model_;

  const fs::path go = tmp_.path() / "go";
  use_raven_executable(server_, stand_in_raven(tmp_.path(), "STAND_IN_RAVEN_HOLD_UNTIL='" + go.string() + "'"));
  const std::string warm = scenario("Warm", 1);
  auto created = server_.post_json(
      "/api/scenarios/batch/create",
      json::write_compact(boost::json::object{{"name", "One"}, {"scenario_ids", boost::json::array{warm}}}));
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string batch = str(created.json(), "batch_id");
  ASSERT_TRUE(eventually([&] { return fs::exists(go.string() + ".waiting"); }, kLimit)) << "the job never ran";
  const auto before = model_files(folder);

  const std::string version = str(server_.get("/api/models/" + second + "/files/model.rvp").json(), "version");
  auto saved = server_.post_json("/api/models/" + second + "/files/model.rvp",
                                 json::write_compact(boost::json::object{{"content", "# edited\n"}, {"version", version}}));
  EXPECT_EQ(saved.status, 409) << saved.body;
  EXPECT_EQ(str(saved.json(), "detail"),
            "A scenario batch of the project “Basin”, which uses the same model folder, is running; stop it or wait "
            "for it to finish before saving model.rvp.");
  auto preset = server_.post_json("/api/projects/" + second + "/output-options/apply-preset",
                                  R"({"preset_id":"results_essentials"})");
  EXPECT_EQ(preset.status, 409) << preset.body;
  EXPECT_EQ(model_files(folder), before);

  write_file(go, "");
  ASSERT_TRUE(eventually([&] { return !server_.state().scenarios->is_live(batch); }, kLimit));
  EXPECT_EQ(server_.post_json("/api/models/" + second + "/files/model.rvp",
                              json::write_compact(boost::json::object{{"content", "# edited\n"}, {"version", version}}))
                .status,
            200);
}

// Two projects on one model folder share one gate: held through one, a writer through the
// other waits for it instead of writing beside it.
TEST_F(OneWriter, TwoProjectsOnOneFolderShareTheGate) {
  fs::create_directory_symlink(model_, tmp_.path() / "link");
  auto opened = server_.post_json("/api/projects/open-folder",
                                  json::write_compact(boost::json::object{{"path", (tmp_.path() / "link").string()}}));
  ASSERT_EQ(opened.status, 201) << opened.body;
  const std::string second = str(opened.json(), "id");
  ASSERT_NE(second, project_);
  std::optional<project_store::ProjectLock> gate(server_.state().projects->hold_project(second));
  auto save = std::async(std::launch::async, [&] {
    return server_.post_json("/api/models/" + project_ + "/files/model.rvc", R"({"content":"# saved\n"})");
  });
  EXPECT_EQ(save.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  gate.reset();
  const auto r = save.get();
  EXPECT_EQ(r.status, 200) << r.body;
}

// A scenario's update checks for a live batch and saves under the project's gate, the gate a
// batch is created under: held elsewhere, the update waits for it instead of saving beside it.
TEST_F(OneWriter, AScenarioUpdateTakesTheProjectGate) {
  const std::string warm = scenario("Warm", 1);
  std::optional<project_store::ProjectLock> gate(server_.state().projects->hold_project(project_));
  auto update = std::async(std::launch::async, [&] {
    return server_.put_json("/api/scenarios/" + warm, R"({"parameters":{"temperature_delta":4}})");
  });
  EXPECT_EQ(update.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  gate.reset();
  const auto r = update.get();
  EXPECT_EQ(r.status, 200) << r.body;
}

}  // namespace
}  // namespace tolvane::testing

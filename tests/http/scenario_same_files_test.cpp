// A climate scenario run by the real Raven, compared with a run of the unchanged model as a
// user makes them: the comparison says the two ran on the same files whichever order they
// ran in, across a save of the same bytes and a stopped run, on models whose files end
// their lines with CRLF, redirect to others, or name them outside the folder or by absolute
// paths into it; a real change is still named. Skips without the shared fixtures or the
// real engine.
#include "run_support.hpp"
#include "core/atomic_write.hpp"
#include "services/project_store/project_store.hpp"
#include "services/scenarios/scenario_hub.hpp"
#include "support/json_fields.hpp"
#include "support/real_engines.hpp"

#include <gtest/gtest.h>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

class SameFiles : public ::testing::Test {
 protected:
  TempDir tmp_;
  std::unique_ptr<TestServer> server_;
  std::string project_;
  std::string exe_;

  void open(const std::string& fixture) {
    TOLVANE_REQUIRE_FIXTURES();
    TOLVANE_REQUIRE_REAL_ENGINE(real_raven());
    exe_ = *real_raven().path;
    server_ = std::make_unique<TestServer>();
    project_ = open_model(*server_, tmp_.path() / "models", fixture, "model");
    use_raven_executable(*server_, exe_);
  }
  fs::path model_dir() const { return server_->state().projects->model_dir(project_); }

  void run_baseline() const {
    const auto done = wait_run_end(*server_, id_of(start_run(*server_, start_body(project_, exe_, R"(,"force":true)"))));
    EXPECT_EQ(status_of(done), "completed") << json::write_compact(done);
  }
  std::string run_scenario(const std::string& name) const {
    boost::json::object body{{"name", name},
                             {"scenario_type", "climate_change"},
                             {"parameters", boost::json::object{{"temperature_delta", 2}}},
                             {"base_project_id", project_}};
    auto r = server_->post_json("/api/scenarios/create", json::write_compact(body));
    EXPECT_EQ(r.status, 200) << r.body;
    const std::string id = str(r.json(), "id");
    r = server_->post_json("/api/scenarios/batch/create",
                           json::write_compact(boost::json::object{
                               {"name", name}, {"scenario_ids", boost::json::array{boost::json::value(id)}}}));
    EXPECT_EQ(r.status, 200) << r.body;
    const std::string batch = str(r.json(), "batch_id");
    EXPECT_TRUE(eventually([&] { return !server_->state().scenarios->is_live(batch); }, std::chrono::minutes(5)));
    r = server_->get("/api/scenarios/batch/" + batch);
    EXPECT_EQ(str(r.json(), "status"), "complete") << r.body;
    return id;
  }
  boost::json::object compared(const std::string& id) const {
    auto r = server_->post_json("/api/scenarios/compare?scenario_ids=" + id, "");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? r.json().as_object() : boost::json::object{};
  }
  void expect_files(const std::string& id, const char* mark, const std::string& when) const {
    const auto answer = compared(id);
    ASSERT_EQ(answer.at("scenarios").as_array().size(), 1u) << when;
    EXPECT_EQ(json::write_compact(answer.at("scenarios").at(0).at("model_files")), mark) << when;
    EXPECT_EQ(answer.at("other_files_note").is_null(), std::string_view(mark) == R"("same")") << when;
  }
  void expect_same(const std::string& id, const std::string& when) const { expect_files(id, R"("same")", when); }
  void save(const std::string& name, const std::string& content) const {
    auto r = server_->post_json("/api/models/" + project_ + "/files/" + name,
                                json::write_compact(boost::json::object{{"content", content}}));
    EXPECT_EQ(r.status, 200) << r.body;
  }
  // The folder of the forcing files the Salmon model's .rvt names, spelled `to` for `from`.
  void respell_forcing(const std::string& from, const std::string& to) const {
    const fs::path rvt = model_dir() / "raven-hbv-salmon.rvt";
    std::string text = files::read_file(rvt);
    for (std::size_t at = 0; (at = text.find(" " + from, at)) != std::string::npos; at += to.size())
      text.replace(at + 1, from.size(), to);
    files::atomic_write(rvt, text);
  }
};

// Nith's files end their lines with CRLF and its .rvp redirects to another.
TEST_F(SameFiles, ABaselineRunBeforeOrAfterTheScenarioIsOnTheSameFilesUntilOneChanges) {
  open("Nith");
  if (IsSkipped()) return;
  run_baseline();
  const auto id = run_scenario("Warm 2C");
  expect_same(id, "baseline first");
  run_baseline();
  expect_same(id, "baseline again after the scenario");
  save("Nith.rvp", files::read_file(model_dir() / "Nith.rvp"));
  expect_same(id, "saved with the same bytes");
  // A second run stopped as it starts leaves the good one as the scenario's run.
  auto r = server_->post_json("/api/scenarios/batch/create",
                              json::write_compact(boost::json::object{
                                  {"name", "again"}, {"scenario_ids", boost::json::array{boost::json::value(id)}}}));
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string batch = str(r.json(), "batch_id");
  EXPECT_EQ(server_->post_json("/api/scenarios/batch/" + batch + "/cancel", "").status, 200);
  EXPECT_TRUE(eventually([&] { return !server_->state().scenarios->is_live(batch); }, std::chrono::minutes(5)));
  expect_same(id, "a run stopped after a good one");
  save("Nith.rvp", files::read_file(model_dir() / "Nith.rvp") + "\r\n");
  expect_files(id, R"("other")", "saved with a line more");
}

// A scratch copy names the files outside the folder by their absolute paths, and reads
// those named absolutely into the folder from the folder itself: neither is another model.
TEST_F(SameFiles, FilesNamedOutsideTheFolderOrByAbsolutePathsIntoItAreTheSameFiles) {
  open("Salmon_HBV");
  if (IsSkipped()) return;
  const fs::path dir = model_dir();
  fs::copy(dir / "data_obs", dir.parent_path() / "data_obs", fs::copy_options::recursive);
  respell_forcing("data_obs/", "../data_obs/");
  const auto outside = run_scenario("Warm 2C");
  run_baseline();
  expect_same(outside, "forcing outside the folder, baseline after");

  respell_forcing("../data_obs/", project_store::path_text(dir / "data_obs") + "/");
  run_baseline();
  const auto absolute = run_scenario("Warm 2C absolute");
  expect_same(absolute, "forcing named by absolute paths into the folder");
}

}  // namespace
}  // namespace tolvane::testing

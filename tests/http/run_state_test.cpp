// Whether the results are of the model files as they are now goes by the bytes of the files
// each run read when it started, for the run-state answer, the report and a batch's
// baseline alike: a file saved while Raven runs, after Raven read it, leaves the results
// those of earlier files; the same bytes saved again leave them current. With the stand-in
// Raven, which holds after reading its files until told to go on.
#include "run_support.hpp"
#include "support/json_fields.hpp"

#include "core/atomic_write.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using boost::json::object;

class RunState : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVANE_REQUIRE_FIXTURES();
    project_ = open_model(server_, tmp_.path() / "models", "Irondequoit", "Irondequoit");
  }
  fs::path rvp() const { return tmp_.path() / "models" / "Irondequoit" / "Irondequoit.rvp"; }

  // A run to its end; `while_held` is done once Raven has read its files and holds.
  void run(const std::function<void()>& while_held = {}) {
    const fs::path go = tmp_.path() / ("go-" + std::to_string(runs_++));
    const std::string exe =
        while_held ? stand_in_raven(tmp_.path(), "STAND_IN_RAVEN_HOLD_UNTIL='" + go.string() + "'") : stand_in_raven(tmp_.path());
    const std::string id = id_of(start_run(server_, start_body(project_, exe)));
    if (while_held) {
      ASSERT_TRUE(eventually([&] { return fs::exists(fs::path(go.string() + ".waiting")); }, 60s));
      while_held();
      write_file(go, "");
    }
    const auto done = wait_run(server_, id, [](const object& v) { return !is_active_status(status_of(v)); });
    ASSERT_EQ(status_of(done), "completed") << json::write_compact(done);
  }
  object run_state() const {
    auto r = server_.get("/api/models/" + project_ + "/run-state");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? r.json().as_object() : object{};
  }
  std::string notice() const {
    auto r = server_.post_json("/api/reporting/preview", R"({"project_id":")" + project_ + "\"}");
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 400);
    return r.status == 200 ? str(r.json().at("document"), "notice") : std::string();
  }

  TempDir tmp_;  // declared first: the server's run tasks end before the models go
  TestServer server_;
  std::string project_;
  int runs_ = 0;
};

TEST_F(RunState, AFileSavedWhileRavenRunsMakesTheResultsStaleAndTheSameBytesSavedAgainDoNot) {
  // Saved after Raven read it, before the run ends: the run's results are of the earlier file.
  run([&] { files::atomic_write(rvp(), read_file(rvp()) + "# edited while Raven runs\n"); });
  auto state = run_state();
  EXPECT_EQ(str(state, "status"), "stale") << json::write_compact(state);
  std::vector<std::string> changed;
  for (const auto& f : state.at("changed_files").as_array()) changed.push_back(str(f, "name"));
  EXPECT_EQ(changed, std::vector<std::string>{"Irondequoit.rvp"});
  // The file was saved before the run ended: the note measures from the run's start.
  const std::string message = state.at("message").is_string() ? str(state, "message") : "";
  EXPECT_NE(message.find("after the last run started at"), std::string::npos) << message;
  EXPECT_TRUE(notice().starts_with("Results are out of date: Irondequoit.rvp was saved at")) << notice();

  // A run of the files as they are; then every file Raven reads saved again with its own bytes.
  run();
  EXPECT_EQ(str(run_state(), "status"), "current");
  for (const char* name : {"Irondequoit.rvi", "Irondequoit.rvp", "Irondequoit.rvh", "Irondequoit.rvt"}) {
    const fs::path file = rvp().parent_path() / name;
    files::atomic_write(file, read_file(file));
  }
  state = run_state();
  EXPECT_EQ(str(state, "status"), "current") << json::write_compact(state);
  EXPECT_TRUE(notice().ends_with("made on the model files as they are now.")) << notice();
}

}  // namespace
}  // namespace tolvane::testing

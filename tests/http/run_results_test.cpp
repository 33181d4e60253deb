// The results are those of the last run that Raven completed: a run that is stopped after it
// wrote part of its output, or cut short with the program, never takes their place nor
// deletes them, its files kept beside them as output/partial-run; every results route and
// the report read the complete run and name it. With the stand-in Raven, held once it has
// written its output up to July.
#include "run_support.hpp"
#include "support/json_fields.hpp"
#include "support/program.hpp"

#include "core/atomic_write.hpp"
#include "core/time.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <regex>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using boost::json::object;

constexpr const char* kNoResults = "There are no results to report: no earlier run of the model has finished.";

// Lines of a text file (0 when it is missing). The model's run name goes before Raven's
// output files' names.
std::size_t line_count(const fs::path& file) {
  const auto text = files::try_read_file(file.parent_path() / ("run1_" + file.filename().string()));
  return text ? static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n')) : 0;
}

// A client of the in-process server or of the program itself.
using Ask = std::function<HttpResponse(const std::string& method, const std::string& target, const std::string& body)>;

class RunResults : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVANE_REQUIRE_FIXTURES();
    server_.emplace();
    ask_ = [this](const std::string& method, const std::string& target, const std::string& body) {
      return server_->request(method, target, body, body.empty() ? "" : "application/json");
    };
    project_ = open_model(*server_, tmp_.path() / "models", "Irondequoit", "Irondequoit");
  }
  fs::path output() const { return tmp_.path() / "models" / "Irondequoit" / "output"; }
  std::string url(const std::string& route) const { return "/api/results/" + project_ + route; }

  // The stand-in Raven held once its output reaches July, until `go` exists.
  std::string held_raven(const fs::path& go, const std::string& more = "") const {
    return stand_in_raven(tmp_.path(), "STAND_IN_RAVEN_HOLD_AT=2000-07-01 STAND_IN_RAVEN_HOLD_UNTIL='" + go.string() +
                                           "' " + more);
  }
  object view(const std::string& id) const {
    const auto r = ask_("GET", "/api/execution/" + id, "");
    return r.status == 200 ? r.json().as_object() : object{};
  }
  std::string start(const std::string& exe) const {
    const auto r = ask_("POST", "/api/execution", start_body(project_, exe, ",\"force\":true"));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? std::string(r.json().at("execution_id").as_string()) : std::string();
  }
  std::string wait_end(const std::string& id) const {
    std::string status;
    EXPECT_TRUE(eventually([&] { return !is_active_status(status = status_of(view(id))); }, 60s)) << status;
    return status;
  }
  // A run held once it wrote half of its output: its id, with `go` the file it waits for.
  std::string held_run(const fs::path& go, const std::string& more = "") const {
    const std::string id = start(held_raven(go, more));
    EXPECT_TRUE(eventually([&] { return fs::exists(fs::path(go.string() + ".waiting")); }, 60s));
    EXPECT_GT(line_count(output() / (".run-" + id) / "Hydrographs.csv"), 100u);
    return id;
  }
  void stopped_run() {
    const std::string id = held_run(tmp_.path() / ("never-" + std::to_string(runs_++)));
    ASSERT_EQ(ask_("POST", "/api/execution/" + id + "/cancel", "").status, 200);
    ASSERT_EQ(wait_end(id), "cancelled");
  }
  // The completed run's time, as the report names it.
  std::string completed_run() const {
    const std::string id = start(stand_in_raven(tmp_.path()));
    EXPECT_EQ(wait_end(id), "completed");
    const auto at = timefmt::parse(str(view(id), "completed_at"));
    return at ? timefmt::second_utc(*at) : std::string();
  }
  // Every results answer and every report section that prints figures of the run.
  std::map<std::string, std::string> results() const {
    std::map<std::string, std::string> out;
    for (const char* route : {"/hydrographs", "/metrics", "/water-balance", "/files/run1_Hydrographs.csv", "/files"})
      out[route] = ask_("GET", url(route), "").body;
    const auto preview = ask_("POST", "/api/reporting/preview", R"({"project_id":")" + project_ + "\"}");
    const auto answer = preview.json();
    for (const auto& s : answer.at("document").at("sections").as_array())
      if (const std::string id = str(s, "id"); id == "performance" || id == "water_balance" || id == "overview")
        out[id] = json::write_compact(s);
    return out;
  }
  std::string notice() const {
    const auto r = ask_("POST", "/api/reporting/preview", R"({"project_id":")" + project_ + "\"}");
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 300);
    const auto answer = r.status == 200 ? r.json() : boost::json::value();
    return r.status == 200 ? str(answer.at("document"), "notice") : std::string();
  }
  std::string markdown() const {
    const auto r = ask_("POST", "/api/reporting/generate", R"({"project_id":")" + project_ + R"(","format":"markdown"})");
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 300);
    const auto file = r.status == 200 ? str(r.json(), "filename") : std::string();
    return ask_("GET", "/api/reporting/download/" + file, "").body;
  }

  TempDir tmp_;  // declared first: the server's run tasks end before the models go
  std::optional<TestServer> server_;
  Ask ask_;
  std::string project_;
  int runs_ = 0;
};

TEST_F(RunResults, AFirstRunStoppedLeavesNoResultsAndSaysSo) {
  stopped_run();
  EXPECT_EQ(ask_("GET", url("/hydrographs"), "").body, "[]");
  EXPECT_EQ(ask_("GET", url("/files"), "").body, "[]");
  const std::string said = notice();
  EXPECT_TRUE(said.starts_with("The last run, at ")) << said;
  EXPECT_NE(said.find(kNoResults), std::string::npos) << said;
  EXPECT_EQ(said.find("run before it"), std::string::npos) << said;
  EXPECT_NE(markdown().find(kNoResults), std::string::npos);
  // Its files are kept for the log and diagnosis, as partial.
  EXPECT_GT(line_count(output() / "partial-run" / "Hydrographs.csv"), 100u);
  EXPECT_LT(line_count(output() / "partial-run" / "Hydrographs.csv"), 300u);
}

TEST_F(RunResults, StoppedRunsKeepTheCompleteRunAndTheReportNamesIt) {
  const std::string completed_at = completed_run();
  const auto complete = results();
  ASSERT_EQ(line_count(output() / "Hydrographs.csv"), 368u);  // the header, the initial state and 366 days
  for (int stop = 1; stop <= 2; ++stop) {
    SCOPED_TRACE("stop " + std::to_string(stop));
    stopped_run();
    EXPECT_EQ(results(), complete);
    EXPECT_EQ(line_count(output() / "Hydrographs.csv"), 368u);
    EXPECT_GT(line_count(output() / "partial-run" / "Hydrographs.csv"), 100u);
    EXPECT_LT(line_count(output() / "partial-run" / "Hydrographs.csv"), 300u);
    const std::string said = notice();
    EXPECT_TRUE(said.starts_with("The last run, at ")) << said;
    EXPECT_NE(said.find("was stopped"), std::string::npos) << said;
    EXPECT_NE(said.find("The figures in this report are of the run before it, at " + completed_at + " on this machine."), std::string::npos)
        << said;
    EXPECT_NE(markdown().find("of the run before it, at " + completed_at), std::string::npos);
    // The Run page's log of the last run is the stopped run's own.
    const auto check = ask_("GET", url("/integrity"), "");
    const auto answer = check.json();
    EXPECT_EQ(str(answer, "raven_errors_file"), "partial-run/Raven_errors.txt") << check.body;
  }
  // The next completed run replaces the results and the partial run goes.
  completed_run();
  EXPECT_FALSE(fs::exists(output() / "partial-run"));
  for (const auto& e : fs::directory_iterator(output())) EXPECT_TRUE(e.is_regular_file()) << e.path();
  EXPECT_TRUE(notice().starts_with("Results are of the last run, at ")) << notice();
}

// Raven ending without its "SIMULATION COMPLETE" line (exit 0, as it exits after fatal errors
// too) did not finish: its output is not the results.
TEST_F(RunResults, ARunWithoutRavensCompletionLineIsNotTheResults) {
  completed_run();
  const auto complete = results();
  const fs::path cut_off = tmp_.path() / "raven-without-its-last-line";
  write_script(cut_off, std::string("\"") + TOLVANE_STAND_IN_RAVEN +
                            "\" \"$@\"; s=$?; [ \"$2\" = -o ] && sed -i '/SIMULATION COMPLETE/d' \"$3Raven_errors.txt\"; exit $s");
  const std::string id = start(cut_off.string());
  ASSERT_EQ(wait_end(id), "failed");
  EXPECT_NE(str(view(id), "error").find("SIMULATION COMPLETE"), std::string::npos) << str(view(id), "error");
  EXPECT_EQ(results(), complete);
  EXPECT_GT(line_count(output() / "partial-run" / "Hydrographs.csv"), 300u);
}

// The program killed while Raven writes, then started again over the same store.
TEST(RunResultsOfAKilledProgram, TheCompleteRunStaysTheResultsAndTheCutRunIsKeptAsPartial) {
  TOLVANE_REQUIRE_FIXTURES();
  if (!Program::built()) GTEST_FAIL() << "the program is not built (src/tolvane in the build folder)";
  TempDir tmp;
  const fs::path store = tmp.path() / "store", models = tmp.path() / "models";
  fs::create_directories(models);
  fs::copy(*fixtures_dir() / "raven-models" / "Irondequoit", models / "Irondequoit", fs::copy_options::recursive);
  const fs::path output = models / "Irondequoit" / "output";
  std::optional<Program> program(std::in_place, store, tmp.path() / "program.log");
  ASSERT_NE(program->port(), 0) << files::try_read_file(tmp.path() / "program.log").value_or("");
  auto ask = [&](const std::string& method, const std::string& target, const std::string& body = "") {
    return program->request(method, target, body);
  };
  const auto opened = ask("POST", "/api/projects/open-folder",
                          json::write_compact(object{{"path", (models / "Irondequoit").string()}}));
  ASSERT_EQ(opened.status, 201) << opened.body;
  const std::string project(opened.json().at("id").as_string());
  auto run = [&](const std::string& exe) {
    const auto r = ask("POST", "/api/execution", start_body(project, exe, ",\"force\":true"));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? std::string(r.json().at("execution_id").as_string()) : std::string();
  };
  auto status = [&](const std::string& id) {
    const auto r = ask("GET", "/api/execution/" + id);
    return r.status == 200 ? str(r.json(), "status") : std::string();
  };
  auto results = [&] {
    std::string out;
    for (const char* route : {"/hydrographs", "/metrics", "/water-balance", "/files/run1_Hydrographs.csv"})
      out += ask("GET", "/api/results/" + project + route).body + "\n";
    return out;
  };

  const std::string first = run(TOLVANE_STAND_IN_RAVEN);
  ASSERT_TRUE(eventually([&] { return status(first) == "completed"; }, 60s)) << status(first);
  const auto completed_at = timefmt::parse(str(ask("GET", "/api/execution/" + first).json(), "completed_at"));
  ASSERT_TRUE(completed_at);
  const std::string complete = results();

  const fs::path go = tmp.path() / "never", running = tmp.path() / "running";
  fs::create_directories(running);
  const fs::path held = tmp.path() / "held-raven";
  write_script(held, "STAND_IN_RAVEN_HOLD_AT=2000-07-01 STAND_IN_RAVEN_HOLD_UNTIL='" + go.string() +
                         "' STAND_IN_RAVEN_RUNNING_DIR='" + running.string() + "' exec " + TOLVANE_STAND_IN_RAVEN +
                         " \"$@\"");
  const std::string cut = run(held.string());
  ASSERT_TRUE(eventually([&] { return fs::exists(fs::path(go.string() + ".waiting")); }, 60s));
  ASSERT_GT(line_count(output / (".run-" + cut) / "Hydrographs.csv"), 100u);
  program->stop(SIGKILL);
  program.reset();
  // Raven outlives the program; it is stopped too, as a user would.
  for (const auto& e : fs::directory_iterator(running)) ::kill(std::stoi(e.path().filename().string()), SIGKILL);

  program.emplace(store, tmp.path() / "program-2.log");
  ASSERT_NE(program->port(), 0) << files::try_read_file(tmp.path() / "program-2.log").value_or("");
  EXPECT_EQ(results(), complete);
  EXPECT_FALSE(fs::exists(output / (".run-" + cut)));
  EXPECT_GT(line_count(output / "partial-run" / "Hydrographs.csv"), 100u);
  const auto preview = ask("POST", "/api/reporting/preview", R"({"project_id":")" + project + "\"}");
  ASSERT_EQ(preview.status, 200) << preview.body.substr(0, 300);
  const auto answer = preview.json();
  const std::string notice = str(answer.at("document"), "notice");
  EXPECT_NE(notice.find("The figures in this report are of the run before it, at " + timefmt::second_utc(*completed_at)),
            std::string::npos)
      << notice;
}

}  // namespace
}  // namespace tolvane::testing

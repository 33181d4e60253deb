// Calibrations whose search Ostrich makes, against the real server with the stand-in
// Ostrich and the stand-in Raven: the three methods to their end, the budget's kill, the
// failures Ostrich and the model can give, a stop while the model script waits, and a
// store folder whose path the shell would split.
#include "core/atomic_write.hpp"
#include "support/paths.hpp"
#include "calibration_support.hpp"
#include "services/project_store/project_store.hpp"
#include "support/process_files.hpp"
#include "support/real_engines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A piece of a JSON object without its braces, which start() puts inside the request body. It is
// what started() sends when a test names no parameters.
constexpr const char* kTwo =
    R"("parameters":[{"name":"MELT_FACTOR","lower":1,"upper":10},{"name":"RAINSNOW_TEMP","lower":-3,"upper":3}])";
constexpr const char* kThree =
    R"("parameters":[{"name":"MELT_FACTOR","lower":1,"upper":10},{"name":"RAINSNOW_TEMP","lower":-3,"upper":3},)"
    R"({"name":"AVG_ANNUAL_SNOW","lower":5,"upper":30}])";

// The command lines of every process whose working folder is `folder` (Ostrich, trial.sh
// and the sleep it waits in).
std::vector<std::string> processes_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // Processes come and go while /proc is walked, so the walk steps with an error code: a failed
  // step ends the loop instead of throwing.
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    // Only names made of digits alone are process ids; entries such as "self" or "meminfo" are
    // passed over.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // This error has its own variable because it concerns one process, which may have ended since
    // it was listed or may not be readable. Sharing ec would end the whole walk there.
    std::error_code link_ec;
    if (fs::read_symlink(it->path() / "cwd", link_ec) != folder || link_ec) continue;
    std::string cmdline = tolvane::testing::process_file_text(it->path() / "cmdline");
    // The kernel separates the arguments with NUL characters. As spaces, they leave one readable
    // line for a failure message.
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    out.push_back(cmdline);
  }
  return out;
}

// A shell that runs a script carries the script's path among its arguments, so the name is looked
// for anywhere in the command line.
bool script_waits_in(const fs::path& folder) {
  for (const auto& cmdline : processes_in(folder))
    if (cmdline.find("trial.sh") != std::string::npos) return true;
  return false;
}

class OstrichCalibration : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVANE_REQUIRE_FIXTURES();
    start_server({});
  }
  // GoogleTest runs this after a failed ASSERT as well, when a calibration may still be under way.
  void TearDown() override { stop_server(); }

  void start_server(ServerConfig config) {
    server_ = std::make_unique<TestServer>(std::move(config));
    // The models folder outlives a server that restart_over() replaces, so the number keeps the
    // names apart: salmon-0 for the first server, salmon-1 for the next.
    project_ = open_model(*server_, tmp_.path() / "models", "Salmon_GR4J", "salmon-" + std::to_string(servers_++));
    put("/api/settings/raven", stand_in_raven(tmp_.path()));
  }
  // The server again, over a store in `store` (made here).
  void restart_over(const fs::path& store) {
    // The server that SetUp started goes first, and project_ then names the model opened in the
    // new one. Call this before use_ostrich(), whose setting was made on the server being
    // replaced.
    stop_server();
    fs::create_directories(store);
    ServerConfig config;
    config.env.emplace_back("RAVEN_PROJECT_STORE_DIR", store.string());
    start_server(config);
  }
  // Cancelling only asks the calibrations to end, so the server is destroyed after they are idle.
  // The wait is an EXPECT, so a timeout is reported and the server is still taken down.
  void stop_server() {
    // TearDown also comes here when SetUp ended before it made a server.
    if (!server_) return;
    server_->state().calibration->cancel_all();
    EXPECT_TRUE(eventually([&] { return server_->state().calibration->idle(); }, 30s));
    server_.reset();
  }
  // A failed ASSERT here leaves only this helper; the calling test goes on.
  void put(const std::string& route, const std::string& path) const {
    auto r = server_->put_json(route, json::write_compact(boost::json::object{{"executable_path", path}}));
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // The stand-in Ostrich with the given switches ("STAND_IN_OSTRICH_SHORT=1").
  void use_ostrich(const std::string& switches = "") {
    // With switches, a small script stands in front of the program: the switches are environment
    // assignments before exec. Because exec replaces the shell, the process that was started is
    // Ostrich itself, with no shell left between it and whoever kills it. Each call writes a new
    // file, ostrich-0, then ostrich-1.
    std::string path = TOLVANE_STAND_IN_OSTRICH;
    if (!switches.empty()) {
      path = (tmp_.path() / ("ostrich-" + std::to_string(scripts_++))).string();
      write_script(path, switches + " exec " + std::string(TOLVANE_STAND_IN_OSTRICH) + " \"$@\"");
    }
    put("/api/settings/ostrich", path);
  }
  void use_raven(const std::string& switches) const { put("/api/settings/raven", stand_in_raven(tmp_.path(), switches)); }

  // `extra` holds further JSON members without braces or a leading comma, for example
  // "algorithm":"OSTRICH-DDS" followed by a parameter list. The answer is returned unchecked, so
  // refusals can be tested too.
  HttpResponse start(const std::string& extra) const {
    return server_->post_json("/api/calibration/start", "{\"project_id\":\"" + project_ + "\"," + extra + "}");
  }
  // For a start that must succeed. A refusal is reported and gives an empty id, since such an
  // answer need hold no calibration_id to read.
  std::string started(const std::string& method, std::uint32_t budget, const std::string& extra = kTwo) const {
    auto r = start("\"algorithm\":\"" + method + "\",\"max_iterations\":" + std::to_string(budget) + "," + extra);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? std::string(r.json().at("calibration_id").as_string()) : std::string();
  }
  boost::json::object status(const std::string& id) const { return calibration_status(*server_, id); }
  boost::json::object wait_end(const std::string& id) const { return wait_calibration_end(*server_, id); }
  boost::json::array history(const std::string& id) const { return calibration_history(*server_, id); }
  // A null or any other value that is not a string reads as empty text, so an absent error can be
  // compared like a present one.
  static std::string text(const boost::json::value& v) { return v.is_string() ? std::string(v.as_string()) : ""; }
  // Ostrich's working folder of the running calibration, once it holds ostIn.txt. The file
  // is written in place, in one write, before Ostrich starts: while it is empty, it is still
  // being written.
  fs::path working_folder() const {
    // Stays empty if the time runs out, with the failure already reported. With several matching
    // folders the last one met wins, so call this while a single calibration runs.
    fs::path found;
    EXPECT_TRUE(eventually(
        [&] {
          // Folders may vanish during the walk: ec then ends this pass and the next poll starts
          // afresh. On an error file_size returns the largest value, which is above 0, so size_ec
          // must be checked as well.
          std::error_code ec, size_ec;
          for (fs::recursive_directory_iterator it(server_->state().projects->scratch_dir(), ec), end;
               !ec && it != end; it.increment(ec))
            if (it->path().filename() == "ostIn.txt" && it->file_size(size_ec) > 0 && !size_ec)
              found = it->path().parent_path();
          return !found.empty();
        },
        60s));
    return found;
  }
  // A file that was never written gives no lines, so the caller's count fails instead of the read.
  static std::vector<std::string> trace_lines(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // Declared before server_, so it is destroyed after it: the server never outlives the folder its
  // files are in.
  TempDir tmp_;
  std::unique_ptr<TestServer> server_;
  std::string project_;
  int scripts_ = 0;
  int servers_ = 0;
};

TEST_F(OstrichCalibration, EachMethodCompletesAndRecordsItsSettings) {
  use_ostrich();
  // The second name is in lower case and ends in "sceua", where other tests send OSTRICH-SCE; both
  // spellings must be accepted.
  for (const char* method : {"OSTRICH-DDS", "ostrich-sceua"}) {
    auto id = started(method, 5);
    auto st = wait_end(id);
    EXPECT_EQ(st.at("status"), "completed") << method << " " << json::write_compact(st);
    EXPECT_EQ(st.at("engine"), "ostrich");
    EXPECT_EQ(st.at("current_iteration"), 5);
    EXPECT_EQ(history(id).size(), 5u);
    const auto& settings = st.at("algorithm_settings").as_object();
    EXPECT_TRUE(settings.at("seed").is_number()) << method;
    EXPECT_EQ(settings.at("ostrich_version").as_string().size(), 8u) << json::write_compact(settings);
  }
  auto id = started("OSTRICH-PSO", 50);
  // Read before wait_end(), while the calibration is using its folder. A budget of 50 becomes a
  // swarm of 10 and 4 generations: 10 runs for the first swarm and 4 times 10 after it make 50.
  const auto ostin = files::read_file(working_folder() / "ostIn.txt");
  EXPECT_NE(ostin.find("SwarmSize 10\nNumGenerations 4\n"), std::string::npos) << ostin;
  auto st = wait_end(id);
  EXPECT_EQ(st.at("status"), "completed") << json::write_compact(st);
  EXPECT_EQ(st.at("algorithm"), "OSTRICH-PSO");
  EXPECT_EQ(st.at("current_iteration"), 50);
  auto settings = st.at("algorithm_settings").as_object();
  // Comparing the whole text fixes the names, their order and the absence of others. The seed and
  // the version are copied from the answer itself, so their values are left open.
  EXPECT_EQ(json::write_compact(settings),
            "{\"swarm_size\":10,\"generations\":4,\"seed\":" + json::write_compact(settings.at("seed")) +
                ",\"ostrich_version\":" + json::write_compact(settings.at("ostrich_version")) + "}");
  EXPECT_FALSE(st.at("best_parameters").as_object().empty());
}

TEST_F(OstrichCalibration, TheBudgetKillsOstrichWithoutAnotherCost) {
  const auto trace = tmp_.path() / "trace.txt";
  // The path goes into the script unquoted, so it must hold nothing the shell would split.
  use_ostrich("STAND_IN_OSTRICH_TRACE=" + trace.string());
  auto id = started("OSTRICH-DDS", 2);
  auto st = wait_end(id);
  EXPECT_EQ(st.at("status"), "completed") << json::write_compact(st);
  EXPECT_EQ(history(id).size(), 2u);
  // Ostrich read one cost and never ended by itself.
  auto lines = trace_lines(trace);
  // Two trials ran but one cost was read: the second trial used up the budget, and Ostrich was
  // killed instead of being answered.
  ASSERT_EQ(lines.size(), 1u);
  // 1.000000000000E+10 is the cost a failed trial is answered with, so any other value shows that
  // the trial succeeded.
  EXPECT_TRUE(lines[0].starts_with("cost ") && lines[0] != "cost 1.000000000000E+10") << lines[0];
}

TEST_F(OstrichCalibration, FailedTrialsAreAnsweredAndSceGoesOn) {
  const auto trace = tmp_.path() / "trace.txt";
  use_ostrich("STAND_IN_OSTRICH_TRACE=" + trace.string());
  use_raven("STAND_IN_RAVEN_CRASH=1");
  auto id = started("OSTRICH-SCE", 4);
  auto st = wait_end(id);
  EXPECT_EQ(st.at("status"), "failed");
  EXPECT_EQ(st.at("message"), "No Raven run succeeded, so there is nothing to apply.");
  auto h = history(id);
  ASSERT_EQ(h.size(), 4u);
  for (const auto& e : h) EXPECT_FALSE(text(e.at("error")).empty());
  // Four trials failed and three were answered, the fourth having spent the budget. This is read
  // before the next calibration, whose Ostrich has the same trace file.
  EXPECT_EQ(trace_lines(trace), std::vector<std::string>(3, "cost 1.000000000000E+10"));

  // DDS starts at the model as it stands: its failure ends the calibration at once.
  id = started("OSTRICH-DDS", 4);
  st = wait_end(id);
  EXPECT_EQ(st.at("status"), "failed");
  h = history(id);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(text(st.at("message")),
            "The model failed with its starting parameters, so calibration can't begin: " + text(h[0].at("error")));
}

TEST_F(OstrichCalibration, WhatOstrichDoesWrongEndsTheCalibration) {
  // `evaluations` is the number of trials the history must hold at the end. The first two cases
  // end before any trial is recorded; the third stops after 3 of the 8 allowed, so the end is
  // Ostrich's doing and not the budget's.
  struct Case {
    const char* switches;
    const char* parameters;
    std::size_t evaluations;
    std::string message;
  } cases[] = {
      {"STAND_IN_OSTRICH_EXIT=1", kTwo, 0,
       "Ostrich stopped before running the model. Check that the Ostrich path in Settings is the serial Ostrich "
       "program."},
      {"STAND_IN_OSTRICH_SHORT=1", kThree, 0, "Ostrich wrote 2 values for 3 parameters."},
      {"STAND_IN_OSTRICH_STOP_AFTER=3", kTwo, 3,
       "Ostrich stopped after 3 run(s): the stand-in was told to stop after 3 runs. Best parameters so far are "
       "kept."},
  };
  for (const auto& c : cases) {
    use_ostrich(c.switches);
    auto id = started("OSTRICH-SCE", 8, c.parameters);
    auto st = wait_end(id);
    EXPECT_EQ(st.at("status"), "failed") << c.switches;
    EXPECT_EQ(text(st.at("message")), c.message) << c.switches;
    EXPECT_EQ(history(id).size(), c.evaluations) << c.switches;
  }
  use_ostrich("STAND_IN_OSTRICH_ABC=1");
  auto st = wait_end(started("OSTRICH-DDS", 4));
  // Only the start is compared, because the rest of the message depends on what Ostrich wrote.
  EXPECT_TRUE(text(st.at("message")).starts_with("Ostrich wrote values that aren't numbers: ")) << st.at("message");
}

TEST_F(OstrichCalibration, AValueThatIsNotANumberIsAFailedTrial) {
  const auto trace = tmp_.path() / "trace.txt";
  use_ostrich("STAND_IN_OSTRICH_NAN_AT=2 STAND_IN_OSTRICH_TRACE=" + trace.string());
  auto id = started("OSTRICH-DDS", 4);
  auto st = wait_end(id);
  EXPECT_EQ(st.at("status"), "completed") << json::write_compact(st);
  auto h = history(id);
  ASSERT_EQ(h.size(), 4u);
  // The second trial fails without ending the calibration, unlike a DDS failure at the starting
  // parameters. It still counts towards the budget of 4.
  EXPECT_EQ(h[1].at("error"), "Ostrich asked for a value that is not a number");
  EXPECT_EQ(st.at("failed_evaluations"), 1);
  auto lines = trace_lines(trace);
  // Three answers for four trials, as the last one ends the budget; the second answer is the
  // failure cost.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "cost 1.000000000000E+10");
}

TEST_F(OstrichCalibration, AStopWhileTheScriptWaitsKillsTheWholeGroup) {
  use_ostrich();
  // Five seconds for each Raven run leaves time to find the script waiting and to stop within the
  // first trial, which is why the message below counts 0 evaluations.
  use_raven("STAND_IN_RAVEN_DELAY_MS=5000");
  auto id = started("OSTRICH-DDS", 10);
  const auto folder = working_folder();
  // trial.sh waits for its cost while Raven runs.
  ASSERT_TRUE(eventually([&] { return script_waits_in(folder); }, 60s));
  auto r = server_->post_json("/api/calibration/" + id + "/stop", "");
  EXPECT_EQ(r.status, 200) << r.body;
  auto st = wait_end(id);
  EXPECT_EQ(st.at("status"), "stopped");
  EXPECT_EQ(st.at("message"), "Stopped after 0 evaluation(s). Best parameters so far are kept.");
  // SIGKILL is delivered at once; only the kernel's clean-up may lag a moment.
  EXPECT_TRUE(eventually([&] { return processes_in(folder).empty(); }, 2s));
  // Asked again as a comparison so that a failure prints the command lines of the processes left
  // over.
  EXPECT_EQ(processes_in(folder), std::vector<std::string>{});

  // An Ostrich that hangs without asking is stopped too.
  use_raven("");
  use_ostrich("STAND_IN_OSTRICH_HANG=1");
  id = started("OSTRICH-PSO", 10);
  // Called only to wait until ostIn.txt is written, so that the stop does not come before the
  // calibration has a working folder.
  working_folder();
  r = server_->post_json("/api/calibration/" + id + "/stop", "");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(wait_end(id).at("status"), "stopped");
}

TEST_F(OstrichCalibration, AStoreFolderTheShellWouldSplitStillWorks) {
  // Unquoted, this path would break at the spaces, the ampersand and the semicolon, and its
  // apostrophe would open a quotation.
  restart_over(tmp_.path() / "a&b (c's; d)" / "store");
  use_ostrich();
  auto st = wait_end(started("OSTRICH-DDS", 3));
  EXPECT_EQ(st.at("status"), "completed") << json::write_compact(st);
  EXPECT_EQ(st.at("current_iteration"), 3);
}

// The real program of ../shared/engines, where it is there and starts.
TEST_F(OstrichCalibration, TheRealOstrichCalibratesInAStoreFolderWithAnAmpersand) {
  // Comes before the path is dereferenced below, which needs the program to be there.
  TOLVANE_REQUIRE_REAL_ENGINE(real_ostrich());
  restart_over(tmp_.path() / "a&b" / "store");
  put("/api/settings/ostrich", *real_ostrich().path);
  for (const char* method : {"OSTRICH-DDS", "OSTRICH-SCE"}) {
    auto id = started(method, 10);
    auto st = wait_end(id);
    EXPECT_EQ(st.at("status"), "completed") << method << " " << json::write_compact(st);
    EXPECT_EQ(st.at("current_iteration"), 10) << method;
    EXPECT_EQ(history(id).size(), 10u) << method;
  }
}

TEST_F(OstrichCalibration, OstrichMethodsRefuseWhatOstrichCannotTake) {
  use_ostrich();
  std::string many = "\"parameters\":[";
  // P0 to P999 make 1000 parameters, one above the limit. The comma goes before each entry but the
  // first.
  for (int i = 0; i < 1000; ++i) many += (i ? "," : "") + ("{\"name\":\"P" + std::to_string(i) + "\",\"lower\":0,\"upper\":1}");
  many += "]";
  auto r = start("\"algorithm\":\"OSTRICH-DDS\"," + many);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json().at("detail"), "Ostrich takes at most 999 parameters; choose fewer or use the built-in DDS.");
  // The refusal must name the parameter whose transform has to change.
  r = start(R"("algorithm":"OSTRICH-PSO","parameters":[{"name":"MELT_FACTOR","lower":1,"upper":10,"transform":"logit"}])");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json().at("detail"),
            "Ostrich supports only the log transform. Set the transform to None or Log for: MELT_FACTOR.");
}

}  // namespace
}  // namespace tolvane::testing

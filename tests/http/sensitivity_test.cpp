// Sensitivity analyses against the real server with the stand-in Raven, whose flow
// depends strongly on MELT_FACTOR and weakly on RAINSNOW_TEMP: the refusals, the three
// methods, cancels, failed runs, the stored latest result, a client that goes away and
// the exit of the program during an analysis.
#include "run_support.hpp"
#include "support/paths.hpp"
#include "services/calibration/sensitivity/registry.hpp"
#include "services/project_store/project_store.hpp"
#include "startup.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
namespace sens = calibration::sensitivity;
using namespace std::chrono_literals;

constexpr const char* kTwo =
    R"("parameters":[{"name":"RAINSNOW_TEMP","lower":-3,"upper":3},{"name":"MELT_FACTOR","lower":1,"upper":10}])";
// MELT_FACTOR comes first on purpose: in a nominal range analysis the second and third runs then
// belong to it, which the test of failed runs relies on.
constexpr const char* kThree =
    R"("parameters":[{"name":"MELT_FACTOR","lower":1,"upper":10},{"name":"RAINSNOW_TEMP","lower":-3,"upper":3},)"
    R"({"name":"GR4J_X4","lower":0.5,"upper":3}])";
// The cheapest analysis: with one parameter, nominal range needs just 3 runs.
constexpr const char* kOne = R"("parameters":[{"name":"MELT_FACTOR","lower":1,"upper":10}])";

// Returns the id of every marker, including those of processes that have ended, so callers that
// need live ones must check for themselves. File names must be numbers, or std::stol throws.
std::vector<pid_t> marked_pids(const fs::path& dir) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(static_cast<pid_t>(std::stol(e.path().filename())));
  return out;
}

// Stops stand-ins a failed test left running. A process already gone is left alone: its id
// may by now belong to another test's process.
void stop_still_running(const std::vector<pid_t>& pids) {
  for (auto pid : pids)
    if (!process_gone(pid)) ::kill(pid, SIGKILL);
}

class Sensitivity : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVANE_REQUIRE_FIXTURES();
    server_ = std::make_unique<TestServer>();
    project_ = open_model(*server_, tmp_.path() / "models", "Salmon_GR4J", "salmon");
    running_ = tmp_.path() / "running";
    fs::create_directories(running_);
    // The server must already exist here, because the path is set through its API.
    use_raven(stand_in_raven(tmp_.path()));
  }
  void TearDown() override {
    // Teardown runs even when setup ended before the server was made.
    if (!server_) return;
    // Cancelling before the wait keeps an analysis left by a failed test from running on while the
    // server and its folder are taken down.
    sens::cancel_all_analyses();
    EXPECT_TRUE(eventually([] { return sens::no_analysis_running(); }, 30s));
  }

  // The fatal assertion leaves only this helper. The calling test goes on, with the failure
  // recorded.
  void use_raven(const std::string& path) const {
    auto r = server_->put_json("/api/settings/raven", json::write_compact(boost::json::object{{"executable_path", path}}));
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // A stand-in that is slow and leaves a marker in running_ while it runs.
  std::string slow_raven() const {
    return stand_in_raven(tmp_.path(), "STAND_IN_RAVEN_DELAY_MS=1000 STAND_IN_RAVEN_RUNNING_DIR=" + running_.string());
  }
  // The comma is added only when there is something to add, so an empty extra gives a body with
  // just the project id, as cancel needs.
  std::string body(const std::string& extra) const {
    return "{\"project_id\":\"" + project_ + "\"" + (extra.empty() ? "" : "," + extra) + "}";
  }
  HttpResponse start(const std::string& extra) const {
    return server_->post_json("/api/calibration/sensitivity", body(extra));
  }
  boost::json::object result(const std::string& extra) const {
    auto r = start(extra);
    EXPECT_EQ(r.status, 200) << extra << " " << r.body;
    return r.status == 200 ? r.json().as_object() : boost::json::object{};
  }
  // The text is captured by copy, because the caller's string may be gone before the thread reads
  // it. A future from std::async waits in its destructor, so a test that returns early still stays
  // until the request is answered.
  std::future<HttpResponse> start_in_background(const std::string& extra) const {
    return std::async(std::launch::async, [this, extra] { return start(extra); });
  }
  HttpResponse cancel() const {
    return server_->post_json("/api/calibration/sensitivity/cancel", body(""));
  }
  // Null means that no result can be shown, either because none is stored or because the file
  // can't be read. A status other than 200 also gives null, but records a failure first.
  boost::json::value latest() const {
    auto r = server_->get("/api/calibration/projects/" + project_ + "/sensitivity");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? r.json().at("sensitivity") : boost::json::value();
  }
  // Asks the server's own state for the folder, so that tests can look at the file itself, or
  // damage it, without going through the API.
  fs::path latest_file() const { return server_->state().projects->state_dir(project_) / "sensitivity" / "latest.json"; }
  // A Raven that was killed leaves its marker behind.
  bool raven_runs() const {
    auto pids = marked_pids(running_);
    return std::any_of(pids.begin(), pids.end(), [](pid_t pid) { return !process_gone(pid); });
  }
  static std::string detail(const HttpResponse& r) {
    return r.body.starts_with("{") ? std::string(r.json().at("detail").as_string()) : r.body;
  }
  // A boost::json::object keeps the order in which its keys were added, so the first key is the
  // best ranked parameter, provided the server writes them in rank order.
  static std::string first_ranked(const boost::json::object& result) {
    const auto& rankings = result.at("rankings").as_object();
    return rankings.empty() ? std::string() : std::string(rankings.begin()->key());
  }

  // Declared before the server so that it is destroyed after it.
  TempDir tmp_;
  std::unique_ptr<TestServer> server_;
  std::string project_;
  fs::path running_;
};

TEST_F(Sensitivity, RefusalsComeBeforeAnythingRuns) {
  std::string many;
  // Builds n parameters named P0, P1 and so on, all with a valid range from 0 to 1, so that only
  // their number or their names can be refused.
  auto params_of = [](int n) {
    std::string s = R"("parameters":[)";
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::string(R"({"name":"P)") + std::to_string(i) + R"(","lower":0,"upper":1})";
    return s + "]";
  };
  // Each case breaks one rule. The method name is lowercased but not trimmed, so "Sobol " is
  // reported as "sobol ". The run limit is met from just above: nominal range over 1000 parameters
  // needs 2 * 1000 + 1 = 2001 runs, and Sobol over 124 with 16 samples needs (124 + 2) * 16 =
  // 2016. In the last case only A is listed as missing, not MELT_FACTOR.
  struct Case {
    std::string extra;
    std::string detail;
  } cases[] = {
      {R"("parameters":[])", "Choose at least one parameter."},
      {"", "Choose at least one parameter."},
      {R"("parameters":[{"name":"MELT_FACTOR","lower":1,"upper":2},{"name":"X","lower":1,"upper":1}])",
       "X: minimum must be below maximum"},
      {R"("parameters":[{"name":"X","lower":2,"upper":1}])", "X: minimum must be below maximum"},
      {R"("parameters":[{"name":"MELT_FACTOR","lower":1,"upper":2},{"name":"","lower":0,"upper":1}])",
       "Parameter 2 has no name. Give it the name of an .rvp parameter, such as RAINSNOW_TEMP or MELT_FACTOR::FOREST."},
      {R"("parameters":[{"name":"MELT_FACTOR:: ","lower":1,"upper":2}])",
       "Parameter 1 (\"MELT_FACTOR:: \") names no class after \"::\". Add the class, or remove \"::\" to calibrate "
       "every class."},
      // Ranges that leave the parameter's kind: a negative factor, fractions past 0 and 1.
      {R"("parameters":[{"name":"MELT_FACTOR","lower":-3,"upper":2}])",
       "MELT_FACTOR can't be negative in Raven, so its minimum -3 is out of its range. Set the minimum to 0 or more."},
      {R"("parameters":[{"name":"TFRAIN::FOREST","lower":0.5,"upper":1.32}])",
       "TFRAIN is a fraction from 0 to 1, so its maximum 1.32 is above what Raven can use. Set the maximum to 1 or "
       "less."},
      {R"("parameters":[{"name":"SAT_WILT","lower":-0.1,"upper":0.2}])",
       "SAT_WILT is a fraction from 0 to 1, so its minimum -0.1 is below what Raven can use. Set the minimum to 0 or "
       "more."},
      {std::string(kOne) + R"(,"method":"Sobol ")",
       "Unknown sensitivity method \"sobol \". Use nominal_range, morris or sobol."},
      {params_of(1000), "That needs 2001 Raven runs (limit 2000). Use fewer samples or parameters."},
      {params_of(124) + R"(,"method":"sobol","n_samples":16)",
       "That needs 2016 Raven runs (limit 2000). Use fewer samples or parameters."},
      {std::string(R"("parameters":[{"name":"A","lower":0,"upper":1},{"name":"MELT_FACTOR","lower":1,"upper":9}])"),
       "Not found in raven-gr4j-salmon.rvp: A"},
  };
  for (const auto& c : cases) {
    auto r = start(c.extra);
    // Only the first 80 characters are shown, as the body with 1000 parameters would flood the
    // output.
    EXPECT_EQ(r.status, 400) << c.extra.substr(0, 80);
    EXPECT_EQ(detail(r), c.detail) << c.extra.substr(0, 80);
    // A refusal must leave nothing registered, or the next case would be told that an analysis is
    // already running.
    EXPECT_TRUE(sens::no_analysis_running());
  }
  // Within the limit the check passes and the parameters are looked up in the .rvp.
  for (const auto& extra : {params_of(999), params_of(62) + R"(,"method":"sobol","n_samples":16)"}) {
    // 999 parameters need 1999 runs, and 62 with Sobol need 64 * 16 = 1024. Getting the message
    // about missing names shows that the limit is checked first and was passed.
    auto r = start(extra);
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(detail(r).starts_with("Not found in raven-gr4j-salmon.rvp: P0, P1, ")) << detail(r).substr(0, 80);
  }
  // The parameters are valid here, so the missing executable is the only reason left to refuse.
  use_raven("/nowhere/raven");
  EXPECT_EQ(detail(start(kOne)), "Raven executable not found at /nowhere/raven. Set the Raven path in Settings.");
  // Sent without the body helper, which always adds the project id. A missing id is answered with
  // 422, unlike the 400 for bad values.
  EXPECT_EQ(server_->post_json("/api/calibration/sensitivity", R"({"parameters":[]})").status, 422);
  EXPECT_FALSE(fs::exists(latest_file()));
  EXPECT_TRUE(sens::no_analysis_running());
}

TEST_F(Sensitivity, EveryMethodRanksTheMeltFactorFirst) {
  // MELT_FACTOR is second in the request, so a ranking that merely kept the order of the input
  // would fail.
  for (const char* method : {"nominal_range", "morris", "sobol"}) {
    auto r = result(std::string(kTwo) + R"(,"method":")" + method + R"(","n_samples":16)");
    EXPECT_EQ(first_ranked(r), "MELT_FACTOR") << method << " " << json::write_compact(r);
  }
}

TEST_F(Sensitivity, NominalRangeAnswersTheWholeResult) {
  // Short names and capitals must all lead to the same method, and the answer always carries its
  // standard name and key.
  for (const char* name : {"oat", "OAT", "nominal", "one_at_a_time"}) {
    auto r = result(std::string(kOne) + R"(,"method":")" + name + R"(","objective_function":"kge")");
    EXPECT_EQ(r.at("method"), "NominalRange") << name;
    EXPECT_EQ(r.at("method_key"), "nominal_range") << name;
    // The objective was sent as "kge" and comes back in capitals.
    EXPECT_EQ(r.at("objective_function"), "KGE");
  }
  // Sent without method, objective or sample count, so this also covers the defaults.
  auto r = result(kTwo);
  std::vector<std::string> keys;
  for (const auto& kv : r) keys.emplace_back(kv.key());
  // Vectors are compared, so the order of the keys counts as well as their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"method", "method_key", "objective_function", "parameter_names", "indices",
                                             "rankings", "n_samples", "n_evaluations", "metadata", "gauge"}));
  EXPECT_EQ(json::write_compact(r.at("parameter_names")), R"(["RAINSNOW_TEMP","MELT_FACTOR"])");
  // One run at the nominal values plus a low and a high run for both parameters: 1 + 2 * 2 = 5.
  EXPECT_EQ(r.at("n_samples"), 5);
  EXPECT_EQ(r.at("n_evaluations"), 5);
  const auto& meta = r.at("metadata").as_object();
  keys.clear();
  for (const auto& kv : meta) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"objective_source", "failed_model_runs", "warning", "parameter_modes",
                                             "objective_nominal"}));
  EXPECT_EQ(meta.at("objective_source"), "raven");
  EXPECT_EQ(meta.at("failed_model_runs"), 0);
  // With no failed runs the key is still there and holds null, so a reader need not test for its
  // presence.
  EXPECT_TRUE(meta.at("warning").is_null());
  EXPECT_EQ(r.at("indices").at("absolute_swing").as_array().size(), 2u);
}

// The options reach the methods while they run, not only when they are called.
TEST_F(Sensitivity, MethodSettingsReachTheMethods) {
  // No trajectory count is given in method_settings, so n_samples takes its place, as the second
  // check shows.
  auto morris = result(std::string(kTwo) + R"(,"method":"morris","n_samples":2,"method_settings":{"n_levels":6})");
  EXPECT_EQ(morris.at("metadata").at("n_levels"), 6) << json::write_compact(morris);
  EXPECT_EQ(morris.at("metadata").at("n_trajectories"), 2);

  // Returns -1 when the request failed, a value no real swing can have, so the check that the
  // bounds swing is above 0 fails too.
  auto swing = [&](const std::string& settings) {
    auto r = result(std::string(kOne) + R"(,"method":"nominal_range","method_settings":)" + settings);
    return r.empty() ? -1.0 : r.at("indices").at("absolute_swing").as_array().at(0).to_number<double>();
  };
  const double bounds = swing(R"({"swing_mode":"bounds"})");
  const double percent = swing(R"({"swing_mode":"percent","swing_percent":1})");
  EXPECT_GT(bounds, 0.0);
  // Were swing_mode ignored, both requests would give the same swing and this would fail. One
  // percent moves the parameter far less than its full range from 1 to 10.
  EXPECT_LT(percent, bounds);
}

TEST_F(Sensitivity, TheLatestResultIsStoredWithItsSummary) {
  // Before the first analysis the answer is a 200 with null, not an error.
  EXPECT_TRUE(latest().is_null());
  auto r = result(std::string(kThree) + R"(,"method":"sobol","n_samples":4)");
  EXPECT_EQ(r.at("n_evaluations"), 20);  // (k + 2) N
  auto stored = latest();
  ASSERT_TRUE(stored.is_object());
  // The request named no objective, so the summary shows the default, NSE.
  EXPECT_EQ(stored.at("summary"), "Sobol \u00b7 NSE \u00b7 3 parameters");
  EXPECT_EQ(stored.at("results").as_object(), r);
  // Compared as text, which follows time only as long as both are written in one format that sorts
  // by date.
  EXPECT_LE(stored.at("started_at").as_string(), stored.at("finished_at").as_string());
  const auto text = read_file(latest_file());
  EXPECT_TRUE(text.starts_with("{\n  \"summary\": ")) << text.substr(0, 40);
  EXPECT_NE(text.back(), '\n');
  // Sobol always warns that its few base samples are rough.
  EXPECT_TRUE(r.at("metadata").at("warning").as_string().starts_with("Sobol indices from 4 base samples"));

  // Replaces the Sobol result, since only the latest is kept, and checks the singular "1
  // parameter".
  result(std::string(kOne) + R"(,"objective_function":"kge")");
  EXPECT_EQ(latest().at("summary"), "Nominal range \u00b7 KGE \u00b7 1 parameter");

  // The temporary stream closes at the end of this statement, so the damaged text is on disk
  // before it is read back. A file that doesn't parse must count as no result, not break the
  // request.
  std::ofstream(latest_file()) << "not json {";
  EXPECT_TRUE(latest().is_null());
  auto unknown = server_->get("/api/calibration/projects/nope/sensitivity");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(detail(unknown), "Project not found");
}

TEST_F(Sensitivity, FailedRunsAreLeftOutAndNamedInTheWarning) {
  // The second and third model runs fail; identity probes are not counted.
  const auto count = tmp_.path() / "count";
  const auto exe = write_script(tmp_.path() / "flaky-raven",
                                "case \"$*\" in *-o*) n=$(( $(cat " + count.string() + " 2>/dev/null || echo 0) + 1 )); echo $n > " +
                                    count.string() + "; if [ $n -eq 2 ] || [ $n -eq 3 ]; then STAND_IN_RAVEN_EXIT_CODE=1 exec " +
                                    TOLVANE_STAND_IN_RAVEN + " \"$@\"; fi;; esac\nexec " + TOLVANE_STAND_IN_RAVEN + " \"$@\"");
  use_raven(exe.string());
  auto r = result(kThree);
  const auto& meta = r.at("metadata").as_object();
  EXPECT_EQ(meta.at("failed_model_runs"), 2);
  // Three parameters take 1 + 2 * 3 = 7 runs, and the two failed ones are counted in that total.
  EXPECT_EQ(meta.at("warning"), "2 of 7 Raven runs failed and were left out.");
  // Both runs of the first parameter failed: its swing is unknown and it ranks last.
  EXPECT_EQ(json::write_compact(r.at("indices").at("objective_low").as_array()[0]), "null");
  // MELT_FACTOR would normally rank first. Third place shows that an unknown swing sorts behind
  // every known one instead of being dropped.
  EXPECT_EQ(json::write_compact(r.at("rankings")), R"({"RAINSNOW_TEMP":1,"GR4J_X4":2,"MELT_FACTOR":3})");
}

TEST_F(Sensitivity, EveryRunFailingStoresNothing) {
  use_raven(stand_in_raven(tmp_.path(), "STAND_IN_RAVEN_EXIT_CODE=1"));
  // Uses start and not result, because a refusal is the expected answer.
  auto r = start(kTwo);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(detail(r),
            "Every Raven run failed, so sensitivity can't be computed. Check that the model runs and has observed flow.");
  EXPECT_FALSE(fs::exists(latest_file()));
  EXPECT_TRUE(sens::no_analysis_running());
}

TEST_F(Sensitivity, OneAnalysisPerProjectAndACancelStopsIt) {
  // Kept so that the end of the test can show that a stopped analysis doesn't replace it.
  auto earlier = result(kOne);
  // Having nothing to cancel is reported in the body with success false.
  EXPECT_EQ(cancel().json(), (boost::json::value{{"success", false}, {"message", "No sensitivity analysis is running."}}));

  use_raven(slow_raven());
  auto first = start_in_background(kTwo);
  // Waits for a live Raven, so the requests below surely meet an analysis in progress.
  ASSERT_TRUE(eventually([&] { return raven_runs(); }, 30s));
  // An empty parameter list would get a 400 by itself. The 409 shows that the running analysis is
  // checked first.
  auto second = start(R"("parameters":[])");
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(detail(second), "A sensitivity analysis is already running for this project.");
  // The project can't be removed while an analysis is still using it.
  auto removal = server_->del("/api/projects/" + project_);
  EXPECT_EQ(removal.status, 409) << removal.body;
  EXPECT_TRUE(raven_runs());  // the first goes on

  EXPECT_EQ(cancel().json(),
            (boost::json::value{{"success", true}, {"message", "Stopping after the current Raven run."}}));
  auto stopped = first.get();
  EXPECT_EQ(stopped.status, 409);
  EXPECT_EQ(detail(stopped), "Sensitivity analysis stopped.");
  EXPECT_TRUE(sens::no_analysis_running());
  EXPECT_EQ(latest().at("results").as_object(), earlier);
  // The process is given a moment to go, as the answer may arrive just before it has ended.
  EXPECT_TRUE(eventually([&] { return !raven_runs(); }, 5s));
}

// Opens a connection, sends the start request and leaves it open.
int send_and_keep_open(const TestServer& server, const std::string& body) {
  // Close-on-exec: a Raven started meanwhile must not keep the connection open.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The server is reached on the loopback address. Port and address go in network byte order.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server.port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  // A complete request with its exact Content-Length, so the server starts the analysis while the
  // client reads nothing.
  const std::string request = "POST /api/calibration/sensitivity HTTP/1.1\r\nHost: " + server.host() +
                              "\r\nAuthorization: Bearer " + server.token() +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  // MSG_NOSIGNAL turns a closed connection into an error, where SIGPIPE would end the whole test
  // program. A partly sent request counts as a failure.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return -1;
  // The caller owns the descriptor, and closing it is how the test plays the client that goes
  // away.
  return fd;
}

TEST_F(Sensitivity, AClientThatGoesAwayStopsItsAnalysis) {
  use_raven(slow_raven());
  int fd = send_and_keep_open(*server_, body(kTwo));
  ASSERT_GE(fd, 0);
  std::vector<pid_t> engines;
  // The ids are stored from inside the wait, so those seen at the successful check are at hand
  // afterwards.
  ASSERT_TRUE(eventually([&] { return !(engines = marked_pids(running_)).empty(); }, 30s));
  ::close(fd);
  EXPECT_TRUE(eventually([&] { return process_gone(engines[0]); }, 5s)) << "the stand-in still runs";
  EXPECT_TRUE(eventually([] { return sens::no_analysis_running(); }, 10s));
  // An analysis that nobody waits for any more must not be stored as the latest result.
  EXPECT_FALSE(fs::exists(latest_file()));
  use_raven(stand_in_raven(tmp_.path()));
  // The project must accept a new analysis after the lost one. One parameter takes 1 + 2 = 3 runs.
  auto again = result(kOne);
  EXPECT_EQ(again.at("n_evaluations"), 3);
  // Matters only when an expectation above failed, since otherwise these processes are already
  // gone.
  stop_still_running(engines);
}

TEST_F(Sensitivity, TheProgramsExitStopsTheAnalysisAndItsRaven) {
  use_raven(slow_raven());
  auto analysis = start_in_background(kTwo);
  std::vector<pid_t> engines;
  ASSERT_TRUE(eventually([&] { return !(engines = marked_pids(running_)).empty(); }, 30s));
  // Calls the step that stops live work directly, so the test program itself need not exit.
  startup::cancel_live_work(server_->state());
  EXPECT_TRUE(eventually([&] { return process_gone(engines[0]); }, 5s)) << "the stand-in still runs";
  // The waiting client still gets a proper answer, the same 409 as after a cancel.
  EXPECT_EQ(analysis.get().status, 409);
  // Covers every marker, including that of a Raven started after the ids were taken.
  EXPECT_FALSE(raven_runs());
  stop_still_running(engines);
}

}  // namespace
}  // namespace tolvane::testing

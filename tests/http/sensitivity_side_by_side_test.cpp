// Analyses and calibrations whose runs go side by side through the run slots, with the
// stand-in Raven: the runs overlap up to the run limit and never beyond it, the result is
// that of one slot with the same seed, a cancel stops every run in flight, and the seed is
// kept, shown and checked.
#include "calibration_support.hpp"
#include "run_support.hpp"
#include "support/paths.hpp"
#include "services/calibration/sensitivity/registry.hpp"
#include "services/project_store/project_store.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
namespace sens = calibration::sensitivity;
using namespace std::chrono_literals;

constexpr const char* kTwo =
    R"("parameters":[{"name":"RAINSNOW_TEMP","lower":-3,"upper":3},{"name":"MELT_FACTOR","lower":1,"upper":10}])";

// The most stand-in runs alive at one moment, from the spans each one wrote.
std::size_t most_at_once(const fs::path& times) {
  // Each span becomes two edges, +1 at its begin and -1 at its end. Spans 10-20 and 20-30 sort to
  // (10,+1), (20,-1), (20,+1), (30,-1), so the count goes 1, 0, 1, 0 and the answer is 1.
  std::vector<std::pair<std::int64_t, int>> edges;
  std::ifstream in(times);
  // Reading stops at the first pair that doesn't parse, so a missing or empty log gives 0 rather
  // than an error.
  for (std::int64_t begin = 0, end = 0; in >> begin >> end;) {
    edges.emplace_back(begin, 1);
    edges.emplace_back(end, -1);
  }
  // An end before a begin at the same instant: touching spans do not overlap.
  std::sort(edges.begin(), edges.end());
  std::size_t now = 0, most = 0;
  for (const auto& [at, change] : edges) {
    now = change > 0 ? now + 1 : now - 1;
    most = std::max(most, now);
  }
  return most;
}

std::size_t spans(const fs::path& times) {
  std::ifstream in(times);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// The output folders the runs of a calls log were given: one per scratch copy.
std::set<std::string> output_folders(const fs::path& calls) {
  std::set<std::string> out;
  std::ifstream in(calls);
  // The text after " -o " (four characters, hence the + 4) is kept to the end of the line, and the
  // set folds repeated folders into one. Calls without -o, such as a version probe, add nothing.
  for (std::string line; std::getline(in, line);)
    if (auto at = line.find(" -o "); at != std::string::npos) out.insert(line.substr(at + 4));
  return out;
}

// Markers can outlive their process, so each id is checked before it counts as alive. The folder
// may hold only files named by a process id, because std::stol throws on any other name. With the
// error code, a missing folder gives an empty list.
std::vector<pid_t> alive_marked(const fs::path& dir) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const auto pid = static_cast<pid_t>(std::stol(e.path().filename()));
    if (!process_gone(pid)) out.push_back(pid);
  }
  return out;
}

class SideBySide : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVANE_REQUIRE_FIXTURES();
    server_ = std::make_unique<TestServer>();
    project_ = open_model(*server_, tmp_.path() / "models", "Salmon_GR4J", "salmon");
    running_ = tmp_.path() / "running";
    fs::create_directories(running_);
  }
  void TearDown() override {
    // Teardown also runs when setup stopped early, and then there is no server to clean up after.
    if (!server_) return;
    sens::cancel_all_analyses();
    EXPECT_TRUE(eventually([] { return sens::no_analysis_running(); }, 30s));
    // Killing comes last, once no analysis is left that could start another Raven.
    for (auto pid : alive_marked(running_)) ::kill(pid, SIGKILL);
  }

  // A stand-in that writes its span to `times` and marks itself in running_ while it runs.
  void use_timed_raven(const fs::path& times, int delay_ms = 0) const {
    // The calls log sits beside the span log under the same name plus ".calls", and the tests
    // rebuild that name to read it. Give each leg its own path, or the counts of two legs run
    // together.
    std::string switches = "STAND_IN_RAVEN_TIMES=" + times.string() + " STAND_IN_RAVEN_RUNNING_DIR=" + running_.string() +
                           " STAND_IN_RAVEN_CALLS=" + times.string() + ".calls";
    if (delay_ms > 0) switches += " STAND_IN_RAVEN_DELAY_MS=" + std::to_string(delay_ms);
    use_raven_executable(*server_, stand_in_raven(tmp_.path(), switches));
  }
  // The text in extra is one or more JSON members without outer braces. It must not be empty,
  // since a comma always goes before it.
  std::string body(const std::string& extra) const { return "{\"project_id\":\"" + project_ + "\"," + extra + "}"; }
  HttpResponse start(const std::string& extra) const {
    return server_->post_json("/api/calibration/sensitivity", body(extra));
  }
  // A failed request is recorded and gives an empty object, because a fatal assertion can't be
  // used in a function that returns a value. A later at() on that object throws, which also fails
  // the test.
  boost::json::object result(const std::string& extra) const {
    auto r = start(extra);
    EXPECT_EQ(r.status, 200) << extra << " " << r.body;
    return r.status == 200 ? r.json().as_object() : boost::json::object{};
  }
  // A body that isn't a JSON object is returned as it is, so a failed comparison shows what the
  // server really sent.
  static std::string detail(const HttpResponse& r) {
    return r.body.starts_with("{") ? std::string(r.json().at("detail").as_string()) : r.body;
  }

  // Members are destroyed in reverse order, so declaring the folder first keeps it in place until
  // the server that uses it is gone.
  TempDir tmp_;
  std::unique_ptr<TestServer> server_;
  std::string project_;
  fs::path running_;
};

TEST_F(SideBySide, RunsOverlapUpToTheLimitAndGiveTheIndicesOfOneSlot) {
  // Four trajectories over two parameters take 4 * (2 + 1) = 12 runs. The fixed seed makes both
  // legs draw the same points, without which their indices could not be compared.
  const std::string morris = std::string(R"("method":"morris","method_settings":{"n_trajectories":4,"seed":2718},)") + kTwo;
  struct Leg {
    int slots;
    fs::path times;
    boost::json::object result;
  } legs[] = {{1, tmp_.path() / "one.times", {}}, {4, tmp_.path() / "four.times", {}}};
  for (auto& leg : legs) {
    set_run_slots(*server_, leg.slots);
    use_timed_raven(leg.times);
    leg.result = result(morris);
    EXPECT_GE(spans(leg.times), 12u) << leg.slots;  // and the version probe of the settings
  }
  // Exactly 1 also proves that the log was written, as an empty one would give 0.
  EXPECT_EQ(most_at_once(legs[0].times), 1u);
  // One scratch copy per slot, each reused: 12 runs in at most 4 copies.
  EXPECT_EQ(output_folders(legs[0].times.string() + ".calls").size(), 1u);
  const auto copies = output_folders(legs[1].times.string() + ".calls").size();
  EXPECT_GE(copies, 2u);
  EXPECT_LE(copies, 4u);
  const auto overlap = most_at_once(legs[1].times);
  // The lower bound is 2 and not 4 because how many runs really meet depends on scheduling, while
  // the upper bound must hold however they are scheduled.
  EXPECT_GE(overlap, 2u) << "the runs went one after another";
  EXPECT_LE(overlap, 4u) << "more runs at once than the limit";
  // The values are compared without any tolerance, so the order in which runs finish must not
  // change even the last digit.
  EXPECT_EQ(legs[1].result.at("indices"), legs[0].result.at("indices"));
  EXPECT_EQ(legs[1].result.at("rankings"), legs[0].result.at("rankings"));
  EXPECT_EQ(legs[1].result.at("metadata").at("seed"), 2718);
}

TEST_F(SideBySide, SobolAtEightSlotsNeverHasMoreThanEightRavensAndMatchesOneSlot) {
  const std::string sobol = std::string(R"("method":"sobol","n_samples":8,"method_settings":{"seed":99},)") + kTwo;
  set_run_slots(*server_, 8);
  const auto eight_times = tmp_.path() / "eight.times";
  use_timed_raven(eight_times);
  auto eight = result(sobol);
  // Sobol takes (k + 2) * N runs, here (2 + 2) * 8 = 32, enough to fill eight slots several times
  // over.
  EXPECT_EQ(eight.at("n_evaluations"), 32);
  EXPECT_LE(most_at_once(eight_times), 8u);
  EXPECT_GE(most_at_once(eight_times), 2u);

  // The second leg changes only the slot count and the log. Method, samples and seed stay the
  // same, so a difference in the indices could come only from running side by side.
  set_run_slots(*server_, 1);
  use_timed_raven(tmp_.path() / "one.times");
  auto one = result(sobol);
  EXPECT_EQ(eight.at("indices"), one.at("indices"));
}

TEST_F(SideBySide, ACancelStopsEveryRunInFlightAndKeepsTheEarlierResult) {
  use_timed_raven(tmp_.path() / "quick.times");
  auto earlier = result(std::string(R"("method":"nominal_range",)") + kTwo);

  // The one-second delay keeps the runs alive long enough for all eight to be seen at the same
  // moment.
  set_run_slots(*server_, 8);
  use_timed_raven(tmp_.path() / "slow.times", 1000);
  // The start request is answered only when the analysis ends, so it needs its own thread while
  // this one watches and cancels.
  auto analysis = std::async(std::launch::async, [&] {
    return start(std::string(R"("method":"morris","method_settings":{"n_trajectories":10},)") + kTwo);
  });
  // Whatever is found, the cancel below ends the analysis the future waits for.
  EXPECT_TRUE(eventually([&] { return alive_marked(running_).size() == 8; }, 60s)) << "not 8 runs in flight";
  auto progress = server_->get("/api/calibration/projects/" + project_ + "/sensitivity/progress");
  EXPECT_EQ(progress.status, 200);
  EXPECT_EQ(progress.json().at("running"), true);
  // Ten trajectories over two parameters make 10 * 3 = 30 runs. With 8 in flight most of them are
  // still waiting, so the cancel must also keep those from starting.
  EXPECT_EQ(progress.json().at("total"), 30);
  EXPECT_EQ(progress.json().at("width"), 8);

  // The ids are taken before the cancel so that each of these processes can be followed to its end
  // afterwards.
  const auto in_flight = alive_marked(running_);
  auto cancel = server_->post_json("/api/calibration/sensitivity/cancel", "{\"project_id\":\"" + project_ + "\"}");
  EXPECT_EQ(cancel.json().at("success"), true);
  EXPECT_TRUE(eventually(
      [&] { return std::all_of(in_flight.begin(), in_flight.end(), [](pid_t pid) { return process_gone(pid); }); }, 2s))
      << "a Raven still runs 2 s after the cancel";
  auto stopped = analysis.get();
  EXPECT_EQ(stopped.status, 409);
  EXPECT_EQ(detail(stopped), "Sensitivity analysis stopped.");
  // Looks at all markers again, not just the earlier ids, to catch a run that was started after
  // the snapshot.
  EXPECT_TRUE(alive_marked(running_).empty());
  auto latest = server_->get("/api/calibration/projects/" + project_ + "/sensitivity");
  EXPECT_EQ(latest.json().at("sensitivity").at("results").as_object(), earlier);
}

TEST_F(SideBySide, TheSeedIsKeptWithTheResultAndABadOneIsRefusedByName) {
  use_timed_raven(tmp_.path() / "runs.times");
  // No seed is sent here, so the server has to draw one and report it. Otherwise the result could
  // not be repeated.
  auto drawn = result(std::string(R"("method":"morris","method_settings":{"n_trajectories":2},)") + kTwo);
  EXPECT_TRUE(drawn.at("metadata").at("seed").is_number()) << drawn.at("metadata");
  // The largest accepted seed, 2^32 - 1, doesn't fit a signed 32-bit integer, so it shows that the
  // value isn't narrowed on its way to the answer or to the stored result.
  auto given = result(std::string(R"("method":"morris","method_settings":{"n_trajectories":2,"seed":4294967295},)") + kTwo);
  EXPECT_EQ(given.at("metadata").at("seed"), 4294967295u);
  auto latest = server_->get("/api/calibration/projects/" + project_ + "/sensitivity");
  EXPECT_EQ(latest.json().at("sensitivity").at("results").at("metadata").at("seed"), 4294967295u);

  const std::string sentence = "method_settings.seed must be a whole number from 0 to 4294967295.";
  // Each text goes into the JSON as it stands: one past the maximum, a negative number, a string
  // holding digits, a fraction and a boolean. None may be rounded or converted into a valid seed.
  for (const char* bad : {"4294967296", "-1", "\"7\"", "1.5", "true"}) {
    auto r = start(std::string(R"("method":"sobol","method_settings":{"seed":)") + bad + "}," + kTwo);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(detail(r), sentence) << bad;
  }

  // The text stops right after "seed": and each case adds its value and the two closing braces.
  const std::string calibration_body = "{\"project_id\":\"" + project_ + "\",\"method\":\"DDS\",\"max_iterations\":4," +
                                       kTwo + ",\"algorithm_settings\":{\"seed\":";
  for (const char* bad : {"4294967296", "\"x\""}) {
    auto r = server_->post_json("/api/calibration/start", calibration_body + bad + "}}");
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(detail(r), "algorithm_settings.seed must be a whole number from 0 to 4294967295.") << bad;
  }
}

// The session of a finished calibration.
boost::json::object finished_session(const TestServer& server, const std::string& id) {
  boost::json::object status;
  // A status other than 200 is simply tried again, and "stopping" still counts as unfinished. On a
  // timeout the last status read is returned, which is empty if none was ever read.
  EXPECT_TRUE(eventually(
      [&] {
        auto r = server.get("/api/calibration/" + id + "/status");
        if (r.status != 200) return false;
        status = r.json().as_object();
        const auto& s = status.at("status").as_string();
        return s != "running" && s != "stopping";
      },
      120s));
  return status;
}

TEST_F(SideBySide, ADdsAtFourSlotsWithOneSeedGivesTheSameTrialsTwice) {
  set_run_slots(*server_, 4);
  use_timed_raven(tmp_.path() / "dds.times");
  // One list per calibration, pairing each trial's number with its text, so a single comparison
  // covers order and content.
  std::vector<std::vector<std::pair<std::int64_t, std::string>>> runs;
  for (int i = 0; i < 2; ++i) {
    auto r = server_->post_json("/api/calibration/start", "{\"project_id\":\"" + project_ +
                                                               "\",\"method\":\"DDS\",\"max_iterations\":13," + kTwo +
                                                               ",\"algorithm_settings\":{\"seed\":31}}");
    // Fatal, because without an id there is nothing to wait for.
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string id(r.json().at("calibration_id").as_string());
    auto session = finished_session(*server_, id);
    EXPECT_EQ(session.at("status"), "completed") << session.at("message");
    EXPECT_EQ(session.at("iteration"), 13);
    runs.push_back(calibration_trials(*server_, id));
    auto status = server_->get("/api/calibration/" + id + "/status").json();
    ASSERT_TRUE(status.as_object().contains("algorithm_settings")) << status;
    // The four run slots set above appear as the number of candidates tried in parallel. That
    // number belongs to what must stay equal between the two calibrations.
    EXPECT_EQ(status.at("algorithm_settings").at("parallel_candidates"), 4);
    EXPECT_EQ(status.at("algorithm_settings").at("seed"), 31);
  }
  // Fatal, since the loop below indexes 13 entries.
  ASSERT_EQ(runs[0].size(), 13u);
  // Trials must be numbered 1 to 13 in order, even though runs side by side may finish in another
  // order.
  for (std::size_t t = 0; t < 13; ++t) EXPECT_EQ(runs[0][t].first, static_cast<std::int64_t>(t + 1));
  EXPECT_EQ(runs[0], runs[1]);
  // Without a real overlap the equality above would say nothing about parallel runs. Both
  // calibrations share this log.
  EXPECT_GE(most_at_once(tmp_.path() / "dds.times"), 2u);
}

}  // namespace
}  // namespace tolvane::testing

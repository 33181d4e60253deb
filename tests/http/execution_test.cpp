// The execution routes against the real server, with the stand-in Raven.
#include "run_support.hpp"

#include "core/time.hpp"
#include "services/execution/execution_hub.hpp"
#include "services/settings/settings_store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using boost::json::object;

// Finished runs stay live for 200 ms on the fixture's server, in place of the 30 s that
// ExecutionExit works with.
ServerConfig short_linger() {
  ServerConfig c;
  c.run_linger = 200ms;
  return c;
}

class ExecutionRoutes : public ::testing::Test {
 protected:
  void SetUp() override { TOLVANE_REQUIRE_FIXTURES(); }

  // Returns the project's id. The name is also the model's folder under "models", which model()
  // relies on, so a test with several projects must give each its own name. Note that open_model
  // takes the fixture before the name, the reverse of the order here; both are strings, so a swap
  // would compile.
  std::string project(const std::string& name = "Irondequoit", const std::string& fixture = "Irondequoit") {
    return open_model(server_, tmp_.path() / "models", fixture, name);
  }
  fs::path model(const std::string& name = "Irondequoit") const { return tmp_.path() / "models" / name; }
  // The switches are NAME=value pairs separated by spaces. A test may call this twice and use both
  // results, as StartsForOneProjectRunOneAfterTheOther does, so a later call must leave an earlier
  // executable with its own switches.
  std::string raven(const std::string& switches = "") { return stand_in_raven(tmp_.path(), switches); }

  // Gives the raw answer, for tests that expect a refusal or check the status themselves.
  HttpResponse post_start(const std::string& body) const { return server_.post_json("/api/execution", body); }

  TempDir tmp_;  // declared first: the server's run tasks end before the models go
  TestServer server_{short_linger()};
};

// Returns a copy, so the object does not depend on the parsed answer. It suits only the preflight
// refusal, whose detail is an object; for the other refusals detail is a string and as_object()
// throws.
object detail_of(const HttpResponse& answer) { return answer.json().at("detail").as_object(); }

TEST_F(ExecutionRoutes, AStartIsQueuedAtOnceAndRunsToACompletedScoredView) {
  auto p = project();
  const std::string exe = raven();
  // The second pass sends optional fields as well and must give the same view and the same ending.
  for (const std::string& extra : {std::string(), std::string(R"(,"options":{"anything":1},"priority":5,"force":false)")}) {
    SCOPED_TRACE(extra);
    auto view = start_run(server_, start_body(p, exe, extra));
    EXPECT_EQ(view.at("status"), "queued");
    EXPECT_EQ(view.at("project_id"), p.c_str());
    EXPECT_EQ(view.at("progress"), 0.0);
    EXPECT_EQ(view.at("message"), "Queued");
    EXPECT_EQ(view.at("phase"), "queued");
    EXPECT_TRUE(view.at("started_at").is_null());
    EXPECT_TRUE(view.at("completed_at").is_null());
    EXPECT_TRUE(view.at("metrics").as_object().empty());
    // The order counts as well as the names: the keys are compared in the order the answer lists
    // them, so a field added to the view needs its place here.
    const std::vector<std::string> keys = {"execution_id", "project_id", "status",   "created_at", "started_at",
                                           "completed_at", "progress",   "message",  "error",      "phase",
                                           "queue_position", "queue_size", "running_count", "diagnostics_warnings",
                                           "metrics",      "kge",        "nse"};
    std::vector<std::string> got;
    for (const auto& kv : view) got.emplace_back(kv.key());
    EXPECT_EQ(got, keys);

    auto done = wait_run_end(server_, id_of(view));
    EXPECT_EQ(done.at("status"), "completed") << json::write_compact(done);
    EXPECT_EQ(done.at("message"), "Successful Simulation");
    EXPECT_EQ(done.at("progress"), 1.0);
    // is_double() also rules out null, which a run without scores could otherwise pass off as an
    // answer.
    EXPECT_TRUE(done.at("kge").is_double() && done.at("nse").is_double()) << json::write_compact(done);
    EXPECT_EQ(done.at("kge"), done.at("metrics").at("KGE"));

    // The log, with or without the paging the interface sends.
    auto logs = server_.get("/api/execution/" + id_of(view) + "/logs");
    ASSERT_EQ(logs.status, 200) << logs.body;
    EXPECT_GT(logs.json().as_array().size(), 2u);
    // More than two entries were just counted, so a limit that was applied would shorten this
    // answer.
    EXPECT_EQ(server_.get("/api/execution/" + id_of(view) + "/logs?limit=1&offset=3").body, logs.body);
    // An ended run still has a queue status; it is inactive and its position is null, not 0.
    auto queue = server_.get("/api/execution/" + id_of(view) + "/queue-status");
    EXPECT_EQ(queue.json().at("is_active"), false);
    EXPECT_TRUE(queue.json().at("queue_position").is_null());
  }
  auto listed = server_.get("/api/execution/project/" + p);
  ASSERT_EQ(listed.status, 200);
  // One run from each pass of the loop above, both for the same project.
  EXPECT_EQ(listed.json().as_array().size(), 2u);
  EXPECT_EQ(server_.get("/api/execution/project/no-such-project").body, "[]");
}

TEST_F(ExecutionRoutes, PreRunErrorsRefuseTheRunUnlessItIsForced) {
  auto p = project();
  // With one file gone the message uses the singular, "1 problem" and "Fix it". Two more are
  // removed below to get "3 problems" and "Fix them" from the same model.
  fs::remove(model() / "Irondequoit.rvc");
  const std::string exe = raven();

  auto one = post_start(start_body(p, exe));
  ASSERT_EQ(one.status, 409) << one.body;
  const auto d1 = detail_of(one);
  EXPECT_EQ(d1.at("code"), "preflight_failed");
  EXPECT_EQ(d1.at("message"), "Preflight found 1 problem that would stop Raven. Fix it or send force: true to run anyway.");
  ASSERT_EQ(d1.at("errors").as_array().size(), 1u);
  EXPECT_EQ(d1.at("errors").at(0).at("file"), "Irondequoit.rvc");
  EXPECT_EQ(d1.at("errors").at(0).at("severity"), "error");
  std::vector<std::string> keys;
  for (const auto& kv : d1) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "message", "errors"}));

  fs::remove(model() / "Irondequoit.rvh");
  fs::remove(model() / "Irondequoit.rvp");
  auto three = post_start(start_body(p, exe, R"(,"force":false)"));
  ASSERT_EQ(three.status, 409) << three.body;
  EXPECT_EQ(detail_of(three).at("message"),
            "Preflight found 3 problems that would stop Raven. Fix them or send force: true to run anyway.");
  EXPECT_EQ(detail_of(three).at("errors").as_array().size(), 3u);

  // A refusal leaves nothing behind.
  EXPECT_EQ(server_.get("/api/execution/project/" + p).body, "[]");
  EXPECT_FALSE(server_.state().execution->has_live_runs());
  // The hub is asked directly as well, since a channel opened for a refused run would not show in
  // the project's list.
  EXPECT_EQ(server_.state().execution->channel_count(), 0u);

  // Forced, the run starts and ends on its own (the stand-in, like Raven, fails on it).
  auto forced = start_run(server_, start_body(p, exe, R"(,"force":true)"));
  // The three files are still missing, so it is force alone that turns the 409 into a queued run.
  EXPECT_EQ(forced.at("status"), "queued");
  auto ended = wait_run_end(server_, id_of(forced));
  EXPECT_EQ(ended.at("status"), "failed") << json::write_compact(ended);
}

TEST_F(ExecutionRoutes, WarningsAloneDoNotStopARun) {
  auto p = project();
  {
    // The block closes the stream, so the added lines are on disk before the start reads the
    // model.
    std::ofstream rvt(model() / "Irondequoit.rvt", std::ios::app);
    rvt << "\n:GriddedForcing Rainfall\n:EndGriddedForcing\n";
  }
  auto r = post_start(start_body(p, raven()));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().at("status"), "queued");
  EXPECT_EQ(r.body.find("NetCDF"), std::string::npos);
  // Waits the run out so that it is not still working on the model when the test ends.
  wait_run_end(server_, id_of(r.json().as_object()));
}

// The start's own refusals, in their order: project, executable, .rvi.
TEST_F(ExecutionRoutes, RefusalsOfTheStartComeInTheirOrder) {
  // Both variables are unset and PATH holds only the test's folder, so a Raven installed on the
  // machine cannot be picked up and change the answers.
  ScopedEnv no_env("RAVEN_EXECUTABLE", std::nullopt);
  ScopedEnv no_env_path("RAVEN_EXECUTABLE_PATH", std::nullopt);
  ScopedEnv path("PATH", tmp_.path().string());
  auto created = server_.post_json("/api/projects", R"({"name":"Empty"})");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string no_rvi(created.json().at("id").as_string());
  const std::string missing = (tmp_.path() / "nothing-here").string();
  // The settings may still supply an executable. In that case the refusals for having none cannot
  // occur, and their cases are left out instead of failing.
  const bool none_configured = !server_.state().settings->raven_executable();

  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string detail;
  };
  // The order shows where a request has two faults. The project without an .rvi together with a
  // missing executable is told about the executable, so that check comes first; with a usable
  // executable the same project is told about the .rvi. Force does not get past either the project
  // or the .rvi check.
  std::vector<Case> cases = {
      {"unknown project", start_body("no-such-project", raven()), 404, "Project not found"},
      {"unknown project, forced", start_body("no-such-project", raven(), R"(,"force":true)"), 404, "Project not found"},
      {"no .rvi, usable executable", start_body(no_rvi, raven()), 400, "No .rvi file found for this project"},
      {"no .rvi, forced", start_body(no_rvi, raven(), R"(,"force":true)"), 400, "No .rvi file found for this project"},
      {"executable that is not there", start_body(no_rvi, missing), 400,
       "Raven executable not found at " + missing + ". Set the Raven path in Settings."},
  };
  if (none_configured) {
    // The % marks where the project's id goes. A field that is absent, empty or null counts alike
    // as no executable given.
    for (const char* body : {R"({"project_id":"%"})", R"({"project_id":"%","raven_executable":""})",
                             R"({"project_id":"%","raven_executable":null})"}) {
      std::string b(body);
      b.replace(b.find('%'), 1, no_rvi);
      cases.push_back({"no executable configured", b, 400, "Raven executable not found. Set its path in Settings."});
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = post_start(c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.json().at("detail"), c.detail.c_str());
  }
  EXPECT_FALSE(server_.state().execution->has_live_runs());
}

TEST_F(ExecutionRoutes, UnreadableBodiesAreRefusedByTheHttpLayer) {
  auto p = project();
  struct Case {
    const char* name;
    std::string body;
    std::string content_type;
    int status;
    std::string starts_with;
  };
  const std::string deserialize = "Failed to deserialize the JSON body into the target type";
  // The project "x" does not exist, so these answers also show that the body is judged before the
  // project is looked up; otherwise they would be 404. The two priorities out of range lie one
  // step beyond the 32-bit limits, 2147483647 and -2147483648.
  const Case cases[] = {
      {"no JSON content type", R"({"project_id":"x"})", "text/plain", 415,
       "Expected request with `Content-Type: application/json`"},
      {"not JSON", R"({"project_id":)", "application/json", 400, "Failed to parse the request body as JSON"},
      {"no project_id", R"({"force":true})", "application/json", 422, deserialize},
      {"force as text", R"({"project_id":"x","force":"yes"})", "application/json", 422, deserialize},
      {"force as null", R"({"project_id":"x","force":null})", "application/json", 422, deserialize},
      {"fractional priority", R"({"project_id":"x","priority":1.5})", "application/json", 422, deserialize},
      {"priority above 32 bits", R"({"project_id":"x","priority":2147483648})", "application/json", 422,
       deserialize + ": priority: invalid value: integer `2147483648`, expected i32"},
      {"priority below 32 bits", R"({"project_id":"x","priority":-2147483649})", "application/json", 422, deserialize},
      {"project_id twice", R"({"project_id":"x","project_id":"y"})", "application/json", 422, deserialize},
      {"executable as a number", R"({"project_id":"x","raven_executable":5})", "application/json", 422, deserialize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = server_.request("POST", "/api/execution", c.body, c.content_type);
    EXPECT_EQ(r.status, c.status) << r.body;
    // rfind with position 0 can match only at the start, so this is a prefix test; what follows
    // the prefix is left open.
    EXPECT_EQ(r.body.rfind(c.starts_with, 0), 0u) << r.body;
    EXPECT_EQ(r.header("Content-Type").value_or("").rfind("text/plain", 0), 0u);
  }
  // The edges of the priority's range are read, and dropped.
  for (const char* priority : {"2147483647", "-2147483648"}) {
    // The unknown field is accepted too, unlike a known field of the wrong type.
    auto r = post_start(start_body(p, raven(), std::string(R"(,"priority":)") + priority + R"(,"unknown":[1])"));
    EXPECT_EQ(r.status, 200) << r.body;
  }
}

TEST_F(ExecutionRoutes, RunsKnownNowhereAreNotFound) {
  const char* paths[] = {"/api/execution/{}", "/api/execution/{}/logs", "/api/execution/{}/cancel",
                         "/api/execution/{}/queue-status"};
  // One id is not a UUID and the other is well formed; both must get the same 404, not a complaint
  // about the format.
  for (const char* id : {"no-such-run", "0b1c6d8e-0000-4000-8000-000000000000"}) {
    // The path is a copy, so the template keeps its {} for the second id.
    for (std::string path : paths) {
      path.replace(path.find("{}"), 2, id);
      SCOPED_TRACE(path);
      auto r = server_.request(path.ends_with("/cancel") ? "POST" : "GET", path);
      EXPECT_EQ(r.status, 404);
      EXPECT_EQ(r.body, R"({"detail":"Execution not found"})");
    }
  }
  // This path names no run, so it answers even when nothing was started, with zeros.
  auto queue = server_.get("/api/execution/queue/status");
  ASSERT_EQ(queue.status, 200);
  EXPECT_EQ(queue.json().at("queue_size"), 0u);
  EXPECT_EQ(queue.json().at("running_count"), 0u);
  EXPECT_TRUE(queue.json().at("max_concurrent").is_number());
}

// A run whose output is the one Raven wrote for the weighted model: the run's view, its
// history row and the metrics route all give Raven's own scores.
TEST_F(ExecutionRoutes, EveryScoreOfAWeightedRunIsRavens) {
  auto p = project("Weighted", "Salmon_GR4J_weighted");
  auto raven_output = *fixtures_dir() / "raven-output" / "Salmon_GR4J_weighted";
  auto done = wait_run_end(server_, id_of(start_run(server_, start_body(p, raven("STAND_IN_RAVEN_COPY_OUTPUT=" +
                                                                                 raven_output.string())))));
  ASSERT_EQ(done.at("status"), "completed") << json::write_compact(done);
  // The history row may land a moment after the completed view.
  json::value history_answer;
  // The lambda stores each answer outside itself, so the one that ended the wait is the one read
  // below. The reference history points into it, so history_answer must not be assigned again
  // after this.
  ASSERT_TRUE(eventually([&] {
    history_answer = server_.get("/api/results/" + p + "/run-history").json();
    return !history_answer.at("runs").as_array().empty();
  }));
  const json::value& history = history_answer.at("runs").at(0);
  const json::value metrics_answer = server_.get("/api/results/" + p + "/metrics").json();
  const json::value& route_metrics = metrics_answer.at("metrics");
  // A name that is not in the list gives NaN, which cannot be mistaken for a real score.
  auto listed = [&](std::string_view name) {
    for (const auto& m : route_metrics.as_array())
      if (m.at("name").as_string() == name) return m.at("value").as_double();
    return std::nan("");
  };
  for (const auto& score : kWeightedGr4jScores) {
    SCOPED_TRACE(score.name);
    EXPECT_AS_RAVEN_PRINTS(done.at("metrics").at(score.name).as_double(), score.value);
    EXPECT_AS_RAVEN_PRINTS(listed(score.name), score.value);
  }
  // The same KGE is expected in four places: the view's metrics, its kge field, the history row
  // and the first entry of that row's pair_kge. A score computed anew in one of them would show up
  // as a difference.
  EXPECT_AS_RAVEN_PRINTS(done.at("nse").as_double(), 0.534673);
  EXPECT_AS_RAVEN_PRINTS(done.at("kge").as_double(), 0.494432);
  EXPECT_AS_RAVEN_PRINTS(history.at("kge").as_double(), 0.494432);
  EXPECT_AS_RAVEN_PRINTS(history.at("pair_kge").at(0).at("kge").as_double(), 0.494432);
}

// Nith simulates 2002-10-01 to 2004-09-30, one dated line a month after a long header:
// when the stand-in has printed 2003-10-01, half the run is done. It is held there.
TEST_F(ExecutionRoutes, ProgressFollowsTheSimulatedDates) {
  auto p = project("Nith", "Nith");
  const auto go = tmp_.path() / "go";
  auto id = id_of(start_run(
      server_, start_body(p, raven("STAND_IN_RAVEN_HOLD_AT=2003-10-01 STAND_IN_RAVEN_HOLD_UNTIL='" + go.string() + "'"))));
  // True once a log entry's message is exactly this line; a longer line that contains it does not
  // count.
  auto printed = [&](std::string_view line) {
    const json::value logs = server_.get("/api/execution/" + id + "/logs").json();
    for (const auto& e : logs.as_array())
      if (e.at("message").as_string() == line) return true;
    return false;
  };
  // The date must have reached the server's log before the view is read, or the progress could
  // still be that of an earlier month.
  ASSERT_TRUE(eventually([&] { return printed("2003-10-01"); }, std::chrono::seconds(120)));
  auto view = server_.get("/api/execution/" + id).json();
  std::ofstream{go};
  ASSERT_EQ(view.at("status"), "running") << json::write_compact(view);
  // From 2002-10-01 to 2003-10-01 is 365 of 730 days, so the expected value is 0.05 + 0.85 * 0.5 =
  // 0.475. The tolerance of 0.01 is about 9 days of simulation, so progress taken from the month
  // before or after would fail.
  EXPECT_NEAR(view.at("progress").as_double(), 0.05 + 0.85 * 0.5, 0.01);
  auto done = wait_run_end(server_, id);
  EXPECT_EQ(done.at("progress"), 1.0);
}

TEST_F(ExecutionRoutes, RunHistoryLimitReadsTheQuery) {
  auto p = project();
  const std::string exe = raven();
  for (int i = 0; i < 2; ++i) {
    auto view = start_run(server_, start_body(p, exe));
    // Each run is waited for before the next starts, so two completed runs are on record.
    EXPECT_EQ(wait_run_end(server_, id_of(view)).at("status"), "completed");
  }
  // The history is written as the run ends, and may land a moment after its completed view.
  ASSERT_TRUE(eventually([&] {
    auto r = server_.get("/api/results/" + p + "/run-history");
    return r.status == 200 && r.json().at("runs").as_array().size() == 2;
  }));
  struct Case {
    const char* query;
    int status;
    std::size_t rows;  // for 200
  };
  // Two runs exist, so the rows tell how the limit is read: 0 still gives one row, and 10 gives
  // the two there are. Other parameters are ignored, but limit given twice is refused like text or
  // a negative number.
  const Case cases[] = {{"", 200, 2}, {"?limit=0", 200, 1}, {"?limit=1", 200, 1}, {"?limit=10&other=x", 200, 2},
                        {"?limit=abc", 400, 0}, {"?limit=-1", 400, 0}, {"?limit=1&limit=2", 400, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = server_.get("/api/results/" + p + "/run-history" + c.query);
    ASSERT_EQ(r.status, c.status) << r.body;
    // A refused query is answered with plain text, so the loop goes on before the answer is parsed
    // as JSON.
    if (c.status != 200) {
      EXPECT_EQ(r.body.rfind("Failed to deserialize query string", 0), 0u) << r.body;
      continue;
    }
    const auto answer = r.json();
    const auto& runs = answer.at("runs").as_array();
    EXPECT_EQ(runs.size(), c.rows);
    EXPECT_TRUE(runs.at(0).at("kge").is_double());
  }
  auto unknown = server_.get("/api/results/no-such-project/run-history");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"detail":"Project not found"})");
}

TEST_F(ExecutionRoutes, StartsForOneProjectRunOneAfterTheOther) {
  auto p = project();
  // The first is held running until the queue has been looked at, however long the starts
  // take (a sanitized build).
  const auto go = tmp_.path() / "go";
  // Only the first run is held; the others get an executable of their own that merely takes 60 ms,
  // so they end without a signal.
  const std::string first_exe = raven("STAND_IN_RAVEN_HOLD_UNTIL='" + go.string() + "'");
  const std::string exe = raven("STAND_IN_RAVEN_DELAY_MS=60");
  std::vector<std::string> ids;
  // A start is answered before the next is sent, which makes the order of ids the order of
  // arrival.
  for (int i = 0; i < 4; ++i) ids.push_back(id_of(start_run(server_, start_body(p, i == 0 ? first_exe : exe))));
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 4u);
  // A running run no longer has a place in the queue. Waiting for that makes the positions below
  // certain: ids[1] is at 1, ids[2] at 2 and ids[3] at 3.
  wait_run(server_, ids[0], [](const object& v) { return v.at("status") == "running"; });
  for (std::size_t i = 1; i < ids.size(); ++i) {
    auto waiting = server_.get("/api/execution/" + ids[i] + "/queue-status").json();
    EXPECT_EQ(waiting.at("is_queued"), true);
    EXPECT_EQ(waiting.at("queue_position"), i);
  }

  // One between others, cancelled while it waits for the project, ends without having started.
  auto cancelling = server_.request("POST", "/api/execution/" + ids[2] + "/cancel");
  ASSERT_EQ(cancelling.status, 200) << cancelling.body;
  // The cancel request answers with the state as it still is; the end is reached afterwards, so it
  // is waited for below.
  EXPECT_EQ(cancelling.json().at("status"), "queued");
  EXPECT_EQ(cancelling.json().at("message"), "Cancelling\u2026");
  auto cancelled = wait_run_end(server_, ids[2]);
  EXPECT_EQ(cancelled.at("status"), "cancelled");
  EXPECT_EQ(cancelled.at("message"), "Cancelled before it started");
  EXPECT_TRUE(cancelled.at("started_at").is_null());
  EXPECT_EQ(cancelled.at("progress"), 0.0);
  // The first run is released only now, after the cancelled one has ended, which proves that a
  // cancelled run does not wait for its turn to end.
  std::ofstream{go};
  // The others run one after the other, in the order they came.
  auto time_of = [](const object& view, const char* key) { return *timefmt::parse(view.at(key).as_string()); };
  timefmt::TimePoint previous_end{};
  for (std::size_t i : {0u, 1u, 3u}) {
    auto done = wait_run_end(server_, ids[i]);
    EXPECT_EQ(done.at("status"), "completed");
    // Equal times are allowed, since one run may start at the very moment the one before it is
    // recorded as ended. The first comparison is with the clock's epoch and so passes.
    EXPECT_GE(time_of(done, "started_at"), previous_end);
    previous_end = time_of(done, "completed_at");
  }
}

TEST_F(ExecutionRoutes, RunsBeyondTheSlotsWaitInQueueOrder) {
  // Set before the first start, so that the projects below compete for a single slot.
  set_run_slots(server_, 1);
  // The first holds the one slot until the queue has been looked at.
  const auto go = tmp_.path() / "go";
  auto running =
      id_of(start_run(server_, start_body(project("A"), raven("STAND_IN_RAVEN_HOLD_UNTIL='" + go.string() + "'"))));
  const std::string exe = raven();
  wait_run(server_, running, [](const object& v) { return v.at("status") == "running"; });
  // More projects, so that only the one slot holds them back.
  std::vector<std::string> queued;
  for (const char* name : {"B", "C", "D"}) queued.push_back(id_of(start_run(server_, start_body(project(name), exe))));
  for (std::size_t i = 0; i < queued.size(); ++i) {
    SCOPED_TRACE(i);
    auto q = server_.get("/api/execution/" + queued[i] + "/queue-status").json();
    EXPECT_EQ(q.at("is_queued"), true);
    EXPECT_EQ(q.at("is_running"), false);
    // Positions count from 1 and leave out the running run: B, C and D are at 1, 2 and 3 with a
    // queue size of 3, while A is counted in running_count.
    EXPECT_EQ(q.at("queue_position"), i + 1);
    EXPECT_EQ(q.at("queue_size"), 3u);
    EXPECT_EQ(q.at("running_count"), 1u);
    EXPECT_EQ(q.at("max_concurrent"), 1u);
    auto view = server_.get("/api/execution/" + queued[i]).json();
    EXPECT_EQ(view.at("queue_position"), i + 1);
    EXPECT_EQ(view.at("queue_size"), 3u);
  }
  auto summary = server_.get("/api/execution/queue/status").json();
  EXPECT_EQ(summary.at("queue_size"), 3u);
  EXPECT_EQ(summary.at("running_count"), 1u);
  EXPECT_EQ(summary.at("max_concurrent"), 1u);

  // One that waits for a slot between others leaves the queue; those behind move up.
  ASSERT_EQ(server_.request("POST", "/api/execution/" + queued[0] + "/cancel").status, 200);
  // A still holds the slot here, so B ends from the queue, and D moves from position 3 to 2.
  EXPECT_EQ(wait_run_end(server_, queued[0]).at("message"), "Cancelled before it started");
  EXPECT_EQ(server_.get("/api/execution/" + queued[2] + "/queue-status").json().at("queue_position"), 2u);
  std::ofstream{go};
  EXPECT_EQ(wait_run_end(server_, running).at("status"), "completed");
  for (std::size_t i = 1; i < queued.size(); ++i) EXPECT_EQ(wait_run_end(server_, queued[i]).at("status"), "completed");
}

TEST_F(ExecutionRoutes, CancellingARunningRunStopsRaven) {
  auto p = project();
  const auto running_dir = tmp_.path() / "running";
  fs::create_directories(running_dir);
  // Held running until it is stopped.
  auto exe = raven("STAND_IN_RAVEN_HOLD_UNTIL='" + (tmp_.path() / "never").string() +
                   "' STAND_IN_RAVEN_RUNNING_DIR=" + running_dir.string());
  auto view = start_run(server_, start_body(p, exe));
  wait_run(server_, id_of(view), [](const object& v) { return v.at("status") == "running"; });
  // The view may say running before the process has left its file in the folder, and the line
  // below needs an entry to read.
  ASSERT_TRUE(eventually([&] { return !fs::is_empty(running_dir); }));
  // Named by its pid; a killed stand-in cannot remove it.
  const pid_t raven_pid = std::stoi(fs::directory_iterator(running_dir)->path().filename().string());

  auto answer = server_.request("POST", "/api/execution/" + id_of(view) + "/cancel");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.json().at("status"), "running");
  EXPECT_EQ(answer.json().at("message"), "Cancelling\u2026");
  auto ended = wait_run_end(server_, id_of(view));
  EXPECT_EQ(ended.at("status"), "cancelled");
  EXPECT_EQ(ended.at("message"), "Cancelled \u2014 Raven was stopped");
  // The view alone would not prove it: a run could be marked cancelled while its process went on.
  EXPECT_TRUE(process_gone(raven_pid));
  // Cancelling an ended run changes nothing.
  auto again = server_.request("POST", "/api/execution/" + id_of(view) + "/cancel");
  EXPECT_EQ(again.json().at("status"), "cancelled");
  EXPECT_EQ(again.json().at("message"), "Cancelled \u2014 Raven was stopped");
}

// The program's exit does not wait out the 30 s a finished run stays live.
TEST(ExecutionExit, EndingTheLingerLetsTheRunTasksFinishAtOnce) {
  TOLVANE_REQUIRE_FIXTURES();
  TempDir tmp;
  // Built without short_linger(), because the long linger is what this test cuts short. It is
  // declared after tmp and so destroyed before it, as in the fixture above.
  TestServer server;
  auto p = open_model(server, tmp.path(), "Irondequoit", "Irondequoit");
  auto view = start_run(server, start_body(p, stand_in_raven(tmp.path())));
  wait_run_end(server, id_of(view));
  const auto& hub = server.state().execution;
  // The run's view is already final, yet the hub still counts it as live; this is the linger.
  EXPECT_TRUE(hub->has_live_runs());
  // The 50 ms deadline lies far inside the 30 s, so false here shows that the linger really holds
  // the run.
  EXPECT_FALSE(hub->wait_idle(std::chrono::steady_clock::now() + 50ms));
  hub->end_lingering();
  // The deadline of 20 s is shorter than the linger, so true means that the tasks were let go
  // early, not that the 30 s had passed.
  EXPECT_TRUE(hub->wait_idle(std::chrono::steady_clock::now() + 20s));
  EXPECT_EQ(hub->channel_count(), 0u);
  // With its channel gone the run can still be looked up, so the answer does not depend on the hub
  // keeping it live.
  EXPECT_EQ(server.get("/api/execution/" + id_of(view)).json().at("status"), "completed");
}

}  // namespace
}  // namespace tolvane::testing

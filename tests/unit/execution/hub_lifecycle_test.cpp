// Whole project runs through the execution hub with the stand-in Raven.
#include "core/app_error.hpp"
#include "hub_support.hpp"
#include "services/execution/history.hpp"
#include "support/uuid_text.hpp"
#include "services/model_runner/outcome.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <set>

namespace tolvane::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Every message a receiver gets until its channel closes.
std::vector<json::value> drain(concurrency::BroadcastChannel::Receiver receiver) {
  auto done = asio::co_spawn(Runtime::global().io(), [r = std::move(receiver)]() mutable -> asio::awaitable<std::vector<json::value>> {
    std::vector<json::value> out;
    // The texts are the socket's bytes; that a spliced log message is written as
    // write_compact writes it is checked where it is made (a parse here may round the
    // view's progress in its last digit, so its text cannot be compared).
    while (auto m = co_await r.recv()) out.push_back(json::parse(**m));
    co_return out;
  }, asio::use_future);
  EXPECT_EQ(done.wait_for(120s), std::future_status::ready);
  return done.get();
}

const json::object& view_of(const json::value& message) {
  const auto& o = message.as_object();
  return o.contains("type") ? o.at("execution").as_object() : o;
}

TEST_F(HubTest, ACompletedRunIsQueuedRunScoredStoredAndLogged) {
  auto id_project = project("Irondequoit");
  // The only slot is held until the test has subscribed, so that no message is missed.
  auto held = run_sync(slots->acquire(concurrency::CancelToken{}));
  auto view = hub->start(*settings, id_project, raven());
  EXPECT_EQ(view.at("status"), "queued");
  EXPECT_EQ(view.at("progress"), 0.0);
  EXPECT_EQ(view.at("message"), "Queued");
  EXPECT_EQ(view.at("phase"), "queued");
  EXPECT_TRUE(view.at("started_at").is_null());
  EXPECT_TRUE(view.at("metrics").as_object().empty());
  const std::string id(view.at("execution_id").as_string());
  EXPECT_TRUE(is_uuid(id));
  // The history holds the run before the answer is given.
  auto stored = execution::read_history(store->state_dir(id_project));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].execution_id, id);

  auto receiver = hub->subscribe(id);
  EXPECT_EQ(hub->find(id).status, ExecutionStatus::Queued);
  held.reset();
  auto messages = drain(std::move(receiver));
  auto r = hub->find(id);
  EXPECT_EQ(r.status, ExecutionStatus::Completed);
  EXPECT_EQ(r.message, "Successful Simulation");
  EXPECT_EQ(r.phase, "completed");
  EXPECT_EQ(r.progress, 1.0);
  EXPECT_TRUE(r.started_at && r.completed_at);
  EXPECT_TRUE(r.metrics.contains("NSE") && r.metrics.contains("KGE")) << json::write_compact(r.metrics);
  EXPECT_FALSE(r.parameters.empty());
  EXPECT_EQ(store->load(id_project).status, "completed");

  // Published: the running view, a log message per line with rising progress, the end.
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(view_of(messages.front()).at("status"), "running");
  EXPECT_EQ(view_of(messages.front()).at("progress"), 0.05);
  double last = 0.05;
  bool saw_end_mark = false;
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    const auto& m = messages[i].as_object();
    ASSERT_EQ(m.at("type"), "log");
    double p = m.at("execution").at("progress").as_double();
    EXPECT_GE(p, last);
    last = p;
    if (m.at("line").as_string().find("Raven Simulation Complete") != boost::json::string::npos) {
      EXPECT_EQ(p, 0.95);
      saw_end_mark = true;
    }
  }
  EXPECT_TRUE(saw_end_mark);
  const auto& final_view = view_of(messages.back());
  EXPECT_EQ(final_view.at("status"), "completed");
  EXPECT_EQ(final_view.at("progress"), 1.0);
  EXPECT_EQ(final_view.at("kge"), r.metrics.at("KGE"));
  EXPECT_EQ(final_view.at("nse"), r.metrics.at("NSE"));

  // The log file holds the command line, with the run's own folder, and Raven's output; the
  // output folder holds the run's files once it completed, and nothing else of it.
  auto lines = read_file(hub->log_file(id_project, id));
  const auto out = workspace(id_project) / "output";
  EXPECT_TRUE(lines.starts_with(raven() + " Irondequoit -o " + (out / (".run-" + id)).string() + "\n"))
      << lines.substr(0, 200);
  EXPECT_FALSE(lines.ends_with("\n"));
  EXPECT_TRUE(fs::exists(out / "run1_Hydrographs.csv"));
  for (const auto& e : fs::directory_iterator(out)) EXPECT_TRUE(e.is_regular_file()) << e.path();

  // A second run replaces the first one's output and is compared with it.
  fs::last_write_time(out / "run1_Hydrographs.csv", fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto first_written = fs::last_write_time(out / "run1_Hydrographs.csv");
  auto second = start(id_project, raven());
  auto r2 = wait_settled(second, id_project);
  EXPECT_EQ(r2.status, ExecutionStatus::Completed);
  EXPECT_GT(fs::last_write_time(out / "run1_Hydrographs.csv"), first_written);
  for (const auto& e : fs::directory_iterator(out)) EXPECT_TRUE(e.is_regular_file()) << e.path();
  auto history = hub->run_history(id_project, 10).at("runs").as_array();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].at("execution_id").as_string(), second);
  EXPECT_EQ(history[0].at("delta_kge"), 0.0);
  EXPECT_TRUE(history[0].at("changed").as_array().empty());
}

TEST_F(HubTest, ACompletedRunIsInItsHistoryAtOnceAndStoredOnceItSettles) {
  auto p = project("Irondequoit");
  auto id = start(p, raven());
  auto r = wait_end(id);
  ASSERT_EQ(r.status, ExecutionStatus::Completed);
  // The completed record may not be stored yet: the history answer reads the live run.
  auto history = hub->run_history(p, 10).at("runs").as_array();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].at("execution_id").as_string(), id);
  EXPECT_EQ(history[0].at("kge"), r.metrics.at("KGE"));
  EXPECT_FALSE(history[0].at("parameters").as_array().empty());

  wait_settled(id, p);
  auto stored = execution::read_history(store->state_dir(p));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].status, ExecutionStatus::Completed);
  EXPECT_EQ(stored[0].metrics, r.metrics);
  EXPECT_EQ(stored[0].parameters.size(), r.parameters.size());
  EXPECT_TRUE(fs::exists(hub->log_file(p, id)));
}

TEST_F(HubTest, EveryFixtureModelRunsToCompletionAndIsScored) {
  simulation(R"({"max_parallel_runs": 4})");
  std::vector<std::pair<std::string, std::string>> runs;
  for (auto fixture : {"Irondequoit", "Nith", "Salmon_GR4J", "Salmon_HBV"}) {
    auto p = project(fixture);
    runs.emplace_back(fixture, start(p, raven()));
  }
  for (const auto& [fixture, id] : runs) {
    auto r = wait_end(id);
    EXPECT_EQ(r.status, ExecutionStatus::Completed) << fixture << ": " << r.error.value_or("");
    EXPECT_TRUE(r.metrics.contains("NSE")) << fixture << ": " << json::write_compact(r.metrics);
    EXPECT_TRUE(r.metrics.contains("KGE")) << fixture;
  }
}

TEST_F(HubTest, BrokenModelsFailWithRavensOwnErrorText) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> breakage;
    std::string switches;
    std::string error;
  } cases[] = {
      {"missing .rvh", [](const fs::path& ws) { fs::remove(ws / "Irondequoit.rvh"); }, "",
       "Raven reported a simulation error: ERROR    : Cannot find or read .rvh file"},
      {"missing .rvi", [](const fs::path& ws) { fs::rename(ws / "Irondequoit.rvi", ws / "Other.txt"); }, "",
       "Raven stopped before the simulation: Cannot find or read .rvi file"},
      {"exit code", [](const fs::path&) {}, "STAND_IN_RAVEN_EXIT_CODE=3", "Raven exited with code 3"},
      {"crash", [](const fs::path&) {}, "STAND_IN_RAVEN_CRASH=1", "Raven was terminated"},
  };
  for (const auto& c : cases) {
    auto p = project("Irondequoit", c.name);
    c.breakage(workspace(p));  // after opening: the project keeps its .rvi name
    auto r = wait_end(start(p, raven(c.switches)));
    EXPECT_EQ(r.status, ExecutionStatus::Failed) << c.name;
    EXPECT_EQ(r.message, "Raven run failed") << c.name;
    EXPECT_EQ(r.phase, "failed") << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_EQ(r.progress, 1.0) << c.name;
    EXPECT_TRUE(r.metrics.empty()) << c.name;
    EXPECT_TRUE(eventually([&] { return store->load(p).status == "failed"; })) << c.name;
  }
}

TEST_F(HubTest, CancellingAQueuedRunAndARunningOne) {
  auto p = project("Irondequoit");
  // The first run holds until it is cancelled, so that the second is still queued then.
  auto slow = raven("STAND_IN_RAVEN_HOLD_UNTIL='" + (tmp.path() / "never").string() +
                    "' STAND_IN_RAVEN_GRANDCHILD_PID=" + (tmp.path() / "gc.pid").string());
  // Started right after the first, before its task has begun: the first still runs first.
  auto first = start(p, slow);
  auto second = start(p, slow);  // waits for the project's lock
  ASSERT_TRUE(eventually([&] { return pid_in(tmp.path() / "gc.pid") > 0; }));

  auto view = hub->cancel(second);
  EXPECT_EQ(view.at("status"), "queued");
  EXPECT_EQ(view.at("message"), "Cancelling\u2026");
  auto r2 = wait_end(second);
  EXPECT_EQ(r2.status, ExecutionStatus::Cancelled);
  EXPECT_EQ(r2.message, "Cancelled before it started");
  EXPECT_FALSE(r2.started_at);
  EXPECT_EQ(r2.progress, 0.0);
  EXPECT_EQ(hub->find(first).status, ExecutionStatus::Running);

  hub->cancel(first);
  auto r1 = wait_end(first);
  EXPECT_EQ(r1.status, ExecutionStatus::Cancelled);
  EXPECT_EQ(r1.message, "Cancelled \u2014 Raven was stopped");
  EXPECT_TRUE(r1.started_at);
  EXPECT_GE(r1.progress, 0.05);
  EXPECT_LT(r1.progress, 1.0);
  EXPECT_TRUE(eventually([&] { return process_gone(pid_in(tmp.path() / "gc.pid")); }));
  EXPECT_TRUE(r1.completed_at);
  EXPECT_TRUE(eventually([&] { return store->load(p).status == "cancelled"; }));

  // A finished run answers unchanged; an unknown one is not found.
  EXPECT_EQ(hub->cancel(first).at("status"), "cancelled");
  try {
    hub->cancel("no-such-run");
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::NotFound);
    EXPECT_EQ(e.text(), "Execution not found");
  }
}

TEST_F(HubTest, RunsOfOneProjectStartedBackToBackRunInTheOrderTheyWereStarted) {
  auto p = project("Irondequoit");
  auto held = raven("STAND_IN_RAVEN_HOLD_UNTIL='" + (tmp.path() / "never").string() + "'");
  std::vector<std::string> runs;
  for (int i = 0; i < 4; ++i) runs.push_back(start(p, held));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    wait_for(runs[i], [](const ExecutionRecord& r) { return r.status == ExecutionStatus::Running; });
    for (std::size_t later = i + 1; later < runs.size(); ++later)
      EXPECT_EQ(hub->find(runs[later]).status, ExecutionStatus::Queued) << "run " << later << " while " << i << " runs";
    hub->cancel(runs[i]);
    EXPECT_EQ(wait_end(runs[i]).status, ExecutionStatus::Cancelled);
  }
}

TEST_F(HubTest, TheTimeLimitEndsARunAsFailed) {
  simulation(R"({"run_time_limit_minutes": 0.0166})");  // one second
  auto p = project("Irondequoit");
  auto id = start(p, raven("STAND_IN_RAVEN_DELAY_MS=500"));
  auto r = wait_end(id);
  EXPECT_EQ(r.status, ExecutionStatus::Failed);
  EXPECT_EQ(r.message, "Raven run failed");
  EXPECT_EQ(r.error, model_runner::time_limit_message(1s));
}

TEST_F(HubTest, TheGlobalLimitHoldsWithMoreRunsThanSlots) {
  simulation(R"({"max_parallel_runs": 2})");
  const auto running = tmp.path() / "running";
  fs::create_directories(running);
  // Every run holds after its first line until `go` exists: the slots are seen full, with
  // the rest queued, whatever the machine's speed, before any run may end.
  const auto go = tmp.path() / "go";
  auto exe = raven("STAND_IN_RAVEN_HOLD_UNTIL='" + go.string() + "' STAND_IN_RAVEN_RUNNING_DIR=" + running.string());
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(start(project("Irondequoit", "p" + std::to_string(i)), exe));

  auto running_now = [&] {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(running), fs::directory_iterator{}));
  };
  std::size_t most = 0;
  ASSERT_TRUE(eventually([&] {
    most = std::max(most, running_now());
    return most == 2 && hub->queue_status().at("queue_size").as_uint64() == 4;
  }, 120s));
  write_file(go, "");

  ASSERT_TRUE(eventually([&] {
    std::size_t now = running_now();
    most = std::max(most, now);
    auto q = hub->queue_status();
    EXPECT_LE(q.at("running_count").as_uint64(), 2u);
    EXPECT_EQ(q.at("max_concurrent"), 2u);
    for (const auto& id : ids)
      if (execution::is_active(hub->find(id).status)) return false;
    return true;
  }, 120s));
  EXPECT_LE(most, 2u);
  EXPECT_EQ(most, 2u);
  for (const auto& id : ids) EXPECT_EQ(hub->find(id).status, ExecutionStatus::Completed);
}

TEST_F(HubTest, AFinishedRunLingersThenOnlyItsStoredCopyRemains) {
  auto p = project("Irondequoit");
  auto receiver = hub->subscribe("x");  // an id never started gets no channel, only a closed receiver
  EXPECT_FALSE(receiver.try_recv());
  EXPECT_TRUE(receiver.closed());
  EXPECT_EQ(hub->channel_count(), 0u);
  // Held after its first line until `go` exists, so it is seen busy however fast it runs.
  const auto go = tmp.path() / "go";
  auto id = start(p, raven("STAND_IN_RAVEN_HOLD_UNTIL='" + go.string() + "'"));
  EXPECT_TRUE(hub->busy_with(p));
  write_file(go, "");
  wait_settled(id, p);
  EXPECT_FALSE(hub->busy_with(p));  // while the run lingers too
  auto messages = drain(hub->subscribe(id));  // ends when the linger is over
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(hub->find(id).status, ExecutionStatus::Completed);  // from the history now
  EXPECT_EQ(hub->cancel(id).at("status"), "completed");

  auto late = hub->subscribe(id);
  EXPECT_FALSE(late.try_recv());
  EXPECT_TRUE(late.closed());
  EXPECT_EQ(hub->channel_count(), 0u);
}

TEST_F(HubTest, AStartIsRefusedWithoutAUsableProjectOrRaven) {
  auto expect_error = [&](const std::string& project_id, const std::optional<std::string>& exe, AppError::Kind kind,
                          const std::string& text) {
    try {
      hub->start(*settings, project_id, exe);
      ADD_FAILURE() << "no error for " << text;
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), kind) << text;
      EXPECT_EQ(e.text(), text);
    }
  };
  ScopedEnv no_env("RAVEN_EXECUTABLE", std::nullopt);
  ScopedEnv no_env_path("RAVEN_EXECUTABLE_PATH", std::nullopt);
  ScopedEnv path("PATH", tmp.path().string());
  auto p = project("Irondequoit");
  expect_error("no-such-project", raven(), AppError::Kind::NotFound, "Project not found");
  const auto missing = (tmp.path() / "nothing-here").string();
  expect_error(p, missing, AppError::Kind::BadRequest,
               "Raven executable not found at " + missing + ". Set the Raven path in Settings.");
  if (!settings->raven_executable())
    expect_error(p, std::string(), AppError::Kind::BadRequest, "Raven executable not found. Set its path in Settings.");
  fs::remove(workspace(p) / "Irondequoit.rvi");
  auto record = store->load(p);
  record.primary_rvi.reset();
  store->save(record);
  expect_error(p, raven(), AppError::Kind::BadRequest, "No .rvi file found for this project");
  EXPECT_TRUE(execution::read_history(store->state_dir(p)).empty());
  EXPECT_FALSE(hub->busy_with(p));
}

TEST_F(HubTest, SuppressedOutputCompletesWithAWarningAndNoScores) {
  auto p = project("Irondequoit");
  auto rvi = workspace(p) / "Irondequoit.rvi";
  write_file(rvi, read_file(rvi) + "\n:SuppressOutput\n");
  auto r = wait_end(start(p, raven()));
  EXPECT_EQ(r.status, ExecutionStatus::Completed) << r.error.value_or("");
  ASSERT_TRUE(r.diagnostics_warnings);
  EXPECT_NE(std::find(r.diagnostics_warnings->begin(), r.diagnostics_warnings->end(),
                      "Hydrograph output is turned off (:SuppressOutput in the .rvi), so there are no hydrographs to show."),
            r.diagnostics_warnings->end());
  EXPECT_TRUE(r.metrics.empty());
  auto view = hub->respond(r);
  EXPECT_TRUE(view.at("kge").is_null());
  EXPECT_TRUE(view.at("nse").is_null());
}

TEST_F(HubTest, ALongRunKeepsTheNewestFourThousandLines) {
  auto p = project("Irondequoit");
  auto id = start(p, raven("STAND_IN_RAVEN_LARGE=5000"));
  wait_settled(id, p);  // the log file is written after the completed view
  auto live = hub->logs(id);
  EXPECT_EQ(live.size(), 4000u);
  auto file = execution::read_log_lines(hub->log_file(p, id));
  ASSERT_EQ(file.size(), 4000u);
  EXPECT_EQ(file.back(), std::string(live.back().at("message").as_string()));
}

}  // namespace
}  // namespace tolvane::testing

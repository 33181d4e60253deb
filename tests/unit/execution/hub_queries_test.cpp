// The read-only questions about runs: one run, its log, a project's runs, the queue.
#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "support/paths.hpp"
#include "hub_support.hpp"
#include "services/execution/history.hpp"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

// A Raven that answers the identity probe like the stand-in, but for a model prints four
// lines and then waits.
std::string talking_raven(const fs::path& dir) {
  auto path = dir / "talking-raven";
  // In the shell, && and || have equal precedence and group from the left, so exec runs when any
  // one of the three tests holds. It replaces the shell, so a probe never reaches the echo lines.
  // A model run fails all three tests and falls through to them.
  write_script(path, "[ \"$1\" = -v ] || [ \"$1\" = --version ] || [ $# -eq 0 ] && exec " +
                         std::string(TOLVANE_STAND_IN_RAVEN) + R"( "$@"
echo "ERROR : bad parameter"
echo "a warning here"
echo "Error and Warning"
echo "plain"
sleep 60)");
  return path.string();
}

// Sets only the fields given here, so a caller that needs a start time adds it afterwards. The
// created text must parse, because the result is dereferenced unchecked.
ExecutionRecord stored_run(std::string id, const std::string& project, const std::string& created,
                           ExecutionStatus status) {
  ExecutionRecord r;
  r.execution_id = std::move(id);
  r.project_id = project;
  r.created_at = *timefmt::parse(created);
  r.status = status;
  return r;
}

// Only an AppError is caught; any other exception leaves the helper and fails the calling test.
void expect_not_found(const std::function<void()>& query) {
  try {
    query();
    ADD_FAILURE() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::NotFound);
    EXPECT_EQ(e.text(), "Execution not found");
  }
}

TEST_F(HubTest, ALiveRunsLogHasOneEntryPerLineWithItsLevel) {
  auto p = project("Irondequoit");
  auto id = start(p, talking_raven(tmp.path()));
  // Five entries are the command line plus the script's four lines. The script then sleeps, so the
  // count stays at five while the entries are compared.
  ASSERT_TRUE(eventually([&] { return hub->logs(id).size() == 5; }));
  auto record = hub->find(id);
  auto entries = hub->logs(id);
  // Every entry carries the run's start time, not the moment its line was printed.
  const std::string when = execution::format_time(*record.started_at);
  // Index 0 is the command line. The match ignores case, and error wins over warning: "Error and
  // Warning" is expected as an error.
  const char* levels[] = {"info", "error", "warning", "error", "info"};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i].as_object();
    EXPECT_EQ(e.at("id").as_string(), id + "-" + std::to_string(i));
    EXPECT_EQ(e.at("execution_id").as_string(), id);
    EXPECT_EQ(e.at("timestamp").as_string(), when);
    EXPECT_EQ(e.at("level"), levels[i]) << e.at("message");
  }
  EXPECT_EQ(entries[1].at("message"), "ERROR : bad parameter");

  hub->cancel(id);
  wait_end(id);
  ASSERT_TRUE(eventually([&] { return hub->list_for_project(p).at(0).at("status") == "cancelled"; }));
  // The run is only stored once its linger has ended and it has left the live runs.
  ASSERT_TRUE(eventually([&] { return !hub->has_live_runs(); }));
  // Read from its file, with where the stopped run's output is kept.
  const auto saved = hub->logs(id);
  // The five live entries plus one closing line that says where the partial output went.
  ASSERT_EQ(saved.size(), 6u);
  EXPECT_EQ(saved[5].at("message"),
            "This run's output is kept in output/partial-run; the results are still those of the last completed run");
  // With the log file gone, a run the history still knows gives an empty log; only an unknown id
  // is an error.
  fs::remove(hub->log_file(p, id));
  EXPECT_TRUE(hub->logs(id).empty());
  expect_not_found([&] { hub->logs("no-such-run"); });
}

TEST_F(HubTest, StoredActiveRunsWithoutALiveRunReadAsInterrupted) {
  auto p = project("Irondequoit");
  // A record left as running in the history, with no run in this hub behind it.
  auto cut_off = stored_run("cut-off", p, "2025-01-01T10:00:00Z", ExecutionStatus::Running);
  cut_off.started_at = cut_off.created_at;
  execution::store_record(files::env(), store->state_dir(p), cut_off);
  auto r = hub->find("cut-off");
  EXPECT_EQ(r.status, ExecutionStatus::Failed);
  EXPECT_EQ(r.message, "Interrupted");
  EXPECT_EQ(r.error, "The app closed while this run was in progress.");
  EXPECT_EQ(r.phase, "interrupted");
  // The end time stays empty, although the run is reported as failed.
  EXPECT_FALSE(r.completed_at);
  // The file itself keeps what was stored.
  EXPECT_EQ(execution::read_history(store->state_dir(p)).at(0).status, ExecutionStatus::Running);
  expect_not_found([&] { hub->find("nowhere"); });
  expect_not_found([&] { hub->queue_status_for("nowhere"); });
}

TEST_F(HubTest, AProjectsRunsCombineStoredAndLiveOnesNewestFirst) {
  auto p = project("Irondequoit");
  auto state = store->state_dir(p);
  // Stored as old, older, then live, but expected as live, old, older. Neither the storage order
  // nor its reverse gives that, so the list must be sorted by creation time.
  execution::store_record(files::env(), state, stored_run("old", p, "2025-01-01T10:00:00Z", ExecutionStatus::Completed));
  execution::store_record(files::env(), state, stored_run("older", p, "2024-12-01T10:00:00Z", ExecutionStatus::Failed));
  auto live = start(p, talking_raven(tmp.path()));
  wait_for(live, [](const ExecutionRecord& r) { return r.status == ExecutionStatus::Running; });
  // The live run is already in the history file, yet the combined list below must show it once,
  // not twice.
  EXPECT_EQ(execution::read_history(state).size(), 3u);

  auto runs = hub->list_for_project(p);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].at("execution_id").as_string(), live);
  EXPECT_EQ(runs[0].at("status"), "running");
  EXPECT_EQ(runs[1].at("execution_id"), "old");
  EXPECT_EQ(runs[2].at("execution_id"), "older");
  // An unknown project gives an empty list here, whereas run_history throws for one.
  EXPECT_TRUE(hub->list_for_project("no-such-project").empty());
  hub->cancel(live);
  wait_end(live);
}

TEST_F(HubTest, QueuePositionsCountEveryEarlierActiveRun) {
  simulation(R"({"max_parallel_runs": 2})");
  auto exe = talking_raven(tmp.path());
  // Each run gets its own project, since runs of one project wait for each other and could not
  // fill both slots.
  auto a = start(project("Irondequoit", "a"), exe);
  auto b = start(project("Irondequoit", "b"), exe);
  // Both slots must be taken before the third run starts, or the counts below would depend on
  // timing.
  wait_for(a, [](const ExecutionRecord& r) { return r.status == ExecutionStatus::Running; });
  wait_for(b, [](const ExecutionRecord& r) { return r.status == ExecutionStatus::Running; });
  auto c = start(project("Irondequoit", "c"), exe);

  auto q = hub->queue_status_for(c);
  // The position counts from zero and includes running runs: a and b are ahead of c, so it is 2.
  // The queue size counts only waiting runs, so it is 1.
  EXPECT_EQ(json::value(q), boost::json::parse(R"({"is_running":false,"is_queued":true,"is_active":true,
      "queue_position":2,"queue_size":1,"running_count":2,"max_concurrent":2})"));
  auto view = hub->respond(hub->find(c));
  EXPECT_EQ(view.at("queue_position"), 2u);
  EXPECT_EQ(view.at("queue_size"), 1u);
  EXPECT_EQ(view.at("running_count"), 2u);
  // A run that is already running has no position, so the value is null.
  EXPECT_EQ(hub->queue_status_for(a).at("queue_position"), nullptr);
  EXPECT_EQ(json::value(hub->queue_status()),
            boost::json::parse(R"({"queue_size":1,"running_count":2,"max_concurrent":2})"));

  for (const auto& id : {a, b, c}) hub->cancel(id);
  // The counts cover the whole hub, so all three runs must have ended before they can read zero.
  for (const auto& id : {a, b, c}) wait_end(id);
  EXPECT_EQ(json::value(hub->queue_status_for(a)), boost::json::parse(R"({"is_running":false,"is_queued":false,
      "is_active":false,"queue_position":null,"queue_size":0,"running_count":0,"max_concurrent":2})"));
}

TEST_F(HubTest, AQueuedRunAloneIsFirstInTheQueue) {
  // The slot is taken directly, not by a run, so nothing is counted ahead of the queued run and
  // its position is 0.
  auto held = run_sync(slots->acquire(concurrency::CancelToken{}));
  auto id = start(project("Irondequoit"), raven());
  auto q = hub->queue_status_for(id);
  EXPECT_EQ(q.at("queue_position"), 0u);
  EXPECT_EQ(q.at("queue_size"), 1u);
  held.reset();
  EXPECT_EQ(wait_end(id).status, ExecutionStatus::Completed);
}

TEST_F(HubTest, RunHistoryNeedsAProject) {
  try {
    hub->run_history("no-such-project", 10);
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::NotFound);
    EXPECT_EQ(e.text(), "Project not found");
  }
  // A known project without runs is not an error; it answers with an empty list.
  EXPECT_EQ(json::value(hub->run_history(project("Irondequoit"), 10)), boost::json::parse(R"({"runs":[]})"));
}

}  // namespace
}  // namespace tolvane::testing

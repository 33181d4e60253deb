#pragma once
// Owns the live project runs: creates a run's record when it is started, runs it as one
// background task (project lock, run slot, parameter snapshot, a folder of the run's own,
// one Raven run, judgement, scoring, the output made the results or kept as partial), keeps the record and its output lines in memory,
// pushes every change to the run's broadcast channel, stores the run in the project's run
// history when it is queued and when it ended (before its final view), and
// drops the run 30 seconds after it ended. The routes, the run
// WebSocket and the run queries all read runs through it.
#include "core/concurrency/async_mutex.hpp"
#include "core/thread_safety.hpp"
#include "core/concurrency/broadcast.hpp"
#include "core/concurrency/cancel_token.hpp"
#include "core/json.hpp"
#include "services/execution/record.hpp"
#include "services/execution/run_slots.hpp"
#include "services/model_runner/outcome.hpp"
#include "services/model_runner/runner.hpp"
#include "services/raven_log/raven_errors.hpp"
#include "services/results/pairing.hpp"

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::settings {
class SettingsStore;
}  // namespace tolvane::settings

namespace tolvane::execution {

// Shared by every thread of the server (one, in AppState): each map below is guarded by the
// mutex declared just before it; a live run guards its own state; the runs of one project
// take turns on the project's AsyncMutex.
class ExecutionHub : public std::enable_shared_from_this<ExecutionHub> {
 public:
  struct Options {
    boost::asio::any_io_executor executor;  // where run tasks run; default: the runtime's io()
    std::shared_ptr<RunSlots> slots;        // default: the shared gate
    std::chrono::milliseconds linger{30000};
  };

  // The queue facts of one run among the live runs.
  struct QueueNumbers {
    std::optional<std::size_t> position;  // queued runs only: earlier active runs
    std::size_t queued = 0;
    std::size_t running = 0;
  };

  // What a run's WebSocket sends: the view first (none when the run is known nowhere),
  // then, while `follow` is set (an active run), the channel's messages.
  struct Watch {
    concurrency::BroadcastChannel::Receiver receiver;
    std::optional<json::object> view;
    bool follow = true;
  };

  // Made with make_shared; starts no thread and no task.
  explicit ExecutionHub(std::shared_ptr<project_store::ProjectStore> store);
  ExecutionHub(std::shared_ptr<project_store::ProjectStore> store, Options options);
  ExecutionHub(const ExecutionHub&) = delete;
  ExecutionHub& operator=(const ExecutionHub&) = delete;

  // ---- run lifecycle ----

  // Checks the project, the executable (`raven_executable` when given and not empty, else
  // the settings' choice) and the primary .rvi, then queues a new run and answers its view
  // at once. Throws the project store's errors, or BadRequest when no usable Raven is found.
  // With `on_cluster` the run goes to the cluster of the settings: BadRequest when none is
  // set, Unavailable (503) when its scheduler does not answer; nothing is queued then.
  json::object start(const settings::SettingsStore& settings, std::string_view project_id,
                     const std::optional<std::string>& raven_executable, bool on_cluster = false);
  // Cancels an active live run (its view then says "Cancelling…"); a finished or stored run
  // is answered unchanged. NotFound "Execution not found" when the run is known nowhere.
  json::object cancel(std::string_view execution_id);
  // Sets the cancel flag of every live run and wakes its waiters; waits for nothing.
  void cancel_all();
  // Whether a live run of the project is pending, queued, running or paused.
  bool busy_with(std::string_view project_id) const;
  // Whether any run task is still alive (a finished run stays live while it lingers).
  bool has_live_runs() const;
  // For the way out: finished runs are dropped at once from now on, lingering ones too.
  void end_lingering();
  // For the start, before any run: finishes in every project's output folder what the last
  // exit left (settle_output), reading folders of the earlier kind once. Never fails (a
  // folder that cannot be settled is logged). Answers how many folders it changed.
  std::size_t settle_outputs() const;
  // Waits until no run task is alive or the deadline has passed; true when none is left.
  bool wait_idle(std::chrono::steady_clock::time_point deadline) const;

  // ---- following a run ----

  // A receiver of the run's channel; it sees later messages only. A live run has its
  // channel from start until it is dropped; for any other id nothing is made and the
  // receiver is closed from the start (nothing will ever be published there).
  concurrency::BroadcastChannel::Receiver subscribe(std::string_view execution_id);
  // Subscribes first, then looks the run up, so that nothing published in between is lost.
  Watch watch(std::string_view execution_id);
  // Open channels: one per live run.
  std::size_t channel_count() const;

  // ---- reading runs ----

  // The live record, else the first stored one among the registered projects. NotFound
  // "Execution not found"; Io when the project registry cannot be listed.
  execution::ExecutionRecord find(std::string_view execution_id) const;
  // The execution view of a record.
  json::object respond(const execution::ExecutionRecord& record) const;
  QueueNumbers queue_numbers(const execution::ExecutionRecord& record) const;

  // The log entries of a run (its live lines, else its log file).
  json::array logs(std::string_view execution_id) const;
  // The views of the project's runs, live and stored, newest first; never fails.
  json::array list_for_project(std::string_view project_id) const;
  // {"queue_size", "running_count", "max_concurrent"}.
  json::object queue_status() const;
  // {"is_running", "is_queued", "is_active", "queue_position", "queue_size",
  // "running_count", "max_concurrent"} of one run.
  json::object queue_status_for(std::string_view execution_id) const;

  // ---- run history and logs ----

  // Stores the record in its project's run history. A store that fails is tried again;
  // a record that still cannot be stored is kept in memory, shown on the run
  // ("record_error") and stored by a later try: the next store for its project, a look at
  // the project's runs, or store_unsaved.
  void persist(const execution::ExecutionRecord& record) const;
  // The same, with history_lock_ already held.
  void persist_locked(const execution::ExecutionRecord& record) const REQUIRES(history_lock_);
  // The project's stored records, with the ones kept unsaved in place of their stored
  // copies, newest first; a stored active run that is not live is shown failed and
  // interrupted. Never fails: a history that cannot be read gives the kept records only,
  // and its error goes to `error` when one is given.
  std::vector<execution::ExecutionRecord> saved_runs(std::string_view project_id,
                                                     std::string* error = nullptr) const;
  // The stored runs with the live ones in place of their stored copies, newest first;
  // live records are the view's trimmed copies when asked.
  std::vector<execution::ExecutionRecord> project_runs(std::string_view project_id, bool for_view,
                                                       std::string* error = nullptr) const;
  // Tries again to store every record and log kept unsaved: at the way out.
  void store_unsaved() const;
  // {"runs": [...]} of the project's completed runs; the errors of ProjectStore::load.
  json::object run_history(std::string_view project_id, std::size_t limit) const;
  // The run's log file path, creating the log folder.
  std::filesystem::path log_file(std::string_view project_id, std::string_view execution_id) const;

 private:
  struct LiveRun;
  struct RunFolders {
    std::filesystem::path model_dir;
    std::string rvi_name;
    std::filesystem::path output_dir;  // the project's results: the last completed run's files
    std::filesystem::path run_dir;     // where Raven writes: the run's own folder in output_dir
    results::PairOverrides pair_overrides;  // the user's pair choices, so that the run scores its pair
    raven_log::OutsideFiles outside;        // whose quotes the run's lines and error leave out
  };
  using Change = std::function<void(execution::ExecutionRecord&, execution::LogRing&)>;

  boost::asio::awaitable<void> run_task(std::string execution_id, std::string project_id, std::string exe,
                                        std::string stem, concurrency::AsyncMutex::Turn project_turn,
                                        concurrency::CancelToken cancel);
  // Where the run's Raven goes: its cluster, or nothing for this machine.
  model_runner::Placement cluster_placement(const std::string& execution_id, const std::string& project_id,
                                            const std::string& stem);
  std::optional<std::string> cluster_job_of(const std::string& execution_id) const;
  boost::asio::awaitable<void> execute(std::string execution_id, std::string project_id, std::string exe,
                                       std::string stem, concurrency::AsyncMutex::Turn project_turn,
                                       concurrency::CancelToken cancel);

  // The blocking steps before and after Raven runs: folders, parameter snapshot, previous
  // output, the running state; then the judgement, the score and the final state.
  std::optional<RunFolders> begin_run(const std::string& execution_id, const std::string& project_id,
                                      const std::string& exe, const std::string& stem);
  void end_run(const std::string& execution_id, const RunFolders& folders,
               const std::optional<model_runner::RunOutcome>& outcome, const std::optional<std::string>& run_error);
  // A run that Raven completed: scored, stored, its output made the results, then shown.
  void complete_run(const std::string& execution_id, const RunFolders& folders, const model_runner::RunOutcome& outcome);
  // Any other run that started: its output kept beside the results (run_output.hpp).
  void keep_partial_output(const std::string& execution_id, const RunFolders& folders);
  // settle_output on the folder before a run, leaving live runs' folders alone; its
  // sentences, or the one of its failure, for the run's log.
  std::vector<std::string> settle_before_run(const std::string& project_id, const std::filesystem::path& output_dir) const;

  std::shared_ptr<LiveRun> live_run(std::string_view execution_id) const;
  std::vector<std::shared_ptr<LiveRun>> live_runs() const;
  void drop_live(const std::string& execution_id);
  std::shared_ptr<concurrency::AsyncMutex> project_lock(const std::string& project_id);

  void update(const std::string& execution_id, bool persist_it, const Change& change);
  void finish_failed(const std::string& execution_id, const std::string& error_text,
                     std::optional<std::vector<std::string>> warnings = std::nullopt);
  void finish_cancelled(const std::string& execution_id, const std::string& message);
  void append_log(const std::string& execution_id, std::span<std::string> lines);
  void publish(const std::string& execution_id, json::value message);
  std::shared_ptr<concurrency::BroadcastChannel> channel_of(const std::string& execution_id) const;
  void save_log(const std::string& execution_id) const;
  void record_project_status(const std::string& execution_id, const std::string& project_id) const;
  // What follows a run's final view, off its critical path: the log file of a run that
  // started, the project's last run status.
  void store_after_view(const std::string& execution_id, const std::string& project_id, bool started) const;

  std::shared_ptr<project_store::ProjectStore> store_;
  // Set by cancel_all: the cancels from now on are the program's stop, not the user's.
  std::atomic<bool> closing_{false};
  boost::asio::any_io_executor executor_;
  std::shared_ptr<RunSlots> slots_;
  std::chrono::milliseconds linger_;

  mutable SharedMutex live_mutex_;
  std::map<std::string, std::shared_ptr<LiveRun>, std::less<>> live_ GUARDED_BY(live_mutex_);
  mutable SharedMutex channels_mutex_;
  std::map<std::string, std::shared_ptr<concurrency::BroadcastChannel>, std::less<>> channels_
      GUARDED_BY(channels_mutex_);
  Mutex project_locks_mutex_;
  std::map<std::string, std::shared_ptr<concurrency::AsyncMutex>, std::less<>> project_locks_
      GUARDED_BY(project_locks_mutex_);
  // Guards the history file: one load-change-save of it at a time.
  mutable Mutex history_lock_;
  // A run whose record or log could not be stored: what is still to store, and why not.
  struct Unsaved {
    std::string project_id;
    std::optional<execution::ExecutionRecord> record;
    std::optional<std::string> log;
    std::string reason;
  };
  // Taken after history_lock_ where both are held, and never across a file operation.
  mutable Mutex unsaved_mutex_;
  mutable std::map<std::string, Unsaved, std::less<>> unsaved_ GUARDED_BY(unsaved_mutex_);
  void keep_unsaved(const std::string& execution_id, const std::string& project_id,
                    std::optional<execution::ExecutionRecord> record, std::optional<std::string> log,
                    const std::string& reason) const;
  // With history_lock_ held: the kept records and logs of the project (all projects when
  // empty) stored where they now can be.
  void store_unsaved_locked(std::string_view project_id) const REQUIRES(history_lock_);
  std::optional<std::string> record_error(std::string_view execution_id) const;
  std::optional<std::string> unsaved_log(std::string_view execution_id) const;
  concurrency::CancelToken linger_cut_;
  mutable Mutex idle_mutex_;
  mutable std::condition_variable idle_cv_;
};

}  // namespace tolvane::execution

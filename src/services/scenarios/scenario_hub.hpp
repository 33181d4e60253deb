#pragma once
// The live work of the scenario service: the batches whose tasks run, their saves under one
// file lock, their cancel, and the repair of runs the program's closing cut short. Stored
// scenarios and everything read from them are plain functions (records.hpp and beside it).
#include "core/atomic_write.hpp"
#include "core/body_shape.hpp"
#include "core/concurrency/async_mutex.hpp"
#include "core/thread_safety.hpp"
#include "core/concurrency/async_semaphore.hpp"
#include "core/json.hpp"
#include "core/sharded_map.hpp"
#include "core/time.hpp"
#include "services/model_runner/runner.hpp"
#include "services/project_store/project_store.hpp"
#include "services/scenarios/batch.hpp"
#include "services/scenarios/live_jobs.hpp"
#include "services/scenarios/records.hpp"
#include "services/scenarios/scenario.hpp"
#include "services/settings/settings_store.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::scenarios {

// Made with make_shared: the batch and job tasks keep the hub alive. Shared by every thread
// of the server (one, in AppState): the live batches are a sharded map that guards itself,
// and each other map or file below is guarded by the mutex declared with it.
class ScenarioHub : public std::enable_shared_from_this<ScenarioHub>, public LiveJobs {
 public:
  // The batch files, the records and the model files change through the store's file
  // environment.
  explicit ScenarioHub(std::shared_ptr<project_store::ProjectStore> projects);
  ScenarioHub(const ScenarioHub&) = delete;
  ScenarioHub& operator=(const ScenarioHub&) = delete;

  const project_store::ProjectStore& projects() const { return *projects_; }

  // ---- batches ----
  // Checks the scenarios, the Raven executable and the project, stores the new batch with
  // every job "pending", registers it as live and starts its task; answers its view at
  // once. The project's gate is held from the project's check to the registration. The
  // blocking steps run on the blocking pool.
  boost::asio::awaitable<json::object> create_batch(std::shared_ptr<const settings::SettingsStore> settings,
                                                    BatchCreate request);
  // Sets the live batch's cancel flag and ends its waiting jobs at once, with one save of
  // the batch: NotFound "Batch {} not found or not running".
  json::object cancel_batch(std::string_view batch_id);
  // The views of the project's batches (every project's without one), of one status when a
  // status is given and not empty; newest created first; then each batch file that cannot
  // be read as {batch_id, project_id, error}. Never fails.
  boost::json::array list_batches(const std::optional<std::string>& project_id,
                                  const std::optional<std::string>& status) const;
  // The batches those views are made from, in that order; the files that cannot be read go
  // to `unreadable` when given (their id in `id`). Never fails.
  std::vector<Batch> find_batches(const std::optional<std::string>& project_id, const std::optional<std::string>& status,
                                  std::vector<UnreadableRecord>* unreadable = nullptr) const;
  // The live batch's view, else that of the first batch file of the id in the registry:
  // NotFound "Batch {} not found", Io naming the file when it cannot be read.
  json::object get_batch(std::string_view batch_id) const;

  // Writes the batch file through a temporary file and a rename; the errors of the
  // project's state folder, or Io. Blocking. For a batch no other writer writes yet.
  void write_batch(const Batch& batch) const;
  // The same under batch_file_lock_, one file at a time; a failure is logged, not thrown.
  void save_batch(const Batch& batch) const;
  // The batch in the file, with the repairs of reading: an unfinished batch that is not
  // live reads as failed. Nothing when there is no file; Io naming the file when it cannot
  // be read or is no batch. Never writes.
  std::optional<Batch> load_batch(const std::filesystem::path& path) const;

  // ---- live batches ----
  // At exit: cancels every live batch as cancel_batch does, waits a moment (two seconds at
  // most) for their jobs to end, then puts back the scenarios of the jobs still running, as
  // repair_interrupted_runs would, and stores those batches as they stand. Blocking.
  void cancel_all();
  // At start: every scenario left "running" by a run of no live batch (the program closed
  // or was killed during a batch) is put back as a cancelled run leaves it, "complete" when
  // its last run completed, else "draft", with the interruption as its last error. Answers
  // how many. Blocking; failures are logged.
  std::size_t repair_interrupted_runs() const;
  // At start, before that repair: every batch left running on the cluster by the last exit
  // (or a kill) goes on where it stands: its jobs still out are followed again (never
  // submitted a second time), the pending ones submitted, to the batch's end. Answers how
  // many batches. Blocking; failures are logged.
  std::size_t resume_cluster_batches(const settings::SettingsStore& settings);
  // Whether a live batch of the project is queued, pending or running.
  bool busy_with(std::string_view project_id) const;

  bool any_in_live_batch(const std::vector<std::string>& scenario_ids) const override;
  // Whether the batch's task still runs.
  bool is_live(std::string_view batch_id) const;

 private:
  // The scenario's record through the hub's writer.
  void save_scenario(const Scenario& scenario, files::Flush flush = files::Flush::Durable) const;

  // ---- batches ----
  // What a job run is handed: the batch's Raven, its .rvi stem and its cancel.
  struct JobContext {
    LiveBatch live;
    std::string batch_id;
    std::string job_id;
    std::string project_id;
    std::string exe;
    std::string stem;
  };
  // Where the job's Raven run goes: the batch's cluster, or nothing for this machine.
  model_runner::Placement cluster_placement(const JobContext& job) const;
  // The folder of a batch's runs on the cluster.
  std::filesystem::path cluster_folder(const settings::ClusterSettings& cluster, const std::string& project_id,
                                       const std::string& batch_id) const;
  // What a succeeded job body answers.
  struct JobResult {
    std::string summary;
    std::filesystem::path output_dir;
  };
  std::filesystem::path batch_path(const Batch& batch) const;
  // The batch task: one job task per job, then the end state, the last save and the removal
  // from the live map.
  boost::asio::awaitable<void> run_batch(LiveBatch live, std::string exe, std::string stem);
  // One job: a place of the batch's limit or the cancel; then the job starts, or ends
  // cancelled, under the batch's mutex, and a started one runs with run_job.
  boost::asio::awaitable<void> job_task(JobContext job, std::shared_ptr<concurrency::AsyncSemaphore> limit);
  boost::asio::awaitable<void> run_job(JobContext job, std::string scenario_id, std::filesystem::path scratch);
  // The job body: the scratch copy, the modifications, the Raven run and the scenario's
  // record and output. Throws the AppError that ends the job. `marked_running` is true
  // while the record says "running" because of this body.
  boost::asio::awaitable<JobResult> execute_job(const JobContext& job, std::string scenario_id,
                                                std::filesystem::path scratch, bool& marked_running);
  // Changes the job under the batch's mutex; its duration follows its times.
  void edit_job(const LiveBatch& live, const std::string& job_id, const std::function<void(BatchJob&)>& change) const;

  // Saves of one live batch coalesce: a request marks the batch changed and returns at
  // once; one writer per batch writes a copy of its latest state, at most once per
  // kSaveInterval, on the blocking pool. Nothing waits for a save but the batch's end.
  static constexpr std::chrono::milliseconds kSaveInterval{250};
  void request_save(const std::string& batch_id, const std::shared_ptr<GuardedBatch>& batch) const;
  // Every argument by value: the coroutine runs after the caller's temporaries are gone.
  boost::asio::awaitable<void> write_saves(std::string batch_id) const;
  // Waits for the writer at work, then writes the batch's final state as its last save.
  boost::asio::awaitable<void> final_save(std::string batch_id, std::shared_ptr<GuardedBatch> batch) const;
  // Sets the batch's cancel flag and ends every waiting job in one step, with one save.
  void cancel_live(const std::string& batch_id, const LiveBatch& live) const;
  // The record after a job body that failed: "failed" with the error, or, when the batch
  // was cancelled after the body marked it running, what a cancelled run leaves. Failures
  // are ignored. Blocking.
  void record_job_failure(const std::string& scenario_id, const std::string& error, bool cancelled) const;
  // One lock per scenario: two jobs of a scenario never run their bodies at once.
  std::shared_ptr<concurrency::AsyncMutex> scenario_lock(const std::string& scenario_id);

  // A scenario left "running" by an interrupted run: back as a cancelled run leaves it, with
  // the interruption as its last error.
  void put_back_interrupted(const std::string& scenario_id) const;

  // Lets the test support plant and edit live batches.
  friend struct HubTestAccess;

  std::shared_ptr<project_store::ProjectStore> projects_;
  // The batches whose tasks run, by batch id.
  ShardedMap<LiveBatch> live_batches_;
  // Taken by the writers of batch files, one file at a time; scenario files go without it.
  mutable Mutex batch_file_lock_;
  // Set by cancel_all: the cancels from now on are the program's closing.
  std::atomic<bool> closing_{false};
  struct PendingSave {
    std::shared_ptr<GuardedBatch> batch;
    bool dirty = false;    // changed since the last save began
    bool writing = false;  // a writer is at work
    bool in_file = false;  // and writes the file now
    bool ending = false;   // the batch's final save has begun
    std::chrono::steady_clock::time_point last_write{};
  };
  mutable Mutex saves_mutex_;
  mutable std::map<std::string, PendingSave, std::less<>> saves_ GUARDED_BY(saves_mutex_);
  Mutex scenario_locks_mutex_;
  std::map<std::string, std::weak_ptr<concurrency::AsyncMutex>, std::less<>> scenario_locks_
      GUARDED_BY(scenario_locks_mutex_);
};

}  // namespace tolvane::scenarios

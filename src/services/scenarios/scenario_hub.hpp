#pragma once
// The scenario service: scenarios stored one folder each under their project's state
// folder (the folders are the catalogue; nothing is cached), and the live batches.
#include "core/atomic_write.hpp"
#include "core/body_shape.hpp"
#include "core/json.hpp"
#include "core/sharded_map.hpp"
#include "core/time.hpp"
#include "services/scenarios/batch.hpp"
#include "services/scenarios/scenario.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tolvane {

class AsyncMutex;
class AsyncSemaphore;
class ProjectStore;
class SettingsStore;

// The members of one stress test: the scenarios whose parameters name its group key, in
// the project's scenario order, each with the folder its record was read from.
struct StressGroup {
  std::string key;
  std::vector<Scenario> members;
  std::vector<std::filesystem::path> folders;
};

// The body of batch creation.
struct BatchCreate {
  std::string name;
  std::optional<std::string> description;
  std::vector<std::string> scenario_ids;
  std::optional<std::uint64_t> max_concurrent;
};
const body::Shape<BatchCreate>& body_shape(std::type_identity<BatchCreate>);

namespace scenarios {

// Made with make_shared: the batch and job tasks keep the hub alive.
class ScenarioHub : public std::enable_shared_from_this<ScenarioHub> {
 public:
  // Replaces one file with new bytes, as files::atomic_write does; tests pass one that
  // fails part-way through a group.
  // The same writer replaces the model files an apply changes.
  using RecordWriter = std::function<void(const std::filesystem::path&, std::string_view, files::Flush)>;
  // Whether a project has work under way that reads its model files.
  using BusyCheck = std::function<bool(std::string_view project_id)>;

  explicit ScenarioHub(std::shared_ptr<ProjectStore> projects, RecordWriter write_record = {});
  ScenarioHub(const ScenarioHub&) = delete;
  ScenarioHub& operator=(const ScenarioHub&) = delete;

  const ProjectStore& projects() const { return *projects_; }

  // ---- stored scenarios ----
  // The names of the registry's entries, in the order the system lists them.
  std::vector<std::string> project_ids() const;
  // The record of whichever project holds the id: NotFound "Scenario {} not found", or
  // Internal "Corrupt scenario: {}" for the first readable record that does not parse.
  Scenario find(std::string_view scenario_id) const;
  // The answer form of find's scenario.
  json::object get(std::string_view scenario_id) const;
  // Writes the record as it is, through a temporary file and a rename; the errors of the
  // project's state folder, or Io.
  // A record's passing state ("running") needs no flush of its rename: its end supersedes it.
  void save_scenario(const Scenario& scenario, files::Flush flush = files::Flush::Durable) const;
  // The project's readable records, newest created first; empty for an unknown project.
  std::vector<Scenario> scenarios_for(std::string_view project_id) const;
  // The project's scenarios (every project's without one), of one type when a type is
  // given and not empty; newest first, equal times by name.
  std::vector<Scenario> list_scenarios(const std::optional<std::string>& project_id,
                                       const std::optional<std::string>& scenario_type) const;
  // Their answer forms, in that order.
  json::array list(const std::optional<std::string>& project_id, const std::optional<std::string>& scenario_type) const;
  // The scenario's folders beside its record; not created.
  std::filesystem::path output_dir(const Scenario& scenario) const;
  std::filesystem::path files_dir(const Scenario& scenario) const;

  // Creates one draft scenario, or every member of a stress test or an ensemble. When a
  // save fails part-way through a group, the members saved before it are removed again.
  json::object create(const ScenarioCreate& request) const;

  // ---- the project's model ----
  // What the scenario builder offers for the project's model: its input files, subbasins,
  // simulation and forcing periods, and whether it has monthly temperature normals. Only
  // the project's errors are thrown; a model that cannot be read answers empty values.
  json::object model_inputs(std::string_view project_id) const;
  // Writes the scenario's modifications into the model folder of the target project (the
  // scenario's own when none is given) and marks the scenario "applied". The caller holds
  // the application's write lock; the project's gate is held from the busy check through
  // the writes. Conflict while `is_busy` says the project is in use. Every file that
  // changes has its previous version kept in a backup folder of its own first; when a
  // write fails, the files already written are put back and the added ones deleted.
  json::object apply_to_project(std::string_view scenario_id, const std::optional<std::string>& target_project_id,
                                const BusyCheck& is_busy) const;

  // ---- changing scenarios ----
  // New name (blank keeps the old), description and parameters; new parameters keep the
  // stored replacement files and clear the run results.
  json::object update(std::string_view scenario_id, const ScenarioUpdate& request) const;
  // A standalone draft copy named "{} (copy)", with the replacement files.
  json::object duplicate(std::string_view scenario_id) const;
  // A new "custom" draft applying the changes of two or more scenarios of one project.
  json::object combine(const ScenarioCombine& request) const;
  // Removes the scenario's folder, unless a live batch still has to run it.
  json::object delete_scenario(std::string_view scenario_id) const;
  // Back to draft without the last run's output; in memory only, the caller saves.
  void clear_results(Scenario& scenario) const;
  // The regular files of one scenario's files folder into another's, replacing files of
  // the same path; symbolic links are not followed.
  void copy_files(const Scenario& from, const Scenario& to) const;

  // ---- replacement files ----
  // Stores an upload meant to replace a model file and records it in "replace_files";
  // answers {"scenario", "warnings"}.
  json::object upload_file(std::string_view scenario_id, std::string_view target, std::string_view upload_name,
                           std::string_view bytes) const;
  // Removes the stored copy and its entry; the results are cleared even when none was there.
  json::object remove_file(std::string_view scenario_id, std::string_view target) const;

  // ---- finished runs compared, as stress-test grids and as ensemble spread ----
  // Nothing is cached: every call reads the records and output folders again. Only the
  // stress-test delete writes.
  // The scenario's output folder when its last run completed and the folder is there.
  std::optional<std::filesystem::path> completed_output(const Scenario& scenario) const;
  // The flow indicators of the project's latest run at the gauge (none: its outlet); none
  // without a readable simulated series with a value. BadRequest for a gauge it lacks.
  std::optional<json::value> baseline_flow_summary(std::string_view project_id,
                                                   std::optional<std::string_view> gauge = std::nullopt) const;
  // The scenarios' last completed runs side by side with the project's latest run: fit
  // metrics (unless a scenario changes the conditions), flows, water use, period and a
  // thinned hydrograph, and the best scenario per metric, all at one gauge (none: each
  // run's outlet gauge), named by "gauge". Domain gaps are warnings; only a scored
  // scenario's model folder that can't be had, or a gauge a run lacks, fails the call.
  json::object compare(const std::vector<std::string>& scenario_ids, const std::vector<std::string>& metrics,
                       bool include_hydrographs, std::optional<std::string_view> gauge = std::nullopt) const;
  // The project's stress tests in order of their keys' first appearance; never fails.
  std::vector<StressGroup> stress_members(std::string_view project_id) const;
  // The summary of one group; its members must not be empty.
  json::object stress_header(const StressGroup& group) const;
  // The headers of the project's stress tests, newest first.
  json::array stress_tests(std::string_view project_id) const;
  // One stress test: its header, the baseline flows and one row per grid cell.
  // The flows are those of the gauge asked for (none: the outlet's), named by "gauge".
  json::object stress_test(std::string_view project_id, std::string_view group,
                           std::optional<std::string_view> gauge = std::nullopt) const;
  // Removes every member's folder, unless a live batch still has one of them to run. The
  // project's gate is held from the check through the removal, as batch creation holds it
  // from its checks to the registration.
  json::object delete_stress_test(std::string_view project_id, std::string_view group) const;
  // Median, mean, standard deviation and intervals, step by step, of the simulated flows
  // of 2 to 100 completed runs at one gauge (none: the outlet's): the given scenarios, or
  // the project's newest first. Members are aligned on the time stamps they all share.
  json::object ensemble_spread(std::string_view project_id, const std::vector<std::string>& scenario_ids,
                               const std::vector<double>& confidence_levels, std::uint64_t max_members,
                               std::optional<std::string_view> gauge = std::nullopt) const;

  // ---- batches ----
  // Checks the scenarios, the Raven executable and the project, stores the new batch with
  // every job "pending", registers it as live and starts its task; answers its view at
  // once. The project's gate is held from the project's check to the registration. The
  // blocking steps run on the blocking pool.
  boost::asio::awaitable<json::object> create_batch(std::shared_ptr<const SettingsStore> settings,
                                                    BatchCreate request);
  // Sets the live batch's cancel flag and ends its waiting jobs at once, with one save of
  // the batch: NotFound "Batch {} not found or not running".
  json::object cancel_batch(std::string_view batch_id);
  // The views of the project's batches (every project's without one), of one status when a
  // status is given and not empty; newest created first. Never fails.
  boost::json::array list_batches(const std::optional<std::string>& project_id,
                                  const std::optional<std::string>& status) const;
  // The batches those views are made from, in that order. Never fails.
  std::vector<Batch> find_batches(const std::optional<std::string>& project_id,
                                  const std::optional<std::string>& status) const;
  // The live batch's view, else that of the first batch file of the id in the registry:
  // NotFound "Batch {} not found".
  json::object get_batch(std::string_view batch_id) const;

  // Writes the batch file through a temporary file and a rename; the errors of the
  // project's state folder, or Io. Blocking. For a batch no other writer writes yet.
  void write_batch(const Batch& batch) const;
  // The same under batch_file_lock, one file at a time; a failure is logged, not thrown.
  void save_batch(const Batch& batch) const;
  // The batch in the file, with the repairs of reading: an unfinished batch that is not
  // live reads as failed. Nothing when the file is no batch. Never writes.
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
  // Whether a live batch of the project is queued, pending or running.
  bool busy_with(std::string_view project_id) const;

  // The batches whose tasks run, by batch id.
  ShardedMap<LiveBatch> live_batches;
  // Taken by the writers of batch files, one file at a time; scenario files go without it.
  mutable std::mutex batch_file_lock;

 private:
  // <state folder>/scenarios/<id>; the id must name one folder.
  std::filesystem::path scenario_dir(const Scenario& scenario) const;
  void write_into(const std::filesystem::path& dir, const Scenario& scenario,
                  files::Flush flush = files::Flush::Durable) const;
  // Saves the members one after the other; when one fails, removes those saved before it
  // and throws that save's error.
  void save_group(const std::vector<Scenario>& members) const;
  // Whether a live pending or running batch has a pending or running job of the scenario.
  bool in_live_batch(std::string_view scenario_id) const;
  // Refuses a change while such a job may still read the scenario or write its run back:
  // the job's end would keep the old run as the run of the changed scenario.
  void refuse_in_live_batch(std::string_view scenario_id) const;
  // The same for any of the scenarios; one batch's mutex at a time.
  bool any_in_live_batch(const std::vector<std::string>& scenario_ids) const;
  // The project's readable records with the folders they were read from, newest first.
  std::vector<std::pair<Scenario, std::filesystem::path>> stored_scenarios(std::string_view project_id) const;
  // Saves a new scenario, then copies the sources' files into it; a failed copy removes
  // the new scenario again.
  void save_with_files(const Scenario& created, const std::vector<const Scenario*>& sources) const;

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
  boost::asio::awaitable<void> job_task(JobContext job, std::shared_ptr<AsyncSemaphore> limit);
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
  std::shared_ptr<AsyncMutex> scenario_lock(const std::string& scenario_id);

  // A scenario left "running" by an interrupted run: back as a cancelled run leaves it, with
  // the interruption as its last error.
  void put_back_interrupted(const std::string& scenario_id) const;

  std::shared_ptr<ProjectStore> projects_;
  RecordWriter write_record_;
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
  mutable std::mutex saves_mutex_;
  mutable std::map<std::string, PendingSave, std::less<>> saves_;
  std::mutex scenario_locks_mutex_;
  std::map<std::string, std::weak_ptr<AsyncMutex>, std::less<>> scenario_locks_;
};

}  // namespace scenarios

}  // namespace tolvane

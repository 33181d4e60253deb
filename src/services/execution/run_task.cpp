// The background task of one project run, from the project lock to the dropped live run.
#include "core/app_error.hpp"
#include "core/concurrency/async_mutex.hpp"
#include "core/file_env.hpp"
#include "core/atomic_write.hpp"
#include "core/logging.hpp"
#include "services/execution/history.hpp"
#include "services/execution/execution_hub.hpp"

#include "services/cluster/cluster_run.hpp"
#include "services/execution/live_run.hpp"
#include "services/execution/progress.hpp"
#include "services/execution/run_output.hpp"
#include "services/execution/snapshot.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/model_reader/raven_lines.hpp"
#include "services/model_runner/blocking.hpp"
#include "services/model_runner/runner.hpp"
#include "services/model_runner/score.hpp"
#include "services/results/metrics.hpp"
#include "services/project_store/project_store.hpp"
#include "services/raven_log/raven_errors.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tolvane::execution {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;

namespace {

std::shared_ptr<spdlog::logger> log() { return logging::get("tolvane::execution"); }

std::string error_text(std::exception_ptr e) { return to_app_error(e).text(); }

// The model's simulated window, for the progress of its run; none when the .rvi does not say.
std::optional<model_reader::SimulationWindow> simulated_window(const fs::path& model_dir, const std::string& rvi_name) {
  return model_reader::simulation_window(model_reader::read(model_dir, rvi_name));
}

// An empty list becomes none, so the record's `diagnostics_warnings` is stored as null rather than
// as an empty array.
std::optional<std::vector<std::string>> warnings_or_none(const std::vector<std::string>& warnings) {
  if (warnings.empty()) return std::nullopt;
  return warnings;
}

}  // namespace

// The strings are taken by value because a coroutine outlives the call that started it. `exe` and
// `stem` are moved on to `execute`, while the two ids are copied, since the failure path and
// `drop_live` still need them afterwards.
awaitable<void> ExecutionHub::run_task(std::string execution_id, std::string project_id, std::string exe,
                                       std::string stem, concurrency::AsyncMutex::Turn project_turn,
                                       concurrency::CancelToken cancel) {
  // Holds the hub through every suspension below, the linger included.
  auto self = shared_from_this();
  try {
    // Arguments are built before the co_await (g++ 12 may destroy temporaries of a
    // co_await expression twice).
    auto run = execute(execution_id, project_id, std::move(exe), std::move(stem), std::move(project_turn),
                       std::move(cancel));
    co_await std::move(run);
  } catch (...) {
    // Not expected; the run must still end, or its project would stay busy.
    auto text = error_text(std::current_exception());
    log()->error("Run {} of project {} stopped unexpectedly: {}", execution_id, project_id, text);
    // Called directly and not through the blocking pool, because a catch handler cannot contain a
    // co_await.
    finish_failed(execution_id, text);
  }
  // Subscribers and the routes still see the finished run for a while, unless the
  // program is on its way out.
  asio::steady_timer linger(co_await asio::this_coro::executor, linger_);
  // Whichever side ends first calls the other off. `as_tuple` turns the timer's cancellation into
  // a returned error code, so a cut linger does not throw past `drop_live`.
  auto lingering = linger.async_wait(asio::as_tuple(asio::use_awaitable)) || linger_cut_.cancelled();
  co_await std::move(lingering);
  // As long as `live_run` finds the run, a `settle_before_run` on the same output folder leaves
  // this run's folders alone.
  drop_live(execution_id);
}

// Takes the project lock, then a slot, and holds both from `begin_run` through `end_run`, so the
// switch of the results is over before the project's next run gets its turn. File work goes to the
// blocking pool; its lambdas may capture by reference because this frame stays suspended until
// they return. The inner block exists to give slot and lock back before `store_after_view`.
awaitable<void> ExecutionHub::execute(std::string execution_id, std::string project_id, std::string exe,
                                      std::string stem, concurrency::AsyncMutex::Turn project_turn,
                                      concurrency::CancelToken cancel) {
  const std::string& id = execution_id;
  bool started = false;
  {
    auto lock_wait = project_turn.wait(cancel);
    auto project_guard = co_await std::move(lock_wait);
    std::optional<RunSlot> slot;  // declared after the lock: the slot goes back first
    // Without the lock no slot is asked for: `slot` stays empty and the run ends in the cancelled
    // branch below.
    if (project_guard) {
      auto slot_wait = slots_->acquire(cancel);
      slot = co_await std::move(slot_wait);
    }
    // The token is tested again because `acquire` grants a free slot even on a cancelled token.
    // The slot goes back before the cancelled record is written, so that a waiting run need not
    // wait for the disk.
    if (!slot || cancel.is_cancelled()) {
      slot.reset();
      co_await model_runner::on_blocking_pool([&] { finish_cancelled(id, std::string(execution::kCancelledBeforeStart)); });
    } else if (auto folders = co_await model_runner::on_blocking_pool([&] { return begin_run(id, project_id, exe, stem); })) {
      started = true;
      std::optional<std::chrono::seconds> time_limit;
      // 0 means no limit and must leave the optional empty; passed on as zero seconds it would be
      // a limit. A setting of 0.5 minutes arrives here as 30, and one of 0.001 as 1, the least
      // that a positive setting gives.
      if (auto secs = slots_->time_limit_secs()) time_limit = std::chrono::seconds(secs);
      auto run = model_runner::run_raven(exe, folders->model_dir, stem, folders->run_dir, cancel, time_limit,
                                         [this, id](std::span<std::string> lines) { append_log(id, lines); },
                                         folders->outside, cluster_placement(id, project_id, stem));
      std::optional<model_runner::RunOutcome> outcome;
      std::optional<std::string> run_error;
      // The exception is kept as text because `end_run` has to be awaited, which a handler cannot
      // do. `end_run` thus gets either an outcome or an error text, never both.
      try {
        outcome = co_await std::move(run);
      } catch (...) {
        run_error = error_text(std::current_exception());
      }
      co_await model_runner::on_blocking_pool([&] { end_run(id, *folders, outcome, run_error); });
    }
  }
  // After the project lock: the project's next run need not wait for these writes.
  co_await model_runner::on_blocking_pool([&] { store_after_view(id, project_id, started); });
}

// Answers the folders of a run that is ready to start, or none after ending it through
// `finish_failed`; the caller must not end it a second time.
std::optional<ExecutionHub::RunFolders> ExecutionHub::begin_run(const std::string& execution_id,
                                                              const std::string& project_id, const std::string& exe,
                                                              const std::string& stem) {
  RunFolders folders;
  std::vector<execution::ReadFile> read_files;
  try {
    folders.model_dir = store_->model_dir(project_id);
    folders.rvi_name = stem + ".rvi";
    folders.output_dir = store_->workspace(project_id) / "output";
    folders.pair_overrides = results::pair_overrides_or_none(*store_, project_id);
    const model_reader::Model model = model_reader::read(folders.model_dir, folders.rvi_name);
    folders.outside = raven_log::outside_files(model);
    // Before Raven reads them: a save from here on makes the results those of earlier files.
    read_files = execution::read_files_now(model, folders.output_dir);
  } catch (...) {
    finish_failed(execution_id, error_text(std::current_exception()));
    return std::nullopt;
  }
  auto parameters = execution::snapshot_parameters(*store_, project_id, folders.model_dir);
  auto window = simulated_window(folders.model_dir, folders.rvi_name);
  // The lock covers this assignment only. It has to be gone before `update` below, which takes the
  // same mutex.
  if (auto live = live_run(execution_id)) {
    std::lock_guard lock(live->mutex);
    live->window = window;
  }
  // What an earlier run or exit left half done in the output folder is finished first.
  auto settled = settle_before_run(project_id, folders.output_dir);
  try {
    folders.run_dir = execution::make_run_folder(store_->env(), folders.output_dir, execution_id);
  } catch (...) {
    finish_failed(execution_id, error_text(std::current_exception()));
    return std::nullopt;
  }
  // Not stored: the queued record already stands for the run should the program stop,
  // and the final one follows the run.
  update(execution_id, false, [&](ExecutionRecord& r, execution::LogRing& ring) {
    r.status = ExecutionStatus::Running;
    r.started_at = timefmt::now();
    r.progress = 0.05;
    r.phase = "running";
    r.message = "Running Raven (" + stem + ")";
    r.parameters = std::move(parameters);
    r.read_files = std::move(read_files);
    for (auto& line : settled) ring.push(std::move(line));
    ring.push(exe + " " + stem + " -o " + project_store::path_text(folders.run_dir));
  });
  return folders;
}

// A null placement means the run stays on this machine. The hooks copy the id and look the live
// run up on each call instead of holding it, so they do not keep a dropped run alive.
model_runner::Placement ExecutionHub::cluster_placement(const std::string& execution_id, const std::string& project_id,
                                                        const std::string& stem) {
  auto live = live_run(execution_id);
  if (!live || !live->cluster) return nullptr;
  cluster::JobHooks hooks;
  hooks.key = project_id + "/" + execution_id;
  auto* self = this;  // the hub outlives its runs
  hooks.submitted = [self, execution_id, stem](const std::string& job) {
    if (auto run = self->live_run(execution_id)) {
      // Released before `update`, which locks the same mutex. The job id kept here is what
      // `cluster_job_of` later reads for the final record.
      std::lock_guard lock(run->mutex);
      run->cluster_job = job;
    }
    self->update(execution_id, false, [&](ExecutionRecord& r, execution::LogRing& ring) {
      // With stem "model" and job 4182 the message reads "Running Raven (model) on the cluster,
      // job 4182".
      r.message = "Running Raven (" + stem + ") " + cluster::where_it_ran(job);
      ring.push("Submitted to the cluster as job " + job);
    });
  };
  hooks.state = [self, execution_id](const std::string& sentence) {
    self->update(execution_id, false, [&](ExecutionRecord& r, execution::LogRing&) { r.message = sentence; });
  };
  return cluster::on_cluster(*live->cluster, cluster::work_root(*live->cluster, store_->root()), std::move(hooks));
}

// None for a local run, and for a cluster run until its job is submitted. It locks the run's
// mutex, so it must not be called from inside an `update` callback.
std::optional<std::string> ExecutionHub::cluster_job_of(const std::string& execution_id) const {
  auto live = live_run(execution_id);
  if (!live) return std::nullopt;
  std::lock_guard lock(live->mutex);
  return live->cluster_job;
}

// The order of the tests matters. `outcome` is empty when `run_error` is set, so that comes before
// any dereference; cancellation comes before the error, so a stopped run ends as cancelled even if
// the outcome carries an error too.
void ExecutionHub::end_run(const std::string& execution_id, const RunFolders& folders,
                           const std::optional<model_runner::RunOutcome>& outcome,
                           const std::optional<std::string>& run_error) {
  if (run_error) {
    keep_partial_output(execution_id, folders);
    return finish_failed(execution_id, *run_error);
  }
  if (outcome->cancelled) {
    keep_partial_output(execution_id, folders);
    return finish_cancelled(execution_id, std::string(execution::kCancelledWhileRunning));
  }
  // Raven exits 0 after a fatal error too: only its log says that the simulation ended.
  std::optional<std::string> error = outcome->error;
  // The log is consulted only when the runner reported no error, so a more specific error is not
  // replaced by `kNotCompleted`.
  if (!error && !execution::simulation_completed(folders.run_dir)) error = std::string(execution::kNotCompleted);
  if (!error) return complete_run(execution_id, folders, *outcome);
  keep_partial_output(execution_id, folders);
  finish_failed(execution_id, *error, warnings_or_none(outcome->warnings));
}

// Works on a copy of the live record and publishes it last: whoever sees the run as completed
// finds its output already switched, unless the switch failed.
void ExecutionHub::complete_run(const std::string& execution_id, const RunFolders& folders,
                                const model_runner::RunOutcome& outcome) {
  auto live = live_run(execution_id);
  if (!live) return;
  // Must come before `make_results`, which moves the files out of `run_dir` and removes that
  // folder.
  auto score = model_runner::score_output(folders.run_dir, model_reader::read(folders.model_dir, folders.rvi_name),
                                          folders.pair_overrides);
  const auto job = cluster_job_of(execution_id);  // before update, which holds the run's mutex
  ExecutionRecord record = live->copy();
  record.status = ExecutionStatus::Completed;
  record.phase = "completed";
  record.completed_at = timefmt::now();
  record.progress = 1.0;
  record.message = std::string(execution::kCompleted);
  if (job) record.where_it_ran = cluster::where_it_ran(*job);
  if (job) record.message = *record.message + " " + *record.where_it_ran;
  record.diagnostics_warnings = warnings_or_none(outcome.warnings);
  record.metrics = score ? std::move(score->metrics) : json::object{};
  // Raven's printed values only replace metrics already computed; a printed name that `metrics`
  // lacks is not added.
  if (score && !score->subbasin_id.empty()) {
    record.scored_gauge = score->subbasin_id;
    // The run's answer shows the numbers Raven printed where it printed them.
    for (const auto& printed : results::ravens_whole_run_scores(folders.run_dir, score->subbasin_id))
      if (record.metrics.contains(printed.name)) record.metrics[printed.name] = printed.value;
  }
  // The history names the run first: a kill during the switch leaves a completed run's
  // folder, which the next start makes the results (settle_output). A record the disk
  // cannot take yet is kept and stored later (persist); the run stays completed.
  persist(record);
  // The error must not leave this method: `run_task` would catch it and mark as failed a run
  // already persisted as completed.
  std::optional<std::string> switch_error;
  try {
    execution::make_results(store_->env(), folders.output_dir, folders.run_dir);
  } catch (...) {
    switch_error = error_text(std::current_exception());
    log()->error("Run {}: its output could not be made the results yet: {}", execution_id, *switch_error);
  }
  update(execution_id, false, [&](ExecutionRecord& r, execution::LogRing& ring) {
    // Replaces the whole live record, the ring being separate, so the output lines stay.
    r = record;
    if (switch_error)
      ring.push("Could not make this run's output the results yet (" + *switch_error +
                "); the program finishes that when it next starts");
  });
}

// A failure here becomes a line in the run's output and does not hide why the run ended. A folder
// that could not be renamed keeps its `.run-` name, under which a later `settle_output` finds it.
void ExecutionHub::keep_partial_output(const std::string& execution_id, const RunFolders& folders) {
  std::string line;
  try {
    execution::keep_partial(store_->env(), folders.output_dir, folders.run_dir);
    line = "This run's output is kept in output/" + std::string(execution::kPartialRunFolder) +
           "; the results are still those of the last completed run";
  } catch (...) {
    line = "Could not keep this run's output as the partial run (" + error_text(std::current_exception()) + ")";
  }
  update(execution_id, false, [&](ExecutionRecord&, execution::LogRing& ring) { ring.push(line); });
}

// A failure to tidy is answered as a sentence for the run's output, so it does not stop the run
// from starting.
std::vector<std::string> ExecutionHub::settle_before_run(const std::string& project_id,
                                                         const fs::path& output_dir) const {
  try {
    return execution::settle_output(store_->env(), output_dir, saved_runs(project_id), false,
                                    [this](std::string_view id) { return live_run(id) != nullptr; });
  } catch (...) {
    return {"Could not tidy the output folder (" + error_text(std::current_exception()) + ")"};
  }
}

void ExecutionHub::store_after_view(const std::string& execution_id, const std::string& project_id,
                                    bool started) const {
  auto live = live_run(execution_id);
  if (!live) return;
  // Every ended run was stored before its view.
  live.reset();
  if (started) save_log(execution_id);
  record_project_status(execution_id, project_id);
}

// Only a final status is written to the project. A failed write is just logged, since the run's
// own record already holds its result.
void ExecutionHub::record_project_status(const std::string& execution_id, const std::string& project_id) const {
  auto live = live_run(execution_id);
  if (!live) return;
  auto status = live->status();
  if (execution::is_active(status)) return;
  try {
    store_->record_run_status(project_id, execution::status_name(status));
  } catch (...) {
    log()->warn("Could not save the run status for project {}: {}", project_id, error_text(std::current_exception()));
  }
}

}  // namespace tolvane::execution

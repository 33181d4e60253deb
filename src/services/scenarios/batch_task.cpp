// The batch task and the job tasks: the batch's own limit on jobs at once, each job's
// record kept current, the end state of the batch.
#include "services/scenarios/scenario_hub.hpp"

#include "core/app_error.hpp"
#include "core/concurrency/async_mutex.hpp"
#include "core/concurrency/notifier.hpp"
#include "core/file_env.hpp"
#include "core/logging.hpp"
#include "core/runtime.hpp"
#include "services/model_runner/blocking.hpp"
#include "services/project_store/project_store.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tolvane::scenarios {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> batch_log() { return logging::get("tolvane::scenarios"); }

std::string error_text(std::exception_ptr e) { return to_app_error(e).text(); }

// The job tasks of one batch that have not ended yet, and why those that ended abnormally did.
class JobTracker {
 public:
  explicit JobTracker(std::size_t jobs) : remaining_(jobs) {}

  void ended(const std::string& job_id, std::exception_ptr error) {
    {
      std::lock_guard lock(mutex_);
      if (error) abnormal_.emplace_back(job_id, error_text(error));
      --remaining_;
    }
    notify_.notify_all();
  }

  asio::awaitable<void> all_ended() {
    while (true) {
      const auto epoch = notify_.epoch();
      {
        std::lock_guard lock(mutex_);
        if (remaining_ == 0) co_return;
      }
      auto waiting = notify_.async_wait(epoch, asio::use_awaitable);
      co_await std::move(waiting);
    }
  }

  std::vector<std::pair<std::string, std::string>> abnormal() {
    std::lock_guard lock(mutex_);
    return abnormal_;
  }

 private:
  std::mutex mutex_;
  std::size_t remaining_;
  std::vector<std::pair<std::string, std::string>> abnormal_;
  concurrency::Notifier notify_;
};

std::string end_status(const Batch& b, bool cancelled, bool closing) {
  if (cancelled) return closing ? "interrupted" : "cancelled";
  std::size_t complete = 0;
  for (const auto& j : b.jobs)
    if (j.status == "complete") ++complete;
  if (complete == b.jobs.size()) return "complete";
  return complete > 0 ? "complete_with_errors" : "failed";
}

}  // namespace

asio::awaitable<void> ScenarioHub::run_batch(LiveBatch live, std::string exe, std::string stem) {
  auto self = shared_from_this();
  struct Plan {
    std::string batch_id;
    std::string project_id;
    std::uint64_t max_concurrent;
    std::vector<std::string> job_ids;
  };
  const Plan plan = live.batch->with([](const Batch& b) {
    Plan p{b.batch_id, b.project_id, b.max_concurrent, {}};
    for (const auto& j : b.jobs) p.job_ids.push_back(j.job_id);
    return p;
  });
  try {
    auto limit = std::make_shared<concurrency::AsyncSemaphore>(static_cast<std::size_t>(plan.max_concurrent));
    auto tracker = std::make_shared<JobTracker>(plan.job_ids.size());
    // Every job task starts now and waits for its place itself, in job order.
    for (const auto& job_id : plan.job_ids) {
      auto task = job_task({live, plan.batch_id, job_id, plan.project_id, exe, stem}, limit);
      asio::co_spawn(asio::make_strand(Runtime::global().io()), std::move(task),
                     [tracker, job_id](std::exception_ptr e) { tracker->ended(job_id, e); });
    }
    auto ending = tracker->all_ended();
    co_await std::move(ending);

    const auto abnormal = tracker->abnormal();
    for (const auto& [job_id, text] : abnormal)
      batch_log()->error("A job task of batch {} stopped unexpectedly: {}", plan.batch_id, text);
    const bool cancelled = live.cancel.is_cancelled();
    live.batch->edit([&](Batch& b) {
      b.end_time = timefmt::now();
      // A job whose task broke off would otherwise show "running" for good.
      for (const auto& [job_id, text] : abnormal)
        for (auto& j : b.jobs)
          if (j.job_id == job_id && is_live_status(j.status)) {
            j.status = "failed";
            j.error_message = text;
            j.end_time = b.end_time;
            if (j.start_time) j.duration_seconds = duration_seconds(*j.start_time, *j.end_time);
          }
      b.status = end_status(b, cancelled, closing_);
      // A job the program's stop cut short or kept from starting says so in its own words.
      if (b.status == "interrupted")
        for (auto& j : b.jobs)
          if (j.status == "cancelled" && !j.error_message) j.error_message = std::string(kJobInterrupted);
    });
    auto saving = final_save(plan.batch_id, live.batch);
    co_await std::move(saving);
  } catch (...) {
    batch_log()->error("Batch {} stopped unexpectedly: {}", plan.batch_id, error_text(std::current_exception()));
  }
  // From now on the file is the only record of the batch.
  live_batches_.erase(plan.batch_id);
}

asio::awaitable<void> ScenarioHub::job_task(JobContext job, std::shared_ptr<concurrency::AsyncSemaphore> limit) {
  auto waiting = limit->acquire(job.live.cancel);
  auto place = co_await std::move(waiting);
  const fs::path scratch = projects_->scratch_dir(job.project_id, job.batch_id + "/" + job.job_id);
  // Started or ended in one step under the batch's mutex, the step in which a cancel ends
  // every waiting job: a job the cancel has ended stays ended, and no job goes back.
  enum class Next { Nothing, Ended, Runs };
  Next next = Next::Nothing;
  std::string scenario_id;
  job.live.batch->edit([&](Batch& b) {
    for (auto& j : b.jobs) {
      if (j.job_id != job.job_id) continue;
      if (j.status != "pending") return;
      if (!place || job.live.cancel.is_cancelled()) {
        // It never ran: no start, no duration.
        j.status = "cancelled";
        j.end_time = timefmt::now();
        next = Next::Ended;
        return;
      }
      j.status = "running";
      j.start_time = timefmt::now();
      j.workspace = project_store::path_text(scratch);
      scenario_id = j.scenario_id;
      next = Next::Runs;
      return;
    }
  });
  // The start is stored too: a program that closes now leaves the job's start in the file.
  if (next != Next::Nothing) request_save(job.batch_id, job.live.batch);
  if (next != Next::Runs) co_return;
  // The place is held until the job's end is recorded.
  auto running = run_job(std::move(job), std::move(scenario_id), scratch);
  co_await std::move(running);
}

asio::awaitable<void> ScenarioHub::run_job(JobContext job, std::string scenario_id, fs::path scratch) {
  auto self = shared_from_this();
  std::optional<JobResult> result;
  std::string error;
  // Whether the scenario's record says "running" because of this job's body.
  bool marked_running = false;
  {
    // Two jobs of one scenario would interleave their writes to its record and output.
    auto lock = scenario_lock(scenario_id);
    auto locking = lock->lock(job.live.cancel);
    auto guard = co_await std::move(locking);
    try {
      if (!guard) throw AppError::bad_request("Cancelled");
      auto body = execute_job(job, scenario_id, scratch, marked_running);
      result = co_await std::move(body);
    } catch (...) {
      error = error_text(std::current_exception());
    }
    // The scratch folder, the record of a failed body and the job's end, in one step on the
    // blocking pool: each step more is a wait for a thread on a busy machine.
    const bool cancelled_in_body = job.live.cancel.is_cancelled();
    auto ending = model_runner::on_blocking_pool([self, live = job.live, batch_id = job.batch_id, job_id = job.job_id, scratch,
                                    result, scenario_id, error, cancelled_in_body, marked_running] {
      self->projects_->env().try_remove(scratch);
      if (!result && (!cancelled_in_body || marked_running))
        self->record_job_failure(scenario_id, error, cancelled_in_body);
      const bool cancelled = live.cancel.is_cancelled();
      self->edit_job(live, job_id, [&](BatchJob& j) {
        j.end_time = timefmt::now();
        j.workspace.reset();
        if (result) {
          j.status = "complete";
          j.summary = result->summary;
          j.output_path = project_store::path_text(result->output_dir);
        } else if (cancelled) {
          j.status = "cancelled";
        } else {
          j.status = "failed";
          j.error_message = error;
        }
      });
      self->request_save(batch_id, live.batch);
    });
    co_await std::move(ending);
  }
}

void ScenarioHub::edit_job(const LiveBatch& live, const std::string& job_id,
                           const std::function<void(BatchJob&)>& change) const {
  live.batch->edit([&](Batch& b) {
    for (auto& j : b.jobs) {
      if (j.job_id != job_id) continue;
      change(j);
      if (j.start_time && j.end_time) j.duration_seconds = duration_seconds(*j.start_time, *j.end_time);
      break;
    }
  });
}

// ---- saves of live batches -----------------------------------------------------------------

void ScenarioHub::request_save(const std::string& batch_id, const std::shared_ptr<GuardedBatch>& batch) const {
  {
    MutexLock lock(saves_mutex_);
    PendingSave& slot = saves_[batch_id];
    slot.batch = batch;
    slot.dirty = true;
    // The writer at work, or the batch's final save, takes this state too.
    if (slot.writing || slot.ending) return;
    slot.writing = true;
  }
  asio::co_spawn(asio::make_strand(Runtime::global().io()), write_saves(batch_id), asio::detached);
}

asio::awaitable<void> ScenarioHub::write_saves(std::string batch_id) const {
  auto self = shared_from_this();
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    std::chrono::steady_clock::time_point due;
    {
      MutexLock lock(saves_mutex_);
      auto it = saves_.find(batch_id);
      if (it == saves_.end() || it->second.ending) co_return;
      if (!it->second.dirty) {
        it->second.writing = false;
        co_return;
      }
      due = it->second.last_write + kSaveInterval;
    }
    // Changes that come meanwhile are written with this save: the latest state wins.
    if (due > std::chrono::steady_clock::now()) {
      pause.expires_at(due);
      auto [ec] = co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      (void)ec;
    }
    std::shared_ptr<GuardedBatch> batch;
    {
      MutexLock lock(saves_mutex_);
      auto it = saves_.find(batch_id);
      // The batch's final save has taken over.
      if (it == saves_.end() || it->second.ending) co_return;
      it->second.dirty = false;
      it->second.in_file = true;
      batch = it->second.batch;
    }
    auto saving = model_runner::on_blocking_pool([self, batch] { self->save_batch(batch->copy()); });
    co_await std::move(saving);
    MutexLock lock(saves_mutex_);
    if (auto it = saves_.find(batch_id); it != saves_.end()) {
      it->second.in_file = false;
      it->second.last_write = std::chrono::steady_clock::now();
    }
  }
}

asio::awaitable<void> ScenarioHub::final_save(std::string batch_id, std::shared_ptr<GuardedBatch> batch) const {
  auto self = shared_from_this();
  asio::steady_timer pause(co_await asio::this_coro::executor);
  // A write under way finishes first; a writer still waiting for its turn leaves without
  // writing. Then this save, of the final state, is the last.
  for (;;) {
    {
      MutexLock lock(saves_mutex_);
      PendingSave& slot = saves_[batch_id];
      slot.ending = true;
      if (!slot.in_file) break;
    }
    pause.expires_after(std::chrono::milliseconds(5));
    auto [ec] = co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ec;
  }
  auto saving = model_runner::on_blocking_pool([self, batch] { self->save_batch(batch->copy()); });
  co_await std::move(saving);
  MutexLock lock(saves_mutex_);
  saves_.erase(batch_id);
}

void ScenarioHub::record_job_failure(const std::string& scenario_id, const std::string& error, bool cancelled) const {
  try {
    Scenario s = find(*projects_, scenario_id);
    if (cancelled) {
      // The body broke off after marking the scenario running and before writing its end:
      // it is left as a cancelled run leaves it.
      if (s.status != "running") return;
      s.status = s.last_run_status == "complete" ? "complete" : "draft";
      if (closing_) s.last_error = std::string(kRunInterrupted);
    } else {
      s.status = "failed";
      s.last_run_status = "failed";
      s.last_run_at = timefmt::now();
      s.last_error = error;
    }
    save_scenario(s);
  } catch (const std::exception& e) {
    batch_log()->warn("Could not record the end of a job of scenario {}: {}", scenario_id, e.what());
  }
}

std::shared_ptr<concurrency::AsyncMutex> ScenarioHub::scenario_lock(const std::string& scenario_id) {
  MutexLock lock(scenario_locks_mutex_);
  std::erase_if(scenario_locks_, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = scenario_locks_[scenario_id];
  auto held = slot.lock();
  if (!held) {
    held = std::make_shared<concurrency::AsyncMutex>();
    slot = held;
  }
  return held;
}

}  // namespace tolvane::scenarios

// The batch task and the job tasks: the batch's own limit on jobs at once, each job's
// record kept current, the end state of the batch.
#include "services/scenarios/scenario_hub.hpp"

#include "core/app_error.hpp"
#include "core/logging.hpp"
#include "core/runtime.hpp"
#include "services/execution/async_mutex.hpp"
#include "services/model_runner/blocking.hpp"
#include "services/model_runner/notifier.hpp"
#include "services/project_store/project_store.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tolvane {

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
  Notifier notify_;
};

std::string end_status(const Batch& b, bool cancelled) {
  if (cancelled) return "cancelled";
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
    auto limit = std::make_shared<AsyncSemaphore>(static_cast<std::size_t>(plan.max_concurrent));
    auto tracker = std::make_shared<JobTracker>(plan.job_ids.size());
    // Every job task starts now and waits for its place itself, in job order.
    for (const auto& job_id : plan.job_ids) {
      auto task = job_task({live, job_id, plan.project_id, exe, stem}, limit);
      asio::co_spawn(asio::make_strand(Runtime::global().io()), std::move(task),
                     [tracker, job_id](std::exception_ptr e) { tracker->ended(job_id, e); });
    }
    auto ending = tracker->all_ended();
    co_await std::move(ending);

    const auto abnormal = tracker->abnormal();
    for (const auto& [job_id, text] : abnormal)
      batch_log()->error("A job task of batch {} stopped unexpectedly: {}", plan.batch_id, text);
    const bool cancelled = live.cancel.is_cancelled();
    Batch final_batch = live.batch->edit([&](Batch& b) {
      b.end_time = timefmt::now();
      // A job whose task broke off would otherwise show "running" for good.
      for (const auto& [job_id, text] : abnormal)
        for (auto& j : b.jobs)
          if (j.job_id == job_id && batches::is_live_status(j.status)) {
            j.status = "failed";
            j.error_message = text;
            j.end_time = b.end_time;
            if (j.start_time) j.duration_seconds = batches::duration_seconds(*j.start_time, *j.end_time);
          }
      b.status = end_status(b, cancelled);
      return b;
    });
    auto saving = on_blocking_pool([self, final_batch] { self->save_batch(final_batch); });
    co_await std::move(saving);
  } catch (...) {
    batch_log()->error("Batch {} stopped unexpectedly: {}", plan.batch_id, error_text(std::current_exception()));
  }
  // From now on the file is the only record of the batch.
  live_batches.erase(plan.batch_id);
}

asio::awaitable<void> ScenarioHub::job_task(JobContext job, std::shared_ptr<AsyncSemaphore> limit) {
  auto waiting = limit->acquire(job.live.cancel);
  auto place = co_await std::move(waiting);
  if (!place || job.live.cancel.is_cancelled()) {
    // It never ran: no start, no duration.
    auto ending = update_job(job.live, job.job_id, [](BatchJob& j) {
      j.status = "cancelled";
      j.end_time = timefmt::now();
    });
    co_await std::move(ending);
    co_return;
  }
  // The place is held until the job's end is recorded.
  auto running = run_job(std::move(job));
  co_await std::move(running);
}

asio::awaitable<void> ScenarioHub::run_job(JobContext job) {
  auto self = shared_from_this();
  std::string scenario_id, batch_id;
  job.live.batch->with([&](const Batch& b) {
    batch_id = b.batch_id;
    for (const auto& j : b.jobs)
      if (j.job_id == job.job_id) {
        scenario_id = j.scenario_id;
        break;
      }
  });
  const fs::path scratch = projects_->scratch_dir(job.project_id, batch_id + "/" + job.job_id);
  // In memory only: the routes read the live copy, and a batch file left by a program that
  // closed shows its unfinished jobs failed, running or not. The job's end saves the start
  // with it.
  edit_job(job.live, job.job_id, [&](BatchJob& j) {
    j.status = "running";
    j.start_time = timefmt::now();
    j.workspace = project_store::path_text(scratch);
  });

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
    auto ending = on_blocking_pool([self, live = job.live, job_id = job.job_id, scratch, result, scenario_id, error,
                                    cancelled_in_body, marked_running] {
      std::error_code ignored;
      fs::remove_all(scratch, ignored);
      if (!result && (!cancelled_in_body || marked_running))
        self->record_job_failure(scenario_id, error, cancelled_in_body);
      const bool cancelled = live.cancel.is_cancelled();
      self->save_batch(self->edit_job(live, job_id, [&](BatchJob& j) {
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
      }));
    });
    co_await std::move(ending);
  }
}

Batch ScenarioHub::edit_job(const LiveBatch& live, const std::string& job_id,
                           const std::function<void(BatchJob&)>& change) const {
  return live.batch->edit([&](Batch& b) {
    for (auto& j : b.jobs) {
      if (j.job_id != job_id) continue;
      change(j);
      if (j.start_time && j.end_time) j.duration_seconds = batches::duration_seconds(*j.start_time, *j.end_time);
      break;
    }
    return b;
  });
}

asio::awaitable<void> ScenarioHub::update_job(LiveBatch live, std::string job_id,
                                              std::function<void(BatchJob&)> change) const {
  auto copy = edit_job(live, job_id, change);
  // Written after the mutex is released: no file work under it.
  auto saving = on_blocking_pool([this, copy = std::move(copy)] { save_batch(copy); });
  co_await std::move(saving);
}

void ScenarioHub::record_job_failure(const std::string& scenario_id, const std::string& error, bool cancelled) const {
  try {
    Scenario s = find(scenario_id);
    if (cancelled) {
      // The body broke off after marking the scenario running and before writing its end:
      // it is left as a cancelled run leaves it.
      if (s.status != "running") return;
      s.status = s.last_run_status == "complete" ? "complete" : "draft";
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

std::shared_ptr<AsyncMutex> ScenarioHub::scenario_lock(const std::string& scenario_id) {
  std::lock_guard lock(scenario_locks_mutex_);
  std::erase_if(scenario_locks_, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = scenario_locks_[scenario_id];
  auto held = slot.lock();
  if (!held) {
    held = std::make_shared<AsyncMutex>();
    slot = held;
  }
  return held;
}

}  // namespace tolvane

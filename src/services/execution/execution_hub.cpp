#include "services/execution/execution_hub.hpp"

#include "core/app_error.hpp"
#include "core/concurrency/async_mutex.hpp"
#include "core/ids.hpp"
#include "core/runtime.hpp"
#include "services/execution/live_run.hpp"
#include "services/execution/log_message.hpp"
#include "services/execution/progress.hpp"
#include "services/project_store/project_store.hpp"
#include "services/settings/executables.hpp"
#include "services/settings/settings_store.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

namespace tolvane::execution {

namespace asio = boost::asio;

namespace {

ExecutionHub::Options with_defaults(ExecutionHub::Options o) {
  if (!o.executor) o.executor = Runtime::global().io().get_executor();
  if (!o.slots) o.slots = shared_run_slots();
  return o;
}

// The request's path when it has one, else the settings' choice.
std::string chosen_executable(const settings::SettingsStore& settings, const std::optional<std::string>& requested) {
  if (requested && !requested->empty()) return *requested;
  if (auto configured = settings.raven_executable()) return configured->string();
  throw AppError::bad_request("Raven executable not found. Set its path in Settings.");
}

}  // namespace

ExecutionHub::ExecutionHub(std::shared_ptr<project_store::ProjectStore> store) : ExecutionHub(std::move(store), Options{}) {}

ExecutionHub::ExecutionHub(std::shared_ptr<project_store::ProjectStore> store, Options options)
    : store_(std::move(store)) {
  options = with_defaults(std::move(options));
  executor_ = std::move(options.executor);
  slots_ = std::move(options.slots);
  linger_ = options.linger;
}

json::object ExecutionHub::start(const settings::SettingsStore& settings, std::string_view project_id,
                                 const std::optional<std::string>& raven_executable) {
  // Held while the project is checked and the run registered, so that the project cannot
  // be removed in between (removal holds it across its busy check).
  auto gate = store_->hold_project(project_id);
  store_->load(project_id);
  std::string exe = chosen_executable(settings, raven_executable);
  if (auto problem = settings::executable_problem(exe)) throw AppError::bad_request(*problem + ". Set the Raven path in Settings.");
  std::string stem = store_->primary_rvi_stem(project_id);

  slots_->refresh(settings);
  ExecutionRecord record;
  record.execution_id = ids::new_uuid();
  record.project_id = std::string(project_id);
  record.created_at = timefmt::now();
  record.status = ExecutionStatus::Queued;
  record.progress = 0.0;
  record.message = "Queued";
  record.phase = "queued";

  auto live = std::make_shared<LiveRun>();
  live->record = record;
  concurrency::CancelToken cancel = live->cancel;
  // The channel first: whoever sees the live run finds its channel too.
  {
    WriterLock lock(channels_mutex_);
    if (!channels_.contains(record.execution_id))
      channels_.emplace(record.execution_id, std::make_shared<concurrency::BroadcastChannel>());
  }
  {
    WriterLock lock(live_mutex_);
    live_[record.execution_id] = live;
  }
  // The queued record is in the history before the answer, but the run need not wait for
  // it: the task starts at once and its first steps go on beside the write. Any later
  // record of the run (its failure, its completion) waits for the lock, so none is
  // overwritten by this one.
  // The run's turn at the project is taken here, not in its task: runs of one project
  // started one after the other run in that order, however their tasks are scheduled.
  auto turn = project_lock(record.project_id)->take_turn();
  UniqueLock history(history_lock_);
  asio::co_spawn(asio::make_strand(executor_),
                 run_task(record.execution_id, record.project_id, std::move(exe), std::move(stem), std::move(turn),
                          cancel),
                 asio::detached);
  persist_locked(record);
  history.unlock();
  return respond(record);
}

json::object ExecutionHub::cancel(std::string_view execution_id) {
  if (auto live = live_run(execution_id)) {
    execution::ExecutionRecord answer;
    {
      // The run's own task ends the run and publishes that; only the message changes here.
      // The answer is the state the cancel left, taken before that task can move on.
      std::lock_guard lock(live->mutex);
      if (execution::is_active(live->record.status)) {
        live->cancel.cancel();
        live->record.message = std::string(execution::kCancelling);
      }
      answer = execution::copy_for_view(live->record);
    }
    return respond(answer);
  }
  return respond(find(execution_id));
}

void ExecutionHub::cancel_all() {
  closing_ = true;
  for (const auto& live : live_runs()) live->cancel.cancel();
}

bool ExecutionHub::busy_with(std::string_view project_id) const {
  for (const auto& live : live_runs()) {
    std::lock_guard lock(live->mutex);
    if (live->record.project_id == project_id && execution::is_active(live->record.status)) return true;
  }
  return false;
}

concurrency::BroadcastChannel::Receiver ExecutionHub::subscribe(std::string_view execution_id) {
  {
    ReaderLock lock(channels_mutex_);
    if (auto it = channels_.find(execution_id); it != channels_.end()) return it->second->subscribe();
  }
  // No live run: a channel kept for it would never be fed nor removed.
  auto nothing = std::make_shared<concurrency::BroadcastChannel>(1);
  nothing->close();
  return nothing->subscribe();
}

ExecutionHub::Watch ExecutionHub::watch(std::string_view execution_id) {
  Watch w{subscribe(execution_id), std::nullopt, false};
  try {
    auto record = find(execution_id);
    w.follow = execution::is_active(record.status);
    w.view = respond(record);
  } catch (const AppError&) {
    // Known nowhere: nothing to show and nothing to follow.
  }
  return w;
}

std::size_t ExecutionHub::channel_count() const {
  ReaderLock lock(channels_mutex_);
  return channels_.size();
}

std::shared_ptr<ExecutionHub::LiveRun> ExecutionHub::live_run(std::string_view execution_id) const {
  ReaderLock lock(live_mutex_);
  auto it = live_.find(execution_id);
  return it == live_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<ExecutionHub::LiveRun>> ExecutionHub::live_runs() const {
  ReaderLock lock(live_mutex_);
  std::vector<std::shared_ptr<LiveRun>> out;
  out.reserve(live_.size());
  for (const auto& [id, live] : live_) out.push_back(live);
  return out;
}

bool ExecutionHub::has_live_runs() const {
  ReaderLock lock(live_mutex_);
  return !live_.empty();
}

void ExecutionHub::end_lingering() { linger_cut_.cancel(); }

bool ExecutionHub::wait_idle(std::chrono::steady_clock::time_point deadline) const {
  UniqueLock lock(idle_mutex_);
  while (has_live_runs())
    if (lock.wait_until(idle_cv_, deadline) == std::cv_status::timeout) return !has_live_runs();
  return true;
}

void ExecutionHub::drop_live(const std::string& execution_id) {
  std::shared_ptr<concurrency::BroadcastChannel> channel;
  {
    WriterLock lock(channels_mutex_);
    if (auto it = channels_.find(execution_id); it != channels_.end()) {
      channel = std::move(it->second);
      channels_.erase(it);
    }
  }
  if (channel) channel->close();
  {
    WriterLock lock(live_mutex_);
    live_.erase(execution_id);
  }
  // Taken and let go so that a waiter between its test and its wait cannot miss this.
  { MutexLock idle(idle_mutex_); }
  idle_cv_.notify_all();
}

std::shared_ptr<concurrency::AsyncMutex> ExecutionHub::project_lock(const std::string& project_id) {
  MutexLock lock(project_locks_mutex_);
  auto& m = project_locks_[project_id];
  if (!m) m = std::make_shared<concurrency::AsyncMutex>();
  return m;
}

void ExecutionHub::update(const std::string& execution_id, bool persist_it, const Change& change) {
  auto live = live_run(execution_id);
  if (!live) return;
  ExecutionRecord copy;
  {
    std::lock_guard lock(live->mutex);
    change(live->record, live->log);
    copy = live->record;
  }
  if (persist_it) persist(copy);
  publish(execution_id, respond(copy));
}

void ExecutionHub::finish_failed(const std::string& execution_id, const std::string& error_text,
                                 std::optional<std::vector<std::string>> warnings) {
  update(execution_id, true, [&](ExecutionRecord& r, execution::LogRing&) {
    r.status = ExecutionStatus::Failed;
    r.phase = "failed";
    r.completed_at = timefmt::now();
    r.progress = 1.0;
    r.message = std::string(execution::kRunFailed);
    r.error = error_text;
    if (warnings) r.diagnostics_warnings = std::move(warnings);
  });
}

void ExecutionHub::finish_cancelled(const std::string& execution_id, const std::string& message) {
  update(execution_id, true, [&](ExecutionRecord& r, execution::LogRing&) {
    r.completed_at = timefmt::now();
    if (closing_) {
      // Not the user's stop: the run reads as one the program's end cut short.
      execution::mark_interrupted(r);
      return;
    }
    r.status = ExecutionStatus::Cancelled;
    r.phase = "cancelled";
    r.message = message;
  });
}

void ExecutionHub::append_log(const std::string& execution_id, std::span<std::string> lines) {
  if (lines.empty()) return;
  auto live = live_run(execution_id);
  if (!live) return;
  // Messages only for a run somebody follows: a receiver sees only what is sent after it
  // subscribed, so the messages of a run nobody follows would never be read. One that
  // subscribes after this finds these lines in the run's log and progress already.
  auto channel = channel_of(execution_id);
  const bool followed = channel && channel->has_receivers();
  // The lines as JSON strings, written before the log takes the lines themselves.
  std::string escaped;
  std::vector<std::size_t> escaped_ends;
  if (followed) {
    escaped_ends.reserve(lines.size());
    for (const auto& line : lines) {
      json::append_string(escaped, line);
      escaped_ends.push_back(escaped.size());
    }
  }
  ExecutionRecord copy;
  {
    std::lock_guard lock(live->mutex);
    auto& r = live->record;
    for (auto& line : lines) {
      r.progress = execution::progress_after(r.progress, line, live->window);
      live->log.push(std::move(line));
    }
    if (followed) copy = execution::copy_for_view(r);
  }
  if (!followed) return;
  // One view for the lines read together, written once: each line still goes out as its
  // own message, the view's text spliced into it, and the followers wake once for all.
  const std::string view = json::write_compact(respond(copy));
  concurrency::BroadcastChannel::Batch messages;
  messages.reserve(lines.size(), escaped.size() + lines.size() * (view.size() + 40));
  std::size_t start = 0;
  for (const std::size_t end : escaped_ends) {
    execution::append_log_message(messages.text(), std::string_view(escaped).substr(start, end - start), view);
    messages.end_message();
    start = end;
  }
  channel->send_all(std::move(messages));
}

std::shared_ptr<concurrency::BroadcastChannel> ExecutionHub::channel_of(const std::string& execution_id) const {
  ReaderLock lock(channels_mutex_);
  auto it = channels_.find(execution_id);
  return it == channels_.end() ? nullptr : it->second;
}

void ExecutionHub::publish(const std::string& execution_id, json::value message) {
  if (auto channel = channel_of(execution_id)) channel->send(message);
}

}  // namespace tolvane::execution

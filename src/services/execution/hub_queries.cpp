// The read-only questions about runs, and the hub's part of the run history and logs.
// A live run always wins over its stored copy.
#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "services/execution/execution_hub.hpp"
#include "services/execution/history.hpp"
#include "services/execution/live_run.hpp"
#include "services/project_store/project_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <utility>

namespace tolvane::execution {

namespace fs = std::filesystem;

namespace {

json::value optional_count(const std::optional<std::size_t>& n) {
  return n ? json::value(static_cast<std::uint64_t>(*n)) : json::value(nullptr);
}

// A metric the run does not have shows as null, so the view's "kge" and "nse" keys are present
// even before there are results.
json::value metric(const json::object& metrics, std::string_view name) {
  const auto* v = json::find(metrics, name);
  return v ? *v : json::value(nullptr);
}

// A plain substring test in any letter case, errors first: "2 warnings, 1 error" gives "error",
// and a line with neither word gives "info".
std::string_view log_level(std::string_view line) {
  auto upper = text::to_upper_ascii(line);
  if (upper.find("ERROR") != std::string::npos) return "error";
  if (upper.find("WARNING") != std::string::npos) return "warning";
  return "info";
}

// Stable, so runs created at the same moment keep the order they came in.
void sort_newest_first(std::vector<ExecutionRecord>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const ExecutionRecord& a, const ExecutionRecord& b) { return a.created_at > b.created_at; });
}

}  // namespace

// ---- views and queue numbers ----

ExecutionHub::QueueNumbers ExecutionHub::queue_numbers(const ExecutionRecord& record) const {
  // Counts over the live runs only. With A running, B queued and C queued, created in that order,
  // C gets position 2, queued 2 and running 1: the position counts active runs ahead, running ones
  // too, and starts at 0.
  QueueNumbers n;
  std::size_t earlier_active = 0;
  for (const auto& live : live_runs()) {
    ExecutionRecord other;
    {
      // Each run is locked just long enough to copy the three fields needed, one run after
      // another. The numbers are therefore not a picture of one single instant.
      std::lock_guard lock(live->mutex);
      other.execution_id = live->record.execution_id;
      other.status = live->record.status;
      other.created_at = live->record.created_at;
    }
    if (other.status == ExecutionStatus::Queued) ++n.queued;
    if (other.status == ExecutionStatus::Running) ++n.running;
    // The comparison is strict, so two queued runs with the same creation time do not count each
    // other and share a position.
    if (other.execution_id != record.execution_id && execution::is_active(other.status) &&
        other.created_at < record.created_at)
      ++earlier_active;
  }
  // Any other status leaves the position empty, which the answers show as null.
  if (record.status == ExecutionStatus::Queued) n.position = earlier_active;
  return n;
}

// Takes each live run's mutex through queue_numbers and then unsaved_mutex_, so a caller must hold
// none of them. Callers pass a copy of the record.
json::object ExecutionHub::respond(const ExecutionRecord& r) const {
  auto numbers = queue_numbers(r);
  json::object v;
  v["execution_id"] = r.execution_id;
  v["project_id"] = r.project_id;
  v["status"] = execution::status_name(r.status);
  v["created_at"] = execution::format_time(r.created_at);
  v["started_at"] = optional_time(r.started_at);
  v["completed_at"] = optional_time(r.completed_at);
  v["progress"] = json::number(r.progress);
  v["message"] = optional_text(r.message);
  v["error"] = optional_text(r.error);
  v["phase"] = optional_text(r.phase);
  v["queue_position"] = optional_count(numbers.position);
  v["queue_size"] = static_cast<std::uint64_t>(numbers.queued);
  v["running_count"] = static_cast<std::uint64_t>(numbers.running);
  if (r.diagnostics_warnings) {
    json::array warnings;
    for (const auto& w : *r.diagnostics_warnings) warnings.emplace_back(w);
    v["diagnostics_warnings"] = std::move(warnings);
  } else {
    v["diagnostics_warnings"] = nullptr;
  }
  v["metrics"] = r.metrics;
  v["kge"] = metric(r.metrics, "KGE");
  v["nse"] = metric(r.metrics, "NSE");
  // The key is there only while the run's record or log is waiting to be saved.
  if (auto unsaved = record_error(r.execution_id)) v["record_error"] = *unsaved;
  return v;
}

// ---- finding runs ----

ExecutionRecord ExecutionHub::find(std::string_view execution_id) const {
  // Looks in the cheapest place first: the live runs, then the project of a kept record, and last
  // the history of each project in the registry folder.
  if (auto live = live_run(execution_id)) return live->copy();
  std::string kept_project;
  {
    // Only the project id is taken out under the lock, because saved_runs below locks the same
    // mutex.
    MutexLock lock(unsaved_mutex_);
    if (auto it = unsaved_.find(execution_id); it != unsaved_.end() && it->second.record)
      kept_project = it->second.project_id;
  }
  if (!kept_project.empty())
    for (auto& r : saved_runs(kept_project))
      if (r.execution_id == execution_id) return std::move(r);
  std::error_code ec;
  fs::directory_iterator it(store_->registry_dir(), ec), end;
  // A registry that cannot be opened is reported as an I/O error, so it is not mistaken for an
  // unknown run.
  if (ec) throw AppError::io(ec, store_->registry_dir(), "read the folder");
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    // The folder's name serves as the project id.
    const std::string project_id = project_store::path_text(it->path().filename());
    for (auto& r : saved_runs(project_id))
      if (r.execution_id == execution_id) return std::move(r);
  }
  throw AppError::not_found(std::string(execution::kNotFound));
}

json::array ExecutionHub::logs(std::string_view execution_id) const {
  // Throws for an unknown run before any log is looked for, and supplies the project id that the
  // log file's path needs.
  ExecutionRecord record = find(execution_id);
  std::vector<std::string> lines;
  // The run can end after find has returned. Asking for it again here lets a run that is no longer
  // live fall through to its kept log or its file.
  if (auto live = live_run(execution_id)) {
    std::lock_guard lock(live->mutex);
    lines.assign(live->log.lines().begin(), live->log.lines().end());
  } else if (auto kept = unsaved_log(execution_id)) {
    for (auto line : text::split_lines(*kept)) lines.emplace_back(line);
  } else {
    try {
      lines = execution::read_log_lines(log_file(record.project_id, execution_id));
    } catch (const std::exception&) {
      // A log that cannot be read gives an empty list, not a failed request.
      lines.clear();
    }
  }
  // The lines carry no time of their own, so all of them get the run's start, or its creation time
  // if it never started.
  const std::string timestamp = execution::format_time(record.started_at.value_or(record.created_at));
  json::array entries;
  entries.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    json::object e;
    // The number is the line's place in this answer: run "abc" gives "abc-0", "abc-1". Once a live
    // run's ring has dropped old lines, the same text gets a lower number in a later answer.
    e["id"] = std::string(execution_id) + "-" + std::to_string(i);
    e["execution_id"] = execution_id;
    e["message"] = lines[i];
    e["timestamp"] = timestamp;
    e["level"] = log_level(lines[i]);
    entries.emplace_back(std::move(e));
  }
  return entries;
}

// Starts from the saved runs and puts each live run of the project in place of its stored copy, so
// an id appears once. With `for_view` the live copies lack parameters and read files. `error`, if
// given, receives the reason the history file could not be read.
std::vector<ExecutionRecord> ExecutionHub::project_runs(std::string_view project_id, bool for_view,
                                                        std::string* error) const {
  auto records = saved_runs(project_id, error);
  for (const auto& live : live_runs()) {
    auto copy = for_view ? live->copy_for_view() : live->copy();
    // Compared on the copy, since the live record may be read only under its mutex.
    if (copy.project_id != project_id) continue;
    std::erase_if(records, [&](const ExecutionRecord& r) { return r.execution_id == copy.execution_id; });
    records.push_back(std::move(copy));
  }
  sort_newest_first(records);
  return records;
}

json::array ExecutionHub::list_for_project(std::string_view project_id) const {
  auto records = project_runs(project_id, true);
  json::array views;
  views.reserve(records.size());
  for (const auto& r : records) views.emplace_back(respond(r));
  return views;
}

json::object ExecutionHub::queue_status() const {
  ExecutionRecord none;  // matches no live run; only the counts are used
  none.status = ExecutionStatus::Completed;
  auto n = queue_numbers(none);
  json::object o;
  o["queue_size"] = static_cast<std::uint64_t>(n.queued);
  o["running_count"] = static_cast<std::uint64_t>(n.running);
  o["max_concurrent"] = slots_->limit();
  return o;
}

// Throws like find for an unknown run. The flags come from one copy of the record and the counts
// are taken afterwards, so the two can be a moment apart.
json::object ExecutionHub::queue_status_for(std::string_view execution_id) const {
  auto record = find(execution_id);
  auto n = queue_numbers(record);
  json::object o;
  o["is_running"] = record.status == ExecutionStatus::Running;
  o["is_queued"] = record.status == ExecutionStatus::Queued;
  o["is_active"] = execution::is_active(record.status);
  o["queue_position"] = optional_count(n.position);
  o["queue_size"] = static_cast<std::uint64_t>(n.queued);
  o["running_count"] = static_cast<std::uint64_t>(n.running);
  o["max_concurrent"] = slots_->limit();
  return o;
}

// ---- run history and logs ----

void ExecutionHub::persist(const ExecutionRecord& record) const {
  // Serializes the stores. persist_locked expects this lock to be held already.
  MutexLock lock(history_lock_);
  persist_locked(record);
}

namespace {

constexpr int kStoreTries = 3;

// Runs `store` up to kStoreTries times: nullopt once it succeeds, else the last failure's
// sentence.
std::optional<std::string> stored_within_tries(const std::function<void()>& store) {
  std::string reason;
  // The tries follow one another without a pause. Only exceptions derived from std::exception
  // count as a failed try; others pass through to the caller.
  for (int attempt = 0; attempt < kStoreTries; ++attempt) {
    try {
      store();
      return std::nullopt;
    } catch (const std::exception& e) {
      reason = e.what();
    }
  }
  return reason;
}

}  // namespace

// Needs history_lock_. A failure does not throw: the record moves to unsaved_, where later stores
// and looks at the project try it again.
void ExecutionHub::persist_locked(const ExecutionRecord& record) const {
  // A run's queued state is superseded by its end, stored durably: it waits for one
  // flush instead of two.
  const auto flush = execution::is_active(record.status) ? files::Flush::BytesOnly : files::Flush::Durable;
  // The run goes on whatever happens to its history; a record not stored stays in memory.
  if (auto failure = stored_within_tries([&] {
        execution::store_record(store_->env(), store_->state_dir(record.project_id), record, flush);
      })) {
    keep_unsaved(record.execution_id, record.project_id, record, std::nullopt, *failure);
    return;
  }
  {
    // A record kept from an earlier failure is now older than the stored one. It must go before
    // store_unsaved_locked runs, or that would write the old state over the new. The entry itself
    // stays while it still holds a log.
    MutexLock lock(unsaved_mutex_);
    if (auto it = unsaved_.find(record.execution_id); it != unsaved_.end()) {
      it->second.record.reset();
      if (!it->second.log) unsaved_.erase(it);
    }
  }
  // The project's folder has just accepted a write, so whatever else was kept for it gets another
  // try.
  store_unsaved_locked(record.project_id);
}

// Merges into the run's single entry: a record or log passed as none leaves the one already kept
// untouched, and one that is given replaces it. The reason is always that of the latest failure.
void ExecutionHub::keep_unsaved(const std::string& execution_id, const std::string& project_id,
                                std::optional<ExecutionRecord> record, std::optional<std::string> log,
                                const std::string& reason) const {
  // Logged before the mutex is taken, and before `record` is moved from, since the message depends
  // on it.
  logging::get("tolvane::execution")
      ->warn("The {} of the run {} could not be saved ({}); it is kept until it can be", record ? "record" : "log",
             execution_id, reason);
  MutexLock lock(unsaved_mutex_);
  Unsaved& kept = unsaved_[execution_id];
  kept.project_id = project_id;
  kept.reason = reason;
  if (record) kept.record = std::move(record);
  if (log) kept.log = std::move(log);
}

// Needs history_lock_; an empty project id means all projects. Works on copies so that
// unsaved_mutex_ is not held during disk writes, then takes it again to settle each entry.
void ExecutionHub::store_unsaved_locked(std::string_view project_id) const {
  std::vector<std::pair<std::string, Unsaved>> pending;
  {
    MutexLock lock(unsaved_mutex_);
    for (const auto& [id, kept] : unsaved_)
      if (project_id.empty() || kept.project_id == project_id) pending.emplace_back(id, kept);
  }
  for (auto& entry : pending) {
    const std::string& id = entry.first;
    const Unsaved& kept = entry.second;
    std::optional<std::string> failure;
    if (kept.record)
      failure = stored_within_tries([&] {
        execution::store_record(store_->env(), store_->state_dir(kept.project_id), *kept.record);
      });
    // The log is tried only once the record, if there is one, has been stored.
    if (!failure && kept.log)
      failure = stored_within_tries([&] { store_->env().write(log_file(kept.project_id, id), *kept.log); });
    MutexLock lock(unsaved_mutex_);
    auto it = unsaved_.find(id);
    if (it == unsaved_.end()) continue;
    // The whole entry stays for the next attempt. If the record was stored and only the log
    // failed, the record is simply stored again then.
    if (failure) {
      it->second.reason = *failure;
      continue;
    }
    // Records are kept under history_lock_, held here; a log may have come meanwhile.
    it->second.record.reset();
    // When the copy held no log, one found in the entry now arrived during the writes and is not
    // on disk yet, so it must stay.
    if (kept.log) it->second.log.reset();
    if (!it->second.log) unsaved_.erase(it);
  }
}

void ExecutionHub::store_unsaved() const {
  MutexLock lock(history_lock_);
  store_unsaved_locked({});
}

std::optional<std::string> ExecutionHub::record_error(std::string_view execution_id) const {
  MutexLock lock(unsaved_mutex_);
  auto it = unsaved_.find(execution_id);
  if (it == unsaved_.end()) return std::nullopt;
  // With both waiting, the sentence names the record.
  return fmt::format("This run's {} could not be saved: {}", it->second.record ? "record" : "log", it->second.reason);
}

// None both when nothing is kept for the run and when only its record is.
std::optional<std::string> ExecutionHub::unsaved_log(std::string_view execution_id) const {
  MutexLock lock(unsaved_mutex_);
  auto it = unsaved_.find(execution_id);
  return it == unsaved_.end() ? std::nullopt : it->second.log;
}

std::vector<ExecutionRecord> ExecutionHub::saved_runs(std::string_view project_id, std::string* error) const {
  // A look at the runs is a chance to store what was kept, unless a store is under way.
  if (history_lock_.try_lock()) {
    // try_lock has no guard object here, so both ways out of the block release the lock by hand.
    try {
      store_unsaved_locked(project_id);
    } catch (...) {
      history_lock_.unlock();
      throw;
    }
    history_lock_.unlock();
  }
  std::vector<ExecutionRecord> records;
  try {
    records = execution::read_history(store_->env(), store_->state_dir(project_id));
  } catch (const std::exception& e) {
    // The list then goes on with the kept records alone; a caller that passes no `error` is not
    // told.
    if (error) *error = e.what();
  }
  {
    MutexLock lock(unsaved_mutex_);
    for (const auto& entry : unsaved_) {
      const std::string& id = entry.first;
      const Unsaved& kept = entry.second;
      if (kept.project_id != project_id || !kept.record) continue;
      // A kept record is one the file did not take, so it replaces the stored row of the same run.
      std::erase_if(records, [&](const ExecutionRecord& r) { return r.execution_id == id; });
      records.push_back(*kept.record);
    }
  }
  sort_newest_first(records);
  // An active status with no live run behind it is left from an earlier session. For example, a
  // stored "queued" run with no live counterpart is shown as failed. Only these copies change, not
  // the file.
  for (auto& r : records)
    if (execution::is_active(r.status) && !live_run(r.execution_id)) mark_interrupted(r);
  return records;
}

json::object ExecutionHub::run_history(std::string_view project_id, std::size_t limit) const {
  store_->load(project_id);
  // A run that just completed is stored a moment after its completed view: the live
  // records count too.
  std::string error;
  // A history that cannot be read comes back through `error`, not as an exception, so kept and
  // live runs are still listed.
  json::object answer = execution::run_history_answer(project_runs(project_id, false, &error), limit);
  // The runs the file holds are not dropped without a word.
  if (!error.empty()) answer["warning"] = "The run history could not be read: " + error;
  // Nor is a run whose record is kept in memory only.
  for (auto& row : answer["runs"].as_array())
    if (auto unsaved = record_error(row.at("execution_id").as_string())) row.as_object()["record_error"] = *unsaved;
  return answer;
}

fs::path ExecutionHub::log_file(std::string_view project_id, std::string_view execution_id) const {
  return execution::log_path(store_->env(), store_->state_dir(project_id), execution_id);
}

// Must be called while the run is still live, because its lines come from there; otherwise it does
// nothing. It does not take history_lock_, so a log can be kept while store_unsaved_locked is
// writing.
void ExecutionHub::save_log(const std::string& execution_id) const {
  auto live = live_run(execution_id);
  if (!live) return;
  std::string project_id, text;
  {
    // The text is copied under the lock and written after it, so new output lines do not wait for
    // the disk.
    std::lock_guard lock(live->mutex);
    project_id = live->record.project_id;
    text = live->log.joined();
  }
  live.reset();
  // A log that cannot be written does not change the run; it is kept until it can be.
  if (auto failure = stored_within_tries([&] { store_->env().write(log_file(project_id, execution_id), text); }))
    keep_unsaved(execution_id, project_id, std::nullopt, std::move(text), *failure);
}

}  // namespace tolvane::execution

/*
 * Decides whether a project's run results still match its model files, and words that finding for
 * reports and JSON. read_run_state starts from Missing, picks runs out of the history, checks that
 * output exists on disk, and only then compares the model's files with what the run read, which
 * can turn Current into Stale. The note methods and to_json only read the filled RunState, so
 * their order does not matter. They lean on what it guarantees: Stale comes with files_read_at and
 * at least one changed file, and a state without last_run_at is Missing.
 */
#include "services/reporting/run_state.hpp"

#include "core/app_error.hpp"
#include "core/logging.hpp"
#include "services/execution/execution_hub.hpp"
#include "services/execution/record.hpp"
#include "services/execution/run_output.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/project_store/project_store.hpp"
#include "services/report_documents/user_text.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/output_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace tolvane::reporting {

namespace fs = std::filesystem;
using execution::ExecutionRecord;
using execution::ExecutionStatus;

namespace {

// The newest run that Raven ran to its end or that failed; a run stopped before it started
// left the results as they were.
struct History {
  std::optional<ExecutionRecord> completed;
  std::optional<ExecutionRecord> failed;  // newer than `completed`
};

// One pass keeps two candidates in different orders: the completed run by its end, the latest
// ended run by its creation. With run A created 10:00 and completed, then run B created 10:10 and
// failed, both are returned; had A been created after B, the failure would be dropped.
History read_history(const execution::ExecutionHub* runs, std::string_view project_id) {
  History out;
  if (!runs) return out;
  std::optional<ExecutionRecord> latest;
  for (auto& r : runs->project_runs(project_id, false)) {
    // A completed run without an end time cannot be the one reported on, but it still counts for
    // `latest` below and so hides an older failure.
    if (r.status == ExecutionStatus::Completed && r.completed_at &&
        (!out.completed || *r.completed_at > *out.completed->completed_at))
      out.completed = r;
    const bool ended = r.status == ExecutionStatus::Failed || (r.status == ExecutionStatus::Cancelled && r.started_at);
    if ((ended || r.status == ExecutionStatus::Completed) && (!latest || r.created_at > latest->created_at)) latest = r;
  }
  if (latest && latest->status != ExecutionStatus::Completed) out.failed = std::move(latest);
  return out;
}

RunState::EndedRun ended_run(const ExecutionRecord& r) {
  const bool stopped = r.status == ExecutionStatus::Cancelled;
  // A stopped run gives only its message; a failed one prefers its error. The fixed texts below
  // keep the sentence built from the reason from ending in a gap.
  std::string reason = stopped ? r.message.value_or("") : r.error.value_or(r.message.value_or(""));
  if (reason.empty()) reason = stopped ? "stopped" : "Raven run failed";
  // The time falls back from the end to the start to the creation, so there is always one to
  // print.
  return {stopped, r.completed_at.value_or(r.started_at.value_or(r.created_at)), std::move(reason)};
}

// "17:35:02 UTC" on the day of `day`, else "2026-12-25 09:10:02 UTC".
std::string time_on(timefmt::TimePoint t, timefmt::TimePoint day) {
  const std::string full = timefmt::second_utc(t);
  // The first ten characters are the date, and offset 11 skips it and the space after it. The
  // length test keeps substr within the string.
  if (full.substr(0, 10) == timefmt::second_utc(day).substr(0, 10) && full.size() > 11) return full.substr(11);
  return full;
}

// "a.rvp was saved at 17:35:02 UTC and b.rvt at 17:36:10 UTC"; a file gone "was removed".
std::string changes_text(const std::vector<RunState::ChangedFile>& changed, timefmt::TimePoint day) {
  std::string out;
  // "was saved" is written once and later files give only "at {time}". This reads correctly
  // because set_changes puts removed files last.
  bool said_saved = false;
  for (std::size_t i = 0; i < changed.size(); ++i) {
    const auto& f = changed[i];
    if (i > 0) out += i + 1 == changed.size() ? " and " : ", ";
    // A file's name is the user's text: nothing it holds reorders the sentence.
    const std::string name = report_documents::shown_name(f.name);
    if (!f.saved_at) out += name + " was removed";
    else out += fmt::format("{} {}at {}", name, said_saved ? "" : "was saved ", time_on(*f.saved_at, day));
    said_saved = said_saved || f.saved_at;
  }
  return out;
}

// Where the run the figures are of ran: "on the cluster, job 4182", or "on this machine".
std::string where(const RunState& s) { return s.where_it_ran.value_or("on this machine"); }

// "after the last run started at 17:30:00 UTC on 2026-12-25".
std::string after_run(const RunState& s, std::string_view run) {
  // Callers must have checked files_read_at; stale_note and notice both do so before coming here.
  const std::string at = timefmt::second_utc(*s.files_read_at);
  // Without kept files the time is the run's end, or that of its output, so "started" is left out.
  return fmt::format("after {} {}at {} on {}", run, s.files_kept ? "started " : "", at.substr(11), at.substr(0, 10));
}

}  // namespace

std::string RunState::stale_note() const {
  if (kind != Kind::Stale || changed_files.empty() || !files_read_at) return {};
  return fmt::format(
      "Results are out of date: {}, {}. The results in this report are of the earlier files: run the model again to "
      "bring them up to date.",
      changes_text(changed_files, *files_read_at), after_run(*this, "the last run"));
}

std::string RunState::failure_note() const {
  if (!failed_run) return {};
  std::string out = failed_run->stopped
                        ? fmt::format("The last run, at {}, was stopped: {}.", timefmt::second_utc(failed_run->at),
                                      failed_run->reason)
                        : fmt::format("The last run, at {}, failed: {}.", timefmt::second_utc(failed_run->at),
                                      failed_run->reason);
  // A reason that brings its own full stop would end in two: "Disk full." becomes "Disk full.."
  // and loses one here.
  if (out.ends_with("..")) out.pop_back();
  if (kind == Kind::Missing || !last_run_at)
    return out + " There are no results to report: no earlier run of the model has finished.";
  return out + fmt::format(" The figures in this report are of the run before it, at {} {}.",
                           timefmt::second_utc(*last_run_at), where(*this));
}

std::string RunState::notice() const {
  if (failed_run) {
    std::string out = failure_note();
    if (kind == Kind::Current) return out + " That run was made on the model files as they are now.";
    // failure_note has already used "the last run" for the failed one, so the older run the
    // figures are of is called "that run".
    if (kind == Kind::Stale && files_read_at)
      return out + fmt::format(" They are out of date: {}, {}. Run the model again to bring them up to date.",
                               changes_text(changed_files, *files_read_at), after_run(*this, "that run"));
    return out;
  }
  if (kind == Kind::Missing)
    return "This model has not been run: the results sections below are empty. Run the model, then make the report "
           "again.";
  if (kind == Kind::Stale) return stale_note();
  return fmt::format("Results are of the last run, at {} {}, made on the model files as they are now.",
                     last_run_at ? timefmt::second_utc(*last_run_at) : std::string("an unknown time"), where(*this));
}

json::object RunState::to_json() const {
  json::object o;
  o["status"] = kind == Kind::Missing ? "missing" : kind == Kind::Stale ? "stale" : "current";
  o["last_run_at"] = execution::optional_time(last_run_at);
  o["files_read_at"] = execution::optional_time(files_read_at);
  // The string is empty unless Stale, so null is sent instead. changed_at can be null even when
  // Stale, if every changed file is gone.
  o["changed_file"] = kind == Kind::Stale ? json::value(changed_file) : json::value(nullptr);
  o["changed_at"] = execution::optional_time(changed_at);
  json::array files;
  for (const auto& f : changed_files)
    files.emplace_back(json::object{{"name", f.name}, {"saved_at", execution::optional_time(f.saved_at)}});
  o["changed_files"] = std::move(files);
  if (failed_run)
    o["failed_run"] = json::object{{"status", failed_run->stopped ? "cancelled" : "failed"},
                                   {"at", execution::format_time(failed_run->at)},
                                   {"reason", failed_run->reason}};
  else
    o["failed_run"] = nullptr;
  // A failed run takes precedence over the kind, since notice() covers both. A current state
  // without a failure sends null, although notice() has a sentence for it.
  o["message"] = failed_run             ? json::value(notice())
                 : kind == Kind::Missing ? json::value(kMissing)
                 : kind == Kind::Stale   ? json::value(stale_note())
                                         : json::value(nullptr);
  return o;
}

namespace {

// The files changed since the run read them, oldest save first and those gone last.
void set_changes(RunState& out, std::vector<RunState::ChangedFile> changed) {
  std::stable_sort(changed.begin(), changed.end(), [](const auto& a, const auto& b) {
    // Two removed files compare as equal, which the ordering needs, and the stable sort then keeps
    // them as they came.
    if (!a.saved_at || !b.saved_at) return a.saved_at.has_value() && !b.saved_at.has_value();
    return *a.saved_at < *b.saved_at;
  });
  out.changed_files = std::move(changed);
  // No changes leaves the kind as the caller set it, Current.
  if (out.changed_files.empty()) return;
  out.kind = RunState::Kind::Stale;
  // Searching from the back passes over the removed files to the latest save. For a saved 17:35, b
  // saved 17:36 and c removed, this finds b; if all are removed, the last name is used and
  // changed_at stays empty.
  const auto newest = std::find_if(out.changed_files.rbegin(), out.changed_files.rend(),
                                   [](const auto& f) { return f.saved_at.has_value(); });
  out.changed_file = newest != out.changed_files.rend() ? newest->name : out.changed_files.back().name;
  if (newest != out.changed_files.rend()) out.changed_at = newest->saved_at;
}

}  // namespace

RunState read_run_state(const project_store::ProjectStore& store, const execution::ExecutionHub* runs, std::string_view project_id) {
  RunState out;
  fs::path output_dir;
  try {
    // The returned path is not used; the call sits in the try so that a failure here also ends as
    // Missing.
    store.model_dir(project_id);
    output_dir = results::results_dir(store, project_id);
  } catch (...) {
    logging::get("tolvane::reporting")
        ->warn("report run state: the project's folders failed: {}", to_app_error(std::current_exception()).text());
    return out;
  }
  const History history = read_history(runs, project_id);
  // Set before the early return below, so a project whose only runs failed still reports the
  // failure.
  if (history.failed) out.failed_run = ended_run(*history.failed);
  const auto written = execution::output_written_at(output_dir);
  // The results are the completed run's files: a run whose output is gone (set aside as
  // ".previous" and then replaced, by an earlier version) has none to report.
  if (history.completed && written) {
    out.last_run_at = history.completed->completed_at;
    out.where_it_ran = history.completed->where_it_ran;
    // Both are needed: the comparison below dereferences read_files, and the start is the time
    // given for reading them.
    out.files_kept = history.completed->read_files.has_value() && history.completed->started_at.has_value();
    out.files_read_at = out.files_kept ? history.completed->started_at : out.last_run_at;
  } else if (!history.completed) {
    // With no completed run on record, the output's own time stands in for both times and
    // files_kept stays false. A completed run without output takes neither branch and stays
    // Missing.
    out.last_run_at = out.files_read_at = written;
  }
  if (!out.last_run_at) return out;

  // Must come before set_changes, which only ever changes the kind to Stale.
  out.kind = RunState::Kind::Current;
  const model_reader::Model model = model_reader::read_project_or_empty(store, project_id);
  // files_kept is true only where a completed run with read_files was found, so both dereferences
  // hold. Otherwise files count as changed by their save time after files_read_at.
  set_changes(out, out.files_kept ? execution::changed_since(*history.completed->read_files, model, output_dir)
                                  : execution::saved_after(model, output_dir, *out.files_read_at));
  return out;
}

}  // namespace tolvane::reporting

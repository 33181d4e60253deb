#pragma once
// Whether a project's run output is that of its model files as they are now: no run of
// them has finished, a file the last finished run read holds other bytes now (or is gone,
// or Raven reads a file it did not), or the output is current; and whether a run after it
// failed or was stopped. A report vouches for a run only when it is current, and says so
// otherwise, as the Run page does.
#include "core/json.hpp"
#include "core/time.hpp"
#include "services/execution/read_files.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {
namespace execution {
class ExecutionHub;
}  // namespace execution
namespace project_store {
class ProjectStore;
}  // namespace project_store
}  // namespace tolvane

namespace tolvane::reporting {

struct RunState {
  enum class Kind { Missing, Stale, Current };
  using ChangedFile = execution::ChangedFile;
  // The newest run, when it failed or was stopped after the last finished one.
  struct EndedRun {
    bool stopped = false;  // stopped by the user, else failed
    timefmt::TimePoint at;
    std::string reason;
  };
  Kind kind = Kind::Missing;
  std::optional<timefmt::TimePoint> last_run_at;  // the last finished run, when there is one
  // Where it ran, as its record says it: "on the cluster, job 4182"; none for this machine.
  std::optional<std::string> where_it_ran;
  // When it read the model files: its start, where it kept the files it read; else its end.
  std::optional<timefmt::TimePoint> files_read_at;
  bool files_kept = false;
  std::vector<ChangedFile> changed_files;  // Stale: every file changed since, oldest first, those gone last
  std::string changed_file;                // Stale: the newest of them
  std::optional<timefmt::TimePoint> changed_at;
  std::optional<EndedRun> failed_run;

  // The reason a section about the run gives when there is none.
  static constexpr std::string_view kMissing =
      "No run of the model files as they are now has finished, so there are no results to report. Run the model "
      "first.";
  // Stale: "Results are out of date: {file} was saved at {time}[, {file} at {time}…], after
  // the last run started at {time} on {date}. …"; empty otherwise.
  std::string stale_note() const;
  // With a failed or stopped last run: "The last run, at {time}, failed: {reason}." and
  // which run the figures are of, or that there are none; empty otherwise.
  std::string failure_note() const;
  // The notice under a report's title: the failure first, the stale note, that there is
  // no run, or which run the results are of.
  std::string notice() const;
  // {"status": "missing" | "stale" | "current", "last_run_at", "files_read_at",
  // "changed_file", "changed_at", "changed_files": [{"name", "saved_at"}], "failed_run":
  // {"status": "failed" | "cancelled", "at", "reason"} | null, "message"}.
  json::object to_json() const;
};

// The last finished run is the newest completed run of the project's run history; a project
// without one whose output folder holds Raven's output (a model imported with the output of
// a run made elsewhere) counts that output's time; without a run history (`runs` null) only
// that output counts. Never fails: what cannot be read is no run.
RunState read_run_state(const project_store::ProjectStore& store, const execution::ExecutionHub* runs, std::string_view project_id);

}  // namespace tolvane::reporting

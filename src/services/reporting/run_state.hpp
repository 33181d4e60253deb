#pragma once
// Whether a project's run output is that of its model files as they are now: no run of
// them has finished, the last finished run is older than a model file saved since, or the
// output is current. A report vouches for a run only when it is current, and says so
// otherwise, as the Run page does.
#include "core/json.hpp"
#include "core/time.hpp"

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
  struct ChangedFile {
    std::string name;
    timefmt::TimePoint saved_at;
  };
  Kind kind = Kind::Missing;
  std::optional<timefmt::TimePoint> last_run_at;  // the last finished run, when there is one
  std::vector<ChangedFile> changed_files;         // Stale: every model file saved after it, oldest first
  std::string changed_file;                       // Stale: the newest of them
  std::optional<timefmt::TimePoint> changed_at;

  // The reason a section about the run gives when there is none.
  static constexpr std::string_view kMissing =
      "No run of the model files as they are now has finished, so there are no results to report. Run the model "
      "first.";
  // Stale: "Results are out of date: {file} was saved at {time}[, {file} at {time}…], after
  // the last run at {time}. …"; empty otherwise.
  std::string stale_note() const;
  // The notice under a report's title: the stale note, that there is no run, or which run
  // the results are of.
  std::string notice() const;
  // {"status": "missing" | "stale" | "current", "last_run_at", "changed_file", "changed_at",
  // "changed_files": [{"name", "saved_at"}], "message"}.
  json::object to_json() const;
};

// The last finished run is the newest completed run of the project's run history; a project
// without one whose output folder holds Raven's output (a model imported with the output of
// a run made elsewhere) counts that output's time; without a run history (`runs` null) only
// that output counts. Never fails: what cannot be read is no run.
RunState read_run_state(const project_store::ProjectStore& store, const execution::ExecutionHub* runs, std::string_view project_id);

}  // namespace tolvane::reporting

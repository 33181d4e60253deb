#pragma once
// Whether a project's run output is that of its model files as they are now: no run of
// them has finished, the last finished run is older than a model file saved since, or the
// output is current. A report vouches for a run only when it is current, and says so
// otherwise, as the Run page does.
#include "app_state.hpp"
#include "core/json.hpp"
#include "core/time.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::reporting {

struct RunState {
  enum class Kind { Missing, Stale, Current };
  Kind kind = Kind::Missing;
  std::optional<timefmt::TimePoint> last_run_at;  // the last finished run, when there is one
  std::string changed_file;                       // Stale: the newest model file saved after it
  std::vector<std::string> changed_files;         // Stale: every model file saved after it, by name
  std::optional<timefmt::TimePoint> changed_at;

  // The reason a section about the run gives when there is none.
  static constexpr std::string_view kMissing =
      "No run of the model files as they are now has finished, so there are no results to report. Run the model "
      "first.";
  // Stale: "{files} were saved at {time}, after the last run at {time}: ..."; empty otherwise.
  std::string stale_note() const;
  // {"status": "missing" | "stale" | "current", "last_run_at", "changed_file", "changed_files", "changed_at",
  // "message"}.
  json::object to_json() const;
};

// The last finished run is the newest completed run of the project's run history; a project
// without one whose output folder holds Raven's output (a model imported with the output of
// a run made elsewhere) counts that output's time. Never fails: what cannot be read is no run.
RunState read_run_state(const AppState& state, std::string_view project_id);

}  // namespace tolvane::reporting

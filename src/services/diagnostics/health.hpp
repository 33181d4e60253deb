#pragma once
// A short verdict on the output of a project's last run, drawn from its output integrity.
#include "core/json.hpp"

#include <string_view>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::diagnostics {

// {"status", "error_count", "warning_count", "main_issues", "tolvane_qa", "raven_log"}
// of an integrity answer. A log with errors means Raven stopped on its input, so such a
// run is an "error"; otherwise "ok" when the output is ready, else "unknown". The counts are
// Raven's log's; "tolvane_qa" counts the program's own notices of the run apart.
json::object run_health_of(const json::object& integrity);
// The same for a project; the errors of output_integrity.
json::object run_health(const project_store::ProjectStore& store, std::string_view project_id);

}  // namespace tolvane::diagnostics

#pragma once
// The check of a project's model folder before a run, without running Raven: Raven input
// files present, an .rvi among them, every file readable and not blank, and the pre-run
// checks over the primary .rvi.
#include "core/json.hpp"

#include <string_view>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::diagnostics {

// {"is_valid", "errors", "warnings", "info", "summary"}; issue objects in the form of the
// pre-run checks. Only the errors of loading the project and finding its model folder
// escape; everything about the model itself is a finding.
json::object validate_model(const project_store::ProjectStore& store, std::string_view project_id);

}  // namespace tolvane::diagnostics

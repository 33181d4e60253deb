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

// {"filename", "valid", "warnings", "errors"} for one file of the model folder whose text is
// `content`: for a file the model reads, what the pre-run checks find in it or on its lines
// (a byte-order mark, a redirect Raven can't open, dates it can't read); for any other file,
// the syntax of its dates, durations and time steps. `filename`, the file's path from the
// model folder, is echoed.
json::object validate_file(const project_store::ProjectStore& store, std::string_view project_id,
                           const std::string& filename, std::string_view content);

}  // namespace tolvane::diagnostics

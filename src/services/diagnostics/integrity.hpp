#pragma once
// A quick inventory of a project's output folder: which files Raven left, how many series
// the hydrograph reading gives, what Raven's error log says, and whether the output is
// ready to be analysed.
#include "core/json.hpp"

#include <string_view>

namespace tolvane {
class ProjectStore;
}

namespace tolvane::results {

// {"project_id", "output_dir_exists", "output_dir", "hydrographs_file",
// "hydrograph_series_count", "diagnostics_file", "raven_errors_file",
// "raven_errors_present", "output_file_count", "output_files", "issues", "warnings",
// "ready"}. Errors of the project store, Io when the folder cannot be listed, and those of
// the hydrograph reading.
json::object output_integrity(const ProjectStore& store, std::string_view project_id);

}  // namespace tolvane::results

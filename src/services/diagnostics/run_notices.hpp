#pragma once
// What explains a project's last run where Raven's error log says nothing: a run that
// Raven stopped before the simulation (its cause only on the console, which the run's
// record keeps), and a completed run whose output is EnSim .tb0 files, which the results
// views do not read.
#include "core/json.hpp"

#include <filesystem>
#include <string_view>

namespace tolvane {
class ProjectStore;
}

namespace tolvane::diagnostics {

// Issue objects {"severity", "source", "message"}: severity "error" and source "run" for
// the error of the project's newest run when it failed and `log_has_error` is false;
// severity "warning" and source "ensim_output" for EnSim output. Never fails.
json::array run_notices(const ProjectStore& store, std::string_view project_id,
                        const std::filesystem::path& output_dir, bool log_has_error);

}  // namespace tolvane::diagnostics

#pragma once
// What explains a project's last run where Raven's error log says nothing: a run that
// Raven stopped before the simulation (its cause only on the console, which the run's
// record keeps), and a completed run whose output is EnSim .tb0 files, which the results
// views do not read.
#include "core/json.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::diagnostics {

struct RunNotice {
  std::string_view severity;  // "error" or "warning"
  std::string_view source;    // "run" or "output_directory"
  std::string message;
  // {"severity", "source", "message"}.
  json::object to_json() const;
};

// The error of the project's newest run (severity "error", source "run") when it failed and
// `log_has_error` is false; a warning with source "output_directory" where Raven wrote that
// it ignored the .rvi's :OutputDirectory. Never fails.
std::vector<RunNotice> run_notices(const project_store::ProjectStore& store, std::string_view project_id,
                                   const std::filesystem::path& output_dir, bool log_has_error);

}  // namespace tolvane::diagnostics

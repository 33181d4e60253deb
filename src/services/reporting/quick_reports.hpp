#pragma once
// Two short summaries of a project's latest run, "tolvane_report.txt" and
// "tolvane_report.md", answered with their text and written into the project's own output
// folder, or its reports folder where there is none apart from the model's files.
#include "core/json.hpp"

#include <filesystem>
#include <string_view>

namespace tolvane {
namespace execution {
class ExecutionHub;
}  // namespace execution
namespace project_store {
class ProjectStore;
}  // namespace project_store
}  // namespace tolvane

namespace tolvane::reporting {

// Where a summary goes: the workspace's "output" folder when it is one apart from the
// model folder, else the project's reports folder (the store's errors).
std::filesystem::path summary_dir(const project_store::ProjectStore& store, std::string_view project_id);

// Project, model type, the state of the run, the gauge scored with its observation file,
// the number of hydrograph series and the headline scores rounded for reading, each
// "not available" with its reason where the run has none: {"format": "text", "path",
// "content", "formats_available"}.
// `runs`: the run history the state of the run is read from (see read_run_state).
json::object generate_text_report(const project_store::ProjectStore& store, const execution::ExecutionHub* runs, std::string_view project_id);
// The same as a Markdown list: {"format": "markdown", "path", "content"}.
json::object generate_markdown_report(const project_store::ProjectStore& store, const execution::ExecutionHub* runs,
                                      std::string_view project_id);

}  // namespace tolvane::reporting

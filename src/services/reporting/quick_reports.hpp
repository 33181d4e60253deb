#pragma once
// Two short summaries of a project's latest run, written into its output folder as
// "tolvane_report.txt" and "tolvane_report.md" and answered with their text.
#include "core/json.hpp"

#include <string_view>

namespace tolvane {
class ProjectStore;
}

namespace tolvane::reporting {

// Project, model type, number of hydrograph series, NSE and RMSE (null when the run has
// none): {"format": "text", "path", "content", "formats_available"}.
json::object generate_text_report(const ProjectStore& store, std::string_view project_id);
// Project, model type, NSE and RMSE (null when absent): {"format": "markdown", "path",
// "content"}.
json::object generate_markdown_report(const ProjectStore& store, std::string_view project_id);

}  // namespace tolvane::reporting

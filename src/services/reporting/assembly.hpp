#pragma once
// A report's content from one request: the eight catalogue sections built from what the
// project, its last run and its kept analyses hold, the requested ones kept in catalogue
// order (those without content with their reason), with the report's title and subtitle;
// and the two things done with it, the preview and the generated report file.
#include "core/json.hpp"
#include "services/report_documents/document.hpp"
#include "services/reporting/run_state.hpp"
#include "services/reporting/section_inputs.hpp"
#include "services/report_documents/report_types.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::reporting {

struct CatalogueEntry {
  std::string_view id;
  std::string_view label;  // also the section's heading
  std::string_view description;
};

// The eight sections in their fixed order.
const std::vector<CatalogueEntry>& catalogue();

struct Assembled {
  report_documents::Document document;
  // One record per catalogue section: {"id", "label", "description", "available", "reason"}.
  json::array catalogue;
  RunState run_state;
};

// Fails only as loading the project does; a section without content is recorded with its
// reason, and a requested one keeps its heading with that reason as its text. The
// document's notice is the state of the run its results are of; an executive summary opens
// with a section "summary" of its findings.
Assembled assemble(const SectionInputs& inputs, std::string_view project_id, report_documents::ReportType report_type,
                   const std::optional<std::vector<std::string>>& sections, const std::optional<std::string>& title,
                   const report_documents::ReportOptions& options, const std::optional<json::value>& sensitivity);

// {"success": true, "templates": {type key: {"name", "sections"}}}, types in listing order.
json::object templates();

// {"success": true, "document", "sections"}; the errors of assembly.
json::object preview(const SectionInputs& inputs, const report_documents::PreviewRequest& request);

// "{project slug}-{title slug or type key}-{8 hex}.{extension}".
std::string report_file_name(std::string_view project_name, std::string_view title,
                             report_documents::ReportType report_type, report_documents::Format format);

// Writes the report into the project's reports folder: {"success": true, "filename",
// "size", "format"}. BadRequest "Choose at least one section that has content." when the
// document has no section (nothing is written then); the errors of assembly, of the
// writers and of the file system.
json::object generate(const SectionInputs& inputs, const report_documents::ReportRequest& request);

}  // namespace tolvane::reporting

#pragma once
// The report files of the projects: the folder "reports" of each project's state folder,
// read again on every call (no index, no cache), and the one report that a name picks.
#include "core/json.hpp"
#include "services/report_documents/report_types.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::reporting {

// The folder "reports" of the project's state folder (the store's errors; not created).
std::filesystem::path reports_dir(const project_store::ProjectStore& store, std::string_view project_id);

// The regular files with a report extension in the reports folders of one project, or of
// every project in the store's order, each folder in its listing order. A missing reports
// folder contributes nothing; an unreadable one fails (Io).
std::vector<std::filesystem::path> report_paths(const project_store::ProjectStore& store, std::optional<std::string_view> project_id);

// {"success": true, "count", "reports": [{"filename", "size", "created", "modified",
// "format"}]}, newest first by the text of "modified".
json::object list(const project_store::ProjectStore& store, std::optional<std::string_view> project_id);
// The same answer for these files. A file that is gone by now (another window deleted it
// since the folder was read) is left out; any other failure to read one fails (Io).
json::object list_answer(const std::vector<std::filesystem::path>& paths);

struct FoundReport {
  std::filesystem::path path;
  report_documents::Format format;
};

// The report file of that exact name in the first project that has one. BadRequest
// "Invalid report filename." for a name that could leave the folder or name a hidden
// file (a "/", ":" or "\", a leading ".") or that could not stand in a header (a control
// character or a double quote); BadRequest "Invalid report format." without a report
// extension; NotFound "Report {name} not found." otherwise.
FoundReport find(const project_store::ProjectStore& store, std::string_view filename);

// The Content-Type of a download.
std::string_view content_type(report_documents::Format format);
// "attachment; filename=\"{name}\"", with any '"' and '\' of the name escaped.
std::string content_disposition(std::string_view filename);

// Removes the report of that name: {"success": true, "message": "Deleted {name}."}. The
// errors of find, and Io when the file cannot be removed (also when it went away since).
json::object delete_report(const project_store::ProjectStore& store, std::string_view filename);

}  // namespace tolvane::reporting

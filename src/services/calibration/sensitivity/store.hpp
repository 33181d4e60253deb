#pragma once
// The stored latest sensitivity result of a project: "sensitivity/latest.json" in its state
// folder, the result object with a summary line and the analysis's start and end times.
#include "core/json.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane {

class ProjectStore;

namespace calibration {

// The path of the stored result; the errors of ProjectStore::state_dir.
std::filesystem::path sensitivity_file(const ProjectStore& store, std::string_view project_id);
// The stored result; null when there is no file or it is not JSON. Io for a file that
// cannot be read.
json::value latest_sensitivity(const ProjectStore& store, std::string_view project_id);
// "Sobol · NSE · 3 parameters": method, objective and parameter count of a result object.
std::string sensitivity_summary(const json::object& result);
// The stored object around a result: "summary", "started_at", "finished_at", "results".
json::object stored_sensitivity(const json::object& result, std::string started_at, std::string finished_at);
// Writes the stored object, two-space pretty, replacing the earlier one in one step. Io.
void store_sensitivity(const ProjectStore& store, std::string_view project_id, const json::object& stored);

}  // namespace calibration
}  // namespace tolvane

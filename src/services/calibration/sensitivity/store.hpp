#pragma once
// The stored latest sensitivity result of a project: "sensitivity/latest.json" in its state
// folder, the result object with a summary line and the analysis's start and end times.
#include "core/json.hpp"
#include "services/project_store/project_store.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::calibration::sensitivity {

// The path of the stored result; the errors of ProjectStore::state_dir.
std::filesystem::path sensitivity_file(const project_store::ProjectStore& store, std::string_view project_id);
// The stored result; null when there is no file or it is not JSON. Io for a file that
// cannot be read.
json::value latest_sensitivity(const project_store::ProjectStore& store, std::string_view project_id);
// What a stored result (or one a caller sends in its stored form) tells of the analysis.
struct SensitivityReading {
  std::optional<std::string> summary;  // the stored summary line
  std::optional<std::string> method;   // the method as the result names it
  // In the result's order; a name that is no text keeps its place as none.
  std::vector<std::optional<std::string>> parameter_names;
  // Parameter and rank in the stored order; a rank that is no whole number that fits
  // reads as the largest, so that it sorts last.
  std::vector<std::pair<std::string, std::int64_t>> rankings;
  // Each index list by its name ("ST", "mu_star"), by parameter position; none where the
  // value is no number.
  std::map<std::string, std::vector<std::optional<double>>, std::less<>> indices;
  std::optional<std::uint64_t> n_samples;

  // The index of that name for the parameter; none when the result holds none.
  std::optional<double> index_of(std::string_view index, std::string_view parameter) const;
};

// Never fails: what the object lacks or holds in another shape stays empty.
SensitivityReading read_sensitivity(const json::object& stored);

// "Sobol · NSE · 3 parameters": method, objective and parameter count of a result object.
std::string sensitivity_summary(const json::object& result);
// The stored object around a result: "summary", "started_at", "finished_at", "results".
json::object stored_sensitivity(const json::object& result, std::string started_at, std::string finished_at);
// Writes the stored object, two-space pretty, replacing the earlier one in one step. Io.
void store_sensitivity(const project_store::ProjectStore& store, std::string_view project_id, const json::object& stored);

}  // namespace tolvane::calibration::sensitivity

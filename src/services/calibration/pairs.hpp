#pragma once
// What the calibration and sensitivity launchers ask before a start: the .rvp parameters
// that can be calibrated, the observed/simulated pairs of the last output and whether
// observed data is ready. Read afresh on every call; nothing is written.
#include "core/json.hpp"

#include <string_view>

namespace tolvane {
class ProjectStore;
}

namespace tolvane::calibration {

// The rows of the project's .rvp parameters; NotFound "No .rvp file found for this project".
json::array discovered_parameters(const ProjectStore& store, std::string_view project_id);
// {"pairs", "default_pair_id", "unpaired_observations", "message"}.
json::object calibration_pairs(const ProjectStore& store, std::string_view project_id);
// A summary of the first pair, or {"available": false, "count": 0, "message"}.
json::object observed_data_preview(const ProjectStore& store, std::string_view project_id);

}  // namespace tolvane::calibration

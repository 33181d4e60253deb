#pragma once
// Every series of a project that the analysis views can choose from, and every pairing of
// an observed with a simulated series with the values aligned for comparison.
#include "core/json.hpp"

#include <string_view>

namespace tolvane {
class ProjectStore;
}

namespace tolvane::results {

// {"project_id", "series", "pairs", "groups", "presets"} of a series list.
json::object series_catalog_of(std::string_view project_id, const json::array& series);

// The same over the project's hydrographs, or, when there are none, over the model
// folder's observed input series; the errors of the hydrograph reading.
json::object series_catalog(const ProjectStore& store, std::string_view project_id);

}  // namespace tolvane::results

#pragma once
// The residual series of a run: simulated minus observed at every time step where both
// have a value.
#include "core/json.hpp"

#include <optional>
#include <string_view>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::analyses {

// {"available", "residuals", "timestamps"} of the gauge pair named (gauge_columns: the first
// observed and first simulated series when none is); the errors of the hydrograph reading.
json::object residuals(const project_store::ProjectStore& store, std::string_view project_id,
                       std::optional<std::string_view> pair_id);

}  // namespace tolvane::analyses

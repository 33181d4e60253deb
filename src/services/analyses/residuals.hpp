#pragma once
// The residual series of a run: simulated minus observed at every time step where both
// have a value.
#include "core/json.hpp"

#include <string_view>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::analyses {

// {"available", "residuals", "timestamps"} of the first observed and first simulated
// series; the errors of the hydrograph reading.
json::object residuals(const project_store::ProjectStore& store, std::string_view project_id);

}  // namespace tolvane::analyses

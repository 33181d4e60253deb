#pragma once
// What a project's model offers the scenario builder.
#include "core/json.hpp"

#include <string_view>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::scenarios {

// The model's input files, subbasins, simulation and forcing periods, whether it has
// monthly temperature normals, its evaporation method and its land-use changes. Only the
// project's errors are thrown; a model that cannot be read answers empty values.
json::object model_inputs(const project_store::ProjectStore& store, std::string_view project_id);

}  // namespace tolvane::scenarios

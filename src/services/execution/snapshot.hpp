#pragma once
// The .rvp values of a model as they stand when a run starts, kept with the run so that
// the run history can say which parameters changed between runs.
#include "services/execution/record.hpp"

#include <filesystem>
#include <string_view>
#include <vector>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::execution {

// One snapshot per numeric value: per class for parameter tables, else per parameter.
// Empty when the model has no readable .rvp; never fails.
std::vector<ParameterSnapshot> snapshot_parameters(const project_store::ProjectStore& store, std::string_view project_id,
                                                   const std::filesystem::path& model_dir);

}  // namespace tolvane::execution

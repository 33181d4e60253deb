#pragma once
// Writing a scenario's modifications into a project's own model folder.
#include "core/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::scenarios {

// Writes the scenario's modifications into the model folder of the target project (the
// scenario's own when none is given) and marks the scenario "applied". The caller holds
// the application's write lock; the project's gate is held from the busy check through
// the writes (ProjectStore::hold_for_model_write: a Conflict while work on it is live). Every file that
// changes has its previous version kept in a backup folder of its own first; the files
// and the record change together through the file environment, all or none, also across
// a kill.
json::object apply_to_project(const project_store::ProjectStore& store, std::string_view scenario_id,
                              const std::optional<std::string>& target_project_id);

}  // namespace tolvane::scenarios

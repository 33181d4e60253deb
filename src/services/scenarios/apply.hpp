#pragma once
// Applying a scenario: its modifications carried out on a model folder in a fixed order
// (replacement files, simulation period, climate, land use, parameter values, water use),
// and written into a project's own model folder.
// The modifications work in place on a folder the caller made a fresh scratch copy of:
// nothing is rolled back when a step fails, applying twice applies everything twice, and
// no write is flushed to disk (a power cut leaves the copy only to be thrown away). No
// state, no lock: calls for different folders may run at the same time.
#include "core/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::files {
class Env;
}  // namespace tolvane::files

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::scenarios {

// Normalizes the parameters and carries out every modification they ask for; answers the
// notes of the steps joined by ", " ("2 files replaced, period 2001-01-01 to 2005-12-31,
// 12 parameter values changed"; a count of one takes the singular). Throws the first step's AppError, and BadRequest "This
// scenario has no modifications to apply." when no step did anything. Every file changes
// through `env`.
std::string apply_modifications_with(files::Env& env, const std::filesystem::path& model_dir,
                                     const std::optional<std::string>& primary_rvi, std::string_view scenario_type,
                                     const json::value& parameters,
                                     const std::optional<std::filesystem::path>& files_dir);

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

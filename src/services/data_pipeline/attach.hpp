#pragma once
// Stored series files of the data folder turned into Raven fragment files in the model
// folder without going through a dataset: one file attached as forcing or observation,
// or up to three forcing files merged into one daily block over their common period.
// Neither touches the main .rvt nor makes a backup; the reply says how to reference the
// fragment. Nothing is written on any refusal.
#include "core/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::data_pipeline {

// `role` is "forcing" or "observation". Forcing is refused while it has missing days.
// Returns {"project_id", "source_file", "target_filename", "role", "model_dir", "rvt_role",
// "message"}. Throws AppError.
json::object attach_to_model(const project_store::ProjectStore& store, std::string_view project_id, std::string_view source_file,
                             std::string_view role, const std::optional<std::string>& target_name);

// PRECIP, TEMP_MAX and TEMP_MIN from the given files (absent or empty names skipped),
// cut to their common period and refused with gaps there. Returns {"project_id",
// "target_filename", "source_files", "variables", "records", "start", "end", "role",
// "rvt_role", "message"}. Throws AppError.
json::object merge_forcing(const project_store::ProjectStore& store, std::string_view project_id,
                           const std::optional<std::string>& precip_file,
                           const std::optional<std::string>& temp_max_file,
                           const std::optional<std::string>& temp_min_file,
                           const std::optional<std::string>& target_name);

}  // namespace tolvane::data_pipeline

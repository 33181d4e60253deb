#pragma once
// The data catalogue: the table files of a project's data folder and model folder, each
// with its size, modification time and, from its provenance record, what it holds.
#include "core/json.hpp"

#include <filesystem>
#include <string_view>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::data_pipeline {

// {"project_id", "model_dir", "files"}, files ordered by name (byte order); a name found
// in both folders is listed once, the model folder's file winning.
json::object catalog(const project_store::ProjectStore& store, std::string_view project_id);
// {"files": [names in catalogue order]}.
json::object list_data_files(const project_store::ProjectStore& store, std::string_view project_id);
// {"semantic_type", "raven_column", "attach_role", "source"} from the file's provenance
// record in workspace/data, workspace/input or the workspace, with its "units" and, where an
// import wrote the series into a model file, its "raven_file"; {} without a record. Never
// fails. The catalogue keeps "raven_file" only while that file is in the model folder.
json::object catalog_metadata(const std::filesystem::path& workspace, std::string_view name);

}  // namespace tolvane::data_pipeline

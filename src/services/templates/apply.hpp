#pragma once
// Writing a new model: the five core Raven files of the catalogue, shaped by one structure
// template, into a model folder.
#include "core/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::project_store {
class ProjectStore;
struct Project;
struct ProjectCreate;
}  // namespace tolvane::project_store

namespace tolvane::files {
class Env;
}  // namespace tolvane::files

namespace tolvane::templates {

// Writes model.rvi, model.rvp, model.rvh, model.rvt and model.rvc (in this order) into
// `model_dir`, created when missing, and returns their names. The .rvi starts with
// "# {model_type}" (the template id when none is given). Every file it replaces is first
// copied into `backups_dir` as "{name}.{UTC stamp}.bak". Throws NotFound "Unknown
// template: {id}" before anything is touched, Internal for a broken catalogue, Io. The
// files change all or none, also across a kill, with the change's record in `changes_dir`
// (ProjectStore::changes_dir, where the next start finishes it).
std::vector<std::string> apply_template_to_dir(files::Env& env, std::string_view template_id,
                                               const std::filesystem::path& model_dir,
                                               std::optional<std::string_view> model_type,
                                               const std::filesystem::path& backups_dir,
                                               const std::filesystem::path& changes_dir);

// Writes the template into a project's model folder (labelled with the project's model
// type, backups in the project's backups folder) and names the folder's main .rvi in the
// project's record, the files and the record in one all-or-nothing change. Refused with a
// Conflict while work on the project is live (ProjectStore::hold_for_model_write).
// Returns {"written": [names], "template_id": id}.
json::object apply_template_to_project(const project_store::ProjectStore& store, std::string_view project_id,
                                       std::string_view template_id);

// A new project with the template's model files, labelled with the request's model type:
// the files are written before the project's record, so that neither a failure nor a kill
// leaves a listed project without them (ProjectStore::create).
project_store::Project create_project_with_template(const project_store::ProjectStore& store,
                                                    const project_store::ProjectCreate& request,
                                                    std::string_view template_id);

// The text with the value of the first line that starts with ":{directive}" and white
// space replaced (a trailing comment goes with the old value); unchanged without one.
std::string replace_directive(std::string_view text, std::string_view directive, std::string_view value);

// The .rvi text with :StartDate and :Duration taken from the first data block header
// ("2000-01-01 00:00:00 1.0 10") of the .rvt text; unchanged without one.
std::string align_rvi_period_to_gauge(std::string_view rvi_text, std::string_view rvt_text);

}  // namespace tolvane::templates

#pragma once
// Whether a project's forcing data cover its simulation period, and the summary of how
// ready its imported data are for Raven. Read-only: the missing or unreadable files of a
// model become issue sentences, never errors.
#include "core/json.hpp"

#include <string_view>

namespace tolvane {
class ProjectStore;
}

namespace tolvane::data_pipeline {

// {"project_id", "status" ("aligned", "warning", "unknown"), "aligned", "simulation",
// "forcing", "issues", "warnings"}: the primary .rvi's window against the main .rvt's
// first reachable forcing. Throws AppError only as ProjectStore::model_dir does.
json::object period_alignment(const ProjectStore& store, std::string_view project_id);

// {"project_id", "pipeline_entries", "catalog", "period_alignment"}: every pipeline
// manifest of the data folder in listing order, the catalogue and the period alignment.
// Throws AppError for a project or workspace that is not there.
json::object raven_readiness(const ProjectStore& store, std::string_view project_id);

}  // namespace tolvane::data_pipeline

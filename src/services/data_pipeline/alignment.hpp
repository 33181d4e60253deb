#pragma once
// Whether a project's forcing data cover its simulation period, and the summary of how
// ready its imported data are for Raven. Read-only: the missing or unreadable files of a
// model become issue sentences, never errors.
#include "core/json.hpp"
#include "services/data_pipeline/coverage.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::data_pipeline {

// The forcing the main .rvt reaches first, with the file it was read from.
struct ForcingSummary {
  std::string file;  // the redirected file, else "{rvt} (inline MultiData)"
  ForcingCoverage coverage;
  // {"file", "start", "end", "last_record", "records"}.
  json::object to_json() const;
};

// The primary .rvi's window against the main .rvt's first reachable forcing.
struct PeriodAlignment {
  std::string project_id;
  std::optional<SimulationWindow> simulation;
  std::optional<ForcingSummary> forcing;
  std::vector<std::string> issues;
  // "aligned" (both read, no issue), "warning" or "unknown" (neither read).
  std::string_view status() const;
  // {"project_id", "status", "aligned", "simulation", "forcing", "issues", "warnings"}.
  json::object to_json() const;
};

// The primary .rvi's simulation window as Raven reads it; nothing without a primary .rvi or
// a readable start.
std::optional<SimulationWindow> model_window(const project_store::ProjectStore& store, std::string_view project_id);

// Throws AppError only as ProjectStore::model_dir does.
PeriodAlignment read_period_alignment(const project_store::ProjectStore& store, std::string_view project_id);
// read_period_alignment as JSON.
json::object period_alignment(const project_store::ProjectStore& store, std::string_view project_id);

// {"project_id", "pipeline_entries", "catalog", "period_alignment"}: every pipeline
// manifest of the data folder in listing order, the catalogue and the period alignment.
// Throws AppError for a project or workspace that is not there.
json::object raven_readiness(const project_store::ProjectStore& store, std::string_view project_id);

}  // namespace tolvane::data_pipeline

#pragma once
// Changing stored scenarios: update, duplicate, combine and delete, the replacement files,
// and the clearing of run results and copying of files they share. The changes that a live
// batch's job could undo refuse while one still has to run the scenario.
#include "core/json.hpp"
#include "services/scenarios/live_jobs.hpp"
#include "services/scenarios/scenario.hpp"

#include <string_view>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::scenarios {

// New name (blank keeps the old), description and parameters; new parameters keep the
// stored replacement files and clear the run results, and are refused while a live batch
// still has to run the scenario.
json::object update(const project_store::ProjectStore& store, const LiveJobs& live, std::string_view scenario_id,
                    const ScenarioUpdate& request);
// A standalone draft copy named "{} (copy)", with the replacement files.
json::object duplicate(const project_store::ProjectStore& store, std::string_view scenario_id);
// A new "custom" draft applying the changes of two or more scenarios of one project.
json::object combine(const project_store::ProjectStore& store, const ScenarioCombine& request);
// Removes the scenario's folder, unless a live batch still has to run it. The project's
// gate is held from the check through the removal.
json::object delete_scenario(const project_store::ProjectStore& store, const LiveJobs& live, std::string_view scenario_id);

// Back to draft without the last run's output; in memory only, the caller saves.
void clear_results(const project_store::ProjectStore& store, Scenario& scenario);
// The regular files of one scenario's files folder into another's, replacing files of
// the same path; symbolic links are not followed.
void copy_files(const project_store::ProjectStore& store, const Scenario& from, const Scenario& to);

// Stores an upload meant to replace a model file and records it in "replace_files";
// answers {"scenario", "warnings"}.
json::object upload_file(const project_store::ProjectStore& store, const LiveJobs& live, std::string_view scenario_id,
                         std::string_view target, std::string_view upload_name, std::string_view bytes);
// Removes the stored copy and its entry; the results are cleared even when none was there.
json::object remove_file(const project_store::ProjectStore& store, const LiveJobs& live, std::string_view scenario_id,
                         std::string_view target);

}  // namespace tolvane::scenarios

#pragma once
// Stored scenarios: one folder each under their project's state folder, the folders being
// the catalogue (nothing is cached). Plain functions over the project store.
#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "services/scenarios/scenario.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::scenarios {

// The projects of the registry as the store lists them; none when it can't be listed.
std::vector<std::string> project_ids(const project_store::ProjectStore& store);

// The record of whichever project holds the id: NotFound "Scenario {} not found", or
// Internal "Corrupt scenario: {}" for the first readable record that does not parse.
Scenario find(const project_store::ProjectStore& store, std::string_view scenario_id);
// The answer form of find's scenario.
json::object get(const project_store::ProjectStore& store, std::string_view scenario_id);

// <state folder>/scenarios/<id>; the id must name one folder.
std::filesystem::path scenario_dir(const project_store::ProjectStore& store, const Scenario& scenario);
// The scenario's folders beside its record; not created.
std::filesystem::path output_dir(const project_store::ProjectStore& store, const Scenario& scenario);
std::filesystem::path files_dir(const project_store::ProjectStore& store, const Scenario& scenario);

// Writes the record as it is, through a temporary file and a rename in the store's file
// environment; the errors of the project's state folder, or Io.
// A record's passing state ("running") needs no flush of its rename: its end supersedes it.
void save(const project_store::ProjectStore& store, const Scenario& scenario, files::Flush flush = files::Flush::Durable);
// Saves the members one after the other; when one fails, removes those saved before it
// and throws that save's error.
void save_group(const project_store::ProjectStore& store, const std::vector<Scenario>& members);

// A stored record that could not be read or does not parse: its folder's name, its
// project and why.
struct UnreadableRecord {
  std::string id;
  std::string project_id;
  std::string error;
};

// The project's readable records with the folders they were read from, newest created
// first; empty for an unknown project. The others go to `unreadable` when given.
std::vector<std::pair<Scenario, std::filesystem::path>> stored_scenarios(const project_store::ProjectStore& store,
                                                                         std::string_view project_id,
                                                                         std::vector<UnreadableRecord>* unreadable = nullptr);
// The same records alone.
std::vector<Scenario> scenarios_for(const project_store::ProjectStore& store, std::string_view project_id);
// The project's scenarios (every project's without one), of one type when a type is
// given and not empty; newest first, equal times by name. The records that cannot be read
// go to `unreadable` when given, whatever their type (it cannot be known).
std::vector<Scenario> list_scenarios(const project_store::ProjectStore& store, const std::optional<std::string>& project_id,
                                     const std::optional<std::string>& scenario_type,
                                     std::vector<UnreadableRecord>* unreadable = nullptr);
// Their answer forms, in that order, then each unreadable record as {id, name (its id),
// base_project_id, error}.
json::array list(const project_store::ProjectStore& store, const std::optional<std::string>& project_id,
                 const std::optional<std::string>& scenario_type);

// Creates one draft scenario, or every member of a stress test or an ensemble. When a
// save fails part-way through a group, the members saved before it are removed again.
json::object create(const project_store::ProjectStore& store, const ScenarioCreate& request);

// Throws BadRequest when a land-use scenario's trend has no class to move HRUs to in the
// project's model, so that it is not saved only to fail in its run.
void check_land_use_applies(const project_store::ProjectStore& store, std::string_view project_id, std::string_view type,
                            const json::object& parameters);
// Refuses a period outside the model's forcing, naming the forcing's span, unless the
// scenario replaces an .rvt (which may bring other forcing).
void check_period_in_forcing(const project_store::ProjectStore& store, std::string_view project_id,
                             const json::object& parameters);

}  // namespace tolvane::scenarios

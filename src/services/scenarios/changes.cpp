// Update, duplicate, combine and delete of stored scenarios, with the clearing of run
// results and the copying of replacement files they share.
#include "core/text.hpp"
#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/ids.hpp"
#include "core/logging.hpp"
#include "services/project_store/project_store.hpp"
#include "services/raven_text/raven_text.hpp"
#include "services/model_changes/combine/combine.hpp"
#include "services/model_changes/modifications.hpp"
#include "services/model_changes/model_queries.hpp"
#include "services/model_changes/climate/climate.hpp"
#include "services/scenarios/changes.hpp"
#include "services/scenarios/records.hpp"

#include <fmt/format.h>

#include <system_error>

namespace tolvane::scenarios {

namespace fs = std::filesystem;

namespace {

namespace keys = model_changes::keys;

// The marks of a stress test or an ensemble member; a copy stands alone.
constexpr std::string_view kGroupKeys[] = {keys::kStressGroup,    keys::kStressName,  keys::kStressTemperatureDeltas,
                                           keys::kStressPrecipitationFactors, keys::kEnsembleGroup,
                                           keys::kMemberIndex,    keys::kMemberCount, keys::kStressGrid};

// A fresh draft with no run behind it.
Scenario new_draft(const Scenario& like) {
  Scenario s;
  s.id = ids::new_uuid();
  s.description = like.description;
  s.scenario_type = like.scenario_type;
  s.base_project_id = like.base_project_id;
  s.created_at = timefmt::now();
  s.updated_at = s.created_at;
  s.status = std::string(kDraft);
  return s;
}

}  // namespace

void clear_results(const project_store::ProjectStore& store, Scenario& scenario) {
  scenario.status = std::string(kDraft);
  scenario.last_run_status.reset();
  const fs::path output = output_dir(store, scenario);
  try {
    store.env().remove(output);  // an output folder that was never written is nothing to clear
  } catch (const AppError& e) {
    logging::get("tolvane::scenarios")->warn("Could not clear the results of the scenario {}: {}", scenario.id, e.text());
  }
  scenario.last_output_path.reset();
}

void copy_files(const project_store::ProjectStore& store, const Scenario& from, const Scenario& to) {
  const fs::path source = files_dir(store, from);
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return;
  const fs::path target = files_dir(store, to);
  fs::recursive_directory_iterator it(source, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
    const std::string relative = model_changes::clean_relative(it->path().lexically_relative(source).generic_string());
    const fs::path copy = target / relative;
    store.env().make_folder(copy.parent_path());
    store.env().copy(it->path(), copy);
  }
}

namespace {

// Saves a new scenario, then copies the sources' files into it; a failed copy removes
// the new scenario again.
void save_with_files(const project_store::ProjectStore& store, const Scenario& created, const std::vector<const Scenario*>& sources) {
  save(store, created);
  try {
    for (const Scenario* source : sources) copy_files(store, *source, created);
  } catch (...) {
    // A half-copied scenario would list and run as if it held every replacement.
    store.env().try_remove(scenario_dir(store, created));
    throw;
  }
}

}  // namespace

json::object update(const project_store::ProjectStore& store, const LiveJobs& live, std::string_view scenario_id,
                    const ScenarioUpdate& request) {
  // Held from the busy check through the save, as a delete holds it: a batch is created
  // only under the same gate, so none can take the scenario up in between. The record is
  // read again under it, so that the save keeps what a job wrote meanwhile.
  const project_store::ProjectLock gate = store.hold_project(find(store, scenario_id).base_project_id);
  Scenario s = find(store, scenario_id);
  if (request.name) {
    std::string name(text::trim(*request.name));
    if (!name.empty()) s.name = std::move(name);
  }
  if (request.description) s.description = request.description;
  if (!request.parameters.is_null()) {
    live.refuse_in_live_batch(scenario_id);
    model_changes::validate_modifications(s.scenario_type, request.parameters);
    json::object normal = model_changes::normalize(s.scenario_type, request.parameters);
    check_land_use_applies(store, s.base_project_id, s.scenario_type, normal);
    // Uploaded replacements survive an edit that doesn't mention them.
    if (!normal.contains(keys::kReplaceFiles) && s.parameters.is_object())
      if (const json::value* stored = json::find(s.parameters.get_object(), keys::kReplaceFiles))
        normal[keys::kReplaceFiles] = *stored;
    check_period_in_forcing(store, s.base_project_id, normal);
    s.parameters = std::move(normal);
    clear_results(store, s);
  }
  s.updated_at = timefmt::now();
  save(store, s);
  return scenario_response(std::move(s));
}

json::object duplicate(const project_store::ProjectStore& store, std::string_view scenario_id) {
  const Scenario source = find(store, scenario_id);
  Scenario copy = new_draft(source);
  copy.name = fmt::format("{} (copy)", source.name);
  copy.parameters = source.parameters;
  if (copy.parameters.is_object())
    for (auto key : kGroupKeys) copy.parameters.get_object().erase(key);
  save_with_files(store, copy, {&source});
  return scenario_response(std::move(copy));
}

json::object combine(const project_store::ProjectStore& store, const ScenarioCombine& request) {
  const std::string name(text::trim(request.name));
  if (name.empty()) throw AppError::bad_request("Give the combined scenario a name.");
  if (request.scenario_ids.size() < 2) throw AppError::bad_request("Select two or more scenarios to combine.");
  std::vector<Scenario> members;
  members.reserve(request.scenario_ids.size());
  for (const auto& id : request.scenario_ids) members.push_back(find(store, id));
  for (const auto& m : members)
    if (m.base_project_id != members.front().base_project_id)
      throw AppError::bad_request("Combine scenarios of the same project.");

  std::vector<model_changes::combine::CombineMember> parts;
  parts.reserve(members.size());
  for (const auto& m : members) parts.push_back({m.name, m.scenario_type, m.parameters});
  json::object parameters = model_changes::combine::combine_modifications(parts);
  // Factors multiply when combined: two allowed ones may give one no model can take.
  model_changes::climate::check_climate_limits(parameters);

  Scenario combined = new_draft(members.front());
  combined.name = name;
  combined.description.reset();
  if (request.description && !text::trim(*request.description).empty()) combined.description = request.description;
  combined.scenario_type = "custom";
  combined.parameters = std::move(parameters);
  std::vector<const Scenario*> sources;
  for (const auto& m : members) sources.push_back(&m);
  save_with_files(store, combined, sources);
  return scenario_response(std::move(combined));
}

void LiveJobs::refuse_in_live_batch(std::string_view scenario_id) const {
  if (in_live_batch(scenario_id))
    throw AppError::bad_request("This scenario is part of a running batch. Cancel the batch first.");
}

json::object delete_scenario(const project_store::ProjectStore& store, const LiveJobs& live, std::string_view scenario_id) {
  const Scenario s = find(store, scenario_id);  // refuses an id that is no plain folder name
  // Held from the busy check through the removal: a batch is created for the project's
  // scenarios only under the same gate, so no job can start on this one in between and
  // write its record back once it ends.
  const project_store::ProjectLock gate = store.hold_project(s.base_project_id);
  live.refuse_in_live_batch(scenario_id);
  const fs::path dir = store.state_dir(s.base_project_id) / "scenarios" / std::string(scenario_id);
  store.env().remove(dir);
  json::object answer;
  answer["message"] = fmt::format("Scenario {} deleted", s.name);
  return answer;
}

}  // namespace tolvane::scenarios

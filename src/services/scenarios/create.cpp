// Creating scenarios: one draft, or every member of a climate stress test or a
// parameter-sensitivity ensemble, all with one creation time.
#include "core/app_error.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/project_store/project_store.hpp"
#include "services/raven_text/raven_text.hpp"
#include "services/model_changes/modifications.hpp"
#include "services/model_changes/land_use/land_use.hpp"
#include "services/model_changes/period/period.hpp"
#include "services/model_changes/replace_files/replace_files.hpp"
#include "services/scenarios/sensitivity_ensemble.hpp"
#include "services/scenarios/stress_grid.hpp"
#include "services/scenarios/records.hpp"

#include <fmt/format.h>

namespace tolvane::scenarios {

namespace {

constexpr std::string_view kMemberSeparator = " \u00b7 ";

// Answers for a whole group with its first member as the scenario shown and the ids of all members
// in order. The list must not be empty, since front() is taken unchecked; both callers refuse an
// empty expansion first.
json::object group_answer(const std::vector<Scenario>& members) {
  std::vector<std::string> ids;
  ids.reserve(members.size());
  for (const auto& m : members) ids.push_back(m.id);
  return scenario_response(members.front(), ids);
}

// Copies the shared fields of the base and gives the copy its own id and parameters. The base
// carries no id from create, so even a single scenario has to pass through here before it is
// saved.
Scenario member_of(const Scenario& base, json::object parameters) {
  Scenario s = base;
  s.id = ids::new_uuid();
  s.parameters = std::move(parameters);
  return s;
}

}  // namespace

// Reads the model only for a "land_use" scenario whose percent changes are a JSON object; anything
// else passes without a check. The type is compared exactly, so it must already be lower-cased.
void check_land_use_applies(const project_store::ProjectStore& store, std::string_view project_id, std::string_view type,
                            const json::object& parameters) {
  if (type != "land_use") return;
  const json::value* percents = json::find(parameters, model_changes::keys::kLandUsePercentChanges);
  if (percents && percents->is_object())
    model_changes::land_use::check_land_use_applies(model_reader::read_project(store, project_id), percents->get_object());
}

// Checks the period against the forcing of the project's own model files; parameters without a
// period pass.
void check_period_in_forcing(const project_store::ProjectStore& store, std::string_view project_id,
                             const json::object& parameters) {
  const auto period = model_changes::period::period_from(json::value(parameters));
  if (!period) return;
  // A replaced .rvt brings forcing of its own, read only when the scenario runs.
  for (const auto& r : model_changes::replace_files::replacements(parameters))
    if (text::to_lower_ascii(r.target).ends_with(".rvt")) return;
  model_changes::period::check_forcing(store.model_dir(project_id), store.load(project_id).primary_rvi, period->start,
                                       period->end);
}

// The checks and the expansion into members come before the first save, so a request refused by
// them stores nothing.
json::object create(const project_store::ProjectStore& store, const ScenarioCreate& request) {
  const std::string name(text::trim(request.name));
  if (name.empty()) throw AppError::bad_request("Give the scenario a name.");
  const std::string type = text::to_lower_ascii(request.scenario_type);
  if (!model_changes::is_scenario_type(type))
    throw AppError::bad_request(fmt::format("Invalid scenario type: {}", request.scenario_type));
  // The loaded project is not used; the call is here so that a project that can't be loaded stops
  // the request before its parameters are looked at.
  store.load(request.base_project_id);
  model_changes::validate_modifications(type, request.parameters);
  // Validation sees the parameters as sent, while the checks below and the stored scenario use the
  // normalized ones.
  json::object parameters = model_changes::normalize(type, request.parameters);
  check_land_use_applies(store, request.base_project_id, type, parameters);
  check_period_in_forcing(store, request.base_project_id, parameters);

  Scenario base;
  base.name = name;
  base.description = request.description;
  base.scenario_type = type;
  base.base_project_id = request.base_project_id;
  base.created_at = timefmt::now();
  base.updated_at = base.created_at;
  base.status = std::string(kDraft);

  if (type == "climate_change") {
    // Without a grid, a climate scenario falls through to the single draft at the end.
    if (auto grid = stress_grid_from(parameters)) {
      const std::string group = ids::new_uuid();
      auto cells = expand_stress_grid(parameters, *grid, group, name);
      if (cells.empty())
        throw AppError::bad_request("The grid holds only the no-change cell, which is the baseline. Add other changes.");
      std::vector<Scenario> members;
      members.reserve(cells.size());
      for (auto& cell : cells) {
        Scenario m = member_of(base, std::move(cell.parameters));
        m.name = fmt::format("{}{}{}", name, kMemberSeparator, cell.label);
        // A description in the request is repeated on every member; the generated one only fills
        // in for a missing one.
        if (!m.description) m.description = fmt::format("Stress test run: {}.", cell.label);
        m.ensemble_group = group;
        members.push_back(std::move(m));
      }
      save_group(store, members);
      json::object answer = group_answer(members);
      answer["stress_group"] = group;
      answer["stress_run_count"] = static_cast<std::uint64_t>(members.size());
      return answer;
    }
  }

  if (type == "parameter_sensitivity" && should_expand_sensitivity(parameters)) {
    auto sets = expand_sensitivity_members(parameters);
    if (sets.empty()) throw AppError::bad_request("Parameter sensitivity needs parameters with ranges.");
    const std::size_t count = sets.size();
    std::vector<Scenario> members;
    members.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      Scenario m = member_of(base, std::move(sets[i]));
      // Numbers count from 1 and are padded to two digits: the third of 12 ends in "m03/12", the
      // seventh of 100 in "m07/100".
      m.name = fmt::format("{}{}m{:02}/{:02}", name, kMemberSeparator, i + 1, count);
      if (!m.description) m.description = fmt::format("LHS ensemble member {} of {}", i + 1, count);
      // The group id is read back from the member's own expanded parameters, whereas the stress
      // grid's is made here and passed to its expansion.
      m.ensemble_group = json::get_string(m.parameters.get_object(), "ensemble_group");
      members.push_back(std::move(m));
    }
    save_group(store, members);
    return group_answer(members);
  }

  Scenario single = member_of(base, std::move(parameters));
  save(store, single);
  return scenario_response(single);
}

}  // namespace tolvane::scenarios

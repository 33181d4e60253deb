#include "services/model_changes/modifications.hpp"

#include "services/raven_text/raven_text.hpp"
#include "services/model_changes/period/period.hpp"
#include "services/model_changes/water_use/water_use.hpp"
#include "services/model_changes/climate/climate.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tolvane::model_changes {

namespace {

// A text holding a decimal number as it stands (no trimming); only finite numbers count,
// so that nothing the JSON writer would turn into null enters the normal form.
std::optional<double> text_number(const json::value& v) {
  if (!v.is_string()) return std::nullopt;
  auto n = raven_text::parse_number(v.get_string());
  if (!n || !std::isfinite(*n)) return std::nullopt;
  return n;
}

std::optional<double> finite(const json::value& v) {
  auto n = json::as_number(v);
  if (!n || !std::isfinite(*n)) return std::nullopt;
  return n;
}

// One bound of a sensitivity range: a number, or a text holding one.
double bound(const json::value& v, double otherwise) {
  if (auto n = finite(v)) return *n;
  return text_number(v).value_or(otherwise);
}

// The start multiplier of each listed parameter: the middle of its range, else 1.
void add_start_multipliers(json::object& p) {
  const json::value* listed = json::find(p, keys::kParameters);
  if (!listed || !listed->is_array()) return;
  static const json::object kNoRanges;
  const json::value* ranges_value = json::find(p, keys::kRanges);
  const json::object& ranges = ranges_value && ranges_value->is_object() ? ranges_value->get_object() : kNoRanges;
  json::object changes;
  for (const auto& name : listed->get_array()) {
    if (!name.is_string()) continue;
    double start = 1.0;
    if (const json::value* range = json::find(ranges, name.get_string());
        range && range->is_array() && range->get_array().size() >= 2) {
      const auto& r = range->get_array();
      start = (bound(r[0], 0.8) + bound(r[1], 1.2)) * 0.5;
    }
    changes[name.get_string()] = start;
  }
  if (!changes.empty()) p[keys::kParameterChanges] = std::move(changes);
}

// A percentage of the input form: a JSON number as it is, a numeric text as its number,
// anything else 0.
json::value percent(const json::object& p, std::string_view key) {
  const json::value* v = json::find(p, key);
  if (!v) return 0;
  if (finite(*v)) return *v;
  if (auto n = text_number(*v)) return *n;
  return 0;
}

void add_percent_changes(json::object& p) {
  json::object changes;
  changes["urbanization"] = percent(p, keys::kUrbanizationPercent);
  changes["deforestation"] = percent(p, keys::kDeforestationPercent);
  changes["agriculture"] = percent(p, keys::kAgricultureChangePercent);
  const bool any = std::any_of(changes.begin(), changes.end(),
                               [](const auto& member) { return *json::as_number(member.value()) != 0; });
  if (any) p[keys::kLandUsePercentChanges] = std::move(changes);
}

bool non_empty_object(const json::object& p, std::string_view key) {
  const json::value* v = json::find(p, key);
  return v && v->is_object() && !v->get_object().empty();
}

bool non_empty_array(const json::object& p, std::string_view key) {
  const json::value* v = json::find(p, key);
  return v && v->is_array() && !v->get_array().empty();
}

}  // namespace

bool is_scenario_type(std::string_view type) {
  return std::find(kScenarioTypes.begin(), kScenarioTypes.end(), type) != kScenarioTypes.end();
}

json::object normalize(std::string_view scenario_type, const json::value& parameters) {
  json::object p = parameters.is_object() ? parameters.get_object() : json::object();
  if (scenario_type == "parameter_sensitivity") {
    if (!p.contains(keys::kParameterChanges)) add_start_multipliers(p);
    if (!p.contains(keys::kParameterMode)) p[keys::kParameterMode] = "multiplier";
  } else if (scenario_type == "land_use") {
    if (!p.contains(keys::kLandUseChanges)) add_percent_changes(p);
  }
  return p;
}

void validate_modifications(std::string_view scenario_type, const json::value& parameters) {
  const json::value normal = normalize(scenario_type, parameters);
  model_changes::period::period_from(normal);
  model_changes::water_use::water_use_from(normal);
  model_changes::climate::check_climate_limits(normal);
}

bool changes_conditions(std::string_view scenario_type, const json::value& parameters) {
  const json::value normal = normalize(scenario_type, parameters);
  const json::object& p = normal.get_object();
  if (non_empty_object(p, keys::kLandUseChanges) || non_empty_object(p, keys::kLandUsePercentChanges)) return true;
  if (non_empty_array(p, keys::kWithdrawals) || non_empty_array(p, keys::kMinimumFlows)) return true;
  return !model_changes::climate::climate_change_from(normal).is_identity();
}

}  // namespace tolvane::model_changes

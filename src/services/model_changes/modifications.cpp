#include "services/model_changes/modifications.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/raven_text/raven_text.hpp"
#include "services/model_changes/period/period.hpp"
#include "services/model_changes/water_use/water_use.hpp"
#include "services/model_changes/climate/climate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <fmt/format.h>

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

// A parameter change's mode and values: the mode scales or sets parameter_changes only, and
// each value is a JSON number (apply_parameters passes anything else over).
void refuse_ignored_parameter_fields(std::string_view scenario_type, const json::object& p) {
  for (const std::string_view key : {keys::kParameterValues, keys::kParameterChanges}) {
    const json::value* listed = json::find(p, key);
    if (!listed || !listed->is_object()) continue;
    for (const auto& member : listed->get_object())
      if (!member.value().is_number())
        throw AppError::bad_request(fmt::format("{} in {} is {}, not a number. Send the value as a number.",
                                                std::string_view(member.key()), key,
                                                json::write_compact(member.value())));
  }
  const json::value* mode = json::find(p, keys::kParameterMode);
  if (!mode) return;
  if (!mode->is_string() || !(text::iequals_ascii(mode->get_string(), "absolute") ||
                              text::iequals_ascii(mode->get_string(), "multiplier")))
    throw AppError::bad_request(fmt::format("parameter_mode is {}: it is \"absolute\" or \"multiplier\".",
                                            json::write_compact(*mode)));
  // A sensitivity ensemble's members carry the mode its normal form gives them.
  if (scenario_type == "parameter_sensitivity" || non_empty_object(p, keys::kParameterChanges)) return;
  throw AppError::bad_request(
      "parameter_mode applies to parameter_changes only, and this scenario has none: parameter_values are set as "
      "given. Send the values to scale as parameter_changes, or leave parameter_mode out.");
}

// The percentages of the land-use form are read only by a "land_use" scenario that gives no
// class changes of its own.
void refuse_ignored_land_use_fields(std::string_view scenario_type, const json::object& p) {
  for (const std::string_view key : {keys::kUrbanizationPercent, keys::kDeforestationPercent,
                                     keys::kAgricultureChangePercent}) {
    const json::value* v = json::find(p, key);
    if (!v) continue;
    if (!finite(*v) && !text_number(*v))
      throw AppError::bad_request(fmt::format("{} is {}, not a number.", key, json::write_compact(*v)));
    if (scenario_type != "land_use")
      throw AppError::bad_request(fmt::format("{} is read only by a land_use scenario. Give the change as "
                                              "land_use_percent_changes, or make the scenario a land_use one.",
                                              key));
    if (p.contains(keys::kLandUseChanges))
      throw AppError::bad_request(fmt::format("{} and {} were both given, and only {} would be applied. Send one "
                                              "of them.",
                                              key, keys::kLandUseChanges, keys::kLandUseChanges));
  }
}

// Every key of the parameters object some step reads or the program writes.
constexpr std::array<std::string_view, 36> kKnownKeys{
    keys::kReplaceFiles, keys::kPeriodStart, keys::kPeriodEnd, keys::kTemperatureDelta,
    keys::kPrecipitationFactor, keys::kMonthlyTemperatureDelta, keys::kMonthlyPrecipitationFactor, keys::kPetFactor,
    keys::kShiftTemperatureNormals, keys::kStartYear, keys::kEndYear, keys::kStressGrid, keys::kStressGroup,
    keys::kStressName, keys::kStressTemperatureDeltas, keys::kStressPrecipitationFactors, keys::kLandUseChanges,
    keys::kLandUsePercentChanges, keys::kUrbanizationPercent, keys::kDeforestationPercent,
    keys::kAgricultureChangePercent, keys::kParameterValues, keys::kParameterChanges, keys::kParameterMode,
    keys::kParameters, keys::kRanges, keys::kNumSamples, keys::kEnsembleGroup, keys::kMemberIndex,
    keys::kMemberCount, keys::kSamplingMethod, keys::kWithdrawals, keys::kMinimumFlows, keys::kCombinedFrom,
    keys::kCalibrationLabel, keys::kCalibrationId};

// A key no step reads would make a scenario that changes nothing the user asked for, without
// a word ("temperature_change" for "temperature_delta"): it is refused by name.
void refuse_unknown_keys(const json::object& p) {
  for (const auto& [key, value] : p) {
    if (std::find(kKnownKeys.begin(), kKnownKeys.end(), std::string_view(key)) != kKnownKeys.end()) continue;
    std::string known;
    for (std::string_view k : kKnownKeys) known += (known.empty() ? "" : ", ") + std::string(k);
    throw AppError::bad_request("The scenario's parameters have no key " + std::string(key) +
                                "; the keys they know are " + known + ".");
  }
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

void refuse_ignored_fields(std::string_view scenario_type, const json::value& parameters) {
  if (!parameters.is_object()) return;
  refuse_unknown_keys(parameters.get_object());
  refuse_ignored_parameter_fields(scenario_type, parameters.get_object());
  refuse_ignored_land_use_fields(scenario_type, parameters.get_object());
  climate::refuse_unread_climate_fields(parameters);
}

void validate_modifications(std::string_view scenario_type, const json::value& parameters) {
  refuse_ignored_fields(scenario_type, parameters);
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

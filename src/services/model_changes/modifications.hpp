#pragma once
// A scenario's parameters object: the JSON object whose keys say what a scenario changes
// in a copy of its project's model. Keys keep the order they were written in; a new
// scenario's key no step reads is refused (refuse_ignored_fields). The scenario store saves the normal form, and every
// reader normalizes again before reading, so stored and incoming forms behave the same.
#include "core/json.hpp"

#include <array>
#include <string_view>

namespace tolvane::model_changes {

// The scenario types; the store refuses any other.
inline constexpr std::array<std::string_view, 7> kScenarioTypes = {
    "inputs", "custom", "land_use", "water_use", "parameters", "climate_change", "parameter_sensitivity"};
bool is_scenario_type(std::string_view type);

// The keys of the parameters object.
namespace keys {
// Replacement files: [{"target", "file", "original_name", "size", "uploaded_at", "warnings"}].
inline constexpr std::string_view kReplaceFiles = "replace_files";
// The simulation period, "YYYY-MM-DD"; both or neither.
inline constexpr std::string_view kPeriodStart = "period_start";
inline constexpr std::string_view kPeriodEnd = "period_end";
// Climate: numbers or numeric texts; monthly arrays of 12, January first.
inline constexpr std::string_view kTemperatureDelta = "temperature_delta";
inline constexpr std::string_view kPrecipitationFactor = "precipitation_factor";
inline constexpr std::string_view kMonthlyTemperatureDelta = "monthly_temperature_delta";
inline constexpr std::string_view kMonthlyPrecipitationFactor = "monthly_precipitation_factor";
inline constexpr std::string_view kPetFactor = "pet_factor";
inline constexpr std::string_view kShiftTemperatureNormals = "shift_temperature_normals";
// Labels of a projection horizon; never read when applying.
inline constexpr std::string_view kStartYear = "start_year";
inline constexpr std::string_view kEndYear = "end_year";
// Stress tests: the grid asked for at creation, and the marks on its members.
inline constexpr std::string_view kStressGrid = "stress_grid";
inline constexpr std::string_view kStressGroup = "stress_group";
inline constexpr std::string_view kStressName = "stress_name";
inline constexpr std::string_view kStressTemperatureDeltas = "stress_temperature_deltas";
inline constexpr std::string_view kStressPrecipitationFactors = "stress_precipitation_factors";
// Land use: class → new class, and the three trends in percent.
inline constexpr std::string_view kLandUseChanges = "land_use_changes";
inline constexpr std::string_view kLandUsePercentChanges = "land_use_percent_changes";
// The input form of a "land_use" scenario, turned into kLandUsePercentChanges.
inline constexpr std::string_view kUrbanizationPercent = "urbanization_percent";
inline constexpr std::string_view kDeforestationPercent = "deforestation_percent";
inline constexpr std::string_view kAgricultureChangePercent = "agriculture_change_percent";
// Parameter values: NAME or NAME::CLASS → number.
inline constexpr std::string_view kParameterValues = "parameter_values";
inline constexpr std::string_view kParameterChanges = "parameter_changes";
inline constexpr std::string_view kParameterMode = "parameter_mode";
// Sensitivity ensembles: the request and the marks on its members.
inline constexpr std::string_view kParameters = "parameters";
inline constexpr std::string_view kRanges = "ranges";
inline constexpr std::string_view kNumSamples = "num_samples";
inline constexpr std::string_view kEnsembleGroup = "ensemble_group";
inline constexpr std::string_view kMemberIndex = "member_index";
inline constexpr std::string_view kMemberCount = "member_count";
inline constexpr std::string_view kSamplingMethod = "sampling_method";
// Water use at subbasin outlets.
inline constexpr std::string_view kWithdrawals = "withdrawals";
inline constexpr std::string_view kMinimumFlows = "minimum_flows";
// Written by combining and by the scenario builder.
inline constexpr std::string_view kCombinedFrom = "combined_from";
inline constexpr std::string_view kCalibrationLabel = "calibration_label";
inline constexpr std::string_view kCalibrationId = "calibration_id";
}  // namespace keys

// The normal form: a copy of the object (an empty object for anything else), where a
// "parameter_sensitivity" scenario gains its start multipliers and the mode "multiplier",
// and a "land_use" scenario's three percentages become "land_use_percent_changes".
// Normalizing a normal form gives the same object. Never fails.
json::object normalize(std::string_view scenario_type, const json::value& parameters);

// Throws BadRequest naming a field the scenario's form would not read: a parameter_mode
// beside parameter_values alone (or of another name than "absolute" and "multiplier"), a
// parameter value that is no JSON number, the land-use percentages outside a "land_use"
// scenario or beside its class changes, a climate field that does not read, and a key that
// is none of those above (naming the keys it knows).
void refuse_ignored_fields(std::string_view scenario_type, const json::value& parameters);

// What the store checks before it saves a scenario: no field its form ignores, the period
// and the water use readable, and the climate change within the limits a model can take.
// Throws the first BadRequest met; everything else is checked when applied.
void validate_modifications(std::string_view scenario_type, const json::value& parameters);

// Whether the scenario changes the conditions the model runs under (land use, water use or
// climate), so that its runs can't be expected to match the historical observations. A
// period, replacement files and parameter values don't count. Never fails.
bool changes_conditions(std::string_view scenario_type, const json::value& parameters);

}  // namespace tolvane::model_changes

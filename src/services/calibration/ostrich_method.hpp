#pragma once
// The calibration start's side of Ostrich's methods: the transforms and the parameter count
// Ostrich cannot take, and the record of an Ostrich method's settings that a session keeps.
#include "core/json.hpp"
#include "services/calibration/search_settings.hpp"
#include "services/calibration/session_store.hpp"
#include "services/ostrich/exchange_files.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace tolvane::calibration {

// BadRequest "Ostrich supports only the log transform. Set the transform to None or Log
// for: {names}." for parameters whose transform is sqrt or logit.
void check_ostrich_transforms(const std::vector<CalibParam>& parameters);

// BadRequest when the set is larger than Ostrich accepts (it refuses 1000 names before
// any run, so the calibration would otherwise fail only after its start).
void check_ostrich_parameter_count(std::size_t count);

// Swarm size and generation count of the particle swarm for a budget.
std::pair<std::uint32_t, std::uint32_t> ostrich_pso_sizes(const SearchSettings& settings, std::uint32_t budget);

// {"r"} for DDS, {"complexes"} for SCE, {"swarm_size", "generations"} for PSO.
json::object ostrich_settings_json(ostrich::OstrichAlgorithm algorithm, const SearchSettings& settings,
                           std::uint32_t budget);

// What Ostrich's exchange files need of the calibration's parameters and settings.
std::vector<ostrich::Parameter> ostrich_exchange_parameters(const std::vector<CalibParam>& parameters);
ostrich::MethodSettings ostrich_method_settings(const SearchSettings& settings);

}  // namespace tolvane::calibration

#pragma once
// Which of Ostrich's methods a calibration start names, the transforms Ostrich cannot do,
// and the record of an Ostrich method's settings that a session keeps.
#include "core/json.hpp"
#include "services/calibration/search_settings.hpp"
#include "services/calibration/session_store.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::ostrich {

enum class OstrichAlgorithm { Dds, Sce, Pso };

// "OSTRICH-DDS", "OSTRICH-SCE" (also "-SCEUA", "-SCE-UA") or "OSTRICH-PSO", ASCII case
// ignored; none for anything else.
std::optional<OstrichAlgorithm> parse_algorithm(std::string_view name);
// The name a session stores: "OSTRICH-DDS", "OSTRICH-SCE" or "OSTRICH-PSO".
std::string_view stored_name(OstrichAlgorithm algorithm);

// BadRequest "Ostrich supports only the log transform. Set the transform to None or Log
// for: {names}." for parameters whose transform is sqrt or logit.
void check_transforms(const std::vector<CalibParam>& parameters);

// Swarm size and generation count of the particle swarm for a budget.
std::pair<std::uint32_t, std::uint32_t> pso_sizes(const calibration::SearchSettings& settings, std::uint32_t budget);

// {"r"} for DDS, {"complexes"} for SCE, {"swarm_size", "generations"} for PSO.
json::object settings_json(OstrichAlgorithm algorithm, const calibration::SearchSettings& settings,
                           std::uint32_t budget);

}  // namespace tolvane::ostrich

#pragma once
// The ensemble spread of finished scenario runs.
#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::scenarios {

// Median, mean, standard deviation and intervals, step by step, of the simulated flows
// of 2 to 100 completed runs at one gauge (none: the outlet's): the given scenarios, or
// the project's newest first. Members are aligned on the time stamps they all share.
json::object ensemble_spread(const project_store::ProjectStore& store, std::string_view project_id,
                             const std::vector<std::string>& scenario_ids, const std::vector<double>& confidence_levels,
                             std::uint64_t max_members, std::optional<std::string_view> gauge = std::nullopt);

}  // namespace tolvane::scenarios

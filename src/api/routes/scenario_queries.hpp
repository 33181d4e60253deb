#pragma once
// Query shapes and list limits shared by the families of scenario routes.
#include "core/body_shape.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tolvane::api::routes {

// The most items one request may name in a list whose work grows with it, checked before
// any work: a comparison reads and scores one run per id, an ensemble keeps every level's
// bounds for every step, a batch starts one task per scenario.
inline constexpr std::size_t kMostComparedScenarios = 200;
inline constexpr std::size_t kMostMetrics = 20;
inline constexpr std::size_t kMostEnsembleScenarios = 200;
inline constexpr std::size_t kMostIntervalLevels = 20;
inline constexpr std::size_t kMostCombinedScenarios = 50;
inline constexpr std::size_t kMostBatchJobs = 5000;

// BadRequest "{ask} up to {most} {items}; this request has {given}." when the
// list is longer than its limit.
void limit_list(std::size_t given, std::size_t most, std::string_view ask, std::string_view items);

// The scenario list reads the project and the type, the batch list the project and the
// status; all optional.
struct ScenarioListQuery {
  std::optional<std::string> project_id;
  std::optional<std::string> scenario_type;
  std::optional<std::string> status;
};
const body::Shape<ScenarioListQuery>& body_shape(std::type_identity<ScenarioListQuery>);

// The stress-test routes and the model inputs of the scenario builder; the gauge is read
// by the grid only.
struct StressTestQuery {
  std::string project_id;
  std::optional<std::string> gauge;
};
const body::Shape<StressTestQuery>& body_shape(std::type_identity<StressTestQuery>);

}  // namespace tolvane::api::routes

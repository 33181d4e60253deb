#pragma once
// Query shapes and list limits shared by the families of scenario routes.
#include "core/body.hpp"

#include <cstddef>
#include <string_view>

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

// {project_id, scenario_type, status}, all optional: the scenario list reads the first two,
// the batch list the project and the status.
const body::Type& scenario_list_query_shape();

// {project_id}: the stress-test routes and the model inputs of the scenario builder.
const body::Type& stress_test_query_shape();

}  // namespace tolvane::api::routes

#pragma once
// Query shapes shared by more than one family of scenario routes.
#include "core/body.hpp"

namespace tolvane::api::routes {

// {project_id}: the stress-test routes and the model inputs of the scenario builder.
const body::Type& stress_test_query_shape();

}  // namespace tolvane::api::routes

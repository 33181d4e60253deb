#pragma once
// Seasonal bias of one observed/simulated pair: the mean observed and simulated flow of
// each calendar month over all years, and the percent bias of the simulated mean.
#include "core/json.hpp"

#include <optional>
#include <string_view>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::analyses {

// The month of a time stamp's date part ("2001-03-15 00:00:00", "2001-3-15T00:00"); none
// when it has no readable month from 1 to 12.
std::optional<unsigned> timestamp_month(std::string_view stamp);

// {"pair_id", "observed_label", "months", "available_pairs"} of the named pair (the
// metrics' default pair when none is named), or {"months": [], "available_pairs",
// "message"} when that pair or one of its series is missing.
json::object monthly_bias(const project_store::ProjectStore& store, std::string_view project_id,
                          std::optional<std::string_view> pair_id);

}  // namespace tolvane::analyses

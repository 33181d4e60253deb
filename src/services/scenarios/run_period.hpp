#pragma once
// The period a finished run covers, as the scenario views show it beside its flows.
#include "core/json.hpp"

#include <optional>
#include <span>
#include <string>

namespace tolvane::scenarios {

// {"start", "end"}: the first and the last time stamp as listed (not sorted, not parsed),
// each cut to its date, the first 10 bytes (taken whole when shorter, or when the cut
// would split a character); none for an empty list.
std::optional<json::object> run_period(std::span<const std::string> timestamps);

}  // namespace tolvane::scenarios

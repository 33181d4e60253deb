#pragma once
// The period a finished run covers, as the scenario views show it beside its flows.
#include "core/json.hpp"

#include <optional>
#include <span>
#include <string>

namespace tolvane::scenarios {

// {"start", "end", "last_day"}: the first and the last time stamp as listed (not sorted),
// each cut to its date, the first 10 bytes (taken whole when shorter, or when the cut
// would split a character), and the last day the run simulated: the day before a last
// stamp at midnight, since a row holds the step ending at its stamp ("end" where the last
// stamp reads as no date, or is the only one); none for an empty list.
std::optional<json::object> run_period(std::span<const std::string> timestamps);

}  // namespace tolvane::scenarios

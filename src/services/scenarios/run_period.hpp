#pragma once
// The period a finished run covers, as the scenario views show it beside its flows.
#include "core/json.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace tolvane::scenarios {

// {"start", "end", "last_day"}: the first day the run simulated, the last time stamp as
// listed (not sorted) cut to its date (the first 10 bytes, taken whole when shorter, or when
// the cut would split a character), and the last day the run simulated. A row holds the step
// ending at its stamp: the run starts on the day of its first stamp where `first_step` is 1
// (that row is Raven's initial state), a step before it where `first_step` is 0 (no initial
// state, :SuppressOutputICs); its last day is the one before a last stamp at midnight. A
// stamp that reads as no date stands for its day as cut; a single row is its own day; none
// for an empty list.
std::optional<json::object> run_period(std::span<const std::string> timestamps, std::size_t first_step);

}  // namespace tolvane::scenarios

#pragma once
// The day a row of Raven's output simulates: a row holds the step that ends at its stamp, so
// one stamped at the midnight that closes a day is of that day, and Raven's last row, stamped
// at the midnight that ends the run, is the run's last day.
#include <chrono>
#include <optional>
#include <string_view>

namespace tolvane::results {

// The day of the instant before the stamp; a stamp without a time is its own day; none for
// text that is no date.
std::optional<std::chrono::year_month_day> simulated_day(std::string_view stamp);

}  // namespace tolvane::results

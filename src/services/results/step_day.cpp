/*
 * Finds the day of a stamp, trying it as a date with time first, then as a bare date.
 */
#include "services/results/step_day.hpp"

#include "services/tabular/datetime.hpp"

namespace tolvane::results {

std::optional<std::chrono::year_month_day> simulated_day(std::string_view stamp) {
  // 2001-01-02 00:00 falls back to 2001-01-01; 06:00 stays on its day.
  if (const auto t = tabular::parse_datetime(stamp)) return tabular::calendar_date(*t - std::chrono::nanoseconds{1});
  return tabular::parse_date(stamp);
}

}  // namespace tolvane::results

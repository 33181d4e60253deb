/*
 * Turns time stamps into day numbers once, at construction, and then counts the distinct days
 * among chosen rows. Row i keeps index i, because a stamp without a date still takes a place,
 * marked kNoDay. Each count uses its own Counter, which the rows are added to before its total is
 * read.
 */
#include "services/reporting/step_days.hpp"

#include "services/results/step_day.hpp"

#include <algorithm>
#include <chrono>

namespace tolvane::reporting {

namespace {

std::int32_t day_number(std::string_view stamp, std::int32_t none) {
  const auto day = results::simulated_day(stamp);
  return day ? static_cast<std::int32_t>(std::chrono::sys_days(*day).time_since_epoch().count()) : none;
}

}  // namespace

StepDays::StepDays(const hydrograph_csv::Timestamps& stamps) {
  days_.reserve(stamps.size());
  for (std::size_t i = 0; i < stamps.size(); ++i) days_.push_back(day_number(stamps[i], kNoDay));
}

StepDays::StepDays(const json::array& stamps) {
  days_.reserve(stamps.size());
  for (const auto& s : stamps) days_.push_back(s.is_string() ? day_number(s.as_string(), kNoDay) : kNoDay);
}

std::size_t StepDays::days_of(const std::vector<std::size_t>& rows) const {
  Counter counter;
  for (const std::size_t row : rows)
    if (row < days_.size()) counter.add(days_[row]);
  return counter.total();
}

void StepDays::Counter::add(std::int32_t day) {
  if (day == kNoDay) return;
  if (in_order_ && day < last_ && count_ > 0) {
    // Raven writes its rows in time order, but a count of days must not rest on it.
    in_order_ = false;
  }
  if (!in_order_) {
    seen_.push_back(day);
    return;
  }
  // In order, a day is new when it differs from the last one: 5, 5, 6 counts 2. It is stored too,
  // so a later step back still finds the earlier days in seen_.
  if (count_ == 0 || day != last_) ++count_, seen_.push_back(day);
  last_ = day;
}

std::size_t StepDays::Counter::total() {
  if (in_order_) return count_;
  std::sort(seen_.begin(), seen_.end());
  return static_cast<std::size_t>(std::unique(seen_.begin(), seen_.end()) - seen_.begin());
}

}  // namespace tolvane::reporting

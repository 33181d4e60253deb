#include "services/scenarios/run_period.hpp"

#include "core/utf8.hpp"
#include "services/results/step_day.hpp"
#include "services/tabular/datetime.hpp"

#include <string_view>

namespace tolvane::scenarios {

namespace {

constexpr std::size_t kDateBytes = 10;

std::string_view date_part(std::string_view stamp) {
  if (stamp.size() <= kDateBytes || text::is_continuation_byte(stamp[kDateBytes])) return stamp;
  return stamp.substr(0, kDateBytes);
}

// The day row `row` simulates (its stamp's date where it reads as no date). A single row is
// the starting state alone, its own day.
std::string day_of_row(std::span<const std::string> timestamps, std::size_t row) {
  if (timestamps.size() < 2) return std::string(date_part(timestamps[row]));
  const auto day = results::simulated_day(timestamps[row]);
  return day ? tabular::date_text(*day) : std::string(date_part(timestamps[row]));
}

// Without Raven's initial state (:SuppressOutputICs) the first row closes the first step:
// the run starts a step before it, on the model's start day as with that state.
std::string start_without_initial_state(std::span<const std::string> timestamps) {
  if (timestamps.size() >= 2) {
    const auto a = tabular::parse_datetime(timestamps[0]), b = tabular::parse_datetime(timestamps[1]);
    if (a && b && *b > *a) return tabular::date_text(*a - (*b - *a));
  }
  return day_of_row(timestamps, 0);
}

}  // namespace

std::optional<json::object> run_period(std::span<const std::string> timestamps, std::size_t first_step) {
  if (timestamps.empty()) return std::nullopt;
  json::object period;
  period["start"] = first_step > 0 ? std::string(date_part(timestamps.front())) : start_without_initial_state(timestamps);
  period["end"] = date_part(timestamps.back());
  period["last_day"] = day_of_row(timestamps, timestamps.size() - 1);
  return period;
}

}  // namespace tolvane::scenarios

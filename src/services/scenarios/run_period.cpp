#include "services/scenarios/run_period.hpp"

#include "core/utf8.hpp"
#include "services/tabular/datetime.hpp"

#include <chrono>
#include <string_view>

namespace tolvane::scenarios {

namespace {

constexpr std::size_t kDateBytes = 10;

std::string_view date_part(std::string_view stamp) {
  if (stamp.size() <= kDateBytes || text::is_continuation_byte(stamp[kDateBytes])) return stamp;
  return stamp.substr(0, kDateBytes);
}

// The day of the instant just before the last stamp: each row holds the step that ends at its
// stamp, so a run whose last row is stamped 2005-01-01 00:00 last simulated 2004-12-31. A
// single row is the starting state alone, its own day.
std::string_view last_day_of(std::span<const std::string> timestamps, std::string& buffer) {
  const auto end = date_part(timestamps.back());
  if (timestamps.size() < 2) return end;
  const auto stamp = tabular::parse_datetime(timestamps.back());
  if (!stamp) return end;
  buffer = tabular::date_text(*stamp - std::chrono::nanoseconds{1});
  return buffer;
}

}  // namespace

std::optional<json::object> run_period(std::span<const std::string> timestamps) {
  if (timestamps.empty()) return std::nullopt;
  json::object period;
  period["start"] = date_part(timestamps.front());
  period["end"] = date_part(timestamps.back());
  std::string buffer;
  period["last_day"] = last_day_of(timestamps, buffer);
  return period;
}

}  // namespace tolvane::scenarios

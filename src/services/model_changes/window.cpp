#include "services/model_changes/window.hpp"

#include <cmath>
#include <cstdint>

namespace tolvane::model_changes {

std::optional<tabular::DateTime> add_seconds(tabular::DateTime t, double seconds) {
  // Beyond this no whole number of nanoseconds fits 64 bits, whatever the start.
  constexpr double kLimit = 9.2e9;
  if (!(std::abs(seconds) < kLimit)) return std::nullopt;
  std::int64_t ns = 0, sum = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(seconds), std::int64_t{1'000'000'000}, &ns) ||
      __builtin_add_overflow(t.time_since_epoch().count(), ns, &sum))
    return std::nullopt;
  return tabular::DateTime{std::chrono::nanoseconds{sum}};
}

std::optional<tabular::DateTime> Window::end() const { return add_seconds(start, std::round(duration_days * 86400)); }

}  // namespace tolvane::model_changes

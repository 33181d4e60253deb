#include "services/statistics/thinning.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tolvane::statistics {

namespace {

bool is_drawable(const std::optional<double>& v) { return v && std::isfinite(*v); }
bool is_drawable(double v) { return std::isfinite(v); }
double value_of(const std::optional<double>& v) { return *v; }
double value_of(double v) { return v; }

// The rule itself, for either kind of series.
template <class Series>
std::vector<std::size_t> indices(std::size_t n, std::span<const Series> series, std::size_t max) {
  std::vector<std::size_t> kept;
  if (n <= std::max<std::size_t>(max, 2)) {
    kept.resize(n);
    std::iota(kept.begin(), kept.end(), std::size_t{0});
    return kept;
  }
  const std::size_t per_bucket = 2 * std::max<std::size_t>(series.size(), 1) + 1;
  const std::size_t buckets = std::max<std::size_t>(max / per_bucket, 1);
  const std::size_t length = (n + buckets - 1) / buckets;
  kept.reserve(buckets * per_bucket + 1);
  for (std::size_t a = 0;; a += length) {
    kept.push_back(a);
    const std::size_t end = std::min(a + length, n);
    for (const Series& values : series) {
      const std::size_t stop = std::min(end, values.size());
      std::size_t lowest = stop;
      std::size_t highest = stop;
      for (std::size_t i = a; i < stop; ++i) {
        if (!is_drawable(values[i])) continue;
        if (lowest == stop || value_of(values[i]) < value_of(values[lowest])) lowest = i;
        if (highest == stop || value_of(values[i]) > value_of(values[highest])) highest = i;
      }
      if (lowest != stop) {
        kept.push_back(lowest);
        kept.push_back(highest);
      }
    }
    if (a + length >= n) break;
  }
  kept.push_back(n - 1);
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

}  // namespace

std::vector<std::size_t> peak_preserving_indices(std::size_t n, std::span<const std::vector<std::optional<double>>> series,
                                                 std::size_t max) {
  return indices(n, series, max);
}

std::vector<std::size_t> peak_preserving_indices(std::size_t n, std::span<const std::span<const double>> series,
                                                 std::size_t max) {
  return indices(n, series, max);
}

}  // namespace tolvane::statistics

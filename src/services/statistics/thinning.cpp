#include "services/statistics/thinning.hpp"

#include "core/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tolvane::statistics {

namespace {

bool is_drawable(const std::optional<double>& v) { return v && std::isfinite(*v); }
bool is_drawable(double v) { return std::isfinite(v); }
double value_of(const std::optional<double>& v) { return *v; }
double value_of(double v) { return v; }

// A thinning over at least this many values searches its buckets at once on the blocking
// pool (a gigabyte output's answers thin over a hundred million); a chart's stays on the
// calling thread.
constexpr std::size_t kParallelValues = std::size_t{1} << 22;

// The bucket [a, end)'s first point and every series' lowest and highest drawable one.
template <class Series>
void bucket_points(std::span<const Series> series, std::size_t a, std::size_t end, std::vector<std::size_t>& kept) {
  kept.push_back(a);
  for (const Series& values : series) {
    const std::size_t stop = std::min(end, values.size());
    std::size_t lowest = stop;
    std::size_t highest = stop;
    // The extremes so far are kept as values too: a long bucket is then one pass of compares.
    double low = 0;
    double high = 0;
    for (std::size_t i = a; i < stop; ++i) {
      if (!is_drawable(values[i])) continue;
      const double v = value_of(values[i]);
      if (lowest == stop) {
        lowest = highest = i;
        low = high = v;
        continue;
      }
      if (v < low) {
        low = v;
        lowest = i;
      }
      if (v > high) {
        high = v;
        highest = i;
      }
    }
    if (lowest != stop) {
      kept.push_back(lowest);
      kept.push_back(highest);
    }
  }
}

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
  const std::size_t count = (n + length - 1) / length;
  if (n * series.size() < kParallelValues) {
    kept.reserve(count * per_bucket + 1);
    for (std::size_t b = 0; b < count; ++b) bucket_points(series, b * length, std::min(b * length + length, n), kept);
  } else {
    std::vector<std::vector<std::size_t>> points(count);
    parallel::for_each_index(count, [&](std::size_t b) {
      bucket_points(series, b * length, std::min(b * length + length, n), points[b]);
    });
    kept.reserve(count * per_bucket + 1);
    for (const auto& p : points) kept.insert(kept.end(), p.begin(), p.end());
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

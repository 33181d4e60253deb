#pragma once
// Order statistics of the pairwise slopes (y[j] - y[i]) / (x[j] - x[i]) over all pairs
// i < j with x[j] != x[i], exactly as those doubles would sort, without keeping every
// slope: a long series has billions of pairs. Counting the slopes below a value takes
// O(n log n) by counting inversions of y - t * x; the few pairs whose slope lies so close
// to the value that rounding could decide are enumerated and computed exactly.
#include <cstdint>
#include <optional>
#include <span>

namespace tolvane::statistics {

// Number of pairs i < j with x[j] != x[i].
std::uint64_t slope_pair_count(std::span<const double> x);

// The k-th smallest pairwise slope (counted from 0), ordered by statistics::cmp_f64;
// requires k < slope_pair_count(x) and x.size() == y.size().
double pairwise_slope_rank(std::span<const double> y, std::span<const double> x, std::uint64_t k);

// The median of the pairwise slopes (the mean of the two middle ones for an even count),
// or nothing when no pair has distinct positions.
std::optional<double> median_pairwise_slope(std::span<const double> y, std::span<const double> x);

// Every slope listed and sorted: the plain form, for small inputs and for checking.
std::optional<double> median_pairwise_slope_by_listing(std::span<const double> y, std::span<const double> x);

}  // namespace tolvane::statistics

#pragma once
// Display thinning: which of many points to draw so that a long series keeps its shape,
// in particular every stretch's lowest and highest value. The report charts, the scenario
// comparison and the results answers of very large outputs all thin by this one rule.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace tolvane::statistics {

// The ascending indices of the points to draw out of n: every point when n fits in `max`,
// else each bucket's first point with every series' lowest and highest finite value, and
// the last point. Buckets hold ceil(n / floor(max / (2 × series + 1))) points (one bucket
// for a maximum of 2 or less); a value that is missing, NaN or infinite is never an extreme,
// and a series shorter than n counts only where it has values.
std::vector<std::size_t> peak_preserving_indices(std::size_t n, std::span<const std::vector<std::optional<double>>> series,
                                                 std::size_t max);
// The same for series whose missing values are NaN.
std::vector<std::size_t> peak_preserving_indices(std::size_t n, std::span<const std::span<const double>> series,
                                                 std::size_t max);

}  // namespace tolvane::statistics

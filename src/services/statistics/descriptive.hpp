#pragma once
// Summary figures of one list of numbers: the short summary, the fuller panel with
// quartiles, skewness and excess kurtosis, and the seven-point percentile list.
#include "core/json.hpp"

#include <compare>
#include <span>
#include <vector>

namespace tolvane::statistics {

// The one ascending order of numbers used by every sort of the statistics module: the
// usual numeric order, with NaN after every number (so that a stray NaN cannot break a sort).
std::weak_ordering cmp_f64(double a, double b);
// An ascending copy made with cmp_f64.
std::vector<double> sorted_copy(std::span<const double> values);

// Linear interpolation between order statistics (Hyndman-Fan type 7) of sorted values;
// requires at least one value.
double quantile_sorted(std::span<const double> sorted, double p);

// {"count", "mean", "min", "max", "stdev"} (sample standard deviation).
json::object descriptive(std::span<const double> values);
// {"count", "mean", "median", "std", "min", "max", "q25", "q75", "skew", "kurtosis"}.
json::object descriptive_panel(std::span<const double> values);
// Seven {"p", "value"} entries, nearest rank, for p = 0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95.
json::array percentile_list(std::span<const double> sorted);

}  // namespace tolvane::statistics

#pragma once
// Trend tests on a flow series reduced to one value per complete year or month (or kept as
// given): Mann-Kendall with tie correction, Sen's slope, Pettitt's change point and the
// seasonal Mann-Kendall test on monthly means, with plain-language notes.
#include "core/json.hpp"
#include "services/statistics/calendar.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tolvane::statistics {

json::object trend_panel(std::span<const double> values, std::span<const std::string> dates,
                         std::span<const std::string> tests, double alpha, TrendAggregation aggregation);

// Mann-Kendall S: the sum of sign(x[j] - x[i]) over all pairs i < j.
std::int64_t mann_kendall_s(std::span<const double> values);
// The variance of S with the correction for tied groups (values within 1e-12 of a run's first).
double kendall_variance(std::span<const double> values);
// Two-sided normal tail probability of z (Abramowitz and Stegun 7.1.26).
double two_sided_p(double z);

struct SenEstimate {
  double slope = 0;
  double intercept = 0;  // the height of the line at the first position
};
std::optional<SenEstimate> sen_slope_at(std::span<const double> values, std::span<const double> positions);

struct PettittResult {
  std::int64_t statistic = 0;  // signed U at the change point
  std::size_t index = 0;       // 0-based index of the first value after the change
  double p_value = 1;
};
// Requires at least 3 values.
PettittResult pettitt(std::span<const double> values);

}  // namespace tolvane::statistics

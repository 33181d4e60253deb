/*
 * Turns points in time order into one quality verdict, in an order that matters: the present
 * values feed the descriptive panel, the panel's quartiles set the outlier fences, and the steps
 * between neighbouring points give gaps and duplicates. The advice is worded last, from those
 * results. The report then condenses the finished verdict to JSON without looking at the points
 * again.
 */
#include "services/data_quality/quality.hpp"

#include "services/statistics/descriptive.hpp"
#include "services/tabular/datetime.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

namespace tolvane::data_quality {
namespace {

constexpr double kFenceFactor = 1.5;
constexpr double kSecondsPerDay = 86'400.0;

std::vector<double> present_values(const std::vector<tabular::Point>& points) {
  std::vector<double> values;
  values.reserve(points.size());
  for (const auto& p : points)
    if (p.value) values.push_back(*p.value);
  return values;
}

// Without both quartiles, or with equal ones, nothing is flagged, since fences of no width would
// flag every value that differs. Quartiles 10 and 20 give a fence of 15, so values below -5 or
// above 35 are flagged, but -5 and 35 themselves are not.
std::vector<std::size_t> outlier_positions(const std::vector<tabular::Point>& points, const json::object& panel) {
  auto q25 = json::get_number(panel, "q25");
  auto q75 = json::get_number(panel, "q75");
  std::vector<std::size_t> out;
  if (!q25 || !q75 || !(*q25 < *q75)) return out;
  const double fence = (*q75 - *q25) * kFenceFactor;
  const double low = *q25 - fence, high = *q75 + fence;
  for (std::size_t i = 0; i < points.size(); ++i)
    if (points[i].value && (*points[i].value < low || *points[i].value > high)) out.push_back(i);
  return out;
}

// Whole seconds from each point to the next, any fraction dropped toward zero.
std::vector<std::int64_t> steps_of(const std::vector<tabular::Point>& points) {
  std::vector<std::int64_t> steps;
  for (std::size_t k = 1; k < points.size(); ++k)
    steps.push_back(std::chrono::duration_cast<std::chrono::seconds>(points[k].time - points[k - 1].time).count());
  return steps;
}

json::object gap(const tabular::Point& from, const tabular::Point& to, std::int64_t step) {
  json::object o;
  o["start"] = tabular::format_datetime(from.time);
  o["end"] = tabular::format_datetime(to.time);
  o["days"] = static_cast<double>(step) / kSecondsPerDay;
  return o;
}

}  // namespace

Quality Quality::inspect(const std::vector<tabular::Point>& points) {
  Quality q;
  const std::vector<double> values = present_values(points);
  q.statistics = statistics::descriptive_panel(values);
  q.statistics["completeness"] =
      json::number(static_cast<double>(values.size()) * 100.0 / static_cast<double>(points.size()));
  q.outliers = outlier_positions(points, q.statistics);

  const std::vector<std::int64_t> steps = steps_of(points);
  std::vector<std::int64_t> positive;
  std::copy_if(steps.begin(), steps.end(), std::back_inserter(positive), [](std::int64_t s) { return s > 0; });
  // With no positive step there is no median, and this threshold lets no step count as a gap.
  std::int64_t threshold = std::numeric_limits<std::int64_t>::max();
  if (!positive.empty()) {
    std::sort(positive.begin(), positive.end());
    // An even count takes the upper of the two middle steps. Daily data has a median of 86400 s
    // and a threshold of 129600 s, so a two-day step is a gap and one of exactly a day and a half
    // is not.
    const std::int64_t median = positive[positive.size() / 2];
    threshold = median + median / 2;
  }
  for (std::size_t k = 0; k < steps.size(); ++k) {
    // A negative step, from points out of order, is neither a duplicate nor a gap.
    if (steps[k] == 0) ++q.duplicate_records;
    else if (steps[k] > threshold) q.gaps.push_back(gap(points[k], points[k + 1], steps[k]));
  }

  q.total_records = points.size();
  q.missing_records = points.size() - values.size();
  if (q.missing_records > 0 || !q.gaps.empty())
    q.recommendations.emplace_back("Review missing values and time gaps before running Raven.");
  if (!q.outliers.empty()) q.recommendations.emplace_back("Check flagged outliers against the original observations.");
  if (q.duplicate_records > 0)
    q.recommendations.emplace_back("Resolve duplicate timestamps before using this series.");
  return q;
}

json::object Quality::report() const {
  json::object o;
  o["total_records"] = total_records;
  // Outliers are present values, so no record is subtracted twice and the unsigned result cannot
  // wrap.
  o["good_records"] = total_records - missing_records - outliers.size();
  o["missing_records"] = missing_records;
  o["outlier_records"] = outliers.size();
  o["gap_records"] = gaps.size();
  o["duplicate_records"] = duplicate_records;
  o["statistics"] = statistics;
  const json::value* completeness = json::find(statistics, "completeness");
  o["completeness"] = completeness ? *completeness : json::value(nullptr);
  json::array advice;
  for (const auto& r : recommendations) advice.emplace_back(r);
  o["recommendations"] = std::move(advice);
  return o;
}

}  // namespace tolvane::data_quality

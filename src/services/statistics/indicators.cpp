/*
 * Reduces one dated flow series to a JSON object of summary figures. flow_indicators first filters
 * the input into two parallel vectors, and the helpers then rely on a date standing at the same
 * index as its value. Calendar-year figures go through aggregate_for_trend, while the half-volume
 * day groups by water year starting 1 October. A figure without enough data becomes null, so its
 * key is still present.
 */
#include "services/statistics/indicators.hpp"

#include "services/statistics/calendar.hpp"
#include "services/statistics/descriptive.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <vector>

namespace tolvane::statistics {
namespace {

json::value mean_or_null(const std::vector<double>& v) {
  if (v.empty()) return nullptr;
  double sum = 0;
  for (double x : v) sum += x;
  return json::number(sum / static_cast<double>(v.size()));
}

// Averages the per-year values and reports through count, when given, how many years went into the
// mean; a failed reduction gives null and a count of 0.
json::value annual_mean(std::span<const double> values, std::span<const std::string> dates, TrendAggregation a,
                        std::size_t* count) {
  auto reduced = aggregate_for_trend(values, dates, a);
  if (!reduced) {
    if (count) *count = 0;
    return nullptr;
  }
  if (count) *count = reduced->values.size();
  return mean_or_null(reduced->values);
}

// Pools a month's values over all years, so a year with more readings weighs more. A month without
// data stays as null to keep January at index 0 and December at 11.
json::array regime(std::span<const double> values, std::span<const std::string> dates) {
  double sum[12] = {};
  std::size_t count[12] = {};
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto parts = date_parts(dates[i])) {
      sum[parts->month - 1] += values[i];
      ++count[parts->month - 1];
    }
  }
  json::array out;
  for (int m = 0; m < 12; ++m)
    out.push_back(count[m] > 0 ? json::number(sum[m] / static_cast<double>(count[m])) : json::value(nullptr));
  return out;
}

// Day number of 1 October of a year, when the calendar can form it.
std::optional<double> october_first(std::int64_t year) {
  // Checked in 64 bits before the narrowing cast to int.
  if (year < static_cast<int>(std::chrono::year::min()) || year > static_cast<int>(std::chrono::year::max()))
    return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year{static_cast<int>(year)}, std::chrono::October, std::chrono::day{1}};
  return static_cast<double>(std::chrono::sys_days{ymd}.time_since_epoch().count());
}

json::value half_volume_day(std::span<const double> values, std::span<const std::string> dates) {
  struct Entry {
    double day;
    double flow;
  };
  std::map<std::int64_t, std::vector<Entry>> water_years;
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto parts = date_parts(dates[i]);
    auto d = day_number(dates[i]);
    if (!parts || !d) continue;
    // October to December belong to the next year's water year: 2020-10-01 falls in 2021, as does
    // 2021-09-30.
    std::int64_t wy = parts->month >= 10 ? std::int64_t{parts->year} + 1 : parts->year;
    // Negative flows count as zero, so the running volume cannot fall back after reaching half.
    water_years[wy].push_back({*d, std::max(values[i], 0.0)});
  }
  std::vector<double> recorded;
  for (const auto& [wy, entries] : water_years) {
    auto start = october_first(wy - 1);
    if (!start) continue;
    std::set<std::int64_t> days;
    double total = 0;
    for (const auto& e : entries) {
      // Several readings on one day count once towards coverage, though all add to the volume.
      days.insert(whole_day(e.day));
      total += e.flow;
    }
    // Ninety percent of 366 or 365 days, so 330 or 329 distinct days are needed. The water year
    // holds the February of wy, whose leap status decides.
    double needed = is_leap_year(wy) ? 329.4 : 328.5;
    if (static_cast<double>(days.size()) < needed || total <= 0) continue;
    double running = 0;
    // Volume accumulates in input order, so dates must ascend for the crossing to mark the
    // half-volume day. The result counts from 1 October as day 0.
    for (const auto& e : entries) {
      running += e.flow;
      if (running >= total * 0.5) {
        recorded.push_back(e.day - *start);
        break;
      }
    }
  }
  return mean_or_null(recorded);
}

}  // namespace

json::value flow_indicators(std::span<const std::string> dates, std::span<const std::optional<double>> values) {
  std::vector<std::string> d;
  std::vector<double> v;
  const std::size_t n = std::min(dates.size(), values.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (values[i] && std::isfinite(*values[i])) {
      d.push_back(dates[i]);
      v.push_back(*values[i]);
    }
  }
  if (v.empty()) return nullptr;
  auto sorted = sorted_copy(v);
  double sum = 0;
  for (double x : v) sum += x;

  std::size_t complete_years = 0;
  json::value mean_annual_max = annual_mean(v, d, TrendAggregation::AnnualMax, &complete_years);
  json::value mean_annual_low7 = annual_mean(v, d, TrendAggregation::AnnualMin7, nullptr);

  json::object o;
  o["mean"] = json::number(sum / static_cast<double>(v.size()));
  o["peak"] = json::number(sorted.back());
  // Exceeded 5 % of the time means the 0.95 quantile of the ascending values.
  o["high_flow_q5"] = json::number(quantile_sorted(sorted, 0.95));
  o["low_flow_q95"] = json::number(quantile_sorted(sorted, 0.05));
  o["mean_annual_max"] = mean_annual_max;
  o["mean_annual_low7"] = mean_annual_low7;
  o["half_volume_day"] = half_volume_day(v, d);
  o["complete_years"] = complete_years;
  o["regime"] = regime(v, d);
  return o;
}

}  // namespace tolvane::statistics

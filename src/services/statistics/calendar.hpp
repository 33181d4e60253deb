#pragma once
// Calendar helpers for dated flow series sent as texts, and the reduction of a dated
// series to one value per complete year or month before a trend test. Only the date part
// of a text (up to the first capital T or blank) is read as year-month-day, in the
// proleptic Gregorian calendar; day numbers count from 1970-01-01.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::statistics {

struct YearMonth {
  std::int32_t year = 0;
  std::uint32_t month = 0;  // 1..=12
  friend bool operator==(const YearMonth&, const YearMonth&) = default;
};

// Year and month of the date part, without validating the day.
std::optional<YearMonth> date_parts(std::string_view text);
// Days since 1970-01-01 of a real calendar date, plus the time of day as a fraction.
std::optional<double> day_number(std::string_view text);
// The year a value belongs to, as text: calendar year, or the water year (October to
// September, named by the year in which it ends); "unknown" without a date; the first
// four characters of a text whose date part does not read.
std::string year_label(std::optional<std::string_view> date, bool water_year);

bool is_leap_year(std::int64_t year);
// A day number rounded down to a whole day, saturating; NaN counts as day 0.
std::int64_t whole_day(double day);

enum class TrendAggregation { AnnualMean, AnnualMax, AnnualMin7, MonthlyMean, None };

// Never fails: an absent or unrecognised name means the annual mean.
TrendAggregation parse_trend_aggregation(std::optional<std::string_view> name);
// "annual_mean", "annual_max", "annual_min7", "monthly_mean" or "none".
std::string_view canonical_name(TrendAggregation aggregation);
bool is_annual(TrendAggregation aggregation);

struct TrendInput {
  std::vector<std::string> labels;
  std::vector<double> values;
  std::vector<double> positions;  // the abscissa of slopes
  std::size_t incomplete = 0;     // periods left out for too few days
};

// One value per complete period (or the values as given with None). Nothing when a finite
// value has no readable date, for the dated reductions.
std::optional<TrendInput> aggregate_for_trend(std::span<const double> values, std::span<const std::string> dates,
                                              TrendAggregation aggregation);

}  // namespace tolvane::statistics

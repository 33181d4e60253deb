/*
 * Reads date texts and reduces dated samples to one value per year or month for a trend test.
 * aggregate_for_trend drops non-finite values, groups the others by the year and month from
 * date_parts, and counts distinct days through day_number and whole_day. Groups with too few days
 * are left out and counted; the others yield a value, a label and a position at the same index of
 * the three output vectors. A sample's date has to satisfy both readers: date_parts ignores the
 * day, while day_number requires a date that exists.
 */
#include "services/statistics/calendar.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/decimal.hpp"
#include "core/integer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace tolvane::statistics {
namespace {

// The text up to the first capital T or blank, whichever comes first.
std::string_view date_part(std::string_view text) {
  // A failed find answers npos, the largest size, so the minimum picks the mark that exists, and
  // with neither the whole text is kept.
  return text.substr(0, std::min(text.find('T'), text.find(' ')));
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A finite decimal number, optionally with a leading sign.
std::optional<double> read_float(std::string_view s) { return decimal::parse(s, {.finite_only = true}); }

// "%Y-%m-%d": a year of one to four digits or a sign followed by digits, a month and a
// day of one or two digits, nothing else; the date must exist.
std::optional<std::chrono::sys_days> read_ymd(std::string_view s) {
  // Starting at index 1 keeps a leading minus as the sign of the year: in "-44-03-15" the first
  // separator is at index 3.
  auto first = s.find('-', s.empty() ? 0 : 1);
  if (first == std::string_view::npos) return std::nullopt;
  auto second = s.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view y = s.substr(0, first), m = s.substr(first + 1, second - first - 1), d = s.substr(second + 1);
  bool negative = false;
  if (!y.empty() && (y.front() == '+' || y.front() == '-')) {
    negative = y.front() == '-';
    // A sign lifts the four-digit limit: "+12024-01-01" is read, "12024-01-01" is not.
    y.remove_prefix(1);
  } else if (y.size() > 4) {
    return std::nullopt;
  }
  if (!all_digits(y) || !all_digits(m) || !all_digits(d) || m.size() > 2 || d.size() > 2) return std::nullopt;
  auto year = integer::parse<std::int32_t>(y);
  if (!year) return std::nullopt;
  std::int64_t yv = negative ? -std::int64_t{*year} : *year;
  // std::chrono::year holds only this range, so the test has to come before the conversion below.
  if (yv < static_cast<int>(std::chrono::year::min()) || yv > static_cast<int>(std::chrono::year::max())) return std::nullopt;
  // Both results are dereferenced without a test, relying on the checks above that leave one or
  // two digits in each. A month such as 13 gets through here and is refused by ok().
  auto month = integer::parse<unsigned>(m);
  auto day = integer::parse<unsigned>(d);
  std::chrono::year_month_day ymd{std::chrono::year{static_cast<int>(yv)}, std::chrono::month{*month},
                                  std::chrono::day{*day}};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days{ymd};
}

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// 90 % of the days of the period, in the form the completeness rule compares with.
double completeness_threshold(std::int32_t year, std::uint32_t month) {
  // Month 0 stands for a whole year. A common year needs 329 distinct days to reach 328.5, a leap
  // year 330 to reach 329.4.
  if (month == 0) return is_leap_year(year) ? 329.4 : 328.5;
  switch (days_in_month(year, month)) {
    case 31: return 27.9;
    case 30: return 27.0;
    case 29: return 26.1;
    default: return 25.2;
  }
}

// Values keep their input order; days holds distinct day numbers, so several samples on one day
// count once towards completeness.
struct Group {
  std::vector<double> values;
  std::set<std::int64_t> days;
};

double group_mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

// Lowest mean over seven days' worth of consecutive samples, or nothing when the group is
// shorter than one window.
std::optional<double> lowest_seven_day_mean(const Group& g) {
  // The window length comes from the average sampling rate: 1460 values on 365 days give 4 a day
  // and a window of 28 samples. The group must hold at least one day, which the caller ensures by
  // adding a day with each value.
  double per_day = std::round(static_cast<double>(g.values.size()) / static_cast<double>(g.days.size()));
  std::size_t samples = std::max<std::size_t>(1, static_cast<std::size_t>(per_day));
  std::size_t w = 7 * samples;
  if (g.values.size() < w) return std::nullopt;
  double lowest = std::numeric_limits<double>::infinity();
  // Windows run over samples in input order and do not look at dates, so the series has to arrive
  // in date order for a window to mean consecutive samples.
  for (std::size_t start = 0; start + w <= g.values.size(); ++start) {
    double sum = 0;
    for (std::size_t k = start; k < start + w; ++k) sum += g.values[k];
    lowest = std::min(lowest, sum);
  }
  return lowest / static_cast<double>(w);
}

// Keeps non-finite values too. Positions count from 0, while the labels that replace missing dates
// count from 1.
TrendInput as_given(std::span<const double> values, std::span<const std::string> dates) {
  TrendInput out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    out.values.push_back(values[i]);
    out.positions.push_back(static_cast<double>(i));
    out.labels.push_back(i < dates.size() ? dates[i] : std::to_string(i + 1));
  }
  return out;
}

std::string two_digits(std::uint32_t month) { return (month < 10 ? "0" : "") + std::to_string(month); }

}  // namespace

std::int64_t whole_day(double d) {
  if (std::isnan(d)) return 0;
  double f = std::floor(d);
  // As a double this literal is 2^63, one above the largest int64, hence >= here; -2^63 is exact,
  // hence < below. Casting a value outside the range would be undefined.
  if (f >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (f < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

bool is_leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::optional<YearMonth> date_parts(std::string_view text) {
  std::string_view part = date_part(text);
  auto first = part.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  // The second dash may be missing: "2024-05" gives year 2024 and month 5, although day_number
  // refuses it.
  auto second = part.find('-', first + 1);
  const std::string_view month_text =
      part.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
  // Each field may carry a plus sign.
  auto year = integer::parse<std::int32_t>(part.substr(0, first), {.plus = true});
  auto month = integer::parse<std::uint32_t>(month_text, {.plus = true});
  if (!year || !month || *month < 1 || *month > 12) return std::nullopt;
  return YearMonth{*year, *month};
}

std::optional<double> day_number(std::string_view text) {
  std::string_view t = text::trim(text);
  auto cut = std::min(t.find('T'), t.find(' '));
  auto days = read_ymd(t.substr(0, cut));
  if (!days) return std::nullopt;
  double result = static_cast<double>(days->time_since_epoch().count());
  if (cut != std::string_view::npos) {
    std::string_view time = t.substr(cut + 1);
    const double weights[] = {3600.0, 60.0, 1.0};
    double seconds = 0;
    for (int k = 0; k < 3; ++k) {
      auto colon = time.find(':');
      std::string_view piece = time.substr(0, colon);
      // A piece that does not read adds zero, so a bad time does not reject the date.
      // "1970-01-02T06:30" gives 1 + 23400 / 86400, about 1.27.
      seconds += read_float(text::trim(piece)).value_or(0.0) * weights[k];
      if (colon == std::string_view::npos) break;
      time.remove_prefix(colon + 1);
    }
    result += seconds / 86400.0;
  }
  return result;
}

std::string year_label(std::optional<std::string_view> date, bool water_year) {
  if (!date) return "unknown";
  if (auto parts = date_parts(*date)) {
    std::int64_t year = parts->year;
    // October 2023 therefore belongs to water year 2024, and September 2023 to 2023.
    if (water_year && parts->month >= 10) ++year;
    return std::to_string(year);
  }
  return std::string(text::first_chars(*date, 4));
}

TrendAggregation parse_trend_aggregation(std::optional<std::string_view> name) {
  if (!name) return TrendAggregation::AnnualMean;
  std::string n = text::to_lower_ascii(*name);
  if (n == "annual_max" || n == "annual_maximum") return TrendAggregation::AnnualMax;
  if (n == "annual_min7" || n == "annual_7day_min") return TrendAggregation::AnnualMin7;
  if (n == "monthly_mean") return TrendAggregation::MonthlyMean;
  if (n == "none" || n == "raw") return TrendAggregation::None;
  return TrendAggregation::AnnualMean;
}

std::string_view canonical_name(TrendAggregation aggregation) {
  switch (aggregation) {
    case TrendAggregation::AnnualMean: return "annual_mean";
    case TrendAggregation::AnnualMax: return "annual_max";
    case TrendAggregation::AnnualMin7: return "annual_min7";
    case TrendAggregation::MonthlyMean: return "monthly_mean";
    case TrendAggregation::None: return "none";
  }
  return "annual_mean";
}

bool is_annual(TrendAggregation a) {
  return a == TrendAggregation::AnnualMean || a == TrendAggregation::AnnualMax || a == TrendAggregation::AnnualMin7;
}

std::optional<TrendInput> aggregate_for_trend(std::span<const double> values, std::span<const std::string> dates,
                                              TrendAggregation aggregation) {
  if (aggregation == TrendAggregation::None) return as_given(values, dates);
  const bool monthly = aggregation == TrendAggregation::MonthlyMean;
  // The map orders its keys by year, then month, so the periods come out in time order whatever
  // the order of the input.
  std::map<std::pair<std::int32_t, std::uint32_t>, Group> groups;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Skipped before its date is looked at, so a gap in the data may carry an unreadable date; its
    // day does not count towards completeness either.
    if (!std::isfinite(values[i])) continue;
    if (i >= dates.size()) return std::nullopt;
    auto parts = date_parts(dates[i]);
    auto day = day_number(dates[i]);
    // One finite value without a usable date refuses the whole series rather than silently
    // dropping a sample.
    if (!parts || !day) return std::nullopt;
    Group& g = groups[{parts->year, monthly ? parts->month : 0u}];
    g.values.push_back(values[i]);
    g.days.insert(whole_day(*day));
  }
  TrendInput out;
  for (const auto& [key, g] : groups) {
    const auto [year, month] = key;
    // Only periods with at least one finite sample have a group, so a wholly empty year is not
    // counted as incomplete.
    if (static_cast<double>(g.days.size()) < completeness_threshold(year, month)) {
      ++out.incomplete;
      continue;
    }
    double v = 0;
    switch (aggregation) {
      case TrendAggregation::AnnualMax: v = *std::max_element(g.values.begin(), g.values.end()); break;
      case TrendAggregation::AnnualMin7: {
        auto low = lowest_seven_day_mean(g);
        if (!low) {
          ++out.incomplete;
          continue;
        }
        v = *low;
        break;
      }
      // Serves the annual and the monthly mean; None has already returned at the top.
      default: v = group_mean(g.values);
    }
    out.values.push_back(v);
    if (monthly) {
      out.labels.push_back(std::to_string(year) + "-" + two_digits(month));
      // Counts months on one continuous scale, so neighbours differ by 1 across a new year:
      // December 2023 is 24288 and January 2024 is 24289. Slopes are thus per month here and per
      // year below.
      out.positions.push_back(static_cast<double>(year) * 12.0 + static_cast<double>(month));
    } else {
      out.labels.push_back(std::to_string(year));
      out.positions.push_back(static_cast<double>(year));
    }
  }
  return out;
}

}  // namespace tolvane::statistics

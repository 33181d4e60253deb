/*
 * Checks how date text turns into years, months and day numbers, and how dated values are reduced
 * to yearly or monthly figures for a trend. Tables of texts come first, with an empty optional
 * where a text is refused. The aggregation tests then pass values beside their date texts to
 * aggregate_for_trend and look at labels, positions, values and the number of incomplete groups.
 * Their long runs of dates come from daily_dates.
 */
#include "services/statistics/calendar.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace tolvane::statistics;

namespace {

// Consecutive daily dates from the given day of the year on, written year-month-day.
std::vector<std::string> daily_dates(int year, int days, int first_day_of_year = 0) {
  using namespace std::chrono;
  std::vector<std::string> out;
  // sys_days counts whole days, so adding to it rolls over month ends and leap days by itself: day
  // 31 of either year is 1 February.
  sys_days start = sys_days{std::chrono::year{year} / January / 1} + std::chrono::days{first_day_of_year};
  for (int d = 0; d < days; ++d) {
    year_month_day ymd{start + std::chrono::days{d}};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    out.emplace_back(buf);
  }
  return out;
}

}  // namespace

// The day is not checked against the month, so 2021-02-31 passes, and the first number is the year
// whatever its size, so 15-03-2021 gives year 15. One plus sign is accepted before either number,
// while a leading space, slashes, month 0 or 13 and an eleven-digit year give no result.
TEST(DateParts, ReadsYearAndMonthOfTheDatePart) {
  struct Case {
    const char* text;
    std::optional<YearMonth> expected;
  } cases[] = {
      {"2021-03-15", YearMonth{2021, 3}},
      {"2021-3", YearMonth{2021, 3}},
      {"2021-03", YearMonth{2021, 3}},
      {"2021-03-15T06:00:00Z", YearMonth{2021, 3}},
      {"2021-03-15 06:00", YearMonth{2021, 3}},
      {"2021-03-01T00:00", YearMonth{2021, 3}},
      {"2021-02-31", YearMonth{2021, 2}},
      {"+2021-03-01", YearMonth{2021, 3}},
      {"15-03-2021", YearMonth{15, 3}},
      {"2021-+03-01", YearMonth{2021, 3}},
      {"2021-003-01", YearMonth{2021, 3}},
      {"2021", std::nullopt},
      {"2021/03/15", std::nullopt},
      {"2021-13-01", std::nullopt},
      {"2021-00-01", std::nullopt},
      {" 2021-03-01", std::nullopt},
      {"", std::nullopt},
      {"+-2021-03", std::nullopt},
      {"-2021-03", std::nullopt},
      {"99999999999-01", std::nullopt},
      {"2021-x3", std::nullopt},
      {"T2021-03", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(date_parts(c.text), c.expected) << c.text;
}

// Stricter than date_parts on the date: it must be a real day, and a five-digit year or
// three-digit month is refused. Looser on the time: outer spaces are dropped, a missing hour
// counts as 0, and hour 25 runs into the next day, 18628 + 25/24 = 18629 + 1/24.
TEST(DayNumber, CountsDaysFrom1970WithTheTimeAsAFraction) {
  struct Case {
    const char* text;
    std::optional<double> expected;
  } cases[] = {
      {"1970-01-01", 0.0},
      {"1970-01-02T12:00", 1.5},
      {"1969-12-31", -1.0},
      {"2021-01-01T06:30:00Z", 18628.0 + 23400.0 / 86400.0},  // seconds read as 0: "00Z" does not read
      {"2021-01-01T06:30:15", 18628.0 + 23415.0 / 86400.0},
      {"2000-02-29", 11016.0},
      {"  2021-01-01  ", 18628.0},
      {"2021-01-01 25:00", 18629.0 + 1.0 / 24.0},
      {"2021-01-01T:30", 18628.0 + 1800.0 / 86400.0},
      {"2021-1-1", 18628.0},
      {"1-01-01", -719162.0},
      {"+2021-01-01", 18628.0},
      {"2021-02-29", std::nullopt},
      {"2021-13-01", std::nullopt},
      {"2021-03", std::nullopt},
      {"2021-03-01x", std::nullopt},
      {"12021-01-01", std::nullopt},
      {"2021-001-01", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = day_number(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.expected) << c.text;
    }
  }
}

// A water year starts on 1 October and bears the number of the year it ends in, so 2020-10-01
// belongs to 2021. Text that does not read as a date gives its first four characters, or all of it
// if shorter, even when water years are asked for.
TEST(YearLabel, CalendarAndWaterYears) {
  EXPECT_EQ(year_label("2020-10-01", true), "2021");
  EXPECT_EQ(year_label("2020-09-30", true), "2020");
  EXPECT_EQ(year_label("2020-12-31T23:00", true), "2021");
  EXPECT_EQ(year_label("2020-10-01", false), "2020");
  EXPECT_EQ(year_label(std::nullopt, false), "unknown");
  EXPECT_EQ(year_label("abcdefg", false), "abcd");
  EXPECT_EQ(year_label("2015/03/01", true), "2015");
  EXPECT_EQ(year_label("ab", false), "ab");
  EXPECT_EQ(year_label("\xc3\xa9t\xc3\xa9-x", false), "\xc3\xa9t\xc3\xa9-");  // four characters, not four bytes
}

// Case does not matter but space does: " annual_max" is not recognised and gets the annual mean,
// as do a missing, an empty and an unlisted name. Several spellings share one value, and
// canonical_name returns a single one of them.
TEST(TrendAggregationNames, ParseNeverFails) {
  struct Case {
    std::optional<std::string> name;
    TrendAggregation expected;
  } cases[] = {
      {std::nullopt, TrendAggregation::AnnualMean},  {"ANNUAL_MAX", TrendAggregation::AnnualMax},
      {"annual_maximum", TrendAggregation::AnnualMax}, {" annual_max", TrendAggregation::AnnualMean},
      {"weekly", TrendAggregation::AnnualMean},      {"", TrendAggregation::AnnualMean},
      {"RAW", TrendAggregation::None},               {"none", TrendAggregation::None},
      {"annual_7day_min", TrendAggregation::AnnualMin7}, {"Annual_Min7", TrendAggregation::AnnualMin7},
      {"monthly_mean", TrendAggregation::MonthlyMean},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_trend_aggregation(c.name), c.expected) << c.name.value_or("<none>");
  EXPECT_EQ(canonical_name(TrendAggregation::AnnualMin7), "annual_min7");
  EXPECT_EQ(canonical_name(TrendAggregation::None), "none");
}

// With one date for three values, the missing labels become 1-based positions, "2" and "3", while
// positions itself counts from 0. The NaN keeps its place because nothing is grouped here.
TEST(AggregateForTrend, NoneKeepsEveryValueByPosition) {
  std::vector<double> v = {1, std::nan(""), 3};
  std::vector<std::string> d = {"a"};
  auto r = aggregate_for_trend(v, d, TrendAggregation::None);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->labels, (std::vector<std::string>{"a", "2", "3"}));
  EXPECT_EQ(r->positions, (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(r->values.size(), 3u);
  EXPECT_TRUE(std::isnan(r->values[1]));
  EXPECT_EQ(r->incomplete, 0u);
}

TEST(AggregateForTrend, OneUndatedFiniteValueSpoilsTheDatedReductions) {
  std::vector<double> v = {1, 2, 3};
  std::vector<std::string> short_dates = {"2020-01-01", "2020-01-02"};
  std::vector<std::string> bad_date = {"2020-01-01", "2020-01-xx", "2020-01-03"};
  for (auto a : {TrendAggregation::AnnualMean, TrendAggregation::AnnualMax, TrendAggregation::AnnualMin7,
                 TrendAggregation::MonthlyMean}) {
    // The whole result is empty, not just one group: a finite value without a readable date could
    // belong to any year or month.
    EXPECT_FALSE(aggregate_for_trend(v, short_dates, a));
    EXPECT_FALSE(aggregate_for_trend(v, bad_date, a));
  }
  EXPECT_TRUE(aggregate_for_trend(v, short_dates, TrendAggregation::None));
  // Non-finite values are skipped before their dates are looked at.
  std::vector<double> with_gap = {1, 2, std::numeric_limits<double>::infinity()};
  auto r = aggregate_for_trend(with_gap, short_dates, TrendAggregation::MonthlyMean);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->incomplete, 1u);
}

// The limit follows the real length of the year: 0.9 * 365 = 328.5 asks for 329 days, 0.9 * 366 =
// 329.4 for 330. A year below it is left out of values and counted in incomplete, while the call
// still succeeds.
TEST(AggregateForTrend, YearsNeedNinetyPercentOfTheirDays) {
  struct Case {
    int year, days;
    bool kept;
  } cases[] = {{2021, 328, false}, {2021, 329, true}, {2020, 329, false}, {2020, 330, true}};
  for (const auto& c : cases) {
    auto dates = daily_dates(c.year, c.days);
    std::vector<double> values(dates.size(), 2.0);
    auto r = aggregate_for_trend(values, dates, TrendAggregation::AnnualMean);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->values.size(), c.kept ? 1u : 0u) << c.year << " " << c.days;
    EXPECT_EQ(r->incomplete, c.kept ? 0u : 1u);
    if (c.kept) {
      EXPECT_EQ(r->labels[0], std::to_string(c.year));
      EXPECT_EQ(r->positions[0], c.year);
    }
  }
}

// The same share, taken of the month's own length: 0.9 * 29 = 26.1 asks for 27 days, 0.9 * 28 =
// 25.2 for 26 and 0.9 * 31 = 27.9 for 28. April's 0.9 * 30 is exactly 27, and 27 days are enough.
TEST(AggregateForTrend, MonthsNeedTheirOwnShareOfDays) {
  struct Case {
    int year;
    int first_day;  // day of the year the month starts on (0-based)
    int days;
    bool kept;
  } cases[] = {
      {2020, 31, 27, true},   // February of a leap year needs 27 days
      {2020, 31, 26, false},
      {2021, 31, 26, true},   // 26 in a common year
      {2021, 31, 25, false},
      {2021, 0, 28, true},    // January needs 28
      {2021, 0, 27, false},
      {2021, 90, 27, true},   // April needs 27
      {2021, 90, 26, false},
  };
  for (const auto& c : cases) {
    auto dates = daily_dates(c.year, c.days, c.first_day);
    std::vector<double> values(dates.size(), 1.0);
    auto r = aggregate_for_trend(values, dates, TrendAggregation::MonthlyMean);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->values.size(), c.kept ? 1u : 0u) << dates.front() << " x" << c.days;
  }
  auto feb = daily_dates(2021, 28, 31);
  std::vector<double> ones(feb.size(), 1.0);
  auto r = aggregate_for_trend(ones, feb, TrendAggregation::MonthlyMean);
  EXPECT_EQ(r->labels, (std::vector<std::string>{"2021-02"}));
  // Year * 12 + month leaves no gap at New Year: December 2021 is 24264 and January 2022 is 24265.
  EXPECT_EQ(r->positions, (std::vector<double>{2021.0 * 12 + 2}));
}

// Coverage counts distinct days, not samples: these 600 values fall on 300 days, short of the 329
// that 2021 needs.
TEST(AggregateForTrend, ValuesOnOneDayCountAsOneDay) {
  auto dates = daily_dates(2021, 300);
  std::vector<std::string> doubled;
  for (const auto& d : dates) {
    doubled.push_back(d + "T00:00");
    doubled.push_back(d + "T12:00");
  }
  std::vector<double> values(doubled.size(), 1.0);
  auto r = aggregate_for_trend(values, doubled, TrendAggregation::AnnualMax);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->values.empty());
  EXPECT_EQ(r->incomplete, 1u);
}

TEST(AggregateForTrend, GroupsComeOutInYearOrderWithSumsInInputOrder) {
  auto y2021 = daily_dates(2021, 365), y2020 = daily_dates(2020, 366);
  std::vector<std::string> dates(y2021);
  dates.insert(dates.end(), y2020.begin(), y2020.end());
  std::vector<double> values;
  // Neighbouring doubles near 1e16 lie 2 apart, so adding 1 rounds back to 1e16 and the order of
  // summing shows in the mean.
  for (std::size_t i = 0; i < y2021.size(); ++i) values.push_back(i == 0 ? 1e16 : (i == 1 ? 1.0 : (i == 2 ? -1e16 : 0.0)));
  for (std::size_t i = 0; i < y2020.size(); ++i) values.push_back(static_cast<double>(i % 10));
  auto r = aggregate_for_trend(values, dates, TrendAggregation::AnnualMean);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->labels, (std::vector<std::string>{"2020", "2021"}));
  // (1e16 + 1) - 1e16 in input order is 0 (the 1 is lost), not 1.
  EXPECT_EQ(r->values[1], 0.0);
  double sum2020 = 0;
  for (std::size_t i = 0; i < y2020.size(); ++i) sum2020 += static_cast<double>(i % 10);
  EXPECT_DOUBLE_EQ(r->values[0], sum2020 / 366.0);
}

TEST(AggregateForTrend, SevenDayLowUsesSevenDaysOfSamples) {
  // Daily: the lowest 7-day window mean.
  auto dates = daily_dates(2021, 365);
  std::vector<double> values(dates.size(), 10.0);
  // Days 100 to 106 fill exactly one window, whose mean is 3. A window around day 200 averages (6
  // * 10 + 1) / 7, about 8.7, and cannot win.
  for (int i = 100; i < 107; ++i) values[static_cast<std::size_t>(i)] = 3.0;
  values[200] = 1.0;  // a single low day weighs only a seventh
  auto r = aggregate_for_trend(values, dates, TrendAggregation::AnnualMin7);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->values.size(), 1u);
  EXPECT_DOUBLE_EQ(r->values[0], 3.0);

  // Hourly: 24 samples a day make a 168-value window; a 100-hour dip averages over 168 hours.
  std::vector<std::string> hourly;
  std::vector<double> flows;
  for (const auto& d : dates)
    for (int h = 0; h < 24; ++h) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "T%02d:00", h);
      hourly.push_back(d + buf);
      flows.push_back(10.0);
    }
  // A window covering the whole dip still holds 68 hours at 10, so its mean is 680 / 168, about
  // 4.05. A window of only seven samples would fit inside the dip and give 0.
  for (int i = 5000; i < 5100; ++i) flows[static_cast<std::size_t>(i)] = 0.0;
  auto h = aggregate_for_trend(flows, hourly, TrendAggregation::AnnualMin7);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->values.size(), 1u);
  EXPECT_DOUBLE_EQ(h->values[0], 10.0 * 68.0 / 168.0);
}

/*
 * Checks the small rules an import is built from, each called directly on values made in the test:
 * finding the time-stamp column, naming quantities and units, gathering points into days, judging
 * temperatures and cutting a file name to its stem. Most tests loop over a table of inputs and
 * expected results. The daily totals get the closest look, with absent values, unsorted points and
 * a long series whose expected figures are worked out separately. Refusals are compared as text,
 * through error_of or the local refusal helper.
 */
#include "core/app_error.hpp"
#include "services/data_pipeline/eccc.hpp"
#include "services/data_pipeline/rules.hpp"
#include "import_samples.hpp"
#include "support/small_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace tolvane::data_pipeline {
namespace {

using tabular::Table;
using Values = std::vector<std::optional<double>>;

// The wanted name matches without regard to letter case: timestamp finds TIMESTAMP at index 1.
// When no header has that name, aliases are tried, and a looser suggestion comes last.
TEST(TimestampColIndex, FindsTheNamedColumnThenAnAliasThenTheSuggestion) {
  struct {
    std::vector<std::string> headers;
    std::string wanted;
    std::size_t expected;
  } cases[] = {
      {{"Flow", "TIMESTAMP"}, "timestamp", 1},
      {{"Flow", "Date/Time", "Date"}, "when", 1},  // date_time is an alias and comes first
      {{"Flow", "time", "date"}, "x", 1},
      {{"Flow", "Obs Day"}, "x", 1},  // only the suggestion finds it
  };
  for (const auto& c : cases) EXPECT_EQ(timestamp_col_index(testing::table_from_rows(c.headers, {}), c.wanted), c.expected);
  // The wanted name is quoted in the message, so the quotes inside it must come out escaped with a
  // backslash.
  EXPECT_EQ(error_of([] { timestamp_col_index(testing::table_from_rows({"a", "b"}, {}), "my \"ts\""); }),
            "No timestamp column found (looked for \"my \\\"ts\\\"\"). Columns: a, b");
}

// Blanks around the text are dropped, a no-break space included, and letter case does not count:
// PRCP gives precipitation. Absent, empty and unknown text all give other. Only the spelling
// gage_height is known, so gauge_height falls to other too.
TEST(NormalizeSemanticType, ReadsFreeText) {
  std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "other"},         {"", "other"},           {" \u00A0Discharge\t", "flow"},
      {"PRCP", "precipitation"},       {"tmin", "temperature"}, {"gage_height", "water_level"},
      {"gauge_height", "other"},       {"Stage", "water_level"}, {"rain", "other"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_semantic_type(text), expected) << text.value_or("-");
}

// Names are compared in their own letter case: temp_max in small letters gets none, as does a
// variable the rule does not know, such as SNOW.
TEST(UnitsFor, GivesTheRavenUnitOfAVariable) {
  std::pair<std::string, std::string> cases[] = {
      {"TEMP_AVE", "deg_C"}, {"TEMPERATURE", "deg_C"}, {"temp_max", "none"}, {"RAINFALL", "mm/d"}, {"PET", "mm/d"},
      {"STAGE", "m"},        {"HYDROGRAPH", "m3/s"},   {"SNOW", "none"},
  };
  for (const auto& [variable, unit] : cases) EXPECT_EQ(units_for(variable), unit) << variable;
}

// A key matches the whole name or its start up to an underscore. So max_temp_c and max_temp_flag
// both give max_temp, while mean_temperature gives nothing although it begins with mean_temp.
TEST(EcccKey, RecognisesTheExportsDataColumns) {
  std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {"max_temp_c", "max_temp"},       {"max_temp_flag", "max_temp"}, {"total_precip_mm", "total_precip"},
      {"precip_amount_mm", "precip"},   {"mean_temp", "mean_temp"},    {"precipitation", std::nullopt},
      {"mean_temperature", std::nullopt}, {"total_rain_mm", std::nullopt},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(eccc_key(name), key) << name;
}

// Day 1 holds 1 and 2, so its sum is 3, its mean 1.5, its maximum 2 and its minimum 1. Day 2 has
// the single value 3, which is the same under each rule. A daily point is stamped with the start
// of its day.
TEST(AggregateToDaily, SumsPrecipitationKeepsTheExtremesAndAveragesTheRest) {
  std::vector<tabular::Point> points{{at(2021, 3, 1, 0), 1.0}, {at(2021, 3, 1, 1), 2.0}, {at(2021, 3, 2, 0), 3.0}};
  auto daily = aggregate_to_daily(points, DailyRule::Sum);
  ASSERT_EQ(daily.size(), 2u);
  EXPECT_EQ(daily[0].time, at(2021, 3, 1));
  EXPECT_EQ(daily[1].time, at(2021, 3, 2));
  EXPECT_EQ(values_of(daily), (Values{3.0, 3.0}));
  EXPECT_EQ(values_of(aggregate_to_daily(points, DailyRule::Mean)), (Values{1.5, 3.0}));
  EXPECT_EQ(values_of(aggregate_to_daily(points, DailyRule::Max)), (Values{2.0, 3.0}));
  EXPECT_EQ(values_of(aggregate_to_daily(points, DailyRule::Min)), (Values{1.0, 3.0}));
  EXPECT_EQ(daily_rule("PRECIP"), DailyRule::Sum);
  EXPECT_EQ(daily_rule("TEMP_MAX"), DailyRule::Max);
  EXPECT_EQ(daily_rule("TEMP_MIN"), DailyRule::Min);
  EXPECT_EQ(daily_rule("TEMP_AVE"), DailyRule::Mean);
}

TEST(AggregateToDaily, LeavesADayWithoutItsWholeTotalWithoutAValue) {
  // Day 1: 23 blank hours and one of 4 mm; day 2: all blank; day 3: complete.
  std::vector<tabular::Point> points;
  // Only hour 5 has a value. Summing what is there would give 4 mm for a day that was hardly
  // measured, so the total is left absent, while the mean and the maximum of that day are both 4.
  for (int h = 0; h < 24; ++h) points.push_back({at(2021, 3, 1, h), h == 5 ? std::optional<double>(4.0) : std::nullopt});
  points.push_back({at(2021, 3, 2, 0), std::nullopt});
  points.push_back({at(2021, 3, 3, 0), 1.0});
  points.push_back({at(2021, 3, 3, 12), 0.5});
  EXPECT_EQ(values_of(aggregate_to_daily(points, DailyRule::Sum)), (Values{std::nullopt, std::nullopt, 1.5}));
  // Other variables take what the day holds.
  EXPECT_EQ(values_of(aggregate_to_daily(points, DailyRule::Mean)), (Values{4.0, std::nullopt, 0.75}));
  EXPECT_EQ(values_of(aggregate_to_daily(points, DailyRule::Max)), (Values{4.0, std::nullopt, 1.0}));
}

TEST(AggregateToDaily, GroupsPointsGivenOutOfOrderByDate) {
  // The two points of 2 March are not next to each other in the input. They must still fall into
  // one day, with minimum -3, and the days must come out in date order.
  std::vector<tabular::Point> points{{at(2021, 3, 2, 6), -1.0}, {at(2021, 3, 1, 6), 2.0}, {at(2021, 3, 2, 1), -3.0}};
  auto daily = aggregate_to_daily(points, DailyRule::Min);
  ASSERT_EQ(daily.size(), 2u);
  EXPECT_EQ(daily[0], (tabular::Point{at(2021, 3, 1), 2.0}));
  EXPECT_EQ(daily[1], (tabular::Point{at(2021, 3, 2), -3.0}));
  EXPECT_TRUE(aggregate_to_daily({}, DailyRule::Sum).empty());
  // Before 1970 the day numbers are negative.
  EXPECT_EQ(aggregate_to_daily({{at(1969, 12, 31, 23), 1.0}}, DailyRule::Sum)[0].time, at(1969, 12, 31));
}

// A long series is gathered in pieces: a day that a piece boundary would cut in two must
// still come out once, whole, for every rule.
TEST(AggregateToDaily, KeepsEveryDayWholeInALongSeries) {
  // 5000 days of hourly points, some days with extra points at half past the hour and
  // some absent values, so that the pieces' nominal ends fall inside days.
  constexpr int kDays = 5000;
  std::vector<tabular::Point> points;
  struct Day {
    // The starting extremes lie well outside the generated values, which run from -3 to 12.25, so
    // the first present value replaces both.
    double sum = 0, max = -1e9, min = 1e9;
    int present = 0;
    bool absent = false;
  };
  std::vector<Day> days(kDays);
  for (int d = 0; d < kDays; ++d) {
    // Gives 0 to 14 extra points, so days are 24 to 38 points long and the whole series has about
    // 155,000. With days of unequal length, a cut at a fixed number of points seldom meets
    // midnight.
    const int extra = d % 5 * 3 + d % 3;
    for (int k = 0; k < 24 + extra; ++k) {
      // The first 24 points sit on the hour and the rest at half past, from 00:30 to at most
      // 13:30, so no point leaves its day and no two share a time.
      const auto time = at(1990, 1, 1) + std::chrono::days{d} + std::chrono::minutes{k < 24 ? 60 * k : 60 * (k - 24) + 30};
      // A day spans fewer than 997 values of k, so at most one of its points is absent and the
      // mean never divides by zero. Day 32 loses k = 5, as 32 * 31 + 5 = 997.
      const bool absent = (d * 31 + k) % 997 == 0;
      // Multiples of 0.25 this small are exact in binary, so adding them in another order or in
      // pieces gives the same sum.
      const double v = (d % 7) + 0.25 * k - 3.0;
      points.push_back({time, absent ? std::nullopt : std::optional<double>(v)});
      Day& day = days[static_cast<std::size_t>(d)];
      day.absent = day.absent || absent;
      if (absent) continue;
      day.sum += v, day.max = std::max(day.max, v), day.min = std::min(day.min, v), ++day.present;
    }
  }
  // The half-hour points were appended after hour 23 of their day; sorting puts the series in time
  // order.
  std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
  struct Case {
    DailyRule rule;
    std::optional<double> (*expected)(const Day&);
  } cases[] = {
      {DailyRule::Sum, [](const Day& d) { return d.absent ? std::nullopt : std::optional<double>(d.sum); }},
      {DailyRule::Mean, [](const Day& d) { return std::optional<double>(d.sum / d.present); }},
      {DailyRule::Max, [](const Day& d) { return std::optional<double>(d.max); }},
      {DailyRule::Min, [](const Day& d) { return std::optional<double>(d.min); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.rule));
    const auto daily = aggregate_to_daily(points, c.rule);
    // Must stop the test on a wrong count, because the loop below indexes daily up to kDays.
    ASSERT_EQ(daily.size(), static_cast<std::size_t>(kDays));
    for (int d = 0; d < kDays; ++d) {
      ASSERT_EQ(daily[static_cast<std::size_t>(d)].time, at(1990, 1, 1) + std::chrono::days{d}) << d;
      const auto want = c.expected(days[static_cast<std::size_t>(d)]);
      ASSERT_EQ(daily[static_cast<std::size_t>(d)].value.has_value(), want.has_value()) << d;
      if (want) {
        ASSERT_DOUBLE_EQ(*daily[static_cast<std::size_t>(d)].value, *want) << d;
      }
    }
  }
}

// The text of the refusal a call gives; empty when it gives none.
std::string refusal(const std::function<void()>& f) {
  // Catches AppError alone: another exception leaves the helper and fails the test instead of
  // passing for a refusal.
  try {
    f();
  } catch (const AppError& e) {
    return e.text();
  }
  return {};
}

TEST(CheckTemperatures, RefusesValuesNoAirHoldsAndAMaximumBelowItsMinimum) {
  // Dates the values from 1 March 2021 onward, one a day, so index 7 is 8 March. The unit is deg_C
  // even for precipitation, so the variable's name has to tell the check what is a temperature.
  const auto series = [](std::string variable, std::string column, Values values) {
    Series s{std::move(variable), "forcing", "deg_C", std::move(column), {}};
    for (std::size_t i = 0; i < values.size(); ++i) s.points.push_back({at(2021, 3, 1 + static_cast<unsigned>(i)), values[i]});
    return s;
  };
  // Against min, day 2 has 6 below 7 and day 4 has 4 below 8. Day 3 has no maximum and is not
  // counted, which gives 2 of 3 days.
  const Series max = series("TEMP_MAX", "Tmax (C)", {5, 6, std::nullopt, 4});
  const Series min = series("TEMP_MIN", "Tmin (C)", {-1, 7, 0, 8});
  // No day is inverted against max: 5 and -1, 6 and 0, 4 and 1, with the third day left out. So
  // there is neither a refusal nor a warning.
  const Series swapped_one_day = series("TEMP_MIN", "Tmin (C)", {-1, 0, 0, 1});
  const Series kelvin = series("TEMP_MAX", "T (K)", {271.5, 280});
  const Series precip = series("PRECIP", "Precip (mm)", {0, 12});
  // The value -89.5 still lies within the range and -95 does not, which also tries the singular
  // wording, 1 value.
  const Series cold = series("TEMP_DAILY_MIN", "Tmin", {-89.5, -95});

  EXPECT_EQ(refusal([&] { check_temperatures({&max, &swapped_one_day, &precip}); }), "");
  EXPECT_EQ(check_temperatures({&max, &swapped_one_day, &precip}), std::nullopt);
  EXPECT_EQ(refusal([&] { check_temperatures({&max, &min}); }),
            "TEMP_MAX lies below TEMP_MIN on 2 of 3 days, the first 2021-03-02 (6 in column \"Tmax (C)\", 7 in column "
            "\"Tmin (C)\"). Check that the maximum and minimum columns are not swapped or taken from another quantity.");
  // One inverted day in a long record, as real station records have, is told of, not refused.
  Series long_max = series("TEMP_MAX", "Tmax (C)", Values(30, 5.0));
  Series long_min = series("TEMP_MIN", "Tmin (C)", Values(30, -1.0));
  long_min.points[7].value = 6;
  EXPECT_EQ(check_temperatures({&long_max, &long_min}),
            "TEMP_MAX lies below TEMP_MIN on 1 of 30 days, the first 2021-03-08 (5 in column \"Tmax (C)\", 6 in "
            "column \"Tmin (C)\"); Raven runs on such days with a warning for each.");
  EXPECT_EQ(refusal([&] { check_temperatures({&kelvin}); }),
            "TEMP_MAX has 2 values outside -90 to 60 \u00b0C, the first on 2021-03-01 (271.5 in column \"T (K)\"). "
            "Choose the column that holds air temperatures in \u00b0C.");
  EXPECT_NE(refusal([&] { check_temperatures({&cold}); }).find("1 value outside"), std::string::npos);
  // Precipitation is not a temperature, whatever its values.
  EXPECT_EQ(refusal([&] { check_temperatures({&precip}); }), "");
}

// The extension starts at the last dot, but a dot at the very start of the name does not open one:
// .data stays whole, while ..x loses .x and leaves a single dot.
TEST(FileStem, DropsTheFolderAndTheLastExtension) {
  std::pair<std::string, std::string> cases[] = {
      {"HYDAT_05BB001.csv", "HYDAT_05BB001"}, {"dir/a.b.csv", "a.b"}, {".data", ".data"}, {"noext", "noext"},
      {"dir/", ""},                            {"", ""},              {"..x", "."},
  };
  for (const auto& [name, stem] : cases) EXPECT_EQ(file_stem(name), stem) << name;
}

}  // namespace
}  // namespace tolvane::data_pipeline

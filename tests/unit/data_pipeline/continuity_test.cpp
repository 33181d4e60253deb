// The continuity report of imported series and the filling of their gaps.
#include "services/data_pipeline/continuity.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "import_samples.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace tolvane;
using namespace tolvane::data_pipeline;

namespace {

using Values = std::vector<std::optional<double>>;

// The unit is mm/d whatever the variable, and the source column is left unset; a test that needs
// one sets it afterwards.
Series series_of(std::string variable, std::vector<Point> points, std::string role = "forcing") {
  return {std::move(variable), std::move(role), "mm/d", std::nullopt, std::move(points)};
}

// Daily points from 2021-03-01, one per value.
std::vector<Point> daily_points(const Values& values) {
  // The index is added to the day of the month, so a list must stay within the 31 days of March.
  std::vector<Point> out;
  for (std::size_t i = 0; i < values.size(); ++i) out.push_back({at(2021, 3, 1 + static_cast<unsigned>(i)), values[i]});
  return out;
}

std::string warnings_of(const json::object& report) { return json::write_compact(report.at("warnings")); }

}  // namespace

// Three kinds of fault are kept apart: a row without a value is a null, a grid time without a row
// is a missing timestamp, and a repeated time is a duplicate.
TEST(SeriesReport, CountsGapsNullsAndDuplicates) {
  // The grid runs from the first to the last time, 1 to 4 March, so 4 rows are expected, 3 are
  // there and 3 March is missing. The 0.0 on the last day is a value, not a null.
  Series gap = series_of("PRECIP", {{at(2021, 3, 1), 1.0}, {at(2021, 3, 2), 2.0}, {at(2021, 3, 4), 0.0}});
  json::object r = series_report(gap, "D");
  EXPECT_EQ(json::write_compact(r),
            R"({"variable":"PRECIP","role":"forcing","null_values":0,"missing_timestamps":1,"duplicate_timestamps":0,)"
            R"("null_dates":[],"missing_dates":["2021-03-03"],"total_expected":4,"total_actual":3,"blocking":true,"warnings":["1 missing timestamp in PRECIP"],)"
            R"("recommended_methods":["zero"],"infill_methods":["zero","mean"]})");

  // 2 March has a row without a value and 3 March has no row, so each is counted once under its
  // own heading. The recommended method follows the variable: linear for a temperature, zero for
  // precipitation.
  Series temp = series_of("TEMP_MAX", {{at(2021, 3, 1), 1.0}, {at(2021, 3, 2), std::nullopt}, {at(2021, 3, 4), 3.0}});
  r = series_report(temp, "D");
  EXPECT_EQ(warnings_of(r), R"(["1 null value in TEMP_MAX","1 missing timestamp in TEMP_MAX"])");
  EXPECT_EQ(json::write_compact(r.at("recommended_methods")), R"(["linear"])");

  // Three rows but two distinct times: total_actual counts the times, so the repeated one neither
  // hides a gap nor makes one.
  Series dup = series_of("PRECIP", {{at(2021, 3, 1), 1.0}, {at(2021, 3, 1), 2.0}, {at(2021, 3, 2), 2.0}});
  r = series_report(dup, "D");
  EXPECT_EQ(r.at("duplicate_timestamps").as_uint64(), 1u);
  EXPECT_EQ(r.at("total_actual").as_uint64(), 2u);
  EXPECT_FALSE(r.at("blocking").as_bool());  // duplicates alone never block
  EXPECT_EQ(warnings_of(r), R"(["1 duplicate timestamp removed"])");

  // Without points there is no first or last time to span a grid, so nothing is expected and
  // nothing is reported as missing.
  r = series_report(series_of("PRECIP", {}), "D");
  EXPECT_EQ(r.at("total_expected").as_uint64(), 0u);
  EXPECT_EQ(warnings_of(r), "[]");

  // Half an hour apart on an hourly grid: one expected row, never a negative gap.
  r = series_report(series_of("PRECIP", {{at(2021, 3, 1), 1.0}, {at(2021, 3, 1, 0, 30), 1.0}}), "h");
  EXPECT_EQ(r.at("total_expected").as_uint64(), 1u);
  EXPECT_EQ(r.at("missing_timestamps").as_uint64(), 0u);
}

TEST(SeriesReport, NamesTheFirstDatesOfNullsAndMissingRows) {
  const std::optional<double> no;
  // Nulls on days 2, 4, 5, 6, 7, 8 and 9; days 11 to 13 missing.
  std::vector<Point> points = daily_points({1.0, no, 1.0, no, no, no, no, no, no, 1.0});
  points.push_back({at(2021, 3, 14), 2.0});
  json::object r = series_report(series_of("TEMP_MAX", points), "D");
  EXPECT_EQ(r.at("null_values").as_uint64(), 7u);
  // Seven nulls are counted but only the first five dates are listed, so the count and the length
  // of the list can differ.
  EXPECT_EQ(json::write_compact(r.at("null_dates")),
            R"(["2021-03-02","2021-03-04","2021-03-05","2021-03-06","2021-03-07"])");
  EXPECT_EQ(json::write_compact(r.at("missing_dates")), R"(["2021-03-11","2021-03-12","2021-03-13"])");

  // Hourly: the time of day is named.
  r = series_report(series_of("PRECIP", {{at(2021, 3, 1), 1.0}, {at(2021, 3, 1, 2), std::nullopt}, {at(2021, 3, 1, 3), 1.0}}), "h");
  EXPECT_EQ(json::write_compact(r.at("null_dates")), R"(["2021-03-01 02:00:00"])");
  EXPECT_EQ(json::write_compact(r.at("missing_dates")), R"(["2021-03-01 01:00:00"])");
}

TEST(Continuity, ObservationGapsDoNotBlockButNeedTransform) {
  Dataset d;
  // 2 and 3 March are missing. For an observation this does not block the import, yet the data
  // still needs a transform.
  d.series.push_back(series_of("HYDROGRAPH", {{at(2021, 3, 1), 1.0}, {at(2021, 3, 4), 2.0}}, "observation"));
  json::object c = continuity(d);
  EXPECT_EQ(c.at("role").as_string(), "observation");
  EXPECT_FALSE(c.at("blocking").as_bool());
  EXPECT_TRUE(c.at("needs_transform").as_bool());

  // One forcing series is enough to make the whole dataset a forcing, and its null is enough to
  // block it.
  d.series.push_back(series_of("PRECIP", daily_points({1.0, std::nullopt})));
  c = continuity(d);
  EXPECT_EQ(c.at("role").as_string(), "forcing");
  EXPECT_TRUE(c.at("blocking").as_bool());
  // The gap of the HYDROGRAPH series is not among the reasons, as only the forcing's own faults
  // block.
  EXPECT_EQ(json::write_compact(c.at("blocking_reasons")), R"(["1 null value in PRECIP"])");
  EXPECT_EQ(json::write_compact(c.at("role_policy")), R"({"forcing_blocks_on_gaps":true,"observation_allows_gaps":true})");
  // A dataset without series has no forcing in it and so counts as an observation.
  EXPECT_EQ(json::write_compact(continuity(Dataset{}).at("role")), R"("observation")");
}

TEST(Infill, EachMethodFillsTheGridRows) {
  const std::optional<double> no;
  struct Case {
    const char* method;
    Values in, out;
  };
  // Where a method has no value on the side it needs, it takes the nearest one on the other: ffill
  // gives a leading gap the first value, bfill gives a trailing gap the last, and linear does
  // both. A tie in "nearest" goes to the earlier value, as on the third of five days, which takes
  // 1.0 and not 5.0. The mean is taken over the known values, so 1 and 3 give 2.
  const Case cases[] = {
      {"linear", {10.0, no, no, 40.0}, {10.0, 20.0, 30.0, 40.0}},
      {"linear", {no, 5.0, no}, {5.0, 5.0, 5.0}},
      {"Linear", {1.0, no, 3.0}, {1.0, 2.0, 3.0}},  // an unknown name fills linearly
      {"nearest", {1.0, no, no, no, 5.0}, {1.0, 1.0, 1.0, 5.0, 5.0}},
      {"ffill", {no, 2.0, no}, {2.0, 2.0, 2.0}},
      {"bfill", {no, 2.0, no, 4.0, no}, {2.0, 2.0, 4.0, 4.0, 4.0}},
      {"zero", {no, 2.0, no}, {0.0, 2.0, 0.0}},
      {"mean", {1.0, no, 3.0, no}, {1.0, 2.0, 3.0, 2.0}},
      // Without any value there is nothing to fill from, whatever the method.
      {"mean", {no, no}, {no, no}},
      {"linear", {no, no}, {no, no}},
  };
  for (const auto& c : cases) {
    Series s = series_of("TEMP_MAX", daily_points(c.in));
    json::object audit = infill_series(s, c.method, "D");
    EXPECT_EQ(values_of(s.points), c.out) << c.method;
    // The audit repeats the name as it was given: "Linear" stays "Linear" although the filling
    // treated it as an unknown name.
    EXPECT_EQ(audit.at("method").as_string(), c.method);
    // Counts the empty values before and after, so the expected audit numbers come from the case
    // itself. For {no, 2.0, no} with zero that is 2 before, 0 after and 2 filled.
    std::size_t empty = 0, left = 0;
    for (const auto& v : c.in) empty += !v;
    for (const auto& v : c.out) left += !v;
    EXPECT_EQ(audit.at("final_nulls").as_uint64(), left) << c.method;
    // Only the values put in are counted: the rows a method left empty are not.
    EXPECT_EQ(audit.at("values_filled").as_uint64(), empty - left) << c.method;
  }
}

TEST(Infill, FillsMissingRowsAndAuditsThem) {
  // The grid has four days: the second has a null, the third has no row, and the fourth is 4.0.
  // Between 1.0 and 4.0 the line passes through 2.0 and 3.0.
  Series s = series_of("TEMP_MAX", {{at(2021, 3, 1), 1.0}, {at(2021, 3, 2), std::nullopt}, {at(2021, 3, 4), 4.0},
                                    {at(2021, 3, 4, 6), 9.0}});  // off the daily grid: left out
  json::object audit = infill_series(s, "linear", "D");
  // values_filled is the null and the missing row together. The point at 6 o'clock appears in none
  // of the counts, though it is dropped from the series.
  EXPECT_EQ(json::write_compact(audit),
            R"({"variable":"TEMP_MAX","method":"linear","original_nulls":1,"missing_timestamps_filled":1,"values_filled":2,"final_nulls":0})");
  EXPECT_EQ(values_of(s.points), (Values{1.0, 2.0, 3.0, 4.0}));
  // The row put in for the missing day carries its own grid time, and stands in order between its
  // neighbours.
  EXPECT_EQ(s.points[2].time, at(2021, 3, 3));
  json::object again = series_report(s, "D");
  EXPECT_EQ(again.at("missing_timestamps").as_uint64(), 0u);
  EXPECT_EQ(again.at("duplicate_timestamps").as_uint64(), 0u);

  // An empty series has no grid, so even "zero" adds no rows to it.
  Series empty = series_of("PRECIP", {});
  EXPECT_EQ(infill_series(empty, "zero", "D").at("final_nulls").as_uint64(), 0u);
  EXPECT_TRUE(empty.points.empty());
}

TEST(Infill, DatasetPrecipitationIsFilledOnlyAsOffered) {
  Dataset d;
  d.series.push_back(series_of("PRECIP", daily_points({2.0, std::nullopt, 4.0})));
  d.series.push_back(series_of("TEMP_MIN", daily_points({2.0, std::nullopt, 4.0})));
  // The filling changes the dataset in place, so both copies must be taken before the first call.
  Dataset mean = d;
  Dataset linear = d;
  // With no methods named, each variable gets its default: zero for PRECIP, linear for the
  // temperature.
  json::array audit = infill_dataset(d, {});
  EXPECT_EQ(audit[0].as_object().at("method").as_string(), "zero");
  EXPECT_EQ(audit[1].as_object().at("method").as_string(), "linear");
  EXPECT_EQ(values_of(d.series[0].points), (Values{2.0, 0.0, 4.0}));
  EXPECT_EQ(values_of(d.series[1].points), (Values{2.0, 3.0, 4.0}));
  infill_dataset(mean, {{"PRECIP", "mean"}});
  EXPECT_EQ(values_of(mean.series[0].points), (Values{2.0, 3.0, 4.0}));
  // Never another method than the one asked for.
  EXPECT_THROW(infill_dataset(linear, {{"PRECIP", "linear"}}), AppError);
  // The refusal comes before anything is written: the gap is still there after the exception.
  EXPECT_EQ(values_of(linear.series[0].points), (Values{2.0, std::nullopt, 4.0}));
}

// The filled days of a maximum and minimum temperature never put the maximum below the
// minimum: Raven warns on each such day and the forcing would be impossible. A day the
// source itself gave inverted is left to the source's own check.
TEST(Infill, FilledTemperaturesKeepTheMaximumAboveTheMinimum) {
  // `noted` says whether the correction has to be reported, in the audit and as a warning; it is
  // false where the filled values needed no change.
  struct Case {
    const char* what;
    Values max, min;
    std::map<std::string, std::string> methods;
    Values max_after, min_after;
    bool noted;
  };
  // In the first case the line from 9.5 to 11.5 gives about 10.17 on day two, below the known
  // minimum of 10.5, so the maximum becomes 10.5; day three's 10.83 is above 5 and stays. In the
  // second the filled minimum would be 3 against a known maximum of 1. In the third ffill gives a
  // maximum of 5 and bfill a minimum of 12, and both become 8.5. The values are compared exactly,
  // hence the spelled-out 4.0 / 3 + 9.5.
  const std::vector<Case> cases{
      {"a maximum filled below the known minimum takes the minimum",
       {9.5, std::nullopt, std::nullopt, 11.5}, {2.0, 10.5, 5.0, 1.0}, {},
       {9.5, 10.5, 4.0 / 3 + 9.5, 11.5}, {2.0, 10.5, 5.0, 1.0}, true},
      {"a minimum filled above the known maximum takes the maximum",
       {9.0, 1.0, 12.0}, {-2.0, std::nullopt, 8.0}, {},
       {9.0, 1.0, 12.0}, {-2.0, 1.0, 8.0}, true},
      {"both filled and inverted meet at their mean",
       {5.0, std::nullopt, 20.0}, {1.0, std::nullopt, 12.0}, {{"TEMP_MAX", "ffill"}, {"TEMP_MIN", "bfill"}},
       {5.0, 8.5, 20.0}, {1.0, 8.5, 12.0}, true},
      {"an inverted day of the source stays as it came",
       {1.0, std::nullopt, 3.0}, {4.0, 0.0, 1.0}, {},
       {1.0, 2.0, 3.0}, {4.0, 0.0, 1.0}, false},
  };
  for (const Case& c : cases) {
    Dataset d;
    d.series.push_back(series_of("TEMP_MAX", daily_points(c.max)));
    d.series.push_back(series_of("TEMP_MIN", daily_points(c.min)));
    json::array audit = infill_dataset(d, c.methods);
    EXPECT_EQ(values_of(d.series[0].points), c.max_after) << c.what;
    EXPECT_EQ(values_of(d.series[1].points), c.min_after) << c.what;
    // The note is expected on the TEMP_MAX entry even when it was the minimum that was moved, as
    // in the second case.
    EXPECT_EQ(audit[0].as_object().contains("note"), c.noted) << c.what;
    // One warning covers the pair, not one for each series or day.
    EXPECT_EQ(d.warnings.size(), c.noted ? 1u : 0u) << c.what;
    if (c.noted) {
      EXPECT_NE(d.warnings[0].find("no day written has its maximum below its minimum"), std::string::npos) << c.what;
    }
  }
}

// After filling, every day written has its mean between its minimum and maximum: a filled
// mean is made from the day's maximum and minimum, and a filled extreme never passes the
// day's known mean.
TEST(Infill, FilledTemperaturesKeepTheMeanBetweenTheMinimumAndTheMaximum) {
  // mean_of_day_two is set just where the middle mean was missing and had to be made. `said` is a
  // part of the expected warning, not its whole text.
  struct Case {
    const char* what;
    Values max, min, mean;
    std::optional<double> mean_of_day_two;  // what the middle day's mean must be, when it was filled
    const char* said;
  };
  // Day two is the one to follow. In the first case the filled maximum is 4 but the known mean is
  // 6. In the fifth the minimum is filled as 11, lowered to the known maximum of 10.5, and is
  // still above the mean of 6, so a second correction is needed. In the last the maximum is filled
  // as 5, and with the minimum of -1 the mean is 2; interpolating the mean itself would give
  // -1.25, below the minimum.
  const std::vector<Case> cases{
      {"max missing, filled below the known mean", {4.0, std::nullopt, 4.0}, {0.0, 0.0, 0.0}, {2.0, 6.0, 2.0},
       std::nullopt, "on the wrong side of TEMP_AVE on 1 day, the first 2021-03-02"},
      {"min missing, filled above the known mean", {10.0, 10.0, 10.0}, {0.0, std::nullopt, 0.0}, {5.0, -3.0, 5.0},
       std::nullopt, "on the wrong side of TEMP_AVE on 1 day"},
      {"mean missing, filled above the known maximum", {10.0, 2.0, 10.0}, {0.0, -4.0, 0.0},
       {5.0, std::nullopt, 5.0}, -1.0, "The filled TEMP_AVE of 1 day is the mean of the day's TEMP_MAX and TEMP_MIN"},
      {"max and min missing, both above the known mean", {10.0, std::nullopt, 10.0}, {9.0, std::nullopt, 9.0},
       {9.5, 3.0, 9.5}, std::nullopt, "on the wrong side of TEMP_AVE"},
      {"min filled above the known max, then above the known mean", {12.0, 10.5, 14.0}, {9.0, std::nullopt, 13.0},
       {10.5, 6.0, 13.5}, std::nullopt, "on the wrong side of TEMP_AVE"},
      {"min and mean missing, min filled above the known max", {10.0, -2.0, 10.0}, {0.0, std::nullopt, 0.0},
       {5.0, std::nullopt, 5.0}, -2.0, "The filled TEMP_AVE of 1 day"},
      {"max and mean missing", {10.0, std::nullopt, 0.0}, {-5.0, -1.0, -10.0}, {2.5, std::nullopt, -5.0}, 2.0,
       "The filled TEMP_AVE of 1 day"},
  };
  // The audit follows the order of the series, so entry 2 below belongs to TEMP_AVE.
  for (const Case& c : cases) {
    Dataset d;
    d.series.push_back(series_of("TEMP_MAX", daily_points(c.max)));
    d.series.push_back(series_of("TEMP_MIN", daily_points(c.min)));
    d.series.push_back(series_of("TEMP_AVE", daily_points(c.mean)));
    json::array audit = infill_dataset(d, {});
    const Values max = values_of(d.series[0].points), min = values_of(d.series[1].points),
                 mean = values_of(d.series[2].points);
    // An ASSERT and not an EXPECT: the loop reads the same index in all three lists, so the test
    // must stop here if the length is wrong.
    ASSERT_EQ(mean.size(), 3u) << c.what;
    for (std::size_t i = 0; i < mean.size(); ++i) {
      // Both checks read through the optionals, so they rely on the filling having left no day
      // empty. They cover the days the source gave as well as the filled one.
      EXPECT_LE(*min[i], *mean[i]) << c.what << ", day " << i + 1;
      EXPECT_LE(*mean[i], *max[i]) << c.what << ", day " << i + 1;
    }
    if (c.mean_of_day_two) {
      EXPECT_DOUBLE_EQ(*mean[1], *c.mean_of_day_two) << c.what;
    }
    // Joined into one text, because the sentence looked for may be in a different warning from
    // case to case.
    const std::string warnings = text::join(d.warnings, " ");
    EXPECT_NE(warnings.find(c.said), std::string::npos) << c.what << ": " << warnings;
    // The note stands on the TEMP_AVE entry in each case, also where the mean was known and an
    // extreme was moved.
    EXPECT_TRUE(audit[2].as_object().contains("note")) << c.what;
  }
}

// A year of one and the same number is named with its column: a parameter code taken for
// the values. A shorter run, or one that varies, says nothing.
TEST(SeriesReport, NamesAColumnWhoseValuesOverAYearAreAllOneNumber) {
  // Daily values from 2003-01-01, with the first given apart so that a single value can break the
  // run. The tenth day is blank in each series, which shows that a gap does not keep the rest from
  // counting as one number.
  auto year_of = [](double first, double rest, std::size_t days) {
    Series s = series_of("HYDROGRAPH", {}, "observation");
    // The message names this source column and not the variable, since the column is what the user
    // has to check.
    s.source_column = "PARAM";
    for (std::size_t i = 0; i < days; ++i)
      s.points.push_back({at(2003, 1, 1) + std::chrono::days(i), i == 0 ? first : i == 9 ? std::optional<double>() : rest});
    return s;
  };
  const json::object constant = series_report(year_of(1, 1, 365), "D");
  EXPECT_EQ(constant.at("one_value").as_string(), "Every value in PARAM is 1, from 2003-01-01 to 2003-12-31: check that it is the column of the values.");
  // The same constant over 200 days is too short a run, and the key is left out altogether. In the
  // next line the length is a full year, but the first value is 2 and the others are 1.
  EXPECT_FALSE(series_report(year_of(1, 1, 200), "D").contains("one_value"));
  EXPECT_FALSE(series_report(year_of(2, 1, 365), "D").contains("one_value"));
}

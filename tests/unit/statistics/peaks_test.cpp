/*
 * Checks how extreme events are taken from a flow series, either as one maximum a year or as
 * separate events above a threshold. Annual maxima depend on how much of the year has data, and a
 * year below the required share is reported as skipped instead. Threshold events depend on both a
 * drop in flow and the time since the last exceedance. Dates may be absent, in which case
 * positions in the series take their place. Several tests compare the JSON as text, so field order
 * and number format count as well.
 */
#include "services/statistics/peaks.hpp"

#include "test_dates.hpp"

#include <gtest/gtest.h>

using namespace tolvane;
using statistics::extract_peaks_with;
using statistics::PeakOptions;
using stats_test::daily;

namespace {

using Texts = std::vector<std::string>;
using Nums = std::vector<double>;

// A threshold of nullopt stands for a request that gave none; the separation is in days, or in
// positions when the series has no dates.
PeakOptions pot(std::optional<double> threshold, double separation = 7) {
  PeakOptions o;
  o.method = "pot";
  o.threshold = threshold;
  o.min_separation_days = separation;
  return o;
}

// Every element must be a number, as the conversion is dereferenced unchecked.
std::vector<double> numbers(const json::value& v) {
  std::vector<double> out;
  for (const auto& e : v.as_array()) out.push_back(*json::as_number(e));
  return out;
}

}  // namespace

TEST(AnnualMaximum, EmptySeriesAnswersTheFullShape) {
  auto o = extract_peaks_with({}, {}, PeakOptions{});
  EXPECT_EQ(json::write_compact(o),
            R"({"method":"annual_maximum","count":0,"peaks":[],"years":[],"peak_dates":[],"threshold":null,)"
            R"("min_completeness":0.9,"n_skipped_years":0,"skipped_years":[]})");
}

TEST(AnnualMaximum, MethodNamesAreNormalised) {
  for (const char* m : {"POT", "Pot", "pot"}) {
    PeakOptions o = pot(1);
    o.method = m;
    EXPECT_EQ(extract_peaks_with({}, {}, o).at("method"), "pot") << m;
  }
  PeakOptions other;
  // An unrecognised method name falls back to annual maxima rather than raising an error.
  other.method = "peaks";
  EXPECT_EQ(extract_peaks_with({}, {}, other).at("method"), "annual_maximum");
}

TEST(AnnualMaximum, CoverageDecidesWhichYearsCount) {
  // The limit is 0.9 of the year's real length, so 329 days pass in 2021 (329 / 365 = 0.901) but
  // not in leap year 2020 (329 / 366 = 0.899). Reported shares are rounded to three decimals; the
  // coverage column is compared for skipped years only.
  struct Case {
    int year, days;
    bool kept;
    double coverage;
  } cases[] = {{2021, 365, true, 1.0}, {2021, 328, false, 0.899}, {2021, 329, true, 0.901},
               {2020, 329, false, 0.899}, {2020, 330, true, 0.902}};
  for (const auto& c : cases) {
    auto dates = daily(c.year, 1, 1, c.days);
    std::vector<double> v(dates.size(), 1.0);
    // The peak falls on 11 January, inside even the shortest span, so shortening the record
    // changes the coverage but not the maximum.
    v[10] = 9.0;
    auto o = extract_peaks_with(dates, v, PeakOptions{});
    EXPECT_EQ(o.at("count").as_uint64(), c.kept ? 1u : 0u) << c.year << " " << c.days;
    if (c.kept) {
      EXPECT_EQ(o.at("years").as_array()[0], std::to_string(c.year).c_str());
      EXPECT_EQ(o.at("peak_dates").as_array()[0], dates[10].c_str());
    } else {
      const auto& s = o.at("skipped_years").as_array()[0].as_object();
      EXPECT_EQ(s.at("year"), std::to_string(c.year).c_str());
      EXPECT_DOUBLE_EQ(*json::as_number(s.at("coverage")), c.coverage);
      EXPECT_EQ(s.at("days").as_uint64(), static_cast<std::uint64_t>(c.days));
      EXPECT_EQ(o.at("n_skipped_years").as_uint64(), 1u);
    }
  }
}

TEST(AnnualMaximum, TiesKeepTheEarlierDateAndWaterYearsSplitAtOctober) {
  auto dates = daily(2020, 9, 29, 4);  // 29 and 30 September, 1 and 2 October
  std::vector<double> v = {3, 5, 5, 5};
  PeakOptions calendar;
  // Four days would otherwise be far too little coverage for a year to count.
  calendar.min_completeness = 0;
  auto o = extract_peaks_with(dates, v, calendar);
  EXPECT_EQ(json::write_compact(o.at("peak_dates")), R"(["2020-09-30"])");
  PeakOptions water = calendar;
  // A water year is named after the calendar year in which it ends, so 1 October 2020 opens 2021
  // and the tied 5s split into two maxima.
  water.water_year = true;
  auto w = extract_peaks_with(dates, v, water);
  EXPECT_EQ(json::write_compact(w.at("years")), R"(["2020","2021"])");
  EXPECT_EQ(json::write_compact(w.at("peak_dates")), R"(["2020-09-30","2020-10-01"])");
}

TEST(AnnualMaximum, UndatedAndOddlyDatedValuesAreNeverSkipped) {
  // Without dates everything falls into one year called unknown, and the peak date is the index.
  // The NaN is passed over, and of the two 7s the earlier, at index 1, wins.
  std::vector<double> v = {1, 7, 3, std::numeric_limits<double>::quiet_NaN(), 7};
  auto o = extract_peaks_with({}, v, PeakOptions{});
  EXPECT_EQ(json::write_compact(o.at("years")), R"(["unknown"])");
  EXPECT_EQ(json::write_compact(o.at("peak_dates")), R"(["1"])");
  // The year can be read from these dates, yet the default coverage rule does not drop 2015 with
  // its two days.
  auto slashed = extract_peaks_with(Texts{"2015/03/01", "2015/03/02", "2016/01/01"}, Nums{1, 2, 3}, PeakOptions{});
  EXPECT_EQ(json::write_compact(slashed.at("years")), R"(["2015","2016"])");
  EXPECT_EQ(slashed.at("n_skipped_years").as_uint64(), 0u);
}

TEST(PeaksOverThreshold, DeclustersBySeparation) {
  auto dates = daily(2021, 1, 1, 7);
  std::vector<double> v = {5, 12, 15, 11, 8, 13, 9};
  // Flow drops to 8 on 5 January, but the next exceedance comes two days after the last one, short
  // of seven, so 13 joins the event that peaks at 15. With a separation of one day it starts its
  // own.
  auto seven = extract_peaks_with(dates, v, pot(10, 7));
  EXPECT_EQ(seven.at("exceedances").as_uint64(), 4u);
  EXPECT_EQ(numbers(seven.at("peaks")), (std::vector<double>{15}));
  EXPECT_EQ(seven.at("n_events").as_uint64(), 1u);
  auto one = extract_peaks_with(dates, v, pot(10, 1));
  EXPECT_EQ(numbers(one.at("peaks")), (std::vector<double>{15, 13}));
  EXPECT_EQ(json::write_compact(one.at("peak_dates")), R"(["2021-01-03","2021-01-06"])");
  EXPECT_EQ(json::write_compact(one.at("years")), R"(["2021","2021"])");

  // A long spell above the threshold is one event whatever the separation.
  std::vector<double> spell(40, 20.0);
  spell[25] = 30;
  auto long_event = extract_peaks_with(daily(2021, 1, 1, 40), spell, pot(10, 0));
  EXPECT_EQ(numbers(long_event.at("peaks")), (std::vector<double>{30}));

  // With no separation every drop to the threshold starts a new event.
  auto zero = extract_peaks_with(dates, Nums{11, 10, 12, 9, 13, 13, 10}, pot(10, 0));
  EXPECT_EQ(numbers(zero.at("peaks")), (std::vector<double>{11, 12, 13}));
  EXPECT_EQ(json::write_compact(zero.at("peak_dates")), R"(["2021-01-01","2021-01-03","2021-01-05"])");
}

TEST(PeaksOverThreshold, RecordLengthAndRuleText) {
  std::vector<double> undated(730, 1.0);
  // The record length comes from the series itself and is reported even when no threshold allows
  // events to be found.
  auto o = extract_peaks_with({}, undated, pot(std::nullopt));
  EXPECT_DOUBLE_EQ(*json::as_number(o.at("record_years")), 730 / 365.25);
  EXPECT_TRUE(o.at("threshold").is_null());
  EXPECT_EQ(o.at("exceedances").as_uint64(), 0u);
  auto year2000 = daily(2000, 1, 1, 366);
  auto dated = extract_peaks_with(year2000, std::vector<double>(366, 1.0), pot(5));
  // First and last day both count, giving 366 days, not the 365 between them.
  EXPECT_DOUBLE_EQ(*json::as_number(dated.at("record_years")), 366 / 365.25);

  auto half = extract_peaks_with({}, {}, pot(1, 2.5));
  EXPECT_EQ(json::write_compact(half.at("declustering")),
            R"({"min_separation_days":2.5,"rule":"A new event starts once flow has dropped to the threshold or )"
            R"(below and at least 2.5 days have passed since the last exceedance; each event keeps its peak."})");
  // Negative zero must lose its sign in both places: the number is written 0.0 and the sentence
  // says 0.
  auto negative_zero = extract_peaks_with({}, {}, pot(1, -0.0));
  EXPECT_NE(json::write_compact(negative_zero.at("declustering")).find(R"({"min_separation_days":0.0,)"), std::string::npos);
  EXPECT_NE(json::write_compact(negative_zero.at("declustering")).find("at least 0 days"), std::string::npos);
  auto seven = extract_peaks_with({}, {}, pot(1, 7));
  EXPECT_NE(json::write_compact(seven.at("declustering")).find("at least 7 days"), std::string::npos);
  // Undated series measure separation in positions.
  auto positions = extract_peaks_with({}, Nums{11, 0, 0, 12, 0, 0, 0, 0, 0, 13}, pot(10, 4));
  EXPECT_EQ(numbers(positions.at("peaks")), (std::vector<double>{12, 13}));
  EXPECT_EQ(json::write_compact(positions.at("peak_dates")), R"(["3","9"])");
}

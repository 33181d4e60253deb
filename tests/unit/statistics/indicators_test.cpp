/*
 * Checks the summary of a daily flow series: overall figures, averages over complete years, the
 * monthly regime and the day by which half the water year's volume has passed. Dates and flows are
 * matched by position, and the dates decide how much can be answered, from a null result through
 * flow figures alone to the full set. Constant series with a few planted values keep the expected
 * numbers easy to work out by hand.
 */
#include "services/statistics/indicators.hpp"

#include "test_dates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tolvane;
using statistics::flow_indicators;
using stats_test::daily;

namespace {

// Wraps plain numbers as present values; a test that needs a gap builds its optionals itself.
std::vector<std::optional<double>> flows(const std::vector<double>& v) { return {v.begin(), v.end()}; }

// The argument must hold a number, since the result is dereferenced without a check.
double number_of(const json::value& v) { return *json::as_number(v); }

}  // namespace

TEST(FlowIndicators, NothingToSummariseIsNull) {
  const std::vector<std::string> none;
  EXPECT_TRUE(flow_indicators(none, flows({1, 2})).is_null());
  // A missing value and an infinite one both count as no data, so two good dates still leave
  // nothing to summarise.
  EXPECT_TRUE(flow_indicators(daily(2020, 1, 1, 2), std::vector<std::optional<double>>{std::nullopt, std::numeric_limits<double>::infinity()}).is_null());
  EXPECT_TRUE(flow_indicators(none, {}).is_null());
}

TEST(FlowIndicators, OneDatedValue) {
  auto v = flow_indicators(std::vector<std::string>{"2020-05-03"}, flows({4.5})).as_object();
  EXPECT_EQ(json::write_compact(v),
            R"({"mean":4.5,"peak":4.5,"high_flow_q5":4.5,"low_flow_q95":4.5,"mean_annual_max":null,)"
            R"("mean_annual_low7":null,"half_volume_day":null,"complete_years":0,)"
            R"("regime":[null,null,null,null,4.5,null,null,null,null,null,null,null]})");
}

TEST(FlowIndicators, QuantilesInterpolateAndUndatedValuesAreDropped) {
  std::vector<double> v;
  for (int i = 1; i <= 100; ++i) v.push_back(i);
  v.push_back(1e6);  // beyond the dates: ignored entirely
  auto o = flow_indicators(daily(2020, 1, 1, 100), flows(v)).as_object();
  // Q5 is the flow exceeded 5 % of the time, hence the 0.95 quantile: position 0.95 * 99 = 94.05
  // lies between 95 and 96. Q95 sits at 4.95, between 5 and 6.
  EXPECT_DOUBLE_EQ(number_of(o["high_flow_q5"]), 95.05);
  EXPECT_DOUBLE_EQ(number_of(o["low_flow_q95"]), 5.95);
  EXPECT_DOUBLE_EQ(number_of(o["mean"]), 50.5);
  EXPECT_DOUBLE_EQ(number_of(o["peak"]), 100);
}

TEST(FlowIndicators, AnnualFiguresOverCompleteYears) {
  auto dates = daily(2019, 1, 1, 365 + 366);
  std::vector<double> v(dates.size(), 5.0);
  // Index 40 is 10 February 2019, so this peak also enters the February regime mean over 28 + 29 =
  // 57 days.
  v[40] = 50;          // peak of 2019
  v[365 + 200] = 80;   // peak of 2020
  // Exactly seven days, so one 7-day window averages 1; a day fewer would leave a 5 in it and
  // raise the minimum to 11 / 7.
  for (int i = 500; i < 507; ++i) v[static_cast<std::size_t>(i)] = 1.0;  // lowest week of 2020
  auto o = flow_indicators(dates, flows(v)).as_object();
  EXPECT_EQ(o["complete_years"].as_uint64(), 2u);
  EXPECT_DOUBLE_EQ(number_of(o["mean_annual_max"]), 65.0);
  EXPECT_DOUBLE_EQ(number_of(o["mean_annual_low7"]), 3.0);  // (5 + 1) / 2
  EXPECT_DOUBLE_EQ(number_of(o["regime"].as_array()[0]), 5.0);
  EXPECT_DOUBLE_EQ(number_of(o["regime"].as_array()[1]), (5.0 * 56 + 50.0) / 57.0);
}

TEST(FlowIndicators, HalfVolumeDayOfALeapWaterYear) {
  // 1 October 2019 to 30 September 2020: 366 days of flow 1; half is reached on day 182.
  auto dates = daily(2019, 10, 1, 366);
  std::vector<double> ones(dates.size(), 1.0);
  auto o = flow_indicators(dates, flows(ones)).as_object();
  // Days count from 0 on 1 October: the total is 366, and the running sum reaches 183 at index
  // 182.
  EXPECT_DOUBLE_EQ(number_of(o["half_volume_day"]), 182.0);

  // 330 distinct days are enough in a leap water year, 329 are not.
  for (int kept : {330, 329}) {
    std::vector<std::string> d(dates.begin(), dates.begin() + kept);
    std::vector<double> v(d.size(), 1.0);
    auto r = flow_indicators(d, flows(v)).as_object();
    EXPECT_EQ(r["half_volume_day"].is_null(), kept == 329) << kept;
  }

  // No flow is above zero, so there is no volume to halve and the day must be null.
  std::vector<double> dry(dates.size(), -1.0);
  dry[3] = 0.0;
  EXPECT_TRUE(flow_indicators(dates, flows(dry)).as_object()["half_volume_day"].is_null());

  // Times of day make the day fractional.
  std::vector<std::string> noon;
  for (const auto& d : dates) noon.push_back(d + "T12:00");
  EXPECT_DOUBLE_EQ(number_of(flow_indicators(noon, flows(ones)).as_object()["half_volume_day"]), 182.5);
}

TEST(FlowIndicators, UnreadableDatesKeepOnlyTheFlowFigures) {
  std::vector<std::string> slashed = {"05/01/2020", "06/01/2020", "07/01/2020"};
  auto o = flow_indicators(slashed, flows({1, 2, 3})).as_object();
  EXPECT_DOUBLE_EQ(number_of(o["mean"]), 2.0);
  EXPECT_TRUE(o["mean_annual_max"].is_null());
  EXPECT_TRUE(o["half_volume_day"].is_null());
  EXPECT_EQ(o["complete_years"].as_uint64(), 0u);
  for (const auto& m : o["regime"].as_array()) EXPECT_TRUE(m.is_null());

  // A year and month suffice for the regime: May averages (1 + 3) / 2 = 2.
  auto months = flow_indicators(std::vector<std::string>{"2020-05", "2020-05", "2020-06"}, flows({1, 3, 7})).as_object();
  EXPECT_DOUBLE_EQ(number_of(months["regime"].as_array()[4]), 2.0);
  EXPECT_DOUBLE_EQ(number_of(months["regime"].as_array()[5]), 7.0);
  EXPECT_EQ(months["complete_years"].as_uint64(), 0u);
}

/*
 * Checks the trend panel's JSON answer and the statistics beneath it. The panel tests go through
 * one helper that fills in defaults, then compare either the exact JSON text or single fields, so
 * key order, nulls and the wording of the note are part of what they fix. Expected numbers are
 * mostly small enough to work out by hand. The statistics tests call the counting and probability
 * functions directly and compare them with plain pair loops, closed formulas and limiting values.
 */
#include "services/statistics/trend.hpp"

#include "core/json.hpp"
#include "test_dates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace tolvane;
using statistics::TrendAggregation;
using statistics::trend_panel;

namespace {

using Texts = std::vector<std::string>;
using Nums = std::vector<double>;

// An empty test list asks for the default tests, not for none. Annual means are the default too,
// so undated or yearly input takes the fallback to untouched values unless a test passes None.
json::object run(const Nums& v, const Texts& d, const Texts& tests = {},
                 TrendAggregation a = TrendAggregation::AnnualMean, double alpha = 0.05) {
  return trend_panel(v, d, tests, alpha, a);
}

// Only for fields known to hold a number: the result is dereferenced unchecked, so test null
// fields with is_null instead.
double trend_number(const json::value& v) { return *json::as_number(v); }

// Keys come out in stored order, so comparing them with a list checks the order of the fields as
// well as their presence.
std::vector<std::string> object_keys(const json::object& o) {
  std::vector<std::string> k;
  for (const auto& kv : o) k.emplace_back(kv.key());
  return k;
}

// NaN fails both comparisons and gives 0, the same as a tie.
int sign(double d) { return d > 0 ? 1 : (d < 0 ? -1 : 0); }

}  // namespace

TEST(TrendPanel, EmptyBodyRunsTheDefaultTestsOnNothing) {
  auto o = run({}, {});
  // With nothing to reduce, the answer still says annual_mean and "per year"; undated values, in
  // contrast, switch to "none" and "per time step".
  EXPECT_EQ(json::write_compact(o),
            R"({"mann_kendall":{"significant":false,"statistic":null,"p_value":null,"trend":"insufficient data"},)"
            R"("sens_slope":{"slope":null,"intercept":null,"trend":"insufficient data","slope_unit":"per year"},)"
            R"("pettitt":{"significant":false,"statistic":null,"p_value":null,"trend":"insufficient data"},)"
            R"("series":{"aggregation":"annual_mean","step":"year","labels":[],"positions":[],"values":[],"count":0,)"
            R"("lag1_autocorrelation":null},"note":"Only 0 values were tested; trend tests need about 10 or more to say much."})");
}

TEST(TrendPanel, FiveUndatedRisingValues) {
  auto o = run({1, 2, 3, 4, 5}, {});
  const auto& mk = o["mann_kendall"].as_object();
  // All 5 * 4 / 2 = 10 pairs rise. The variance is 5 * 4 * 15 / 18 = 16.67, and z takes one off
  // the statistic first: (10 - 1) / sqrt(16.67) = 2.2045.
  EXPECT_EQ(mk.at("statistic").as_int64(), 10);
  EXPECT_NEAR(trend_number(mk.at("z")), 2.2045407685048604, 1e-12);
  EXPECT_NEAR(trend_number(mk.at("p_value")), 0.0274862415760313, 1e-12);
  EXPECT_TRUE(mk.at("significant").as_bool());
  EXPECT_EQ(mk.at("trend"), "increasing");
  EXPECT_EQ(object_keys(mk), (Texts{"significant", "statistic", "z", "p_value", "trend"}));
  EXPECT_NEAR(statistics::kendall_variance(Nums{1, 2, 3, 4, 5}), 16.666666666666668, 1e-12);

  // The intercept is the line's value at step 0, so undated positions count from 0 although their
  // labels count from 1.
  const auto& sen = o["sens_slope"].as_object();
  EXPECT_EQ(json::write_compact(sen),
            R"({"slope":1.0,"intercept":1.0,"statistic":1.0,"trend":"increasing","slope_unit":"per time step"})");

  // The running sums are -4, -6, -6, -4: the first of the two equal peaks wins, giving index 2,
  // whose label is "3". p is 2 * exp(-6 * 36 / (125 + 25)) = 0.474.
  const auto& pt = o["pettitt"].as_object();
  EXPECT_EQ(trend_number(pt.at("statistic")), -6.0);
  EXPECT_EQ(pt.at("change_point_index").as_uint64(), 2u);
  EXPECT_NEAR(trend_number(pt.at("p_value")), 0.47385551736424353, 1e-12);
  EXPECT_EQ(pt.at("trend"), "no change");
  EXPECT_EQ(pt.at("change_point_label"), "3");
  EXPECT_EQ(object_keys(pt), (Texts{"significant", "statistic", "p_value", "change_point_index", "trend", "change_point_label"}));

  EXPECT_EQ(o["series"].at("aggregation"), "none");
  EXPECT_EQ(json::write_compact(o["series"].at("labels")), R"(["1","2","3","4","5"])");
  EXPECT_EQ(std::string(o["note"].as_string()),
            "The values have no usable dates, so every value was tested as given. Each value is correlated with the one "
            "before (lag-1 r = 1.00), which makes these tests report trends more often than they should. Testing annual "
            "values avoids most of this. Only 5 values were tested; trend tests need about 10 or more to say much.");
}

TEST(TrendPanel, EqualValuesHaveNoTrend) {
  auto o = run({4, 4, 4, 4, 4}, {}, {}, TrendAggregation::None);
  EXPECT_EQ(o["mann_kendall"].at("statistic").as_int64(), 0);
  EXPECT_EQ(trend_number(o["mann_kendall"].at("z")), 0.0);
  EXPECT_NEAR(trend_number(o["mann_kendall"].at("p_value")), 0.999999999, 1e-15);
  EXPECT_EQ(o["mann_kendall"].at("trend"), "no trend");
  EXPECT_EQ(trend_number(o["sens_slope"].at("slope")), 0.0);
  EXPECT_EQ(o["sens_slope"].at("trend"), "no trend");
  // No sum ever leaves 0, so the index stays at its start, and the formula's 2 * exp(0) = 2 is
  // capped at 1.
  EXPECT_EQ(o["pettitt"].at("change_point_index").as_uint64(), 0u);
  EXPECT_EQ(o["pettitt"].at("change_point_label"), "1");
  EXPECT_EQ(trend_number(o["pettitt"].at("p_value")), 1.0);
  // Constant values have no spread to divide by, so the correlation is null and its sentence is
  // absent from the note.
  EXPECT_TRUE(o["series"].at("lag1_autocorrelation").is_null());
  EXPECT_EQ(std::string(o["note"].as_string()), "Only 5 values were tested; trend tests need about 10 or more to say much.");
}

TEST(TrendPanel, YearlyValuesAreTestedAsGiven) {
  Texts dates;
  Nums v;
  for (int y = 0; y < 10; ++y) {
    dates.push_back(std::to_string(2000 + y) + "-06-01");
    v.push_back(y % 3);
  }
  // Annual means are requested by default, but one value per year leaves nothing to average: the
  // answer reports "none", keeps the full dates as labels and counts positions from 0.
  auto o = run(v, dates);
  EXPECT_EQ(std::string(o["note"].as_string()).rfind("The values are already one per year, so they were tested as given.", 0), 0u);
  const auto& s = o["series"].as_object();
  EXPECT_EQ(s.at("aggregation"), "none");
  EXPECT_EQ(s.at("step"), "time step");
  EXPECT_EQ(json::write_compact(s.at("positions")), "[0.0,1.0,2.0,3.0,4.0,5.0,6.0,7.0,8.0,9.0]");
  EXPECT_EQ(o["sens_slope"].at("slope_unit"), "per time step");
  EXPECT_EQ(s.at("labels").as_array()[0], "2000-06-01");
}

TEST(TrendPanel, DailyYearsAreReducedAndIncompleteOnesReported) {
  // Three full 365-day years, then 200 of the 366 days of 2004, about 55 % and so under the 90 %
  // limit.
  auto dates = stats_test::daily(2001, 1, 1, 365 * 3 + 200);
  Nums v;
  for (std::size_t i = 0; i < dates.size(); ++i) v.push_back(static_cast<double>(i % 50) + static_cast<double>(i) / 365.0);
  auto o = run(v, dates, {"sens_slope"}, TrendAggregation::AnnualMax);
  EXPECT_EQ(object_keys(o), (Texts{"sens_slope", "series", "note"}));
  const auto& s = o["series"].as_object();
  EXPECT_EQ(s.at("aggregation"), "annual_max");
  EXPECT_EQ(json::write_compact(s.at("labels")), R"(["2001","2002","2003"])");
  EXPECT_EQ(json::write_compact(s.at("positions")), "[2001.0,2002.0,2003.0]");
  EXPECT_EQ(std::string(o["note"].as_string()).rfind("1 incomplete year(s) (under 90 % of days) were left out.", 0), 0u);
  EXPECT_EQ(o["sens_slope"].at("slope_unit"), "per year");
}

TEST(TrendPanel, TestNamesAndAnswerOrder) {
  Nums v = {3, 1, 4, 1, 5, 9, 2, 6};
  // Names match in any letter case, repeats answer once, unknown names are skipped and the long
  // seasonal name is an alias. The answer keeps its own order, not the request's.
  auto o = run(v, {}, {"pettitt", "bogus", "MANN_KENDALL", "Pettitt", "seasonal_mann_kendall"});
  EXPECT_EQ(object_keys(o), (Texts{"mann_kendall", "pettitt", "seasonal_mk", "series", "note"}));
  EXPECT_EQ(json::write_compact(o["seasonal_mk"]),
            R"({"significant":false,"statistic":null,"p_value":null,"trend":"needs dated values"})");
  // A list holding only unknown names runs no test, unlike an empty list, which runs the defaults.
  auto none = run(v, {}, {"bogus"});
  EXPECT_EQ(object_keys(none), (Texts{"series", "note"}));
}

TEST(TrendPanel, SeasonalTestSumsOneStatisticPerMonth) {
  auto two_years = stats_test::daily(2010, 1, 1, 365 * 2);
  Nums v;
  // The first year is 1 throughout and the second stays between 2 and 8, so each month contributes
  // one rising pair.
  for (std::size_t i = 0; i < two_years.size(); ++i) v.push_back(i < 365 ? 1.0 : 2.0 + static_cast<double>(i % 7));
  auto o = run(v, two_years, {"seasonal_mk"});
  const auto& s = o["seasonal_mk"].as_object();
  EXPECT_EQ(s.at("statistic").as_int64(), 12);  // every month rose from the first year to the second
  EXPECT_EQ(object_keys(s), (Texts{"significant", "statistic", "z", "p_value", "trend"}));
  // Each season holds two values: variance 2 * 1 * 9 / 18 = 1 per season.
  EXPECT_NEAR(trend_number(s.at("z")), 11.0 / std::sqrt(12.0), 1e-12);

  // One year gives each month a single value, hence no pair to compare.
  auto one_year = stats_test::daily(2010, 1, 1, 365);
  Nums ones(one_year.size(), 1.0);
  EXPECT_EQ(run(ones, one_year, {"seasonal_mk"})["seasonal_mk"].at("trend"), "not enough seasonal samples");

  // Each month's two values tie, so the total variance is 0; z is left out and p is exactly 1.
  Nums flat(two_years.size(), 3.0);
  EXPECT_EQ(json::write_compact(run(flat, two_years, {"seasonal_mk"})["seasonal_mk"]),
            R"({"significant":false,"statistic":0,"p_value":1.0,"trend":"no trend"})");
}

TEST(TrendPanel, SerialCorrelationNoteComesBeforeTheSampleSizeNote) {
  // r pairs each value with the next: 1..5 against 2, 3, 4, 5, 6.5 gives 11 / sqrt(10 * 12.2) =
  // 0.9959, which the note rounds to 1.00.
  auto o = run({1, 2, 3, 4, 5, 6.5}, {}, {}, TrendAggregation::None);
  EXPECT_NEAR(trend_number(o["series"].at("lag1_autocorrelation")), 0.9958932064677039, 1e-12);
  EXPECT_EQ(std::string(o["note"].as_string()),
            "Each value is correlated with the one before (lag-1 r = 1.00), which makes these tests report trends more "
            "often than they should. Testing annual values avoids most of this. Only 6 values were tested; trend tests "
            "need about 10 or more to say much.");
  // Alpha is used as given: at 1 every computed p is significant, at 0 none is.
  EXPECT_TRUE(run({1, 3, 2, 5, 4}, {}, {"mann_kendall"}, TrendAggregation::None, 1.0)["mann_kendall"].at("significant").as_bool());
  // These values have p near 0.027, significant at the default 0.05, so alpha alone decides the
  // result here.
  EXPECT_FALSE(run({1, 2, 3, 4, 5}, {}, {"mann_kendall"}, TrendAggregation::None, 0.0)["mann_kendall"].at("significant").as_bool());
}

TEST(TrendStatistics, CountsAgreeWithPairLoops) {
  std::mt19937_64 gen(11);
  std::uniform_int_distribution<int> small(0, 6);
  std::normal_distribution<double> noise(0, 1);
  for (int round = 0; round < 20; ++round) {
    // Sizes run from 3 to 706. Odd rounds draw integers from 0 to 6, which brings many ties; even
    // rounds draw continuous noise.
    const std::size_t n = 3 + static_cast<std::size_t>(round) * 37;
    Nums x(n);
    for (auto& v : x) v = round % 2 ? small(gen) : noise(gen);
    long s = 0;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j) s += sign(x[j] - x[i]);
    EXPECT_EQ(statistics::mann_kendall_s(x), s) << n;

    // u carries over from one t to the next, adding the signs of x[t - 1] against the whole
    // series. The strict comparison keeps the earliest peak, and best_u keeps its sign: negative
    // when the earlier values are the lower ones.
    long u = 0, best = 0, best_u = 0;
    std::size_t at = 0;
    for (std::size_t t = 1; t < n; ++t) {
      for (std::size_t j = 0; j < n; ++j) u += sign(x[t - 1] - x[j]);
      if (std::labs(u) > best) {
        best = std::labs(u);
        best_u = u;
        at = t;
      }
    }
    auto p = statistics::pettitt(x);
    EXPECT_EQ(p.statistic, best_u) << n;
    EXPECT_EQ(p.index, at) << n;
  }
  // Pairs with NaN add nothing: 1 to 3 and 1 to 2 rise, 3 to 2 falls.
  EXPECT_EQ(statistics::mann_kendall_s(Nums{1, std::nan(""), 3, 2}), 1 + 1 - 1);
}

TEST(TrendStatistics, VarianceIsCorrectedForTies) {
  // n = 6 with a tie group of 3 and one of 2: 6*5*17/18 - 3*2*11/18 - 2*1*9/18.
  EXPECT_NEAR(statistics::kendall_variance(Nums{1, 2, 2, 3, 3, 3}), (510.0 - 66.0 - 18.0) / 18.0, 1e-12);
  // Values within 1e-12 of a run's first value count as tied.
  EXPECT_NEAR(statistics::kendall_variance(Nums{1, 1 + 5e-13, 2}), 3 * 2 * 11 / 18.0 - 2 * 1 * 9 / 18.0, 1e-12);
  // A single tie group spans the series, so its correction equals the whole variance: 66 / 18 - 66
  // / 18.
  EXPECT_EQ(statistics::kendall_variance(Nums{7, 7, 7}), 0.0);
}

TEST(TrendStatistics, NormalTailProbability) {
  // At z = 0 the result is held just below 1, the same p the panel gives for equal values.
  EXPECT_NEAR(statistics::two_sided_p(0), 0.999999999, 1e-15);
  EXPECT_NEAR(statistics::two_sided_p(1.959963984540054), 0.05, 1e-6);
  EXPECT_EQ(statistics::two_sided_p(-3), statistics::two_sided_p(3));
  // The true tail is smaller than the smallest double, so the result is exactly 0.
  EXPECT_EQ(statistics::two_sided_p(40), 0.0);
}

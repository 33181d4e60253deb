/*
 * Checks the goodness-of-fit measures on small hand-computed series, then the functions built on
 * top of them. Each measure takes an observed and a simulated list and returns an optional, where
 * nullopt means undefined. Tables of MetricCase feed expect_metric, which checks either absence or
 * a value. Once the single measures are fixed this way, they serve as the expected values for
 * lookup by name and for the one-pass set. The last tests cover the JSON summary, where an
 * undefined measure becomes null and too short a series is refused.
 */
#include "services/statistics/uncertainty/fit_metrics.hpp"
#include "services/statistics/uncertainty/performance.hpp"

#include "core/app_error.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace st = tolvane::statistics::uncertainty;
using Series = std::vector<double>;

namespace {

using Metric = std::function<std::optional<double>(const Series&, const Series&)>;

struct MetricCase {
  const char* name;
  Metric metric;
  Series observed;
  Series simulated;
  std::optional<double> expected;  // nullopt: the measure is absent
};

// A failed ASSERT leaves only this function, so the caller's loop still runs its remaining cases.
// It also keeps the dereference below from touching an empty optional.
void expect_metric(const MetricCase& c) {
  auto got = c.metric(c.observed, c.simulated);
  if (!c.expected) {
    EXPECT_FALSE(got.has_value()) << c.name << " gave " << got.value_or(0);
    return;
  }
  ASSERT_TRUE(got.has_value()) << c.name;
  // The tolerance is half a unit in the sixth decimal, which fits expected values written with six
  // decimals.
  EXPECT_NEAR(*got, *c.expected, 5e-7) << c.name;
}

// Holding the functions as Metric objects lets one table mix all measures.
const Metric nse = st::nash_sutcliffe, kge = st::kling_gupta, log_nse = st::log_nash_sutcliffe,
             pbias = st::percent_bias, rmse = st::root_mean_square_error, r = st::pearson_r, r2 = st::r_squared;

}  // namespace

TEST(FitMetrics, FormulasOnTheReferencePair) {
  // The errors are 1, 0, 0, 1 and the observed squares about the mean 2.5 sum to 5, so NSE = 1 -
  // 2/5 = 0.6 and RMSE = sqrt(2/4). PBIAS = 100 * (12 - 10) / 10 = 20, positive when the
  // simulation is too high. R2 is the square of r, 25/30, and not another name for NSE.
  const Series o{1, 2, 3, 4}, s{2, 2, 3, 5};
  for (const auto& c : std::vector<MetricCase>{
           {"NSE", nse, o, s, 0.6},
           {"KGE", kge, o, s, 0.761880},
           {"LOG_NSE", log_nse, o, s, 0.510937},
           {"PBIAS", pbias, o, s, 20.0},
           {"RMSE", rmse, o, s, 0.707107},
           {"r", r, o, s, 0.912871},
           {"R2", r2, o, s, 0.833333},
       })
    expect_metric(c);
}

TEST(FitMetrics, IdenticalSeriesArePerfect) {
  // The values are above zero and not constant, so every measure is defined here, including the
  // logarithmic one.
  const Series o{0.5, 3, 7, 2.25, 11};
  for (const auto& c : std::vector<MetricCase>{
           {"NSE", nse, o, o, 1.0}, {"KGE", kge, o, o, 1.0}, {"LOG_NSE", log_nse, o, o, 1.0}, {"PBIAS", pbias, o, o, 0.0},
           {"RMSE", rmse, o, o, 0.0}, {"r", r, o, o, 1.0}, {"R2", r2, o, o, 1.0}})
    expect_metric(c);
}

// Absence is decided per measure: input that leaves one undefined can still give a figure for
// another. A constant simulation of 2 against 1, 2, 3 has squared error 2 and observed spread 2,
// so NSE is 0 while KGE and R2 are absent. In the filtered log case the pairs (1, 1) and (2, 4)
// remain; their squared log error is twice the observed log spread, which gives 1 - 2 = -1.
TEST(FitMetrics, UndefinedCasesAreAbsent) {
  for (const auto& c : std::vector<MetricCase>{
           // A constant observed series leaves every measure built on its spread undefined.
           {"NSE const obs", nse, {3, 3, 3}, {1, 2, 4}, std::nullopt},
           {"KGE const obs", kge, {3, 3, 3}, {1, 2, 4}, std::nullopt},
           {"r const obs", r, {3, 3, 3}, {1, 2, 4}, std::nullopt},
           {"R2 const obs", r2, {3, 3, 3}, {1, 2, 4}, std::nullopt},
           {"RMSE const obs", rmse, {3, 3, 3}, {1, 2, 4}, std::sqrt(6.0 / 3.0)},
           {"PBIAS const obs", pbias, {3, 3, 3}, {1, 2, 4}, -100.0 * 2.0 / 9.0},
           // A constant simulation: no correlation, NSE still defined.
           {"KGE const sim", kge, {1, 2, 3}, {2, 2, 2}, std::nullopt},
           {"R2 const sim", r2, {1, 2, 3}, {2, 2, 2}, std::nullopt},
           {"NSE const sim", nse, {1, 2, 3}, {2, 2, 2}, 0.0},
           // A zero observed mean and sum.
           {"KGE zero mean", kge, {-1, 1}, {0, 2}, std::nullopt},
           {"PBIAS zero sum", pbias, {-1, 1}, {0, 2}, std::nullopt},
           {"NSE zero mean", nse, {-1, 1}, {0, 2}, 0.0},
           {"RMSE zero mean", rmse, {-1, 1}, {0, 2}, 1.0},
           {"R2 zero mean", r2, {-1, 1}, {0, 2}, 1.0},
           // One pair.
           {"NSE one pair", nse, {4}, {5}, std::nullopt},
           {"KGE one pair", kge, {4}, {5}, std::nullopt},
           {"r one pair", r, {4}, {5}, std::nullopt},
           {"RMSE one pair", rmse, {4}, {5}, 1.0},
           {"PBIAS one pair", pbias, {4}, {5}, 25.0},
           // No pairs at all.
           {"NSE empty", nse, {}, {}, std::nullopt},
           {"KGE empty", kge, {}, {1}, std::nullopt},
           {"LOG_NSE empty", log_nse, {}, {}, std::nullopt},
           {"PBIAS empty", pbias, {1}, {}, std::nullopt},
           {"RMSE empty", rmse, {}, {}, std::nullopt},
           {"R2 empty", r2, {}, {}, std::nullopt},
           // Log-NSE keeps only pairs with both values above zero.
           {"LOG_NSE filtered", log_nse, {0, 1, 2}, {1, 1, 4}, -1.0},
           {"LOG_NSE one pair left", log_nse, {0, 1}, {1, 1}, std::nullopt},
           {"LOG_NSE negative dropped", log_nse, {-2, 1, 2}, {3, 1, 4}, -1.0},
       })
    expect_metric(c);
}

// The surplus tail must have no influence at all, not even on the observed mean, hence the exact
// comparison with the list cut to three values.
TEST(FitMetrics, PairsArePositionalUpToTheShorterList) {
  const Series o{1, 2, 3, 4, 5}, s{2, 2, 3};
  const Series o3{1, 2, 3};
  EXPECT_EQ(st::nash_sutcliffe(o, s), st::nash_sutcliffe(o3, s));
  EXPECT_EQ(st::kling_gupta(o, s), st::kling_gupta(o3, s));
  EXPECT_EQ(st::percent_bias(o, s), st::percent_bias(o3, s));
  // The arguments are swapped here so that the shorter list is also tried in the observed
  // position.
  EXPECT_EQ(st::root_mean_square_error(s, o), st::root_mean_square_error(s, o3));
}

// A NaN passes through the arithmetic and comes out as a present value, which keeps bad data
// distinguishable from a measure that is undefined.
TEST(FitMetrics, NaNInputsGiveNaNNotAbsence) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto v = st::nash_sutcliffe({1, nan, 3}, {1, 2, 3});
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(std::isnan(*v));
}

TEST(FitMetrics, PairMetricComputesTheNamedMeasure) {
  const Series o{1, 2, 3, 4}, s{2, 2, 3, 5};
  struct Case {
    const char* name;
    std::optional<double> expected;
  };
  // Names match in any mix of upper and lower case, and the result must equal the direct call
  // exactly.
  for (const auto& c : std::vector<Case>{
           {"KGE", st::kling_gupta(o, s)},
           {"kGe", st::kling_gupta(o, s)},
           {"rmse", st::root_mean_square_error(o, s)},
           {"pbias", st::percent_bias(o, s)},
           {"NSE", st::nash_sutcliffe(o, s)},
           {"r2", st::r_squared(o, s)},
           {"Log_NSE", st::log_nash_sutcliffe(o, s)},
       })
    EXPECT_EQ(st::pair_metric(o, s, c.name), c.expected) << "'" << c.name << "'";
  // On this pair R2 is 0.833333 and NSE is 0.6, so a lookup that mixed up the two names would
  // show.
  EXPECT_NE(st::pair_metric(o, s, "R2"), st::pair_metric(o, s, "NSE"));
}

// A name the system does not know is a refusal naming the measures, never a figure of NSE.
TEST(FitMetrics, PairMetricRefusesANameItDoesNotKnow) {
  const Series o{1, 2, 3, 4}, s{2, 2, 3, 5};
  // The last two names show that matching covers the whole name: a leading space is not trimmed,
  // and a known name with an extra character is not accepted.
  for (const char* name : {"mae", "", " KGE", "NSE2"}) {
    try {
      (void)st::pair_metric(o, s, name);
      // This failure is not fatal, so the remaining names are still tried.
      ADD_FAILURE() << "'" << name << "' was scored";
    } catch (const tolvane::AppError& e) {
      EXPECT_EQ(e.kind(), tolvane::AppError::Kind::BadRequest) << name;
      EXPECT_EQ(e.text(), "Unknown metric \"" + std::string(name) + "\". Choose one of NSE, KGE, LOG_NSE, PBIAS, RMSE, R2.");
    }
  }
}

// The one-pass set gives each measure bit for bit as its own function does, on lists with
// zeros, negatives, NaNs and unequal lengths as well as on ordinary flows.
TEST(FitMetrics, OnePassSetEqualsTheSingleMeasures) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::pair<Series, Series>> pairs = {
      {{1.0, 2.0, 3.0, 4.5}, {1.1, 1.9, 3.3, 4.0}},
      {{0.0, -1.0, 2.0, 3.0, 5.0}, {1.0, 2.0, 0.0, 2.5, 4.0, 7.0}},
      {{nan, 2.0, 3.0, 4.0}, {1.0, nan, 3.5, 4.5}},
      {{2.0, 2.0, 2.0}, {1.0, 2.0, 3.0}},
      {{}, {}},
  };
  Series flows_o, flows_s;
  // Every 13th observed value drops by 20 to -5 or lower, so the log measure has pairs to leave
  // out in a long series. The slightly different periods make the two curves drift apart.
  for (int i = 0; i < 5000; ++i) {
    flows_o.push_back(10.0 + 5.0 * std::sin(i / 58.0) + (i % 13 == 0 ? -20.0 : 0.0));
    flows_s.push_back(10.0 + 5.0 * std::sin(i / 60.0 + 0.1));
  }
  auto all = pairs;
  all.emplace_back(flows_o, flows_s);
  auto same = [](std::optional<double> a, std::optional<double> b) {
    if (!a || !b) return !a && !b;
    // Comparing bytes lets two NaNs with the same bits count as equal, which == would not, and it
    // tells 0.0 from -0.0.
    return std::memcmp(&*a, &*b, sizeof(double)) == 0;
  };
  // Bitwise equality means that a change in the order of summation in one path alone can fail this
  // test, even when the result is mathematically the same.
  for (const auto& [o, s] : all) {
    const auto m = st::pair_metrics(o, s);
    EXPECT_TRUE(same(m.nse, st::nash_sutcliffe(o, s)));
    EXPECT_TRUE(same(m.kge, st::kling_gupta(o, s)));
    EXPECT_TRUE(same(m.log_nse, st::log_nash_sutcliffe(o, s)));
    EXPECT_TRUE(same(m.pbias, st::percent_bias(o, s)));
    EXPECT_TRUE(same(m.rmse, st::root_mean_square_error(o, s)));
    EXPECT_TRUE(same(m.r2, st::r_squared(o, s)));
  }
}

TEST(PerformanceSummary, ReferencePairInFixedKeyOrder) {
  auto out = st::performance_summary({1, 2, 3, 4}, {2, 2, 3, 5});
  EXPECT_EQ(out.at("aligned_count").as_uint64(), 4u);
  // This is a reference into out, so out has to outlive it.
  const auto& m = out.at("metrics").as_object();
  std::vector<std::string> keys;
  for (const auto& kv : m) keys.emplace_back(kv.key());
  // The keys are collected in iteration order, so moving one fails the test. The summary has no
  // LOG_NSE, and r appears under the name Correlation.
  EXPECT_EQ(keys, (std::vector<std::string>{"NSE", "KGE", "RMSE", "PBIAS", "R2", "Correlation"}));
  EXPECT_NEAR(m.at("NSE").as_double(), 0.6, 1e-12);
  EXPECT_NEAR(m.at("KGE").as_double(), 0.761880, 5e-7);
  EXPECT_NEAR(m.at("RMSE").as_double(), 0.707107, 5e-7);
  EXPECT_NEAR(m.at("PBIAS").as_double(), 20.0, 1e-12);
  EXPECT_NEAR(m.at("R2").as_double(), 0.833333, 5e-7);
  EXPECT_NEAR(m.at("Correlation").as_double(), 0.912871, 5e-7);
}

TEST(PerformanceSummary, UndefinedMeasuresAreNullAndShortSeriesRefused) {
  // Only the first three simulated values are paired. The errors 4, 3, 2 give RMSE sqrt(29/3), and
  // the sums 6 and 15 give PBIAS 100 * (6 - 15) / 15 = -60.
  auto constant = st::performance_summary({5, 5, 5}, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(constant.at("aligned_count").as_uint64(), 3u);
  const auto& m = constant.at("metrics").as_object();
  // Undefined measures keep their key with a null value, so readers find the same set of keys
  // every time.
  for (const char* key : {"NSE", "KGE", "R2", "Correlation"}) EXPECT_TRUE(m.at(key).is_null()) << key;
  EXPECT_DOUBLE_EQ(m.at("RMSE").as_double(), std::sqrt(29.0 / 3.0));
  EXPECT_DOUBLE_EQ(m.at("PBIAS").as_double(), -60.0);

  // The limit applies to the pairs, so the second case is refused although its simulated list has
  // two values.
  for (const auto& [o, s] : std::vector<std::pair<Series, Series>>{{{1, 2}, {}}, {{1}, {1, 2}}, {{}, {}}}) {
    try {
      st::performance_summary(o, s);
      ADD_FAILURE() << "accepted " << o.size() << " and " << s.size() << " values";
    } catch (const tolvane::AppError& e) {
      EXPECT_EQ(e.status(), 400);
      EXPECT_EQ(e.text(), "Need at least 2 observed and simulated values.");
    }
  }
}

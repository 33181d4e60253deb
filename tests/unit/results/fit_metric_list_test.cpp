#include "services/results/metrics.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::results {
namespace {

std::map<std::string, double> by_name(const json::array& list) {
  std::map<std::string, double> out;
  for (const auto& m : list) out[std::string(m.at("name").as_string())] = m.at("value").as_double();
  return out;
}

std::vector<std::string> names(const json::array& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.emplace_back(m.at("name").as_string());
  return out;
}

TEST(FitMetricList, WorkedExampleInOrderWithDescriptions) {
  auto list = fit_metric_list({1, 2, 3, 4}, {1.5, 2, 2.5, 5});
  EXPECT_EQ(names(list), (std::vector<std::string>{"NSE", "KGE", "LOG_NSE", "PBIAS", "R2", "RMSE", "PEAK_ERROR",
                                                   "VOLUME_ERROR"}));
  auto v = by_name(list);
  EXPECT_NEAR(v["NSE"], 0.7000, 5e-5);
  EXPECT_NEAR(v["KGE"], 0.7568, 5e-5);
  EXPECT_NEAR(v["LOG_NSE"], 0.7718, 5e-5);
  EXPECT_NEAR(v["PBIAS"], 10.0, 5e-5);
  EXPECT_NEAR(v["R2"], 0.8345, 5e-5);
  EXPECT_NEAR(v["RMSE"], 0.6124, 5e-5);
  EXPECT_NEAR(v["PEAK_ERROR"], 25.0, 5e-5);
  EXPECT_NEAR(v["VOLUME_ERROR"], 10.0, 5e-5);
  EXPECT_EQ(json::write_compact(list[0]),
            R"({"name":"NSE","value":0.7,"description":"Nash–Sutcliffe efficiency","source":"computed"})");
  EXPECT_EQ(list[2].at("description").as_string(),
            "Nash–Sutcliffe efficiency of log flows (days with positive flows), as Raven's LOG_NASH");
  EXPECT_EQ(list[7].at("description").as_string(), "Total volume error (%)");
}

TEST(FitMetricList, MetricsWithoutAValueAreLeftOut) {
  struct Case {
    std::vector<double> o, s;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{1, 2, 5}, {1, 2, 5}, {"NSE", "KGE", "LOG_NSE", "PBIAS", "R2", "RMSE", "PEAK_ERROR", "VOLUME_ERROR"}},
      {{}, {}, {}},
      {{2}, {3}, {"PBIAS", "RMSE", "PEAK_ERROR", "VOLUME_ERROR"}},
      {{3, 3, 3}, {1, 2, 4}, {"PBIAS", "RMSE", "PEAK_ERROR", "VOLUME_ERROR"}},
      {{0, 0, 0}, {1, 2, 4}, {"RMSE"}},
      // An observed peak and volume of 1e-17 are taken as zero.
      {{1e-17, 0}, {1, 2}, {"NSE", "KGE", "PBIAS", "R2", "RMSE"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(fit_metric_list(c.o, c.s)), c.expected) << c.o.size();
}

// LOG_NSE is computed on the days both flows are above zero, and says how many those are:
// a dry simulation scores on far fewer days than the n of the other scores.
TEST(FitMetricList, LogNseCarriesTheDaysItIsComputedOn) {
  struct Case {
    const char* what;
    std::vector<double> o, s;
    std::uint64_t days;
  };
  const Case cases[] = {
      {"every day flows", {1, 2, 3, 4}, {1.5, 2, 2.5, 5}, 4},
      {"the simulation dry on two days", {1, 2, 3, 4, 5, 6}, {0, 2, 0, 4, 5, 7}, 4},
      {"an observed zero left out too", {0, 2, 3, 4}, {1, 2, 2.5, 5}, 3},
  };
  for (const auto& c : cases) {
    const auto list = fit_metric_list(c.o, c.s);
    for (const auto& m : list) {
      if (m.at("name") == "LOG_NSE") {
        EXPECT_EQ(m.at("count").as_uint64(), c.days) << c.what;
      } else {
        EXPECT_FALSE(m.as_object().contains("count")) << c.what << ": " << m.at("name").as_string();
      }
    }
  }
}

TEST(FitMetricList, IdenticalListsScorePerfectly) {
  auto v = by_name(fit_metric_list({1, 2, 5}, {1, 2, 5}));
  EXPECT_EQ(v["NSE"], 1.0);
  EXPECT_DOUBLE_EQ(v["KGE"], 1.0);
  EXPECT_EQ(v["LOG_NSE"], 1.0);
  EXPECT_EQ(v["PBIAS"], 0.0);
  EXPECT_DOUBLE_EQ(v["R2"], 1.0);
  EXPECT_EQ(v["RMSE"], 0.0);
  EXPECT_EQ(v["PEAK_ERROR"], 0.0);
  EXPECT_EQ(v["VOLUME_ERROR"], 0.0);
}

TEST(FitMetricList, PeakAndVolumeUseAllValuesOfUnequalLists) {
  auto v = by_name(fit_metric_list({1, 2, 3}, {1, 2}));
  EXPECT_DOUBLE_EQ(v["PEAK_ERROR"], 100.0 * (2.0 - 3.0) / 3.0);
  EXPECT_DOUBLE_EQ(v["VOLUME_ERROR"], -50.0);
  EXPECT_EQ(v["NSE"], 1.0);  // the first two pairs only
  EXPECT_EQ(v["RMSE"], 0.0);
  // The longer list the simulated one: its values past the pairs count too. A value that
  // is not a number is never the peak; it leaves the total without one.
  struct Case {
    std::vector<double> o, s;
    std::optional<double> peak, volume;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {{1, 2}, {1, 2, 9}, 100.0 * (9.0 - 2.0) / 2.0, 100.0 * (12.0 - 3.0) / 3.0},
      {{1, nan, 2}, {1, 2, 4, 8}, 300.0, std::nullopt},
      {{4, 2}, {nan, 1, nan}, -75.0, std::nullopt},
      {{-3, -1}, {-2, -2}, 100.0 * (-2.0 - -1.0) / -1.0, 0.0},
  };
  for (const auto& c : cases) {
    auto got = by_name(fit_metric_list(c.o, c.s));
    EXPECT_EQ(got.contains("PEAK_ERROR") ? std::optional(got["PEAK_ERROR"]) : std::nullopt, c.peak) << c.s.size();
    EXPECT_EQ(got.contains("VOLUME_ERROR") ? std::optional(got["VOLUME_ERROR"]) : std::nullopt, c.volume) << c.s.size();
  }
}

TEST(FitMetricList, NonFiniteResultsAreLeftOut) {
  double big = 1e308;
  auto list = fit_metric_list({1, 2}, {big, big});
  for (const auto& m : list) EXPECT_TRUE(std::isfinite(m.at("value").as_double())) << m.at("name").as_string();
}

}  // namespace
// Scoring two whole columns where both hold a number gives the scores of the lists of
// those pairs to the bit, and their count, whatever the gaps, the non-positive flows that
// the log score leaves out, the rows asked for and the columns' lengths.
TEST(FitMetricList, ColumnsScoredWhereBothHoldANumberEqualTheListsOfThosePairs) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::vector<double> observed, simulated;
    std::size_t rows;
  };
  // Long enough to span several stretches of logarithms, with gaps on either side.
  std::vector<double> long_o, long_s;
  for (int i = 0; i < 1500; ++i) {
    long_o.push_back(i % 13 == 0 ? nan : 10 + 5 * std::sin(i / 9.0) + (i % 7) * 0.123);
    long_s.push_back(i % 17 == 3 ? nan : i % 101 == 0 ? 0.0 : 11 + 4 * std::sin(i / 8.0));
  }
  for (const auto& c : std::vector<Case>{
           {"gaps on both sides", {1, nan, 3, 4, 2.5, nan, 7}, {1.5, 2, nan, 5, 2, 3, 6}, 7},
           {"zero and negative flows", {0, 1, -2, 3, 4}, {1, 0, 3, 2.5, 4.5}, 5},
           {"fewer rows than values", {1, 2, 3, 4, 5}, {2, 2, 3, 5, 9}, 3},
           {"columns of unequal length", {1, 2, 3, 4, 5, 6}, {2, 2, 3, 5}, 10},
           {"no pair", {nan, 1}, {2, nan}, 2},
           {"long with gaps", long_o, long_s, long_o.size()},
       }) {
    SCOPED_TRACE(c.name);
    std::vector<double> o, s;
    for (std::size_t i = 0; i < std::min({c.rows, c.observed.size(), c.simulated.size()}); ++i)
      if (!std::isnan(c.observed[i]) && !std::isnan(c.simulated[i])) {
        o.push_back(c.observed[i]);
        s.push_back(c.simulated[i]);
      }
    std::size_t pairs = 99;
    const FitMetrics streamed = fit_metrics_of_numbers(c.observed, c.simulated, c.rows, pairs);
    const FitMetrics listed = fit_metrics(o, s);
    EXPECT_EQ(pairs, o.size());
    ASSERT_EQ(streamed.size(), listed.size());
    for (std::size_t m = 0; m < listed.size(); ++m) {
      EXPECT_EQ(streamed[m].name, listed[m].name);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(streamed[m].value), std::bit_cast<std::uint64_t>(listed[m].value))
          << listed[m].name << ": " << streamed[m].value << " and " << listed[m].value;
    }
  }
}

}  // namespace tolvane::results

// The pure parts of the scenario analyses: the period of a run, the interval levels and
// their keys, the ensemble statistics of one step, and the best scenario per metric.
#include "services/scenarios/comparison.hpp"
#include "services/scenarios/ensemble.hpp"
#include "services/scenarios/run_period.hpp"

#include "core/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(RunPeriod, CutsTheFirstAndLastStampToTheirDateAndNamesTheLastDaySimulated) {
  const struct {
    std::vector<std::string> stamps;
    std::optional<std::string> answer;
  } cases[] = {
      {{}, std::nullopt},
      {{"2001-01-01 00:00:00"}, R"({"start":"2001-01-01","end":"2001-01-01","last_day":"2001-01-01"})"},
      // A row holds the step ending at its stamp: a last row at midnight closes the day before.
      {{"1995-01-01", "1995-01-02", "2005-01-01"}, R"({"start":"1995-01-01","end":"2005-01-01","last_day":"2004-12-31"})"},
      {{"2000-02-28 00:00:00", "2000-03-01 00:00:00"}, R"({"start":"2000-02-28","end":"2000-03-01","last_day":"2000-02-29"})"},
      {{"2010-12-31 06:00", "2010-12-31 18:00"}, R"({"start":"2010-12-31","end":"2010-12-31","last_day":"2010-12-31"})"},
      // As listed, not sorted: a run read back to front says so.
      {{"2001-12-31 00:00:00", "x", "2001-01-01"}, R"({"start":"2001-12-31","end":"2001-01-01","last_day":"2000-12-31"})"},
      {{"2001", "short text"}, R"({"start":"2001","end":"short text","last_day":"short text"})"},
      // Byte 11 continues the "é" begun at byte 10: the stamp is kept whole.
      {{"123456789\u00e9 later", "1234567890\u00e9"},
       "{\"start\":\"123456789\u00e9 later\",\"end\":\"1234567890\",\"last_day\":\"1234567890\"}"},
  };
  for (const auto& c : cases) {
    const auto period = scenarios::run_period(c.stamps, 1);
    ASSERT_EQ(period.has_value(), c.answer.has_value()) << (c.stamps.empty() ? "" : c.stamps.front());
    if (period) {
      EXPECT_EQ(json::write_compact(*period), *c.answer);
    }
  }
}

// Without Raven's initial state (:SuppressOutputICs) the first row closes the first step: the
// run starts a step before it, on the day it starts with that state, whatever the step.
TEST(RunPeriod, ARunWithoutItsInitialStateStartsAStepBeforeItsFirstRow) {
  const struct {
    std::vector<std::string> stamps;
    const char* start;
  } cases[] = {
      {{"1960-10-02 00:00:00", "1960-10-03 00:00:00", "1961-10-01 00:00:00"}, "1960-10-01"},
      {{"1960-10-01 01:00:00", "1960-10-01 02:00:00"}, "1960-10-01"},
      {{"1960-10-03 00:00:00", "1960-10-05 00:00:00"}, "1960-10-01"},
      {{"1960-10-02", "1960-10-03"}, "1960-10-01"},
      // A stamp that reads as no time: the day its row simulates, else the stamp as cut.
      {{"1960-10-02 00:00:00", "x"}, "1960-10-01"},
      {{"x", "1960-10-03"}, "x"},
  };
  for (const auto& c : cases) {
    const auto period = scenarios::run_period(c.stamps, 0);
    ASSERT_TRUE(period);
    EXPECT_EQ(json::get_string(*period, "start").value_or("?"), c.start) << c.stamps.front();
  }
  // The same rows after an initial state start on that state's day.
  const std::vector<std::string> with_state{"1960-10-01 00:00:00", "1960-10-02 00:00:00", "1961-10-01 00:00:00"};
  EXPECT_EQ(json::write_compact(*scenarios::run_period(with_state, 1)),
            R"({"start":"1960-10-01","end":"1961-10-01","last_day":"1961-09-30"})");
}

TEST(EnsembleLevels, RequestedLevelsBecomeCoveragesUnderTheirShortestKeys) {
  const struct {
    std::vector<double> requested;
    std::vector<std::string> keys;
  } cases[] = {
      {{}, {"0.5", "0.9"}},
      {{0.5, 0.9}, {"0.5", "0.9"}},
      {{0.9, 0.5}, {"0.5", "0.9"}},
      {{1, 0, -0.2, 1.5, kNaN}, {"0.5", "0.9"}},
      // A pair around the median is one interval given by its two quantiles.
      {{0.05, 0.95}, {"0.8999999999999999"}},
      {{0.975, 0.025}, {"0.95"}},
      {{0.001, 0.9995}, {"0.99"}},
      {{0.4999, 0.5001}, {"0.01"}},
      // Otherwise levels below the median are tail probabilities.
      {{0.05, 0.5, 0.9}, {"0.9", "0.5", "0.9"}},
      {{0.3}, {"0.4"}},
      {{0.4999999}, {"0.01"}},
      {{0.05, 0.05, 0.6}, {"0.9", "0.9", "0.6"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> keys;
    for (double level : scenarios::interval_levels(c.requested)) keys.push_back(scenarios::level_key(level));
    EXPECT_EQ(keys, c.keys) << json::write_compact(json::numbers(c.requested));
  }
  EXPECT_EQ(scenarios::level_key(1e-7), "0.0000001");
  EXPECT_EQ(scenarios::level_key(0.25), "0.25");
}

using Member = std::vector<std::optional<double>>;

scenarios::EnsembleSpread spread_of(const std::vector<Member>& members, std::vector<double> levels) {
  std::vector<scenarios::MemberValues> views(members.begin(), members.end());
  return scenarios::ensemble_statistics(views, members.front().size(), levels);
}

TEST(EnsembleStatistics, EachStepSpreadsOverTheValuesPresentThere) {
  // Steps: both members; one member only; none; three values out of order with a -0.
  const std::vector<Member> members = {{2.0, 7.0, std::nullopt, 5.0}, {4.0, std::nullopt, std::nullopt, -0.0},
                                       {std::nullopt, std::nullopt, std::nullopt, 1.0}};
  const auto s = spread_of(members, {0.9, 0.5});
  ASSERT_EQ(s.median.size(), 4u);
  ASSERT_EQ(s.intervals.size(), 2u);
  EXPECT_DOUBLE_EQ(s.median[0], 3.0);
  EXPECT_DOUBLE_EQ(s.mean[0], 3.0);
  EXPECT_DOUBLE_EQ(s.std[0], 1.0);  // the population form: divisor 2, not 1
  EXPECT_NEAR(s.intervals[0].lower[0], 2.1, 1e-12);
  EXPECT_NEAR(s.intervals[0].upper[0], 3.9, 1e-12);
  EXPECT_DOUBLE_EQ(s.intervals[1].lower[0], 2.5);
  EXPECT_DOUBLE_EQ(s.intervals[1].upper[0], 3.5);

  for (double v : {s.median[1], s.mean[1], s.intervals[0].lower[1], s.intervals[0].upper[1]}) EXPECT_EQ(v, 7.0);
  EXPECT_EQ(s.std[1], 0.0);

  for (double v : {s.median[2], s.mean[2], s.std[2], s.intervals[0].lower[2], s.intervals[1].upper[2]})
    EXPECT_TRUE(std::isnan(v));

  EXPECT_DOUBLE_EQ(s.median[3], 1.0);
  EXPECT_DOUBLE_EQ(s.mean[3], 2.0);
  EXPECT_DOUBLE_EQ(s.std[3], std::sqrt(14.0 / 3.0));
  // 0.9 coverage: quantiles 0.05 and 0.95 of (-0, 1, 5).
  EXPECT_NEAR(s.intervals[0].lower[3], 0.1, 1e-12);
  EXPECT_NEAR(s.intervals[0].upper[3], 4.6, 1e-12);
}

TEST(EnsembleStatistics, QuantilesInterpolateBetweenOrderStatistics) {
  const std::vector<double> sorted = {1.0, 2.0, 4.0, 8.0};
  const struct {
    double p, q;
  } cases[] = {{0.0, 1.0}, {1.0, 8.0}, {0.5, 3.0}, {1.0 / 3.0, 2.0}, {0.9, 6.8}};
  for (const auto& c : cases) EXPECT_NEAR(scenarios::quantile(sorted, c.p), c.q, 1e-12) << c.p;
  EXPECT_EQ(scenarios::quantile(std::vector<double>{5.0}, 0.25), 5.0);
}

json::object entry(std::string_view name, std::string_view metrics) {
  json::object e;
  e["name"] = name;
  e["metrics"] = json::parse(metrics);
  return e;
}

TEST(BestPerformers, EachMetricRanksInItsOwnSenseWithItsTieRule) {
  json::array entries;
  entries.emplace_back(entry("A", R"({"NSE":0.7,"KGE":0.1,"RMSE":2.0,"PBIAS":5.0,"LOG_NSE":0.2,"R2":0.0})"));
  entries.emplace_back(entry("B", R"({"NSE":0.7,"KGE":0.5,"RMSE":2.0,"PBIAS":-5.0,"LOG_NSE":0.9,"R2":-0.0})"));
  entries.emplace_back(entry("C", R"({"NSE":0.1,"KGE":null,"RMSE":3,"PBIAS":-7,"LOG_NSE":-1,"R2":-1})"));
  json::object unnamed;
  unnamed["name"] = nullptr;
  unnamed["metrics"] = json::parse(R"({"NSE":1.0,"RMSE":0.0})");
  entries.emplace_back(std::move(unnamed));

  const std::vector<std::string> metrics = {"NSE", "KGE", "RMSE", "PBIAS", "LOG_NSE", "R2", "MAE", "NSE"};
  const auto best = scenarios::best_performers(entries, metrics);
  // Equal efficiencies: the later; equal errors and biases: the earlier; LOG_NSE is an
  // efficiency; +0 ranks above -0; a metric nobody scored has no entry.
  EXPECT_EQ(json::write_compact(best),
            R"({"NSE":{"scenario":"B","value":0.7},"KGE":{"scenario":"B","value":0.5},)"
            R"("RMSE":{"scenario":"A","value":2.0},"PBIAS":{"scenario":"A","value":5.0},)"
            R"("LOG_NSE":{"scenario":"B","value":0.9},"R2":{"scenario":"A","value":0.0}})");
}

TEST(BestPerformers, SignedZeroAndValuesThatAreNoNumberDecideAsTheyRead) {
  json::array zeros;
  zeros.emplace_back(entry("plus", R"({"RMSE":0.0,"PBIAS":0.0})"));
  zeros.emplace_back(entry("minus", R"({"RMSE":-0.0,"PBIAS":-0.0})"));
  // The smallest error is -0; the biases are equal in size, so the first stays.
  EXPECT_EQ(json::write_compact(scenarios::best_performers(zeros, {"RMSE", "PBIAS"})),
            R"({"RMSE":{"scenario":"minus","value":-0.0},"PBIAS":{"scenario":"plus","value":0.0}})");

  json::array odd;
  json::object nan_entry;
  nan_entry["name"] = "nan";
  json::object nan_metrics;
  nan_metrics["NSE"] = kNaN;
  nan_metrics["RMSE"] = kNaN;
  nan_entry["metrics"] = std::move(nan_metrics);
  odd.emplace_back(std::move(nan_entry));
  odd.emplace_back(entry("text", R"({"NSE":"0.9","RMSE":"1"})"));
  odd.emplace_back(entry("real", R"({"NSE":-3,"RMSE":40})"));
  // A NaN would be written as null: it is no score, and neither is a text.
  EXPECT_EQ(json::write_compact(scenarios::best_performers(odd, {"NSE", "RMSE"})),
            R"({"NSE":{"scenario":"real","value":-3.0},"RMSE":{"scenario":"real","value":40.0}})");
}

TEST(MetricNames, DefaultsAndUpperCasingKeepOrderAndDuplicates) {
  EXPECT_EQ(scenarios::metric_names({}), (std::vector<std::string>{"NSE", "KGE", "RMSE"}));
  // Only the ASCII letters change; blanks stay.
  EXPECT_EQ(scenarios::metric_names({"nse", "Kge", "NSE", " log_nse", "\u00e9x"}),
            (std::vector<std::string>{"NSE", "KGE", "NSE", " LOG_NSE", "\u00e9X"}));
}

}  // namespace
}  // namespace tolvane

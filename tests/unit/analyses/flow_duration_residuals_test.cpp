/*
 * Checks duration curves and residuals at two levels: the curve functions on small vectors, then
 * the payloads built from a Hydrographs.csv that a test writes or takes from a fixture run.
 * Expected curves are worked out by hand from the rule that point j of n, counted from 0, has
 * exceedance (j + 1) / n. A payload follows the file as it is at the call, so a test can rewrite
 * it and ask again.
 */
#include "services/analyses/flow_duration.hpp"
#include "services/analyses/residuals.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"

#include "support/project_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using analyses::duration_curve;
using analyses::flow_duration_payload;

std::vector<double> doubles(const json::value& v) {
  std::vector<double> out;
  for (const auto& e : v.as_array()) out.push_back(e.to_number<double>());
  return out;
}

// The size check returns from this helper alone: the loop never reads past the shorter vector, but
// the calling test goes on after a mismatch.
void expect_near(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << "at " << i;
}

TEST(DurationCurve, SortsDescendingWithExceedanceFractions) {
  auto c = duration_curve({3, 1, 2});
  EXPECT_EQ(c.flows, (std::vector<double>{3, 2, 1}));
  expect_near(c.exceedance, {1.0 / 3, 2.0 / 3, 1.0});
  // The last fraction is n / n, so it has to be 1 exactly, without the tolerance above.
  EXPECT_EQ(c.exceedance.back(), 1.0);
  c = duration_curve({5});
  EXPECT_EQ(c.flows, std::vector<double>{5});
  EXPECT_EQ(c.exceedance, std::vector<double>{1.0});
  c = duration_curve({});
  EXPECT_TRUE(c.flows.empty() && c.exceedance.empty());
}

TEST(DurationCurve, ReadAtOtherExceedances) {
  auto c = duration_curve({1, 2, 3, 4});
  // Point j of a four-point curve sits at (j + 1) / 4; in between, the flow is interpolated.
  expect_near(analyses::flows_at_exceedance(c, 6), {4, 4 - 1.0 / 3, 3, 2 + 1.0 / 3, 2 - 1.0 / 3, 1});
  // Asking for as many points as the curve has gives its own flows back, with no rounding from the
  // interpolation.
  EXPECT_EQ(analyses::flows_at_exceedance(c, 4), c.flows);
  // The first of 8 exceedances, 1/8, lies before the curve's first at 1/4 and takes its flow, 4.
  // The third, 3/8, lies halfway between 1/4 and 2/4, hence 3.5.
  expect_near(analyses::flows_at_exceedance(c, 8), {4, 4, 3.5, 3, 2.5, 2, 1.5, 1});
  EXPECT_EQ(analyses::flows_at_exceedance(duration_curve({7}), 3), (std::vector<double>{7, 7, 7}));
  EXPECT_TRUE(analyses::flows_at_exceedance(duration_curve({}), 3).empty());
}

class FlowDuration : public ProjectFixture {
 protected:
  // The route's answer, which is the payload written.
  std::string answer() {
    std::string text = analyses::flow_duration_text(store_, id_, std::nullopt);
    EXPECT_EQ(text, json::write_compact(flow_duration_payload(store_, id_)));
    return text;
  }
};

TEST_F(FlowDuration, BothSeriesShareTheExceedanceOfTheLongerOne) {
  // Observed with 4 numbers, simulated with 6: both curves are given at the 6 exceedances.
  write_output("Hydrographs.csv",
               "date,precip [mm/day],Sub1 [m3/s],Sub1 (observed) [m3/s],Sub2 (observed) [m3/s]\n"
               "2001-01-01,1,10,4,9\n2001-01-02,1,20,,9\n2001-01-03,1,30,2,9\n2001-01-04,1,40,3,9\n"
               "2001-01-05,1,50,,9\n2001-01-06,1,60,1,9\n");
  // The observed numbers 4, 2, 3 and 1 sort to 4, 3, 2, 1. At 2/6 the curve is read a third of the
  // way from 4 (at 1/4) to 3 (at 2/4), which gives 4 - 1/3. The second observed column, 9
  // throughout, must leave no trace.
  auto o = flow_duration_payload(store_, id_);
  std::vector<std::string> keys;
  for (const auto& kv : o) keys.emplace_back(kv.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"single_series", "exceedance_prob", "observed_flow", "simulated_flow", "flows"}));
  EXPECT_EQ(o.at("single_series"), false);
  expect_near(doubles(o.at("exceedance_prob")), {1.0 / 6, 2.0 / 6, 3.0 / 6, 4.0 / 6, 5.0 / 6, 1.0});
  expect_near(doubles(o.at("observed_flow")), {4, 4 - 1.0 / 3, 3, 2 + 1.0 / 3, 2 - 1.0 / 3, 1});
  EXPECT_EQ(doubles(o.at("simulated_flow")), (std::vector<double>{60, 50, 40, 30, 20, 10}));
  // With two series `flows` repeats the observed curve; with one it is that series' own.
  EXPECT_EQ(o.at("flows"), o.at("observed_flow"));

  // Neither has a number: one exceedance and no flows.
  write_output("Hydrographs.csv", "date,Sub1 [m3/s],Sub1 (observed) [m3/s]\n2001-01-01,,\n2001-01-02,x,\n");
  EXPECT_EQ(answer(),
            R"({"single_series":false,"exceedance_prob":[1.0],"observed_flow":[],"simulated_flow":[],"flows":[]})");
}

TEST_F(FlowDuration, OneSeriesOrNone) {
  write_output("Hydrographs.csv", "date,precip [mm/day],Sub1 [m3/s]\n2001-01-01,5,3\n2001-01-02,5,1\n2001-01-03,5,2\n");
  auto o = flow_duration_payload(store_, id_);
  // A lone simulated series has its curve in `flows` only, and both named curves are null.
  // Precipitation does not count as a second series.
  EXPECT_EQ(
      json::write_compact(o),
      R"({"single_series":true,"exceedance_prob":[0.3333333333333333,0.6666666666666666,1.0],"flows":[3.0,2.0,1.0],"observed_flow":null,"simulated_flow":null})");

  write_output("Hydrographs.csv", "date,Sub1 (observed) [m3/s]\n2001-01-01,\n2001-01-02,\n");
  // An observed column with no numbers gives an empty `observed_flow`, not null, and the missing
  // file below is answered alike.
  EXPECT_EQ(answer(),
            R"({"single_series":true,"exceedance_prob":[],"flows":[],"observed_flow":[],"simulated_flow":null})");

  fs::remove(output() / "Hydrographs.csv");
  EXPECT_EQ(answer(),
            R"({"single_series":true,"exceedance_prob":[],"flows":[],"observed_flow":[],"simulated_flow":null})");
  EXPECT_EQ(app_failure([&] { flow_duration_payload(store_, "nope"); }).first, 404);
}

TEST_F(FlowDuration, FixtureRunWithObservationGaps) {
  TOLVANE_REQUIRE_FIXTURES();
  use_run("Salmon_HBV");
  auto o = flow_duration_payload(store_, id_);
  auto exceedance = doubles(o.at("exceedance_prob"));
  auto observed = doubles(o.at("observed_flow"));
  auto simulated = doubles(o.at("simulated_flow"));
  ASSERT_FALSE(exceedance.empty());
  EXPECT_EQ(observed.size(), exceedance.size());
  EXPECT_EQ(simulated.size(), exceedance.size());
  EXPECT_EQ(exceedance.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(observed.rbegin(), observed.rend()));
  EXPECT_TRUE(std::is_sorted(simulated.rbegin(), simulated.rend()));
  // The median of each series stays at exceedance one half.
  auto table = hydrograph_csv::read_output_table(output() / "Hydrographs.csv");
  std::vector<double> obs_values;
  for (double v : table.first(hydrograph_csv::Role::Observed)->values)
    if (!std::isnan(v)) obs_values.push_back(v);
  // The observations have gaps, so their curve is stretched to the longer exceedance list; its two
  // ends must survive this exactly.
  ASSERT_LT(obs_values.size(), exceedance.size());
  std::sort(obs_values.begin(), obs_values.end(), std::greater<>());
  EXPECT_EQ(observed.front(), obs_values.front());
  EXPECT_EQ(observed.back(), obs_values.back());
  // With an even count this index has an exceedance of exactly one half: for 10 points it is 4,
  // and (4 + 1) / 10 = 0.5. The tolerance leaves room for the interpolation and for an odd count.
  std::size_t half = exceedance.size() / 2 - 1;
  EXPECT_NEAR(observed[half], obs_values[obs_values.size() / 2 - 1], 0.5);
}

class Residuals : public ProjectFixture {};

TEST_F(Residuals, SimulatedMinusObservedWhereBothHaveValues) {
  write_output("Hydrographs.csv",
               "date,Sub1 [m3/s],Sub1 (observed) [m3/s],Sub2 (observed) [m3/s]\n"
               "2001-01-01,1.5,1,7\n2001-01-02,2,2,7\n2001-01-03,3,,7\n2001-01-04,3,4,7\n");
  // 1.5 - 1 = 0.5, 2 - 2 = 0 and 3 - 4 = -1. The third day has no observation and loses its
  // timestamp as well, so the two lists stay parallel.
  EXPECT_EQ(json::write_compact(analyses::residuals(store_, id_, std::nullopt)),
            R"({"available":true,"residuals":[0.5,0.0,-1.0],"timestamps":["2001-01-01","2001-01-02","2001-01-04"]})");

  write_output("Hydrographs.csv", "date,Sub1 [m3/s],Sub1 (observed) [m3/s]\n2001-01-01,1,\n2001-01-02,2,\n");
  // Simulated numbers without a single observation to match count as not available, the same as a
  // file with no observed column.
  EXPECT_EQ(json::write_compact(analyses::residuals(store_, id_, std::nullopt)),
            R"({"available":false,"residuals":[],"timestamps":[]})");
  write_output("Hydrographs.csv", "date,Sub1 [m3/s]\n2001-01-01,1\n");
  EXPECT_EQ(json::write_compact(analyses::residuals(store_, id_, std::nullopt)),
            R"({"available":false,"residuals":[],"timestamps":[]})");
}

// Two gauges: each named pair is answered with its own gauge's flows, and a pair the metrics
// do not list with none, never with the first gauge's.
TEST_F(Residuals, ANamedPairIsOfItsOwnGauge) {
  write_output("Hydrographs.csv",
               "date,Sub1 [m3/s],Sub1 (observed) [m3/s],Sub2 [m3/s],Sub2 (observed) [m3/s]\n"
               "2001-01-01,1,2,10,30\n2001-01-02,2,2,20,20\n2001-01-03,3,2,40,10\n");
  const auto residuals = [&](std::optional<std::string_view> pair) {
    return json::write_compact(analyses::residuals(store_, id_, pair).at("residuals"));
  };
  // Without a name the first pair is used: 1 - 2, 2 - 2 and 3 - 2.
  EXPECT_EQ(residuals(std::nullopt), "[-1.0,0.0,1.0]");
  EXPECT_EQ(residuals("obs-sim-0"), "[-1.0,0.0,1.0]");
  EXPECT_EQ(residuals("obs-sim-1"), "[-20.0,0.0,30.0]");
  EXPECT_EQ(residuals("obs-sim-9"), "[]");

  const auto curves = [&](std::optional<std::string_view> pair) {
    return json::parse(analyses::flow_duration_text(store_, id_, pair)).as_object();
  };
  // Each curve sorts its own flows, so the day order that the residuals depend on is lost here:
  // simulated 10, 20, 40 turns into 40, 20, 10.
  EXPECT_EQ(doubles(curves("obs-sim-1").at("observed_flow")), (std::vector<double>{30, 20, 10}));
  EXPECT_EQ(doubles(curves("obs-sim-1").at("simulated_flow")), (std::vector<double>{40, 20, 10}));
  EXPECT_EQ(doubles(curves(std::nullopt).at("simulated_flow")), (std::vector<double>{3, 2, 1}));
  EXPECT_EQ(json::write_compact(curves("obs-sim-9")), json::write_compact(flow_duration_payload(nullptr, nullptr)));
}

TEST_F(Residuals, FixtureRunsPairEveryObservedStep) {
  TOLVANE_REQUIRE_FIXTURES();
  use_run("Salmon_HBV");
  auto o = analyses::residuals(store_, id_, std::nullopt);
  EXPECT_EQ(o.at("available"), true);
  // The same pairs the run's fit metrics are computed on.
  EXPECT_EQ(o.at("residuals").as_array().size(), 19122u);
  EXPECT_EQ(o.at("timestamps").as_array().size(), 19122u);
}

}  // namespace
}  // namespace tolvane::testing

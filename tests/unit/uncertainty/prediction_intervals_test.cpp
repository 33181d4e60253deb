/*
 * Checks prediction bands built from the model's own relative errors. A request holds observed and
 * simulated flows plus confidence levels; the errors become log ratios, are grouped by classes of
 * simulated flow, and their quantiles are scaled back onto each simulated value. The tests work
 * one band out by hand, then cover the class edges and labels, a perfect model, the keys for the
 * levels, and negative or unequal series. Refusals go through prediction_refusal, which turns the
 * outcome into a text to compare.
 */
#include "services/statistics/uncertainty/prediction_intervals.hpp"

#include "core/app_error.hpp"
#include "core/json.hpp"

#include "support/json_fields.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace st = tolvane::statistics::uncertainty;
namespace json = tolvane::json;

namespace {

// Leaving out the levels sends an empty list, for which the service answers with the single level
// 0.9.
st::PredictionBody pair(std::vector<double> observed, std::vector<double> simulated, std::vector<double> levels = {}) {
  st::PredictionBody b;
  b.observed = std::move(observed);
  b.simulated = std::move(simulated);
  b.confidence_levels = std::move(levels);
  return b;
}

std::vector<double> doubles(const json::value& v) {
  std::vector<double> out;
  for (const auto& x : v.as_array()) out.push_back(x.as_double());
  return out;
}

using tolvane::testing::keys_of;

std::vector<double> ramp(std::size_t n, double start, double step) {
  std::vector<double> v;
  // Each value is computed from its index instead of by repeated addition, so rounding errors do
  // not pile up.
  for (std::size_t i = 0; i < n; ++i) v.push_back(start + step * static_cast<double>(i));
  return v;
}

std::string prediction_refusal(const st::PredictionBody& body) {
  try {
    st::residual_prediction_intervals(body);
  } catch (const tolvane::AppError& e) {
    EXPECT_EQ(e.status(), 400);
    return e.text();
  }
  // This marker lets a test assert success and refusal with the same string comparison.
  return "(accepted)";
}

}  // namespace

TEST(PredictionIntervals, BandsFromTheRatiosOfOneClass) {
  // eps = 0.06 (a hundredth of the mean observed flow); every step simulates 2.
  auto out = st::residual_prediction_intervals(pair({2, 4, 6, 8, 10}, {2, 2, 2, 2, 2}));
  EXPECT_EQ(keys_of(out), (std::vector<std::string>{"source", "method", "flow_classes", "flow_class_edges",
                                                    "flow_class_labels", "mean", "median", "intervals", "coverage",
                                                    "note"}));
  EXPECT_EQ(out.at("source").as_string(), "relative_residuals");
  EXPECT_EQ(out.at("method").as_string(), "Relative errors by flow class");
  EXPECT_EQ(out.at("flow_classes").as_uint64(), 1u);
  EXPECT_EQ(json::write_compact(out.at("flow_class_labels")), R"(["All flows"])");
  // The mean of (o + eps) / base scaled back by base, less eps, is the observed mean 6, the same
  // at each step because the simulation is constant.
  for (double m : doubles(out.at("mean"))) EXPECT_NEAR(m, 6.0, 1e-12);
  for (double m : doubles(out.at("median"))) EXPECT_NEAR(m, 6.0, 1e-12);

  const double eps = 0.06, base = 2 + eps;
  auto r = [&](double o) { return std::log((o + eps) / base); };
  // With five sorted ratios the 5 % point lies at position 0.05 * 4 = 0.2, between the first two,
  // and the 95 % point at 3.8, between the last two. Interpolation happens on the logarithms,
  // before exp, and gives a band from about 2.30 to 9.56.
  const double lower = std::exp(r(2) + (r(4) - r(2)) * 0.2) * base - eps;
  const double upper = std::exp(r(8) + (r(10) - r(8)) * 0.8) * base - eps;
  EXPECT_EQ(keys_of(out.at("intervals")), std::vector<std::string>{"0.9"});
  const auto& band = out.at("intervals").at("0.9");
  for (double v : doubles(band.at("lower"))) EXPECT_NEAR(v, lower, 1e-12);
  for (double v : doubles(band.at("upper"))) EXPECT_NEAR(v, upper, 1e-12);
  // 2 falls below the band and 10 above it.
  EXPECT_EQ(json::write_compact(out.at("coverage")), R"({"0.9":{"overall":0.6,"by_flow_class":[0.6]}})");
  EXPECT_EQ(out.at("note").as_string(),
            "Bands scale the simulated flow by the model's own errors, taken as ratios in 1 class(es) of simulated "
            "flow, so they widen at high flow and never go below zero. Coverage is measured on the same data the "
            "errors come from, so expect a little less on new data.");
}

TEST(PredictionIntervals, FlowClassesEdgesAndLabels) {
  // 99 pairs are still treated as one class; the 100 pairs used below are enough for five.
  auto few = st::residual_prediction_intervals(pair(ramp(99, 1, 1), ramp(99, 1, 1)));
  EXPECT_EQ(few.at("flow_classes").as_uint64(), 1u);
  EXPECT_TRUE(few.at("flow_class_edges").as_array().empty());

  // Flows placed so that the quintile edges fall on 0.5, 12.34, 150 and 1234.6.
  std::vector<double> sim;
  auto fill = [&](std::size_t count, double v) { sim.insert(sim.end(), count, v); };
  // The counts add up to 100 and put each edge value at two neighbouring ranks. The first
  // quintile, at position 0.2 * 99 = 19.8, falls between ranks 19 and 20, both 0.5, so
  // interpolation returns exactly 0.5.
  fill(19, 0.1), fill(2, 0.5), fill(18, 5), fill(2, 12.34), fill(18, 50), fill(2, 150), fill(18, 500), fill(2, 1234.6),
      fill(19, 5000);
  auto five = st::residual_prediction_intervals(pair(sim, sim, {0.8}));
  EXPECT_EQ(five.at("flow_classes").as_uint64(), 5u);
  // The edges keep their full values; only the labels are rounded, 12.34 to 12.3 and 1234.6 to
  // 1235.
  EXPECT_EQ(doubles(five.at("flow_class_edges")), (std::vector<double>{0.5, 12.34, 150, 1234.6}));
  EXPECT_EQ(json::write_compact(five.at("flow_class_labels")),
            "[\"Up to 0.500\",\"0.500\u201312.3\",\"12.3\u2013150\",\"150\u20131235\",\"Above 1235\"]");
  EXPECT_EQ(five.at("coverage").at("0.8").at("by_flow_class").as_array().size(), 5u);

  // Zero flow at more than 40 % of the steps merges the two lowest edges.
  std::vector<double> dry(45, 0.0);
  for (double v : ramp(55, 1, 0.5)) dry.push_back(v);
  auto merged = st::residual_prediction_intervals(pair(ramp(100, 0.5, 0.1), dry));
  EXPECT_EQ(merged.at("flow_classes").as_uint64(), 4u);
  EXPECT_EQ(merged.at("flow_class_labels").as_array().front().as_string(), "Up to 0.000");
  EXPECT_NE(merged.at("note").as_string().find("in 4 class(es)"), std::string::npos);
}

TEST(PredictionIntervals, PerfectModelGivesAZeroWidthBand) {
  // The series starts at zero flow, where the ratio is defined only because eps is added to both
  // sides. All log ratios are 0, so each quantile returns the simulated value.
  auto sim = ramp(30, 0.0, 1.7);
  auto out = st::residual_prediction_intervals(pair(sim, sim, {0.95, 0.5}));
  for (const char* key : {"0.95", "0.5"}) {
    const auto& band = out.at("intervals").at(key);
    auto lo = doubles(band.at("lower")), hi = doubles(band.at("upper"));
    for (std::size_t i = 0; i < sim.size(); ++i) {
      // The way through log, exp and the subtraction of eps can leave rounding errors, so the
      // match is not exact.
      EXPECT_NEAR(lo[i], sim[i], 1e-9);
      EXPECT_NEAR(hi[i], sim[i], 1e-9);
    }
  }
  auto mean = doubles(out.at("mean"));
  for (std::size_t i = 0; i < sim.size(); ++i) EXPECT_NEAR(mean[i], sim[i], 1e-9);
}

TEST(PredictionIntervals, LevelsAreKeyedOnceInRequestOrder) {
  auto obs = ramp(12, 3, 0.9), sim = ramp(12, 2.5, 1.0);
  // The repeated 0.9 yields one entry at its first place. Keys use the short form of the number,
  // so 1 becomes "1" and 0.0001 is not written with an exponent.
  auto out = st::residual_prediction_intervals(pair(obs, sim, {0.9, 0.05, 0.9, 1, 0.0001}));
  EXPECT_EQ(keys_of(out.at("intervals")), (std::vector<std::string>{"0.9", "0.05", "1", "0.0001"}));
  EXPECT_EQ(keys_of(out.at("coverage")), keys_of(out.at("intervals")));
  // 0.9 and 0.05 both read the 5 % and 95 % points.
  EXPECT_EQ(out.at("intervals").at("0.9"), out.at("intervals").at("0.05"));
}

TEST(PredictionIntervals, NegativeAndUnequalSeries) {
  // Negative simulated flow counts as zero; a negative observation falls below a band
  // that never goes below zero.
  auto out = st::residual_prediction_intervals(pair({-1, 2, 3, 4, 5, 6}, {-3, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(out.at("mean").as_array().size(), 6u);
  EXPECT_EQ(out.at("intervals").at("0.9").at("lower").as_array().size(), 6u);
  for (double v : doubles(out.at("intervals").at("0.9").at("lower"))) EXPECT_GE(v, 0.0);
  // The observation of -1 cannot lie inside a band that starts at zero or above, so at most 5 of
  // the 6 values are covered.
  EXPECT_LT(out.at("coverage").at("0.9").at("overall").as_double(), 1.0);
}

TEST(PredictionIntervals, Refusals) {
  // Two pairs would also be too few, so getting the message about the source shows that the source
  // is checked before the length.
  auto small_calibration = pair({1, 2}, {1, 2});
  for (const char* source : {"Scenarios", "CALIBRATION", "calibration"}) {
    small_calibration.source = source;
    EXPECT_EQ(prediction_refusal(small_calibration),
              "Scenario and calibration ensembles are not stored. Use bootstrap, or Auto, which uses a residual "
              "bootstrap.")
        << source;
  }
  auto bootstrap = pair(ramp(6, 1, 1), ramp(6, 1, 1));
  bootstrap.source = "bootstrap";
  EXPECT_EQ(prediction_refusal(bootstrap), "(accepted)");
  // The count is that of the pairs: four observations against fifty simulated values give four.
  EXPECT_EQ(prediction_refusal(pair({1, 2, 3, 4}, ramp(50, 1, 1))), "Need at least 5 paired values for a prediction interval.");

  // A level outside 0..1 would read past the ends of the residual lists.
  for (double bad : {-0.1, 1.5, 90.0})
    EXPECT_NE(prediction_refusal(pair(ramp(6, 1, 1), ramp(6, 1, 1), {0.9, bad})).find("must be between 0 and 1"),
              std::string::npos)
        << bad;
  EXPECT_EQ(prediction_refusal(pair(ramp(6, 1, 1), ramp(6, 1, 1), {1.5})),
            "Confidence level 1.5 is outside the allowed range: each level must be between 0 and 1, for example 0.9.");
  // Both ends of the range are allowed.
  EXPECT_EQ(prediction_refusal(pair(ramp(6, 1, 1), ramp(6, 1, 1), {0, 1})), "(accepted)");
}

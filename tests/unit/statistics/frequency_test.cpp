/*
 * Checks the flood-frequency report from extreme values to finished JSON: distribution choice,
 * return levels, intervals, plotting positions and the exact wording of the note. Annual-maximum
 * cases go through panel, which turns bare numbers into a one-value-a-year series; the
 * peaks-over-threshold cases call frequency_panel directly with their own options. Key lists are
 * compared in order, so moving a field in the output fails here even when the values are right.
 * The last tests cover the plain percentile summary and the reading of two numeric request
 * options.
 */
#include "services/statistics/frequency.hpp"

#include "services/statistics/bodies.hpp"
#include "test_dates.hpp"

#include <boost/math/distributions/extreme_value.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace tolvane;
using statistics::frequency_panel;
using statistics::PeakOptions;

namespace {

using Texts = std::vector<std::string>;
using Nums = std::vector<double>;

// Twelve values are just above the 10 needed for a fit, and the first nine fall just short, so one
// list serves both sides of that limit.
const Nums kAnnualMaxima = {112.0, 85.5, 240.1, 150.3, 99.9, 187.2, 130.0, 76.4, 310.8, 142.6, 168.9, 121.1};

// One value a year, each year kept whatever its coverage.
struct Annual {
  Texts dates;
  Nums values;
};
// The dates run 1980-04-01, 1981-04-01 and so on, so each value is alone in its year and is that
// year's maximum.
Annual annual(const Nums& v) {
  Annual a;
  for (std::size_t i = 0; i < v.size(); ++i) a.dates.push_back(std::to_string(1980 + i) + "-04-01");
  a.values = v;
  return a;
}

// One reading a year covers about 1/365 of it, far below the default share of 0.9, so without this
// zero the years would be skipped and no extremes would be left.
PeakOptions keep_every_year() {
  PeakOptions o;
  o.min_completeness = 0;
  return o;
}

// An empty periods list asks for the default set of 2, 5, 10, 25, 50 and 100 years, which is not
// the same as a list whose entries are all rejected.
json::object panel(const Nums& v, const Nums& periods = {}, std::string_view distribution = "auto") {
  auto a = annual(v);
  return frequency_panel(a.dates, a.values, keep_every_year(), periods, distribution);
}

// Keeps the order in which the object stores its keys, so comparing the result checks order as
// well as presence.
std::vector<std::string> keys(const json::value& o) {
  std::vector<std::string> k;
  for (const auto& kv : o.as_object()) k.emplace_back(kv.key());
  return k;
}

// The conversion result is dereferenced unchecked, so pass only values known to be numeric; test
// nullable fields with is_null first.
double num(const json::value& v) { return *json::as_number(v); }

// Inverse-transform sampling: a uniform probability goes through the Gumbel quantile function.
// Cutting the probabilities at 0.001 and 0.999 keeps draws between about 51.7 and 272.7, so none
// is infinite or negative. The standard leaves the uniform distribution's algorithm to the
// library, so compare results with each other rather than pinning sampled numbers.
Nums gumbel_sample(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.001, 0.999);
  boost::math::extreme_value_distribution<> ev(100, 25);
  Nums out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(boost::math::quantile(ev, u(gen)));
  return out;
}

}  // namespace

TEST(FrequencyPanel, SmallRecordPicksGumbelByAic) {
  auto o = panel(kAnnualMaxima);
  EXPECT_EQ(keys(o), (Texts{"method", "distribution", "distribution_label", "auto_selected", "note", "extremes", "years",
                            "peak_dates", "statistics", "return_periods", "beyond_record", "fits", "curve",
                            "observed_points", "record_years", "fitted_distribution", "min_completeness",
                            "n_skipped_years", "skipped_years"}));
  EXPECT_EQ(o["distribution"], "gumbel");
  EXPECT_EQ(o["distribution_label"], "Gumbel");
  EXPECT_TRUE(o["auto_selected"].as_bool());
  EXPECT_EQ(std::string(o["note"].as_string()),
            "Gumbel distribution fitted by L-moments. It fits better than GEV and Log-Pearson III (lowest AIC). The 90 % "
            "intervals come from 1000 samples drawn from the fit and refitted. Periods longer than twice the record (24 "
            "years) are extrapolations; treat them with care.");
  EXPECT_EQ(keys(o["return_periods"]), (Texts{"2", "5", "10", "25", "50", "100"}));
  const auto& ten = o["return_periods"].at("10").as_object();
  EXPECT_EQ(keys(ten), (Texts{"value", "return_level", "empirical", "ci_lower_90", "ci_upper_90", "exceedance_prob",
                              "extrapolated", "method"}));
  // Location and scale of the L-moments fit. They agree with the sample mean: 152.07 - 0.5772 *
  // 54.27 = 120.74. The 10-year level is the quantile at 1 - 1/10.
  boost::math::extreme_value_distribution<> fitted(120.74026956146963, 54.27156435635025);
  EXPECT_NEAR(num(ten.at("value")), boost::math::quantile(fitted, 0.9), 1e-9);
  EXPECT_LT(num(ten.at("ci_lower_90")), num(ten.at("value")));
  EXPECT_GT(num(ten.at("ci_upper_90")), num(ten.at("value")));
  EXPECT_DOUBLE_EQ(num(ten.at("exceedance_prob")), 0.1);
  EXPECT_FALSE(ten.at("extrapolated").as_bool());
  EXPECT_TRUE(o["return_periods"].at("25").at("extrapolated").as_bool());
  // Empirical rank (12 + 1) / 2 = 6.5 lies between the 6th and 7th largest: 142.6 and 130.
  EXPECT_DOUBLE_EQ(num(o["return_periods"].at("2").at("empirical")), 136.3);
  // The rank would be 13 / 100 = 0.13, above the largest observation, so the record has no
  // empirical level to offer.
  EXPECT_TRUE(o["return_periods"].at("100").at("empirical").is_null());
  EXPECT_EQ(num(o["record_years"]), 12.0);
  EXPECT_EQ(o["fits"].as_array().size(), 3u);
  EXPECT_TRUE(o["fits"].as_array()[1].at("selected").as_bool());
  EXPECT_TRUE(o["fits"].as_array()[1].at("best").as_bool());
  EXPECT_EQ(keys(o["fitted_distribution"]), (Texts{"name", "parameters", "goodness_of_fit"}));
  EXPECT_EQ(o["curve"].as_array().size(), 13u);  // the twelve standard ones up to 200, and 25
  EXPECT_EQ(o["observed_points"].as_array().size(), 12u);
  EXPECT_DOUBLE_EQ(num(o["observed_points"].as_array()[0].at("period")), 13.0);
}

TEST(FrequencyPanel, RequestedPeriodsAreCleanedAndSorted) {
  auto sample = gumbel_sample(30, 1);
  // The repeated 10 collapses to one entry, and 1 is dropped because a period must be longer than
  // one year; 1.05 below is accepted.
  EXPECT_EQ(keys(panel(sample, {10, 2, 10, 1})["return_periods"]), (Texts{"2", "10"}));
  // When every requested period is rejected the result stays empty and does not fall back to the
  // defaults.
  auto none = panel(sample, {0.5, -3});
  EXPECT_TRUE(none["return_periods"].as_object().empty());
  EXPECT_TRUE(none["beyond_record"].as_array().empty());
  auto odd = panel(sample, {2.5, 1.05});
  EXPECT_EQ(keys(odd["return_periods"]), (Texts{"1.05", "2.5"}));
  // A requested period of 1000 years extends the curve to 500 and 1000.
  EXPECT_EQ(panel(sample, {1000})["curve"].as_array().size(), 14u);
  EXPECT_EQ(panel(sample, {100})["curve"].as_array().size(), 12u);
}

TEST(FrequencyPanel, TooFewExtremesAreReadFromTheRecord) {
  auto o = panel(Nums(kAnnualMaxima.begin(), kAnnualMaxima.begin() + 9));
  EXPECT_EQ(o["distribution"], "empirical");
  EXPECT_EQ(o["distribution_label"], "Empirical");
  EXPECT_FALSE(o["auto_selected"].as_bool());
  EXPECT_TRUE(o["fits"].as_array().empty());
  EXPECT_FALSE(o.contains("fitted_distribution"));
  // rfind with position 0 can match only at the start, so this is a prefix check and leaves the
  // rest of the note free.
  EXPECT_EQ(std::string(o["note"].as_string()).rfind(
                "Only 9 extremes, fewer than the 10 needed to fit a distribution, so levels are read from the record "
                "(Weibull plotting positions).",
                0),
            0u);
  const auto& two = o["return_periods"].at("2").as_object();
  EXPECT_EQ(two.at("method"), "empirical");
  EXPECT_TRUE(two.at("ci_lower_90").is_null());
  EXPECT_EQ(two.at("value"), two.at("empirical"));

  auto empty = frequency_panel({}, {}, PeakOptions{}, {}, "auto");
  EXPECT_EQ(std::string(empty["note"].as_string()).rfind(
                "Levels are read from the record (Weibull plotting positions); no distribution was fitted.", 0),
            0u);
  // With no record at all even the 2-year level is out of reach, so all the default periods are
  // listed.
  EXPECT_EQ(json::write_compact(empty["beyond_record"]), "[2.0,5.0,10.0,25.0,50.0,100.0]");
}

TEST(FrequencyPanel, NamedAndEmpiricalChoices) {
  auto sample = gumbel_sample(40, 2);
  // Spaces and letter case in the name are ignored. An unknown name, as below, behaves like auto
  // instead of failing.
  auto gev = panel(sample, {}, " GEV ");
  EXPECT_EQ(gev["distribution"], "gev");
  EXPECT_FALSE(gev["auto_selected"].as_bool());
  EXPECT_EQ(std::string(gev["note"].as_string()).find("lowest AIC"), std::string::npos);
  auto unknown = panel(sample, {}, "weibull");
  EXPECT_TRUE(unknown["auto_selected"].as_bool());
  EXPECT_EQ(unknown["distribution"], panel(sample)["distribution"]);

  auto empirical = panel(sample, {}, "empirical");
  EXPECT_EQ(empirical["distribution"], "empirical");
  // Candidates are still fitted and ranked when the empirical method is asked for: one row is
  // marked best, but none is selected.
  int best = 0;
  for (const auto& row : empirical["fits"].as_array()) {
    EXPECT_FALSE(row.at("selected").as_bool());
    best += row.at("best").as_bool();
  }
  EXPECT_EQ(best, 1);
  for (const auto& kv : empirical["return_periods"].as_object()) {
    EXPECT_FALSE(kv.value().at("extrapolated").as_bool());
    EXPECT_TRUE(kv.value().at("ci_upper_90").is_null());
  }
  EXPECT_TRUE(empirical["curve"].as_array().empty());
  // The bootstrap is seeded from the data: the same request gives the same intervals.
  EXPECT_EQ(json::write_compact(panel(sample)), json::write_compact(panel(sample)));
}

TEST(FrequencyPanel, PeaksOverThresholdWithoutAThreshold) {
  PeakOptions pot;
  pot.method = "pot";
  // A hundred daily values make 100 / 365.25, about 0.27 of a year, and the note gives this as 0
  // years.
  auto o = frequency_panel({}, Nums(100, 5.0), pot, {}, "auto");
  EXPECT_EQ(std::string(o["note"].as_string()),
            "Levels are read from the record (Weibull plotting positions); no distribution was fitted. Annual chance is "
            "the chance of at least one exceedance in a year. The 2, 5, 10, 25, 50, 100-year level(s) need a longer "
            "record than 0 years, so they aren't estimated. 0 values above the threshold form 0 independent events (at "
            "least 7 days apart).");
  EXPECT_EQ(keys(o).back(), "declustering");
}

TEST(FrequencyPanel, PeaksOverThresholdUseEventsPerYear) {
  // Twenty years of daily flow (7305 days) with 25 separate floods.
  auto dates = stats_test::daily(2000, 1, 1, 7305);
  Nums flow(dates.size(), 1.0);
  // The peaks rise from 50 to 122 and stand 290 days apart, far beyond the 7-day separation, so
  // none merge. The last falls at index 100 + 24 * 290 = 7060, inside the 7305 days.
  for (int e = 0; e < 25; ++e) flow[static_cast<std::size_t>(100 + e * 290)] = 50.0 + e * 3.0;
  PeakOptions pot;
  pot.method = "pot";
  pot.threshold = 10;
  auto o = frequency_panel(dates, flow, pot, Nums{1.5, 2, 10}, "auto");
  EXPECT_DOUBLE_EQ(num(o["record_years"]), 20.0);
  // Rank (20 + 1) / 1.5 = 14: the 14th largest event, 50 + 11 * 3.
  EXPECT_DOUBLE_EQ(num(o["return_periods"].at("1.5").at("empirical")), 83.0);
  // Several events can fall in one year, so the annual chance is 1 - exp(-1/T), about 0.39 for two
  // years, not the 1/T expected of annual maxima.
  EXPECT_NEAR(num(o["return_periods"].at("2").at("exceedance_prob")), 1 - std::exp(-0.5), 1e-15);
  // Periods (20 + 1) / (i + 1) above 1 only: 20 of the 25 events.
  EXPECT_EQ(o["observed_points"].as_array().size(), 20u);
  EXPECT_EQ(std::string(o["note"].as_string()).find(" 25 values above the threshold form 25 independent events (at least 7 days apart).") !=
                std::string::npos,
            true);
  // The exact family is left open here; either an exponential or a label beginning with gpd is
  // accepted.
  EXPECT_EQ(o["distribution"].as_string().starts_with("gpd") || o["distribution"] == "exponential", true);
  EXPECT_EQ(keys(o).back(), "declustering");
}

TEST(FrequencyAnalysis, PercentilesAndDescriptive) {
  // Percentiles are observed values, not interpolations. Along indexes 0 to 2, p = 0.25 falls at
  // 0.5 and the answer is the value at index 1; p = 0.75 falls at 1.5 and gives index 2. The
  // deviation divides by n - 1: 2 / 2 = 1.
  EXPECT_EQ(json::write_compact(statistics::frequency_analysis(Nums{3, 1, 2})),
            R"({"method":"empirical","percentiles":[{"p":0.05,"value":1.0},{"p":0.1,"value":1.0},)"
            R"({"p":0.25,"value":2.0},{"p":0.5,"value":2.0},{"p":0.75,"value":3.0},{"p":0.9,"value":3.0},)"
            R"({"p":0.95,"value":3.0}],"descriptive":{"count":3,"mean":2.0,"min":1.0,"max":3.0,"stdev":1.0}})");
}

TEST(RouteReadings, CompletenessAndSeparationDefaults) {
  // One input is read two ways. As completeness, a number above 1 is a percentage: 1.5 becomes
  // 0.015, and 250 is capped at 1. As separation it stays in days. Negative or absent input gives
  // the defaults 0.9 and 7, while zero is kept.
  struct Case {
    std::optional<double> given;
    double completeness;
    double separation;
  } cases[] = {{90, 0.9, 90}, {0.75, 0.75, 0.75}, {1, 1, 1}, {1.5, 0.015, 1.5}, {250, 1, 250},
               {-1, 0.9, 7},  {0, 0, 0},          {-0.0, 0, 0}, {std::nullopt, 0.9, 7}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(statistics::completeness_fraction(c.given), c.completeness) << c.given.value_or(-99);
    EXPECT_DOUBLE_EQ(statistics::separation_days(c.given), c.separation) << c.given.value_or(-99);
  }
  // The comparisons above treat -0.0 and 0.0 as equal, so the sign has to be checked separately.
  EXPECT_FALSE(std::signbit(statistics::completeness_fraction(-0.0)));
  EXPECT_FALSE(std::signbit(statistics::separation_days(-0.0)));
}

/*
 * Checks bootstrap confidence intervals, both for a statistic of one series and for a score
 * between observed and simulated series. The first tests call the building blocks directly:
 * drawing block indices, the normal quantile, and the limits on level, resample count and block
 * length. The later ones fill a request body, run the whole calculation and read the JSON answer
 * by key. Many tests reuse one body and change a field between calls, so earlier settings carry
 * over and the order of those steps matters. Repeatability is tested by comparing whole answers as
 * compact text.
 */
#include "services/statistics/uncertainty/bootstrap.hpp"
#include "services/statistics/uncertainty/fit_metrics.hpp"
#include "services/statistics/uncertainty/metric_bootstrap.hpp"

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "core/seeded_rng.hpp"

#include "support/json_fields.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace st = tolvane::statistics::uncertainty;
namespace json = tolvane::json;

namespace {

using tolvane::testing::keys_of;

// Returns the message of an AppError so that tests can compare exact wording, and checks its
// status on the way. The fixed text "(accepted)" stands for a call that did not throw; other
// exception types pass through and fail the test.
std::string refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const tolvane::AppError& e) {
    EXPECT_EQ(e.status(), 400);
    return e.text();
  }
  return "(accepted)";
}

// A skewed, autocorrelated series like a daily flow record.
std::vector<double> flow_series(std::size_t n, double phase = 0.0) {
  std::vector<double> v;
  for (std::size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i);
    // The slow sine makes neighbouring values alike, the exponential of a sine adds the skew, and
    // the last term is a gentle upward trend. Only the first sine takes the phase, so two phases
    // give related but unequal series. The value stays above 1.7 (5 - 4 + 2/e), which keeps
    // logarithms defined for LOG_NSE.
    v.push_back(5.0 + 4.0 * std::sin(t / 9.0 + phase) + std::exp(std::sin(t / 3.7)) * 2.0 + 0.01 * t);
  }
  return v;
}

// Sets the values only; the other fields keep their defaults until a test changes them.
st::BootstrapBody series_body(std::vector<double> values) {
  st::BootstrapBody b;
  b.values = std::move(values);
  return b;
}

}  // namespace

TEST(BootstrapMachinery, BlocksAreConsecutiveInRangeAndNeverWrap) {
  tolvane::SeededRng rng(42);
  // One list reused from draw to draw, as the resamples reuse theirs: each draw replaces it.
  std::vector<std::size_t> idx(50, 99);
  // Length 1 is the independent case. Neither 3 nor 7 divides 20, so both also exercise a last
  // block that is cut short: six blocks of 3 leave 2 places, and two blocks of 7 leave 6.
  for (std::size_t b : {1u, 3u, 7u}) {
    const std::size_t n = 20;
    // The list starts with 50 entries of 99, so anything left over from before the first draw
    // breaks the size check or the range check.
    st::fill_block_indices(rng, n, b, idx);
    ASSERT_EQ(idx.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_LT(idx[i], n);
      if (i % b != 0) {
        EXPECT_EQ(idx[i], idx[i - 1] + 1) << "block " << b << " broken at " << i;
      } else {
        // The last allowed start is n - b: with blocks of 7 in 20 values it is 13, whose block
        // ends at index 19. The cut-short last block must obey the same limit.
        EXPECT_LE(idx[i], n - b) << "a block would run past the end";
      }
    }
  }
}

TEST(BootstrapMachinery, NormalQuantileInEveryRegion) {
  struct Case {
    double p, z;
  };
  // The cases cover the centre and both tails, with 0.975 and 0.025 as mirror images. The expected
  // values are rounded to nine decimals, which the tolerance of 1e-8 allows for.
  for (auto c : {Case{0.5, 0.0}, Case{0.975, 1.959963985}, Case{0.025, -1.959963985}, Case{0.01, -2.326347874},
                 Case{0.999, 3.090232306}, Case{0.3, -0.524400513}})
    EXPECT_NEAR(st::normal_quantile(c.p), c.z, 1e-8) << c.p;
  // Clamped at the ends rather than infinite.
  EXPECT_TRUE(std::isfinite(st::normal_quantile(0.0)));
  EXPECT_TRUE(std::isfinite(st::normal_quantile(1.0)));
}

TEST(BootstrapMachinery, LevelCountAndBlockRules) {
  EXPECT_EQ(st::usable_level(0.5), 0.5);
  EXPECT_EQ(st::usable_level(0.99), 0.99);
  // A level outside the accepted range is replaced by 0.95, not moved to the nearest limit. So 90
  // is not read as 90 percent, and 0.4999 does not become 0.5, although 0.5 itself is accepted.
  // NaN takes the same path.
  for (double bad : {0.4999, 1.0, 90.0, -0.9, std::nan("")}) EXPECT_EQ(st::usable_level(bad), 0.95) << bad;
  // The count, unlike the level, is clamped: 0 rises to 50, 5000 drops to 1000, and 321 lies
  // between and is kept.
  EXPECT_EQ(st::resample_count(0), 50u);
  EXPECT_EQ(st::resample_count(5000), 1000u);
  EXPECT_EQ(st::resample_count(321), 321u);

  // The cap is half the number of values, here 6 of 12. Zero means blocks of one and is no
  // correction, so it carries no note; exactly 6 is allowed silently, and only 10 is cut and
  // explained.
  auto zero = st::choose_block_length(0, 12);
  EXPECT_EQ(zero.length, 1u);
  EXPECT_FALSE(zero.note);
  auto at_cap = st::choose_block_length(6, 12);
  EXPECT_EQ(at_cap.length, 6u);
  EXPECT_FALSE(at_cap.note);
  auto capped = st::choose_block_length(10, 12);
  EXPECT_EQ(capped.length, 6u);
  EXPECT_EQ(capped.note.value_or(""), "A block length of 10 is more than half of the 12 values, so blocks of 6 were used.");
  EXPECT_EQ(st::resampling_text(1), "independent values (i.i.d.)");
  EXPECT_EQ(st::resampling_text(6), "moving blocks of 6 consecutive values");
}

TEST(BootstrapStatistic, AnswerShapeAndDeterminism) {
  auto body = series_body(flow_series(60));
  // Well under half of 60, so the block is not cut and the answer has no note, which the exact key
  // list below depends on.
  body.block_length = 5;
  auto a = st::bootstrap_statistic(body);
  // The list is compared in order, so moving a field in the answer fails this test as well as
  // adding or dropping one.
  EXPECT_EQ(keys_of(a), (std::vector<std::string>{"point_estimate", "ci_lower", "ci_upper", "confidence_level",
                                                  "bootstrap_mean", "bootstrap_std", "bootstrap_samples", "statistic",
                                                  "method", "block_length", "resampling"}));
  EXPECT_EQ(json::write_compact(a), json::write_compact(st::bootstrap_statistic(body)));
  // Samples were not asked for, yet the key stays in the answer with a null value.
  EXPECT_TRUE(a.at("bootstrap_samples").is_null());
  EXPECT_EQ(a.at("resampling").as_string(), "moving blocks of 5 consecutive values");
  double point = a.at("point_estimate").as_double();
  EXPECT_LT(a.at("ci_lower").as_double(), point);
  EXPECT_GT(a.at("ci_upper").as_double(), point);

  // The seed comes from the data: another first value gives another interval.
  body.values[0] += 0.5;
  EXPECT_NE(json::write_compact(st::bootstrap_statistic(body).at("ci_lower")), json::write_compact(a.at("ci_lower")));
}

TEST(BootstrapStatistic, SampleCountsFollowTheClamp) {
  auto body = series_body({3, 1, 4, 1, 5, 9, 2, 6});
  // The number of resamples is read from the length of the returned list, so the samples have to
  // be requested.
  body.include_samples = true;
  for (auto [asked, drawn] : std::vector<std::pair<std::uint64_t, std::size_t>>{{0, 50}, {5000, 1000}, {123, 123}}) {
    body.n_bootstrap = asked;
    auto out = st::bootstrap_statistic(body);
    EXPECT_EQ(out.at("bootstrap_samples").as_array().size(), drawn) << asked;
  }
}

TEST(BootstrapStatistic, StatisticIsTheOneNamedInAnyLetterCase) {
  const std::vector<double> v{1, 2, 3, 4, 100};  // mean 22, median 3
  struct Case {
    const char* statistic;
    double point;
  };
  // Divides by 5, not 4, so this is the population form. The squared deviations from 22 add up to
  // 7610, giving about 39.01; the sample form would give about 43.62.
  const double pop_std = std::sqrt(((21.0 * 21.0) + (20.0 * 20.0) + (19.0 * 19.0) + (18.0 * 18.0) + (78.0 * 78.0)) / 5.0);
  for (auto c : {Case{"mean", 22}, Case{"median", 3}, Case{"Median", 3}, Case{"MEDIAN", 3}, Case{"std", pop_std},
                 Case{"stdev", pop_std}, Case{"StDev", pop_std}, Case{"average", 22}}) {
    auto body = series_body(v);
    body.statistic = c.statistic;
    auto out = st::bootstrap_statistic(body);
    EXPECT_DOUBLE_EQ(out.at("point_estimate").as_double(), c.point) << c.statistic;
    // The name comes back exactly as it was asked, including its letter case, although the
    // calculation ignores case.
    EXPECT_EQ(out.at("statistic").as_string(), c.statistic);
  }
  auto std_body = series_body(v), stdev_body = series_body(v);
  std_body.statistic = "std";
  stdev_body.statistic = "stdev";
  // Exact equality requires both spellings to draw the same resamples, so the spelling must not
  // influence the result.
  EXPECT_EQ(st::bootstrap_statistic(std_body).at("ci_upper"), st::bootstrap_statistic(stdev_body).at("ci_upper"));
}

TEST(BootstrapStatistic, LevelsAndBlockNotes) {
  auto body = series_body({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  for (auto [asked, used] : std::vector<std::pair<double, double>>{{1.0, 0.95}, {90, 0.95}, {0.5, 0.5}, {0.4999, 0.95}}) {
    body.confidence_level = asked;
    EXPECT_EQ(st::bootstrap_statistic(body).at("confidence_level").as_double(), used) << asked;
  }
  // The loop leaves 0.4999 in the body; a valid level is set before the block rules are tried.
  body.confidence_level = 0.9;
  body.block_length = 10;
  auto capped = st::bootstrap_statistic(body);
  EXPECT_EQ(capped.at("block_length").as_uint64(), 6u);
  EXPECT_EQ(capped.at("note").as_string(),
            "A block length of 10 is more than half of the 12 values, so blocks of 6 were used.");
  body.block_length = 0;
  auto iid = st::bootstrap_statistic(body);
  EXPECT_EQ(iid.at("block_length").as_uint64(), 1u);
  EXPECT_EQ(iid.at("resampling").as_string(), "independent values (i.i.d.)");
  // With nothing to explain the key is absent altogether, not null.
  EXPECT_FALSE(iid.contains("note"));
}

TEST(BootstrapStatistic, MethodsAndTheirFallbacks) {
  // Two values: BCa needs three, so the percentile interval stands with both notes.
  auto two = series_body({2, 5});
  two.method = "bca";
  // Half of two values is one, so the 4 is cut to 1. That adds a second reason for a note, and the
  // two sentences are joined with the block length first.
  two.block_length = 4;
  auto out = st::bootstrap_statistic(two);
  EXPECT_EQ(out.at("method").as_string(), "percentile");
  EXPECT_EQ(out.at("note").as_string(),
            "A block length of 4 is more than half of the 2 values, so blocks of 1 were used. Too few values for a "
            "BCa interval, so the percentile interval is shown.");

  // Constant values: a zero-width interval that BCa serves too.
  auto flat = series_body({7, 7, 7, 7});
  // Upper case is accepted, and unlike the statistic's name the method is reported back in lower
  // case.
  flat.method = "BCA";
  auto f = st::bootstrap_statistic(flat);
  EXPECT_EQ(f.at("method").as_string(), "bca");
  EXPECT_EQ(f.at("ci_lower").as_double(), 7.0);
  EXPECT_EQ(f.at("ci_upper").as_double(), 7.0);
  EXPECT_FALSE(f.contains("note"));

  // Symmetric data: BCa stays close to the percentile interval; skewed data moves it.
  std::vector<double> symmetric;
  for (int i = -20; i <= 20; ++i) symmetric.push_back(i);
  auto pct = series_body(symmetric), bca = series_body(symmetric);
  bca.method = "bca";
  // Both bodies hold the same data and settings apart from the method, and the draws must match
  // too. That is why the point estimate and bootstrap mean are compared exactly, while the
  // interval ends only have to agree within 0.6.
  auto p = st::bootstrap_statistic(pct), b = st::bootstrap_statistic(bca);
  EXPECT_EQ(b.at("method").as_string(), "bca");
  EXPECT_NEAR(b.at("ci_lower").as_double(), p.at("ci_lower").as_double(), 0.6);
  EXPECT_NEAR(b.at("ci_upper").as_double(), p.at("ci_upper").as_double(), 0.6);
  EXPECT_EQ(b.at("point_estimate"), p.at("point_estimate"));
  EXPECT_EQ(b.at("bootstrap_mean"), p.at("bootstrap_mean"));

  // Builds a body that is valid except possibly for its method, so a refusal can only come from
  // the method.
  auto method_refusal = [](std::optional<std::string> method) {
    auto body = series_body({1, 2, 3});
    body.method = std::move(method);
    return refusal([&] { st::bootstrap_statistic(body); });
  };
  // Spaces are not trimmed, so " bca" is unknown. An empty string is refused as well, whereas an
  // absent method takes the default. "Jackknife" is quoted in lower case because the name is
  // lowered before it is reported.
  EXPECT_EQ(method_refusal(" bca"), "Unknown bootstrap method \" bca\". Use percentile or bca.");
  EXPECT_EQ(method_refusal(""), "Unknown bootstrap method \"\". Use percentile or bca.");
  EXPECT_EQ(method_refusal("Jackknife"), "Unknown bootstrap method \"jackknife\". Use percentile or bca.");
  EXPECT_EQ(method_refusal(std::nullopt), "(accepted)");
  EXPECT_EQ(refusal([] { st::bootstrap_statistic(series_body({1})); }), "Need at least 2 values for a bootstrap.");
}

TEST(MetricBootstrap, AnswerShapeAlignmentAndSeed) {
  st::ModelBootstrapBody body;
  body.observed = flow_series(100);
  // Shorter than the observed series, so pairing by position from the start leaves 80 pairs and 20
  // observed values unused.
  body.simulated = flow_series(80, 0.3);
  body.include_samples = true;
  auto a = st::model_bootstrap(body);
  EXPECT_EQ(keys_of(a), (std::vector<std::string>{"point_estimate", "ci_lower", "ci_upper", "confidence_level",
                                                  "bootstrap_mean", "bootstrap_std", "bootstrap_samples", "statistic",
                                                  "method", "metric", "aligned_count", "block_length", "resampling"}));
  EXPECT_EQ(a.at("aligned_count").as_uint64(), 80u);
  // The default block of 30 is within half of 80, so it stands and no note appears in the key list
  // above.
  EXPECT_EQ(a.at("block_length").as_uint64(), 30u);
  EXPECT_EQ(a.at("statistic").as_string(), "NSE");
  EXPECT_EQ(a.at("method").as_string(), "percentile");
  EXPECT_EQ(a.at("bootstrap_samples").as_array().size(), 500u);
  // Recomputes the score from the first 80 observed values, which pins down which end of the
  // longer series is dropped.
  std::vector<double> obs80(body.observed.begin(), body.observed.begin() + 80);
  EXPECT_DOUBLE_EQ(a.at("point_estimate").as_double(), *st::nash_sutcliffe(obs80, body.simulated));
  EXPECT_EQ(json::write_compact(a), json::write_compact(st::model_bootstrap(body)));

  // Unpaired observed values play no part in the scores, but their count seeds the draws.
  auto changed_tail = body;
  // Index 90 lies beyond the 80 pairs and the length stays 100, so even an extreme value must
  // leave the whole answer unchanged, samples included.
  changed_tail.observed[90] = 1e6;
  EXPECT_EQ(json::write_compact(st::model_bootstrap(changed_tail)), json::write_compact(a));
  auto longer = body;
  longer.observed.push_back(3.0);
  auto b = st::model_bootstrap(longer);
  EXPECT_EQ(b.at("point_estimate"), a.at("point_estimate"));
  EXPECT_NE(json::write_compact(b.at("bootstrap_samples")), json::write_compact(a.at("bootstrap_samples")));
}

TEST(MetricBootstrap, ScoresTheNamedMetric) {
  // A year of values keeps blocks of 30 far below the cap of 182, so no case gets a note.
  const auto obs = flow_series(365), sim = flow_series(365, 0.2);
  struct Case {
    const char* metric;
    std::optional<double> point;
  };
  // Expected scores come from calling the metric functions directly on the full series. The mixed
  // letter cases show that names match in any case and are echoed as written.
  for (const auto& c : std::vector<Case>{{"kge", st::kling_gupta(obs, sim)},
                                         {"R2", st::r_squared(obs, sim)},
                                         {"rmse", st::root_mean_square_error(obs, sim)},
                                         {"PBIAS", st::percent_bias(obs, sim)},
                                         {"LOG_NSE", st::log_nash_sutcliffe(obs, sim)},
                                         {"Nse", st::nash_sutcliffe(obs, sim)}}) {
    st::ModelBootstrapBody body;
    body.observed = obs;
    body.simulated = sim;
    body.metric = c.metric;
    auto out = st::model_bootstrap(body);
    EXPECT_DOUBLE_EQ(out.at("point_estimate").as_double(), *c.point) << c.metric;
    EXPECT_EQ(out.at("metric").as_string(), c.metric);
    EXPECT_EQ(out.at("statistic").as_string(), c.metric);
    EXPECT_EQ(out.at("resampling").as_string(), "moving blocks of 30 consecutive values");
    EXPECT_FALSE(out.contains("note"));
    EXPECT_LE(out.at("ci_lower").as_double(), out.at("ci_upper").as_double());
  }
  // A name that is no metric is refused rather than scored as NSE under that name.
  st::ModelBootstrapBody unknown;
  unknown.observed = obs;
  unknown.simulated = sim;
  unknown.metric = "whatever";
  EXPECT_THROW(st::model_bootstrap(unknown), tolvane::AppError);
}

TEST(MetricBootstrap, UndefinedMetricIsNullNotZero) {
  st::ModelBootstrapBody body;
  // A constant observed series has no variance, and NSE divides by it, so neither the original
  // pairs nor any resample has a score.
  body.observed = {5, 5, 5, 5, 5, 5};
  body.simulated = {4, 5, 6, 5, 4, 6};
  body.include_samples = true;
  auto out = st::model_bootstrap(body);
  for (const char* key : {"point_estimate", "ci_lower", "ci_upper", "bootstrap_mean", "bootstrap_std"})
    EXPECT_TRUE(out.at(key).is_null()) << key;
  // The samples were requested, so the list is present but empty; null would mean they were not
  // asked for.
  EXPECT_TRUE(out.at("bootstrap_samples").as_array().empty());
  EXPECT_EQ(out.at("note").as_string(),
            "A block length of 30 is more than half of the 6 values, so blocks of 3 were used. NSE cannot be computed "
            "for these pairs (a constant series, or a zero observed mean or sum), so there is no interval.");
}

TEST(MetricBootstrap, ShortPairsAreRefusedAndTwoPairsWork) {
  st::ModelBootstrapBody body;
  body.observed = {1, 2};
  // Only one pair can be formed, and the limit of two applies to pairs, not to the longer series.
  body.simulated = {1};
  EXPECT_EQ(refusal([&] { st::model_bootstrap(body); }), "Need at least 2 paired values for a metric bootstrap.");
  body.simulated = {1.5, 2.5};
  auto out = st::model_bootstrap(body);
  EXPECT_EQ(out.at("aligned_count").as_uint64(), 2u);
  EXPECT_EQ(out.at("block_length").as_uint64(), 1u);
  EXPECT_EQ(out.at("note").as_string(),
            "A block length of 30 is more than half of the 2 values, so blocks of 1 were used.");
}

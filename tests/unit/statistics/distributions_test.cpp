/*
 * Checks the fitting, scoring and bootstrapping of probability distributions against Boost.Math,
 * known relations and fixed figures. Special functions come first, then the L-moments of a sample,
 * then the fits, which return a Distribution: a family with the parameters p1, p2 and p3, whose
 * meaning depends on the family. Such distributions are then evaluated, ranked by AIC, turned into
 * JSON rows and resampled for bounds. A fit that cannot be made gives an empty optional.
 */
#include "services/statistics/frequency/distributions.hpp"
#include "services/statistics/frequency/special_functions.hpp"

#include <boost/math/distributions/extreme_value.hpp>
#include <boost/math/distributions/gamma.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace tolvane;
namespace frequency = tolvane::statistics::frequency;
using frequency::Distribution;
using frequency::Family;

namespace {

// The fixed figures for L-moments, fits and AIC below all belong to these twelve values; changing
// one value means working them out again.
const std::vector<double> kRecord = {112.0, 85.5, 240.1, 150.3, 99.9, 187.2, 130.0, 76.4, 310.8, 142.6, 168.9, 121.1};

// The tolerance is relative for expected values above 1 in size and absolute below that.
void expect_close(double got, double want, double rel, const char* what) {
  EXPECT_NEAR(got, want, rel * std::max(1.0, std::abs(want))) << what;
}

}  // namespace

// The arguments cover x far below, near and far above a, from small shapes to 1600. The tolerance
// shrinks with the expected value but stops at 1e-14, so tiny probabilities are not held to a
// relative error.
TEST(SpecialFunctions, IncompleteGammaAgreesWithBoost) {
  for (double a : {0.5, 1.0, 2.5, 7.0, 19.75, 120.0, 1600.0})
    for (double x : {1e-6, 0.1, 0.9, 2.0, 6.5, 20.0, 119.0, 150.0, 1580.0, 1700.0}) {
      const double want = boost::math::gamma_p(a, x);
      EXPECT_NEAR(frequency::gamma_p(a, x), want, 1e-11 * std::max(want, 1e-3)) << "a=" << a << " x=" << x;
    }
  EXPECT_EQ(frequency::gamma_p(2.0, 0.0), 0.0);
  // A negative x is given as 0 and compared with a literal, since Boost treats it as a domain
  // error by default.
  EXPECT_EQ(frequency::gamma_p(2.0, -1.0), 0.0);
}

// At x = 1 and 2 the logarithm is 0, so the tolerance needs its absolute floor. Gamma is negative
// at -0.5 and -2.3, where the result is the logarithm of its absolute value.
TEST(SpecialFunctions, LogGammaAgreesWithBoostIncludingReflection) {
  for (double x : {1e-3, 0.25, 0.5, 1.0, 1.5, 2.0, 3.7, 10.0, 55.5, 170.0, -0.5, -2.3})
    EXPECT_NEAR(frequency::ln_gamma(x), boost::math::lgamma(x), 1e-12 * std::max(1.0, std::abs(boost::math::lgamma(x))))
        << x;
}

TEST(SpecialFunctions, NormalQuantileAgreesWithBoostAcrossRegions) {
  boost::math::normal_distribution<> n;
  for (double p : {1e-6, 0.001, 0.02, 0.02425, 0.1, 0.5, 0.7, 0.97575, 0.99, 0.999999})
    EXPECT_NEAR(frequency::normal_quantile(p), boost::math::quantile(n, p), 1e-9) << p;
  // Far out, the refinement step works on 1 - P(1/2, x^2/2) and keeps about six digits.
  EXPECT_NEAR(frequency::normal_quantile(1e-12), boost::math::quantile(n, 1e-12), 1e-5);
  // Clamped to [1e-15, 1 - 1e-15].
  EXPECT_EQ(frequency::normal_quantile(0.0), frequency::normal_quantile(1e-15));
  EXPECT_EQ(frequency::normal_quantile(1.0), frequency::normal_quantile(0.999999999999999));
  EXPECT_NEAR(frequency::normal_cdf(1.2), boost::math::cdf(n, 1.2), 1e-14);
  EXPECT_NEAR(frequency::normal_cdf(-0.4), boost::math::cdf(n, -0.4), 1e-14);
}

TEST(LMoments, SampleValuesAndRefusals) {
  auto lm = frequency::lmoments(kRecord);
  ASSERT_TRUE(lm);
  expect_close(lm->l1, 152.06666666666666, 1e-13, "l1");
  expect_close(lm->l2, 37.618181818181796, 1e-13, "l2");
  expect_close(lm->t3, 0.303536329950057, 1e-12, "t3");
  // Equal values have an l2 of 0, which leaves the ratio t3 undefined, and the third L-moment
  // needs at least three values. The fits below refuse the constant sample too.
  EXPECT_FALSE(frequency::lmoments(std::vector<double>{5, 5, 5, 5}));
  EXPECT_FALSE(frequency::lmoments(std::vector<double>{1, 2}));
  EXPECT_FALSE(frequency::lmoments(std::vector<double>{1, 2, std::numeric_limits<double>::infinity()}));
  EXPECT_FALSE(frequency::fit_gumbel(std::vector<double>{5, 5, 5, 5}));
  EXPECT_FALSE(frequency::fit_gev(std::vector<double>{5, 5, 5, 5}));
  EXPECT_FALSE(frequency::fit_lp3(std::vector<double>{5, 5, 5, 5}));
}

TEST(Fits, GumbelAndLogPearsonByTheirMoments) {
  auto g = frequency::fit_gumbel(kRecord);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->family, Family::Gumbel);
  // Scale is l2 / ln 2 = 37.618 / 0.6931 = 54.27, and location is l1 less Euler's constant times
  // the scale, 152.07 - 0.5772 * 54.27 = 120.74.
  expect_close(g->p1, 120.74026956146963, 1e-12, "gumbel location");
  expect_close(g->p2, 54.27156435635025, 1e-12, "gumbel scale");

  // The three parameters are mean, deviation and skew of log10 of the values, which is why a
  // single 0 or negative value makes the fit fail.
  auto l = frequency::fit_lp3(kRecord);
  ASSERT_TRUE(l);
  expect_close(l->p1, 2.147068137492639, 1e-13, "lp3 mean");
  expect_close(l->p2, 0.17820691400293748, 1e-12, "lp3 sd");
  expect_close(l->p3, 0.4556238498105106, 1e-12, "lp3 skew");
  EXPECT_FALSE(frequency::fit_lp3(std::vector<double>{1, 2, 0, 4}));
  EXPECT_FALSE(frequency::fit_lp3(std::vector<double>{1, 2, -3, 4}));
  // Skew beyond +-5 is stored as +-5.
  auto skewed = frequency::fit_lp3(std::vector<double>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                       1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1e9});
  ASSERT_TRUE(skewed);
  EXPECT_EQ(skewed->p3, 5.0);
}

TEST(Fits, GevReproducesTheSampleLMoments) {
  auto d = frequency::fit_gev(kRecord);
  ASSERT_TRUE(d);
  // fit_gev may also return a Gumbel; the relations below divide by the shape, so the family has
  // to be settled first.
  ASSERT_EQ(d->family, Family::Gev);
  expect_close(d->p1, 116.42100210899613, 1e-9, "gev location");
  expect_close(d->p2, 43.585052916246184, 1e-9, "gev scale");
  expect_close(d->p3, -0.19780651165354302, 1e-9, "gev shape");
  // Hosking's relations, evaluated with Boost's gamma function.
  const double k = d->p3, alpha = d->p2, xi = d->p1, g = boost::math::tgamma(1 + k);
  expect_close(alpha * (1 - std::pow(2.0, -k)) * g / k, 37.618181818181796, 1e-9, "lambda2");
  expect_close(xi + alpha * (1 - g) / k, 152.06666666666666, 1e-9, "lambda1");
}

TEST(Fits, NegligibleGevShapeFallsBackToGumbel) {
  // A sample whose L-skewness is that of the Gumbel (ln(9/8)/ln 2) is fitted with k near 0.
  std::vector<double> gumbelish;
  boost::math::extreme_value_distribution<> ev(0.0, 1.0);
  // Evenly spread probabilities make the sample repeatable without random numbers. They run from
  // 0.65 / 4000 to 3999.65 / 4000, so no quantile is infinite.
  for (int i = 1; i <= 4000; ++i) gumbelish.push_back(boost::math::quantile(ev, (i - 0.35) / 4000.0));
  auto lm = frequency::lmoments(gumbelish);
  ASSERT_TRUE(lm);
  auto d = frequency::fit_gev(gumbelish);
  ASSERT_TRUE(d);
  // Either outcome is accepted, depending on how close to 0 the shape comes out. If the GEV fit
  // has become a Gumbel, the first two candidates are equal, and since rows are marked by
  // comparing distributions, both must carry the same marks.
  if (d->family == Family::Gumbel) {
    auto cands = frequency::candidate_fits(gumbelish, false, std::nullopt);
    ASSERT_EQ(cands.size(), 3u);
    EXPECT_EQ(cands[0], cands[1]);
    auto scored = frequency::score_fits(cands, gumbelish);
    auto row0 = frequency::fit_row(scored[0], cands[1], cands[1]);
    auto row1 = frequency::fit_row(scored[1], cands[1], cands[1]);
    EXPECT_EQ(row0.at("selected"), row1.at("selected"));
    EXPECT_TRUE(row0.at("best").as_bool());
  } else {
    EXPECT_LT(std::abs(d->p3), 0.01);
  }
}

// The threshold of 80 leaves out only 76.4. The mean excess of the other eleven values is 78.945,
// which is the exponential scale itself; the generalized Pareto scale is that mean times 1 +
// shape, 1.14018 * 78.945 = 90.01. The threshold is not counted as a fitted parameter, so the
// exponential has one.
TEST(Fits, GeneralizedParetoAndExponential) {
  auto d = frequency::fit_gpd(kRecord, false, 80.0);
  ASSERT_TRUE(d);
  expect_close(d->p3, 0.1401813880126186, 1e-12, "gpd shape");
  expect_close(d->p2, 90.01213794092344, 1e-12, "gpd scale");
  EXPECT_EQ(d->id(), "gpd");
  auto e = frequency::fit_gpd(kRecord, true, 80.0);
  ASSERT_TRUE(e);
  expect_close(e->p2, 78.94545454545454, 1e-12, "exponential scale");
  EXPECT_EQ(e->id(), "exponential");
  EXPECT_EQ(e->label(), "Exponential");
  EXPECT_EQ(e->aic_parameters(), 1);
  // A threshold above all but two values leaves too few excesses; equal values are excesses of 0.
  EXPECT_FALSE(frequency::fit_gpd(kRecord, false, 200.0));
  // 187.2, 240.1 and 310.8 make the three excesses needed; if the value equal to the threshold did
  // not count, only two would remain.
  EXPECT_TRUE(frequency::fit_gpd(kRecord, true, 187.2));
}

// Shapes such as 1e-12 and 5e-5 are included because the general formulas divide by the shape and
// lose digits near 0. The Lp3 parameters are on the log10 scale, so a mean of 2 stands for 100.
TEST(DistributionFunctions, QuantileInvertsTheDistributionFunction) {
  const std::vector<Distribution> dists = {
      {Family::Gumbel, 100, 30, 0},  {Family::Gev, 100, 30, 0.15}, {Family::Gev, 100, 30, -0.2},
      {Family::Gev, 100, 30, 1e-12}, {Family::Lp3, 2, 0.2, 0.4},   {Family::Lp3, 2, 0.2, -0.7},
      {Family::Lp3, 2, 0.2, 5e-5},   {Family::Gpd, 50, 20, 0.1},   {Family::Gpd, 50, 20, 0.0},
  };
  for (const auto& d : dists)
    for (double p : {0.01, 0.1, 0.5, 0.9, 0.99, 0.999})
      EXPECT_NEAR(d.cdf(d.quantile(p)), p, 1e-9) << d.label() << " k=" << d.p3 << " p=" << p;
  Distribution gumbel{Family::Gumbel, 100, 30, 0};
  boost::math::extreme_value_distribution<> ev(100, 30);
  EXPECT_NEAR(gumbel.quantile(0.99), boost::math::quantile(ev, 0.99), 1e-9);
  EXPECT_NEAR(gumbel.ln_pdf(150), std::log(boost::math::pdf(ev, 150)), 1e-12);
  // Probabilities are held within 1e-12 of the ends, since the Gumbel quantile of exactly 0 or 1
  // is infinite.
  EXPECT_EQ(gumbel.quantile(0.0), gumbel.quantile(1e-12));
  EXPECT_EQ(gumbel.quantile(1.0), gumbel.quantile(1 - 1e-12));
}

TEST(DistributionFunctions, SupportEdges) {
  const double neg_inf = -std::numeric_limits<double>::infinity();
  Distribution bounded{Family::Gev, 100, 30, 0.25};  // upper bound 100 + 30 / 0.25 = 220
  EXPECT_EQ(bounded.cdf(230), 1.0);
  EXPECT_EQ(bounded.ln_pdf(230), neg_inf);
  Distribution heavy{Family::Gev, 100, 30, -0.25};  // lower bound 100 - 120 = -20
  EXPECT_EQ(heavy.cdf(-30), 0.0);
  Distribution gpd{Family::Gpd, 50, 20, 0.1};
  EXPECT_EQ(gpd.cdf(50), 0.0);
  // The threshold itself belongs to the support: the density there is 1 / scale = 1/20, while just
  // below it the density is 0.
  EXPECT_DOUBLE_EQ(gpd.ln_pdf(50), -std::log(20.0));
  EXPECT_EQ(gpd.ln_pdf(49.9), neg_inf);
  Distribution lp3{Family::Lp3, 2, 0.2, 0.4};
  EXPECT_EQ(lp3.cdf(0), 0.0);
  EXPECT_EQ(lp3.ln_pdf(-1), neg_inf);
  // The log-normal limit: F is the normal distribution of log10 x.
  Distribution lognormal{Family::Lp3, 2, 0.2, 0.0};
  boost::math::normal_distribution<> n(2, 0.2);
  EXPECT_NEAR(lognormal.cdf(150), boost::math::cdf(n, std::log10(150.0)), 1e-13);
  EXPECT_NEAR(lognormal.quantile(0.9), std::pow(10.0, boost::math::quantile(n, 0.9)), 1e-9);
}

// Candidates keep the order gev, gumbel, lp3 and are not sorted by score. AIC is 2 * parameters -
// 2 * log-likelihood: the GEV's log-likelihood is higher by about 0.58, but its third parameter
// costs 2, so the Gumbel has the lowest value.
TEST(Scoring, AicPicksTheGumbelOnTheSmallRecord) {
  auto scored = frequency::score_fits(frequency::candidate_fits(kRecord, false, std::nullopt), kRecord);
  ASSERT_EQ(scored.size(), 3u);
  const char* ids[] = {"gev", "gumbel", "lp3"};
  const double aic[] = {136.05934320894963, 135.21423110949488, 135.8277276231206};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(scored[static_cast<std::size_t>(i)].distribution.id(), ids[i]);
    ASSERT_TRUE(scored[static_cast<std::size_t>(i)].aic);
    expect_close(*scored[static_cast<std::size_t>(i)].aic, aic[i], 1e-9, ids[i]);
  }
  auto row = frequency::fit_row(scored[1], scored[1].distribution, scored[1].distribution);
  // rfind from position 0 can match only at the start, so this fixes the leading keys and their
  // order without fixing the printed digits.
  EXPECT_EQ(json::write_compact(row).rfind(R"({"id":"gumbel","label":"Gumbel","parameters":{"location":)", 0), 0u);
  EXPECT_TRUE(row.at("selected").as_bool());
  EXPECT_FALSE(frequency::fit_row(scored[0], std::nullopt, scored[1].distribution).at("best").as_bool());
  // A value outside the support makes the log-likelihood infinite: no AIC.
  Distribution bounded{Family::Gev, 100, 30, 0.5};
  auto outside = frequency::score_fits({bounded}, std::vector<double>{100, 300});
  EXPECT_FALSE(outside[0].aic);
  EXPECT_TRUE(frequency::fit_row(outside[0], std::nullopt, std::nullopt).at("aic").is_null());
}

TEST(Scoring, KolmogorovSmirnovDistance) {
  Distribution gumbel{Family::Gumbel, 0, 1, 0};
  EXPECT_EQ(frequency::ks_distance(gumbel, {}), 0.0);
  std::vector<double> v = {0.5, -1, 2};
  boost::math::extreme_value_distribution<> ev(0, 1);
  double want = 0;
  std::vector<double> s = {-1, 0.5, 2};
  // The empirical function jumps at each sorted value, so the gap is measured on both sides of the
  // jump. The largest is after the first value: 1/3 - F(-1) = 0.333 - 0.066, about 0.267. The
  // unsorted v must give the same.
  for (std::size_t i = 0; i < 3; ++i) {
    double f = boost::math::cdf(ev, s[i]);
    want = std::max({want, std::abs(f - i / 3.0), std::abs(f - (i + 1) / 3.0)});
  }
  EXPECT_NEAR(frequency::ks_distance(gumbel, v), want, 1e-14);
}

TEST(Bootstrap, BoundsRepeatAndBracketTheFit) {
  auto gumbel = *frequency::fit_gumbel(kRecord);
  const std::vector<double> periods = {0.5, 1.0, 2, 10, 100};
  // Equal arguments, with 77 last, must repeat the bounds exactly; the later call differs only in
  // that last number and must give others.
  auto a = frequency::bootstrap_bounds(gumbel, std::nullopt, 30, periods, 0.9, 400, 77);
  auto b = frequency::bootstrap_bounds(gumbel, std::nullopt, 30, periods, 0.9, 400, 77);
  ASSERT_EQ(a.size(), periods.size());
  EXPECT_EQ(a, b);
  // Without an event rate the level of a period T is the quantile at 1 - 1/T, which is 0 or less
  // for T = 0.5 and 1, so these get no bounds but keep their place in the result.
  EXPECT_FALSE(a[0]);
  EXPECT_FALSE(a[1]);
  for (std::size_t i = 2; i < periods.size(); ++i) {
    ASSERT_TRUE(a[i]);
    const double level = gumbel.quantile(1 - 1 / periods[i]);
    EXPECT_LT(a[i]->first, level);
    EXPECT_GT(a[i]->second, level);
  }
  EXPECT_NE(frequency::bootstrap_bounds(gumbel, std::nullopt, 30, periods, 0.9, 400, 78)[3], a[3]);
  // With events per year, a period counts only when T * lambda > 1.
  auto pot = frequency::bootstrap_bounds(Distribution{Family::Gpd, 50, 20, 0.1}, 0.4, 30, std::vector<double>{2, 3},
                                         0.9, 200, 5);
  // 2 * 0.4 = 0.8 gives no bounds, 3 * 0.4 = 1.2 does.
  EXPECT_FALSE(pot[0]);
  EXPECT_TRUE(pot[1]);
}

TEST(Bootstrap, RefitsThatFailGiveNoBounds) {
  // Samples of two values never refit, so no period gets bounds.
  auto none = frequency::bootstrap_bounds(Distribution{Family::Lp3, 2, 0.2, 0.3}, std::nullopt, 2,
                                          std::vector<double>{10, 100}, 0.9, 100, 1);
  EXPECT_FALSE(none[0]);
  EXPECT_FALSE(none[1]);
  // Values below zero have no logarithm, so refitting the same family fails as the first fit
  // would.
  EXPECT_FALSE(frequency::refit(Distribution{Family::Lp3, 0, 1, 0}, std::vector<double>{-1, -2, -3}));
}

// Nearly symmetric log-Pearson III (shapes 4 / g^2 of 1.6e5 to 1.6e7) and a typical skew,
// against frequency factors worked out apart from the fitting code: the Pearson III
// quantile through Boost.Math's gamma distribution, and published factors for g = 0.8.
TEST(DistributionFunctions, Lp3QuantilesOfSmallAndTypicalSkews) {
  // Turns a standard gamma quantile w into a factor with mean 0 and deviation 1. The gamma has
  // shape 4 / g^2 and deviation 2 / |g|, so (w - 4 / g^2) * g / 2 becomes g * w / 2 - 2 / g. A
  // negative g mirrors the distribution, so the upper tail at p is read from the lower one at 1 -
  // p.
  auto factor = [](double g, double p) {
    const boost::math::gamma_distribution<> standard(4.0 / (g * g));
    const double w = g > 0 ? boost::math::quantile(standard, p) : boost::math::quantile(standard, 1.0 - p);
    return g * w / 2.0 - 2.0 / g;
  };
  for (double g : {-0.0005, 0.0005, -0.005, 0.005, -0.8, 0.8})
    for (double p : {0.1, 0.5, 0.9, 0.99}) {
      Distribution lp3{Family::Lp3, 2.0, 0.2, g};
      const double want = std::pow(10.0, 2.0 + 0.2 * factor(g, p));
      EXPECT_NEAR(lp3.quantile(p), want, 1e-9 * want) << "g=" << g << " p=" << p;
      EXPECT_NEAR(lp3.cdf(want), p, 1e-9) << "g=" << g << " p=" << p;
    }
  // The 10-year level of a log skew of -0.0005 lies near the log-normal one, not at the median.
  EXPECT_NEAR((Distribution{Family::Lp3, 2.0, 0.2, -0.0005}.quantile(0.9)), std::pow(10.0, 2.0 + 0.2 * 1.28150), 0.01);
  struct Published {
    double g, p, k;
  } published[] = {{0.8, 0.9, 1.33640}, {0.8, 0.99, 2.89101}};
  for (const auto& c : published) {
    Distribution lp3{Family::Lp3, 2.0, 0.2, c.g};
    // Removing the mean of 2 and the deviation of 0.2 from the logarithm leaves the factor itself,
    // compared to the five decimals given.
    EXPECT_NEAR((std::log10(lp3.quantile(c.p)) - 2.0) / 0.2, c.k, 1e-5) << "g=" << c.g << " p=" << c.p;
  }
}

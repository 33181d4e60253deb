/*
 * Fits flood-frequency distributions to extremes, scores the fits and puts bootstrap intervals
 * around their return levels. Free functions hold the formulas of each family, and Distribution
 * picks among them by its family tag, so p1 to p3 change meaning with the family. candidate_fits
 * estimates the parameters and score_fits judges them by likelihood and distance. bootstrap_bounds
 * then draws samples through quantile, refits the same family to each and reads the spread of the
 * levels. A failed fit travels as an empty optional, which the callers skip.
 */
#include "services/statistics/frequency/distributions.hpp"

#include "core/seeded_rng.hpp"
#include "services/statistics/descriptive.hpp"
#include "services/statistics/frequency/special_functions.hpp"

#include <boost/math/special_functions/gamma.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvane::statistics::frequency {
namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();
constexpr double kLn2 = 0.6931471805599453;
constexpr double kEuler = 0.5772156649015329;
constexpr double kHalfLn2Pi = 0.9189385332046727;
// ln(ln 10). The density in x is the density in log10 x divided by x ln 10, so the log density
// subtracts ln x and this constant.
constexpr double kLnLn10 = 0.834032445247956;
// Quantiles are kept inside these limits because at exactly 0 or 1 an unbounded distribution such
// as the Gumbel returns an infinite value.
constexpr double kPMin = 1e-12, kPMax = 0.999999999999;

double gumbel_cdf(double x, double xi, double alpha) { return std::exp(-std::exp(-(x - xi) / alpha)); }
double gumbel_quantile(double p, double xi, double alpha) { return xi - alpha * std::log(-std::log(p)); }

double gev_cdf(double x, double xi, double alpha, double k) {
  // The general form divides by k; the Gumbel is its limit as k goes to zero, so it takes over for
  // negligible shapes.
  if (std::abs(k) < 1e-9) return gumbel_cdf(x, xi, alpha);
  const double u = 1.0 - k * (x - xi) / alpha;
  // x lies past the end of the distribution. For k > 0 that end is an upper one, at xi + alpha /
  // k, so the probability is 1; for k < 0 it is a lower one and the probability is 0. With xi =
  // 100, alpha = 20 and k = 0.2, the end is at 200.
  if (u <= 0) return k > 0 ? 1.0 : 0.0;
  const double y = -std::log(u) / k;
  return std::exp(-std::exp(-y));
}

double gev_ln_pdf(double x, double xi, double alpha, double k) {
  double y;
  if (std::abs(k) < 1e-9) {
    y = (x - xi) / alpha;
  } else {
    const double u = 1.0 - k * (x - xi) / alpha;
    if (u <= 0) return kNegInf;
    y = -std::log(u) / k;
  }
  // Written in the reduced variable y, the density has the same form for both branches above; with
  // k near zero it turns into the Gumbel density.
  return -std::log(alpha) - (1.0 - k) * y - std::exp(-y);
}

double gev_quantile(double p, double xi, double alpha, double k) {
  if (std::abs(k) < 1e-9) return gumbel_quantile(p, xi, alpha);
  return xi + (alpha / k) * (1.0 - std::pow(-std::log(p), k));
}

double lp3_cdf(double x, double mu, double sigma, double g) {
  if (x <= 0) return 0.0;
  const double z = (std::log10(x) - mu) / sigma;
  // For tiny skews the gamma shape 4 / g² explodes (4e8 at g = 1e-4), while the distribution is
  // practically normal in log10 x.
  if (std::abs(g) < 1e-4) return normal_cdf(z);
  const double a = 4.0 / (g * g);
  // Maps the standardized log to a gamma variable of shape a. For g = 0.5, a = 16 and w = 16 + 4z,
  // so the distribution begins at z = -4.
  const double w = a + 2.0 * z / g;
  if (g > 0) return w <= 0 ? 0.0 : gamma_p(a, w);
  // A negative skew mirrors the gamma distribution: w falls as x grows, so the upper tail of w is
  // the lower tail of x, and w <= 0 lies above the upper end.
  return w <= 0 ? 1.0 : 1.0 - gamma_p(a, w);
}

double lp3_ln_pdf(double x, double mu, double sigma, double g) {
  if (x <= 0) return kNegInf;
  const double z = (std::log10(x) - mu) / sigma;
  if (std::abs(g) < 1e-4) return -z * z / 2.0 - kHalfLn2Pi - std::log(sigma) - std::log(x) - kLnLn10;
  const double a = 4.0 / (g * g);
  const double w = a + 2.0 * z / g;
  if (w <= 0) return kNegInf;
  // The gamma log density at w, plus the logarithms of the factors from w to z (2 / |g|), from z
  // to log10 x (1 / sigma) and from there to x.
  return std::log(2.0 / std::abs(g)) + (a - 1.0) * std::log(w) - w - ln_gamma(a) - std::log(sigma) - std::log(x) -
         kLnLn10;
}

// Solves P(a, w) = q by doubling an upper end and then halving the bracket; for shapes too
// large for the series, by Boost.Math's inverse.
double gamma_p_inverse(double a, double q) {
  if (!gamma_p_expands(a)) return boost::math::gamma_p_inv(a, q);
  // The search starts at the gamma mean a, or at 1 for small shapes, and doubles until the bracket
  // contains the solution; the limit of 1e8 makes sure that the loop ends.
  double hi = std::max(a, 1.0);
  while (gamma_p(a, hi) < q) {
    hi *= 2.0;
    if (hi > 1e8) break;
  }
  double lo = 0.0;
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2.0;
    if (gamma_p(a, mid) < q)
      lo = mid;
    else
      hi = mid;
    // The tolerance is relative for large values and absolute below 1, so the loop can stop well
    // before its 200 halvings.
    if (hi - lo <= 1e-12 * std::max(hi, 1.0)) break;
  }
  return (lo + hi) / 2.0;
}

double lp3_quantile(double p, double mu, double sigma, double g) {
  double k;
  if (std::abs(g) < 1e-4) {
    k = normal_quantile(p);
  } else {
    const double a = 4.0 / (g * g);
    // With negative skew, w runs against x, so the gamma quantile is taken at 1 - p. The clamp
    // holds the flipped probability to the same limits.
    const double q = g > 0 ? p : std::clamp(1.0 - p, kPMin, kPMax);
    const double w = gamma_p_inverse(a, q);
    // Solves w = a + 2k/g for k; a * g / 2 comes to 2 / g.
    k = g * w / 2.0 - 2.0 / g;
  }
  return std::pow(10.0, mu + sigma * k);
}

// Returns the variable y for which the GPD becomes a unit exponential. outside is set when x is at
// or past the upper end, which exists only for k > 0 once x is at least xi; the returned 0 then
// has no meaning and the callers must check the flag first.
double gpd_reduced(double x, double xi, double alpha, double k, bool& outside) {
  outside = false;
  if (std::abs(k) < 1e-9) return (x - xi) / alpha;
  const double u = 1.0 - k * (x - xi) / alpha;
  if (u <= 0) {
    outside = true;
    return 0.0;
  }
  return -std::log(u) / k;
}

double gpd_cdf(double x, double xi, double alpha, double k) {
  if (x <= xi) return 0.0;
  bool outside = false;
  const double y = gpd_reduced(x, xi, alpha, k, outside);
  if (outside) return 1.0;
  return 1.0 - std::exp(-y);
}

double gpd_ln_pdf(double x, double xi, double alpha, double k) {
  // A value exactly at the threshold still has a density, 1 / alpha, in line with fit_gpd, which
  // keeps excesses of zero.
  if (x < xi) return kNegInf;
  bool outside = false;
  const double y = gpd_reduced(x, xi, alpha, k, outside);
  if (outside) return kNegInf;
  return -std::log(alpha) - (1.0 - k) * y;
}

double gpd_quantile(double p, double xi, double alpha, double k) {
  if (std::abs(k) < 1e-9) return xi - alpha * std::log(1.0 - p);
  return xi + (alpha / k) * (1.0 - std::pow(1.0 - p, k));
}

// Hosking's relation between the GEV shape and the L-skewness, without the L-skewness.
double gev_tau_relation(double k) { return 2.0 * (1.0 - std::pow(3.0, -k)) / (1.0 - std::pow(2.0, -k)) - 3.0; }

std::optional<Distribution> gumbel_from(const LMoments& lm) {
  // Matches the first two L-moments: for a Gumbel, l2 is alpha ln 2 and the mean is xi plus
  // Euler's constant times alpha.
  const double alpha = lm.l2 / kLn2;
  return Distribution{Family::Gumbel, lm.l1 - kEuler * alpha, alpha, 0.0};
}

// Type-7 reading of sorted values at probability q, for the bootstrap bounds.
double read_at(const std::vector<double>& s, double q) {
  // Needs a non-empty list, since size() - 1 would wrap around. For 1000 values and q = 0.05 the
  // position is 49.95, so the result lies between s[49] and s[50], close to the latter.
  const double pos = q * static_cast<double>(s.size() - 1);
  const double lo = std::floor(pos), hi = std::ceil(pos);
  const auto l = static_cast<std::size_t>(lo), u = static_cast<std::size_t>(hi);
  return s[l] + (s[u] - s[l]) * (pos - lo);
}

}  // namespace

std::string_view Distribution::id() const {
  switch (family) {
    case Family::Gumbel: return "gumbel";
    case Family::Gev: return "gev";
    case Family::Lp3: return "lp3";
    // The exponential has no family of its own: a shape of exactly zero marks it, here as well as
    // in label, aic_parameters and refit.
    case Family::Gpd: return p3 == 0 ? "exponential" : "gpd";
  }
  return "gumbel";
}

std::string_view Distribution::label() const {
  switch (family) {
    case Family::Gumbel: return "Gumbel";
    case Family::Gev: return "GEV";
    case Family::Lp3: return "Log-Pearson III";
    case Family::Gpd: return p3 == 0 ? "Exponential" : "Generalized Pareto";
  }
  return "Gumbel";
}

int Distribution::aic_parameters() const {
  switch (family) {
    case Family::Gumbel: return 2;
    case Family::Gev: return 3;
    case Family::Lp3: return 3;
    // The threshold is given and not estimated, so it doesn't count as a parameter.
    case Family::Gpd: return p3 == 0 ? 1 : 2;
  }
  return 2;
}

json::object Distribution::parameters() const {
  switch (family) {
    case Family::Gumbel: return {{"location", json::number(p1)}, {"scale", json::number(p2)}};
    case Family::Gev:
      return {{"location", json::number(p1)}, {"scale", json::number(p2)}, {"shape_k", json::number(p3)}};
    case Family::Lp3:
      return {{"mean_log10", json::number(p1)}, {"sd_log10", json::number(p2)}, {"skew_log10", json::number(p3)}};
    case Family::Gpd:
      return {{"threshold", json::number(p1)}, {"scale", json::number(p2)}, {"shape_k", json::number(p3)}};
  }
  return {};
}

double Distribution::cdf(double x) const {
  switch (family) {
    case Family::Gumbel: return gumbel_cdf(x, p1, p2);
    case Family::Gev: return gev_cdf(x, p1, p2, p3);
    case Family::Lp3: return lp3_cdf(x, p1, p2, p3);
    case Family::Gpd: return gpd_cdf(x, p1, p2, p3);
  }
  return 0.0;
}

double Distribution::ln_pdf(double x) const {
  switch (family) {
    case Family::Gumbel: {
      const double y = (x - p1) / p2;
      return -std::log(p2) - y - std::exp(-y);
    }
    case Family::Gev: return gev_ln_pdf(x, p1, p2, p3);
    case Family::Lp3: return lp3_ln_pdf(x, p1, p2, p3);
    case Family::Gpd: return gpd_ln_pdf(x, p1, p2, p3);
  }
  return kNegInf;
}

double Distribution::quantile(double p) const {
  // Also protects the bootstrap, which passes raw uniform draws in here.
  p = std::clamp(p, kPMin, kPMax);
  switch (family) {
    case Family::Gumbel: return gumbel_quantile(p, p1, p2);
    case Family::Gev: return gev_quantile(p, p1, p2, p3);
    case Family::Lp3: return lp3_quantile(p, p1, p2, p3);
    case Family::Gpd: return gpd_quantile(p, p1, p2, p3);
  }
  return std::numeric_limits<double>::quiet_NaN();
}

bool operator==(const Distribution& a, const Distribution& b) {
  if (a.family != b.family) return false;
  // The Gumbel makes no use of p3, so it is left out. Exact comparison suits the callers, which
  // compare copies of one fit, not recomputed parameters.
  if (a.family == Family::Gumbel) return a.p1 == b.p1 && a.p2 == b.p2;
  return a.p1 == b.p1 && a.p2 == b.p2 && a.p3 == b.p3;
}

std::optional<LMoments> lmoments(std::span<const double> values) {
  const std::size_t n = values.size();
  // The weights for b2 divide by n - 2, so at least three values are needed.
  if (n < 3) return std::nullopt;
  for (double v : values)
    if (!std::isfinite(v)) return std::nullopt;
  const auto x = statistics::sorted_copy(values);
  const double nf = static_cast<double>(n);
  // Sample probability-weighted moments, with weights that depend on the rank; hence the sorted
  // copy. For {1, 2, 4} they come to 7/3, 5/3 and 4/3, which gives l2 = 1 and an L-skewness of
  // 1/3.
  double b0 = 0, b1 = 0, b2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double fi = static_cast<double>(i);
    b0 += x[i];
    b1 += fi / (nf - 1.0) * x[i];
    b2 += fi * (fi - 1.0) / ((nf - 1.0) * (nf - 2.0)) * x[i];
  }
  b0 /= nf;
  b1 /= nf;
  b2 /= nf;
  const double l2 = 2.0 * b1 - b0;
  // Equal values have no spread, and dividing by l2 below would fail.
  if (l2 <= 0) return std::nullopt;
  return LMoments{b0, l2, (6.0 * b2 - 6.0 * b1 + b0) / l2};
}

std::optional<Distribution> fit_gumbel(std::span<const double> values) {
  auto lm = lmoments(values);
  if (!lm) return std::nullopt;
  return gumbel_from(*lm);
}

std::optional<Distribution> fit_gev(std::span<const double> values) {
  auto lm = lmoments(values);
  if (!lm) return std::nullopt;
  // Hosking's approximation of the shape from the L-skewness, used as a starting point. The
  // constant is ln 2 / ln 3: at the Gumbel's L-skewness of about 0.17, c and k both come out near
  // zero.
  const double c = 2.0 / (3.0 + lm->t3) - 0.6309297535714574;
  double k = 7.8590 * c + 2.9554 * c * c;
  // Newton's method refines k until the relation gives the sample's L-skewness, with the slope
  // taken from a central difference. It stops near k = 0 and on an unusable slope, keeping the
  // last k.
  for (int step = 0; step < 20; ++step) {
    if (std::abs(k) < 1e-6) break;
    const double h = std::max(std::abs(k), 0.001) * 1e-6;
    const double d = (gev_tau_relation(k + h) - gev_tau_relation(k - h)) / (2.0 * h);
    if (d == 0 || !std::isfinite(d)) break;
    const double delta = (gev_tau_relation(k) - lm->t3) / d;
    k -= delta;
    if (std::abs(delta) < 1e-12) break;
  }
  // At k <= -1 the distribution has no finite mean, so there are no L-moments to match.
  if (!std::isfinite(k) || k <= -1.0) return std::nullopt;
  // The scale formula below divides by 1 - 2^-k, which vanishes with k, so a Gumbel is returned,
  // with its own family tag.
  if (std::abs(k) < 1e-6) return gumbel_from(*lm);
  const double g1 = std::exp(ln_gamma(1.0 + k));
  const double alpha = lm->l2 * k / ((1.0 - std::pow(2.0, -k)) * g1);
  if (!(alpha > 0)) return std::nullopt;
  const double xi = lm->l1 - alpha * (1.0 - g1) / k;
  if (!std::isfinite(xi)) return std::nullopt;
  return Distribution{Family::Gev, xi, alpha, k};
}

std::optional<Distribution> fit_lp3(std::span<const double> values) {
  if (values.empty()) return std::nullopt;
  // The fit works on logarithms, so a single zero, negative or NaN value rules it out for the
  // whole sample.
  for (double v : values)
    if (!(v > 0)) return std::nullopt;
  const std::size_t n = values.size();
  if (n < 3) return std::nullopt;
  std::vector<double> y;
  y.reserve(n);
  for (double v : values) y.push_back(std::log10(v));
  const double nf = static_cast<double>(n);
  double mu = 0;
  for (double v : y) mu += v;
  mu /= nf;
  double ss = 0;
  for (double v : y) ss += (v - mu) * (v - mu);
  const double s2 = ss / (nf - 1.0);
  // Equal values give no spread to standardize by.
  if (!(s2 > 0)) return std::nullopt;
  const double sigma = std::sqrt(s2);
  double cubes = 0;
  for (double v : y) {
    const double z = (v - mu) / sigma;
    cubes += z * z * z;
  }
  // The factor corrects the sample skew for its size and needs n > 2. The clamp also keeps the
  // gamma shape 4 / g² at 0.16 or more.
  const double g = std::clamp(nf / ((nf - 1.0) * (nf - 2.0)) * cubes, -5.0, 5.0);
  return Distribution{Family::Lp3, mu, sigma, g};
}

std::optional<Distribution> fit_gpd(std::span<const double> values, bool exponential, double threshold) {
  std::vector<double> excesses;
  for (double x : values)
    if (x - threshold >= 0) excesses.push_back(x - threshold);
  if (excesses.size() < 3) return std::nullopt;
  if (exponential) {
    double sum = 0;
    for (double e : excesses) sum += e;
    // The mean excess is the scale of an exponential distribution.
    const double alpha = sum / static_cast<double>(excesses.size());
    if (!(alpha > 0)) return std::nullopt;
    return Distribution{Family::Gpd, threshold, alpha, 0.0};
  }
  auto lm = lmoments(excesses);
  if (!lm) return std::nullopt;
  // For a GPD the ratio l1 / l2 of the excesses is 2 + k. Excesses with l1 = 12 and l2 = 5 give k
  // = 0.4 and a scale of 12 * 1.4 = 16.8; a ratio of 2 is the exponential case.
  const double k = lm->l1 / lm->l2 - 2.0;
  if (!(k > -1.0)) return std::nullopt;
  const double alpha = lm->l1 * (1.0 + k);
  if (!(alpha > 0)) return std::nullopt;
  return Distribution{Family::Gpd, threshold, alpha, k};
}

std::vector<Distribution> candidate_fits(std::span<const double> extremes, bool peaks_over_threshold,
                                         std::optional<double> threshold) {
  std::vector<Distribution> out;
  auto add = [&](std::optional<Distribution> d) {
    if (d) out.push_back(*d);
  };
  // Annual maxima and threshold excesses call for different families. The order matters too, since
  // best_fit prefers the earlier candidate on ties and takes the first when there is no AIC.
  if (!peaks_over_threshold) {
    add(fit_gev(extremes));
    add(fit_gumbel(extremes));
    add(fit_lp3(extremes));
  } else if (threshold) {
    add(fit_gpd(extremes, false, *threshold));
    add(fit_gpd(extremes, true, *threshold));
  }
  return out;
}

double ks_distance(const Distribution& d, std::span<const double> values) {
  if (values.empty()) return 0.0;
  const auto x = statistics::sorted_copy(values);
  const double n = static_cast<double>(x.size());
  double worst = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double f = d.cdf(x[i]);
    // The empirical distribution jumps from i / n to (i + 1) / n at each sorted value, so the
    // largest gap can lie on either side of the jump.
    for (double diff : {std::abs(f - static_cast<double>(i) / n), std::abs(f - static_cast<double>(i + 1) / n)})
      if (!std::isnan(diff) && diff > worst) worst = diff;
  }
  return worst;
}

std::vector<ScoredFit> score_fits(const std::vector<Distribution>& candidates, std::span<const double> extremes) {
  std::vector<ScoredFit> out;
  for (const auto& d : candidates) {
    double ll = 0;
    for (double x : extremes) ll += d.ln_pdf(x);
    std::optional<double> aic;
    // One extreme outside the support makes the log-likelihood minus infinity. The fit then stays
    // in the list without an AIC, and best_fit passes over it as long as another has one.
    if (std::isfinite(ll)) aic = 2.0 * d.aic_parameters() - 2.0 * ll;
    out.push_back({d, aic, ks_distance(d, extremes)});
  }
  return out;
}

json::object fit_row(const ScoredFit& fit, const std::optional<Distribution>& selected,
                     const std::optional<Distribution>& best) {
  json::object o;
  o["id"] = fit.distribution.id();
  o["label"] = fit.distribution.label();
  o["parameters"] = fit.distribution.parameters();
  o["aic"] = fit.aic ? json::number(*fit.aic) : json::value(nullptr);
  o["ks_distance"] = json::number(fit.ks_distance);
  o["selected"] = selected && *selected == fit.distribution;
  o["best"] = best && *best == fit.distribution;
  return o;
}

std::optional<Distribution> refit(const Distribution& d, std::span<const double> sample) {
  switch (d.family) {
    case Family::Gumbel: return fit_gumbel(sample);
    case Family::Gev: return fit_gev(sample);
    case Family::Lp3: return fit_lp3(sample);
    // Passes on the original threshold and the exponential flag, so that the replicates estimate
    // just what the first fit did.
    case Family::Gpd: return fit_gpd(sample, d.p3 == 0, d.p1);
  }
  return std::nullopt;
}

std::vector<Bounds> bootstrap_bounds(const Distribution& d, std::optional<double> events_per_year, std::size_t n,
                                     std::span<const double> periods, double level, std::size_t replicates,
                                     std::uint64_t seed) {
  SeededRng rng(seed);
  // One list per period, in the same order; the result keeps that order, because the caller
  // matches bounds to periods by index.
  std::vector<std::vector<double>> levels(periods.size());
  std::vector<double> sample(n);
  for (std::size_t r = 0; r < replicates; ++r) {
    // A uniform draw sent through the quantile function becomes a draw from the fitted
    // distribution.
    for (auto& x : sample) x = d.quantile(rng.uniform01());
    auto fitted = refit(d, sample);
    if (!fitted) continue;
    for (std::size_t i = 0; i < periods.size(); ++i) {
      const double t = periods[i];
      // The same rule as in fitted_level: a period of one event or less has no level, so its list
      // stays empty and it ends up without bounds.
      if (!(t > 1) || (events_per_year && !(t * *events_per_year > 1))) continue;
      const double p = events_per_year ? 1.0 - 1.0 / (t * *events_per_year) : 1.0 - 1.0 / t;
      const double q = fitted->quantile(p);
      if (std::isfinite(q)) levels[i].push_back(q);
    }
  }
  std::vector<Bounds> out;
  const double a = (1.0 - level) / 2.0;
  for (auto& list : levels) {
    // Failed refits and infinite levels thin out the lists. An interval is given only if at least
    // half of the replicates contributed, 500 out of 1000.
    if (list.empty() || list.size() < replicates / 2) {
      out.emplace_back(std::nullopt);
      continue;
    }
    std::sort(list.begin(), list.end(), [](double x, double y) { return statistics::cmp_f64(x, y) < 0; });
    // For a level of 0.9 the bounds are the 5 % and 95 % points of the sorted levels.
    out.emplace_back(std::make_pair(read_at(list, a), read_at(list, 1.0 - a)));
  }
  return out;
}

}  // namespace tolvane::statistics::frequency

/*
 * Evaluates the normal distribution and its quantile on top of one incomplete gamma routine.
 * gamma_p picks a series, a continued fraction or Boost by shape and argument, both expansions
 * taking their common factor from ln_gamma. normal_cdf reduces to gamma_p at shape 1/2, and
 * normal_quantile corrects a closed-form first guess by measuring its error with normal_cdf. A
 * change to the expansions therefore moves the normal results too. The shape limit is found by
 * trial on first use and kept for the process.
 */
#include "services/statistics/frequency/special_functions.hpp"

#include <boost/math/special_functions/gamma.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace tolvane::statistics::frequency {

double ln_gamma(double x) {
  // 1 - x exceeds 0.5 here, so the recursion goes one level deep. The absolute value makes this
  // the logarithm of the magnitude where gamma is negative.
  if (x < 0.5) return std::log(std::abs(std::numbers::pi / std::sin(std::numbers::pi * x))) - ln_gamma(1.0 - x);
  static constexpr double kCoefficients[] = {676.5203681218851,     -1259.1392167224028,  771.3234287776531,
                                             -176.6150291621406,    12.507343278686905,   -0.13857109526572012,
                                             9.984369578019572e-6,  1.5056327351493116e-7};
  const double xm = x - 1.0;
  double a = 0.9999999999998099;
  for (int i = 0; i < 8; ++i) a += kCoefficients[i] / (xm + static_cast<double>(i + 1));
  const double t = xm + 7.5;
  return 0.9189385332046727 + (xm + 0.5) * std::log(t) - t + std::log(a);
}

namespace {

constexpr int kMaxTerms = 1000;

// P(a, x) by its series below a + 1 and its continued fraction above; none when that
// does not converge within kMaxTerms terms, as for the very large shapes of nearly
// symmetric distributions.
std::optional<double> gamma_p_expansion(double a, double x) {
  // Logarithm of x^a e^-x / Gamma(a), the factor shared by both branches; its parts would overflow
  // for large a if multiplied directly.
  const double l = a * std::log(x) - x - ln_gamma(a);
  if (x < a + 1.0) {
    double ap = a, term = 1.0 / a, sum = term;
    for (int i = 0; i < kMaxTerms; ++i) {
      ap += 1.0;
      // With x below a + 1 the ratio x / ap is under 1 from the first step, so the terms shrink
      // steadily.
      term = term * x / ap;
      sum += term;
      if (std::abs(term) < 1e-15 * std::abs(sum)) return std::min(1.0, std::exp(std::log(sum) + l));
    }
    return std::nullopt;
  }
  constexpr double kTiny = 1e-300;
  // x is at least a + 1 here, which makes b at least 2 and 1 / b finite. The kTiny floors below
  // keep later denominators off zero.
  double b = x + 1.0 - a, c = 1.0 / kTiny, d = 1.0 / b, h = d;
  for (int i = 1; i < kMaxTerms; ++i) {
    const double fi = static_cast<double>(i);
    const double an = -fi * (fi - a);
    b += 2.0;
    d = an * d + b;
    if (std::abs(d) < kTiny) d = kTiny;
    d = 1.0 / d;
    c = b + an / c;
    if (std::abs(c) < kTiny) c = kTiny;
    const double delta = d * c;
    h *= delta;
    // The fraction yields the upper tail Q, hence the subtraction from 1.
    if (std::abs(delta - 1.0) < 1e-15) return std::clamp(1.0 - std::exp(l) * h, 0.0, 1.0);
  }
  return std::nullopt;
}

// The largest shape for which the expansions converge at x = a + 1, where they converge
// slowest; past it they may also stop early on a wrong value, so they are not used at all.
double largest_expanded_shape() {
  static const double largest = [] {
    double lo = 1.0, hi = 1e9;  // converges at 1, not at 1e9
    for (int i = 0; i < 60; ++i) {
      // The geometric middle halves the range in logarithm: the first probe is near 31623. lo
      // stays a shape that converged.
      const double mid = std::sqrt(lo * hi);
      (gamma_p_expansion(mid, mid + 1.0) ? lo : hi) = mid;
    }
    return lo;
  }();
  return largest;
}

}  // namespace

double gamma_p(double a, double x) {
  if (x <= 0) return 0.0;
  if (gamma_p_expands(a))
    if (auto p = gamma_p_expansion(a, x)) return *p;
  return boost::math::gamma_p(a, x);
}

bool gamma_p_expands(double a) { return a <= largest_expanded_shape(); }

double normal_cdf(double z) {
  const double t = z / std::numbers::sqrt2;
  // gamma_p sees the square, so the sign is restored here. For z = 1.96, t * t is 1.9208, P is
  // about 0.95 and the result about 0.975.
  const double s = t < 0 ? -1.0 : 1.0;
  return (1.0 + s * gamma_p(0.5, t * t)) / 2.0;
}

double acklam_normal_quantile(double p) {
  static constexpr double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                                 1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
  static constexpr double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                                 6.680131188771972e+01,  -1.328068155288572e+01};
  static constexpr double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                                 -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
  static constexpr double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                                 3.754408661907416e+00};
  auto tail = [&](double q) {
    return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
           ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
  };
  double x;
  if (p < 0.02425) {
    x = tail(std::sqrt(-2.0 * std::log(p)));
  } else if (p <= 0.97575) {
    const double q = p - 0.5, r = q * q;
    x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
        (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1.0);
  } else {
    // The upper tail mirrors the lower one by symmetry.
    x = -tail(std::sqrt(-2.0 * std::log(1.0 - p)));
  }
  return x;
}

double normal_quantile(double p) {
  // Keeps the logarithms in the tails finite at p = 0 or 1; results stay within about 8 of zero.
  p = std::clamp(p, 1e-15, 0.999999999999999);
  const double x = acklam_normal_quantile(p);
  const double e = normal_cdf(x) - p;
  // The error divided by the normal density at x, which is the Newton step; the denominator below
  // turns it into Halley's.
  const double u = e * 2.5066282746310002 * std::exp(x * x / 2.0);
  return x - u / (1.0 + x * u / 2.0);
}

}  // namespace tolvane::statistics::frequency

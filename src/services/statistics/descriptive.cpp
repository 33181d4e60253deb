/*
 * Computes summary figures of a list of numbers as JSON, with null where there are too few values
 * for a figure. The panel takes its median and quartiles by interpolation from a copy ordered with
 * cmp_f64, while percentile_list picks existing values and relies on the caller to have sorted
 * them. The functions keep no state.
 */
#include "services/statistics/descriptive.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvane::statistics {
namespace {

// Divides by the count, so callers deal with an empty list first.
double mean_of(std::span<const double> values) {
  double sum = 0;
  for (double x : values) sum += x;
  return sum / static_cast<double>(values.size());
}

}  // namespace

std::weak_ordering cmp_f64(double a, double b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  // Two NaNs are equivalent and a single one is greater, which gives std::sort the strict weak
  // ordering it requires; plain < would not with NaN present.
  if (na || nb) return na == nb ? std::weak_ordering::equivalent : (na ? std::weak_ordering::greater : std::weak_ordering::less);
  if (a < b) return std::weak_ordering::less;
  if (b < a) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

std::vector<double> sorted_copy(std::span<const double> values) {
  std::vector<double> s(values.begin(), values.end());
  std::sort(s.begin(), s.end(), [](double a, double b) { return cmp_f64(a, b) < 0; });
  return s;
}

double quantile_sorted(std::span<const double> s, double p) {
  if (s.size() == 1) return s[0];
  // For 1, 2, 3, 4 and p = 0.25, h is 0.75 and the result is 1 + (2 - 1) * 0.75 = 1.75. p must lie
  // within 0 to 1, or the indexes leave the span.
  double h = static_cast<double>(s.size() - 1) * p;
  double lo = std::floor(h), hi = std::ceil(h);
  auto l = static_cast<std::size_t>(lo), u = static_cast<std::size_t>(hi);
  return s[l] + (s[u] - s[l]) * (h - lo);
}

json::object descriptive(std::span<const double> values) {
  const std::size_t n = values.size();
  json::object o;
  o["count"] = n;
  if (n == 0) {
    o["mean"] = nullptr;
    o["min"] = nullptr;
    o["max"] = nullptr;
    o["stdev"] = nullptr;
    return o;
  }
  const double nf = static_cast<double>(n);
  double mean = mean_of(values);
  double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
  // NaN fails both comparisons and so leaves the bounds alone, though it does turn the mean into
  // NaN.
  for (double x : values) {
    if (x < lo) lo = x;
    if (x > hi) hi = x;
  }
  o["mean"] = json::number(mean);
  o["min"] = json::number(lo);
  o["max"] = json::number(hi);
  if (n == 1) {
    o["stdev"] = nullptr;
  } else {
    double ss = 0;
    for (double x : values) ss += (x - mean) * (x - mean);
    // Amounts to ss / (n - 1): for 1, 2, 3, 4 the squares sum to 5, giving the root of 5 / 3,
    // about 1.29.
    o["stdev"] = json::number(std::sqrt((ss / nf) * nf / (nf - 1.0)));
  }
  return o;
}

json::object descriptive_panel(std::span<const double> values) {
  const std::size_t n = values.size();
  json::object o;
  o["count"] = n;
  if (n == 0) {
    for (const char* key : {"mean", "median", "std", "min", "max", "q25", "q75", "skew", "kurtosis"}) o[key] = nullptr;
    return o;
  }
  const double nf = static_cast<double>(n);
  double mean = mean_of(values);
  auto s = sorted_copy(values);
  double m2 = 0, m3 = 0, m4 = 0;
  for (double x : values) m2 += (x - mean) * (x - mean);
  m2 /= nf;
  for (double x : values) m3 += (x - mean) * (x - mean) * (x - mean);
  m3 /= nf;
  for (double x : values) {
    double d2 = (x - mean) * (x - mean);
    m4 += d2 * d2;
  }
  m4 /= nf;

  json::value std_dev = nullptr, skew = nullptr, kurtosis = nullptr;
  if (n >= 2) std_dev = json::number(std::sqrt(m2 * nf / (nf - 1.0)));
  // Equal values have no spread to divide by, so both shape figures are set to 0, even for two or
  // three values. Two different values leave them null.
  if (n >= 2 && m2 <= 0) {
    skew = 0.0;
    kurtosis = 0.0;
  } else if (n >= 3) {
    skew = json::number((m3 / std::pow(m2, 1.5)) * std::sqrt(nf * (nf - 1.0)) / (nf - 2.0));
    if (n >= 4) {
      double g2 = m4 / (m2 * m2) - 3.0;
      // The sample-size correction divides by n - 2 and n - 3, hence the need for four values. For
      // 1, 2, 3, 4, g2 is -1.36 and the result -1.2.
      kurtosis = json::number((nf - 1.0) * ((nf + 1.0) * g2 + 6.0) / ((nf - 2.0) * (nf - 3.0)));
    }
  }
  o["mean"] = json::number(mean);
  o["median"] = json::number(quantile_sorted(s, 0.5));
  o["std"] = std_dev;
  o["min"] = json::number(s.front());
  o["max"] = json::number(s.back());
  o["q25"] = json::number(quantile_sorted(s, 0.25));
  o["q75"] = json::number(quantile_sorted(s, 0.75));
  o["skew"] = skew;
  o["kurtosis"] = kurtosis;
  return o;
}

json::array percentile_list(std::span<const double> sorted) {
  json::array out;
  const std::size_t n = sorted.size();
  for (double p : {0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95}) {
    json::value v = nullptr;
    if (n > 0) {
      // Halves round up: with ten values p = 0.5 gives 4.5, so index 5, the sixth value, where the
      // panel's median would average the fifth and sixth.
      auto k = static_cast<std::size_t>(std::round(static_cast<double>(n - 1) * p));
      v = json::number(sorted[std::min(k, n - 1)]);
    }
    out.push_back(json::object{{"p", p}, {"value", v}});
  }
  return out;
}

}  // namespace tolvane::statistics

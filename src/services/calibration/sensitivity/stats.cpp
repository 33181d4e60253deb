/*
 * Turns raw objective values and index arrays into the ranks, Sobol indices and bootstrap
 * intervals of a sensitivity result. The functions share no state and work on their arguments
 * alone. Too few values or too little variance give NaN or null instead of an exception.
 */
#include "services/calibration/sensitivity/stats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace tolvane::calibration::sensitivity {

json::object rank_by(const std::vector<std::string>& names, const std::vector<double>& values) {
  const auto n = std::min(names.size(), values.size());
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // NaN sorts after every number and two NaN count as equal, which keeps this a valid ordering for
  // the sort; a bare va > vb would not. Values {0.2, NaN, 0.7} give the ranks 2, 3, 1.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const double va = values[a], vb = values[b];
    if (std::isnan(va)) return false;
    if (std::isnan(vb)) return true;
    return va > vb;
  });
  json::object out;
  for (std::size_t rank = 0; rank < n; ++rank) out[names[order[rank]]] = rank + 1;
  return out;
}

std::pair<double, double> sobol_indices(const std::vector<SobolTriple>& triples) {
  const auto n = static_cast<double>(triples.size());
  if (triples.size() < 2) return {kNaN, kNaN};
  double sum = 0.0;
  for (const auto& t : triples) sum += t.fa + t.fb;
  const double mean = sum / (2.0 * n);
  double squares = 0.0;
  for (const auto& t : triples) squares += (t.fa - mean) * (t.fa - mean) + (t.fb - mean) * (t.fb - mean);
  const double variance = squares / (2.0 * n);
  // Written as a negation so that a NaN variance, from a NaN objective, is caught too.
  if (!(variance > 1e-15)) return {kNaN, kNaN};
  double first = 0.0, total = 0.0;
  for (const auto& t : triples) {
    first += t.fb * (t.fab - t.fa);
    total += (t.fa - t.fab) * (t.fa - t.fab);
  }
  return {first / n / variance, total / (2.0 * n) / variance};
}

json::value percentile_interval(std::vector<double>& values) {
  if (values.size() < 10) return nullptr;
  std::stable_sort(values.begin(), values.end());
  // For 300 values last is 299, and the picks are index 7 (from 7.475) and 292 (from 291.525).
  const double last = static_cast<double>(values.size() - 1);
  // std::round rounds halves away from zero.
  const auto low = static_cast<std::size_t>(std::round(0.025 * last));
  const auto high = static_cast<std::size_t>(std::round(0.975 * last));
  return json::array{json::number(values[low]), json::number(values[high])};
}

json::array finite_or_null(const std::vector<double>& values) { return json::numbers(values); }

}  // namespace tolvane::calibration::sensitivity

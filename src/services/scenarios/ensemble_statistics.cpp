#include "services/scenarios/ensemble.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <compare>
#include <limits>

namespace tolvane::scenarios {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool total_less(double a, double b) { return std::strong_order(a, b) < 0; }

}  // namespace

std::vector<double> interval_levels(std::span<const double> requested) {
  std::vector<double> kept;
  for (double level : requested)
    if (level > 0.0 && level < 1.0) kept.push_back(level);
  std::sort(kept.begin(), kept.end());
  if (kept.size() == 2 && kept[0] < 0.5 && kept[1] > 0.5) return {std::clamp(kept[1] - kept[0], 0.01, 0.99)};
  if (kept.empty()) return {0.5, 0.9};
  for (double& level : kept)
    if (level < 0.5) level = std::max(1.0 - 2.0 * level, 0.01);
  return kept;
}

std::string level_key(double level) {
  char buf[64];
  const auto end = std::to_chars(buf, buf + sizeof buf, level, std::chars_format::fixed).ptr;
  return std::string(buf, end);
}

double quantile(std::span<const double> sorted, double p) {
  const double h = p * static_cast<double>(sorted.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(h));
  const auto hi = static_cast<std::size_t>(std::ceil(h));
  return sorted[lo] + (h - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}

EnsembleSpread ensemble_statistics(std::span<const MemberValues> members, std::size_t steps,
                                   std::span<const double> levels) {
  EnsembleSpread out;
  out.median.resize(steps, kNaN);
  out.mean.resize(steps, kNaN);
  out.std.resize(steps, kNaN);
  out.intervals.resize(levels.size(), {std::vector<double>(steps, kNaN), std::vector<double>(steps, kNaN)});
  std::vector<double> tails(levels.size());
  for (std::size_t k = 0; k < levels.size(); ++k) tails[k] = (1.0 - levels[k]) * 0.5;

  std::vector<double> step_values;
  step_values.reserve(members.size());
  for (std::size_t i = 0; i < steps; ++i) {
    step_values.clear();
    for (const auto& member : members)
      if (member[i]) step_values.push_back(*member[i]);
    if (step_values.empty()) continue;
    std::sort(step_values.begin(), step_values.end(), total_less);
    const auto t = static_cast<double>(step_values.size());
    double sum = 0.0;
    for (double v : step_values) sum += v;
    const double mean = sum / t;
    double squares = 0.0;
    for (double v : step_values) squares += (v - mean) * (v - mean);
    out.median[i] = quantile(step_values, 0.5);
    out.mean[i] = mean;
    out.std[i] = std::sqrt(squares / t);
    for (std::size_t k = 0; k < levels.size(); ++k) {
      out.intervals[k].lower[i] = quantile(step_values, tails[k]);
      out.intervals[k].upper[i] = quantile(step_values, 1.0 - tails[k]);
    }
  }
  return out;
}

}  // namespace tolvane::scenarios

/*
 * Turns the values of several runs into per-step statistics in plain memory, with no file access.
 * Callers first line the runs up with align_members, which keeps only the stamps found in each
 * run, then pass the resulting equal-length lists with the levels from interval_levels to
 * ensemble_statistics. That function sorts the present values of a step once and reads the median
 * and interval bounds from them through quantile. No state is kept between calls.
 */
#include "services/scenarios/ensemble.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <compare>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace tolvane::scenarios {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A total order over doubles, NaN included; plain < would break the strict weak ordering std::sort
// requires once a NaN is present.
bool strongly_less(double a, double b) { return std::strong_order(a, b) < 0; }

}  // namespace

std::vector<double> interval_levels(std::span<const double> requested) {
  std::vector<double> kept;
  for (double level : requested)
    if (level > 0.0 && level < 1.0) kept.push_back(level);
  std::sort(kept.begin(), kept.end());
  // Levels 0.1 and 0.9 are thus one interval of coverage 0.8, not two.
  if (kept.size() == 2 && kept[0] < 0.5 && kept[1] > 0.5) return {std::clamp(kept[1] - kept[0], 0.01, 0.99)};
  if (kept.empty()) return {0.5, 0.9};
  // A tail of 0.05 becomes coverage 0.9. The result may no longer ascend: 0.05 and 0.1 give 0.9
  // and 0.8.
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
  // Four values at p = 0.5 give h = 1.5, halfway between the second and third. On an empty span
  // size() - 1 would wrap around.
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
  // Coverage 0.9 leaves 0.05 on each side, so the bounds are the 0.05 and 0.95 quantiles.
  for (std::size_t k = 0; k < levels.size(); ++k) tails[k] = (1.0 - levels[k]) * 0.5;

  std::vector<double> step_values;
  step_values.reserve(members.size());
  for (std::size_t i = 0; i < steps; ++i) {
    step_values.clear();
    for (const auto& member : members)
      if (member[i]) step_values.push_back(*member[i]);
    // The NaN set by the resizes above stays for this step.
    if (step_values.empty()) continue;
    std::sort(step_values.begin(), step_values.end(), strongly_less);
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

namespace tolvane::scenarios {

AlignedMembers align_members(
    std::span<const std::pair<std::span<const std::string>, std::span<const std::optional<double>>>> members) {
  AlignedMembers out;
  if (members.empty()) return out;
  // Where each member holds each stamp it covers.
  std::vector<std::unordered_map<std::string_view, std::size_t>> positions(members.size());
  // The first member needs no lookup, since the loop below walks its stamps by index. The keys are
  // views into the callers' strings, which must outlive this call.
  for (std::size_t m = 1; m < members.size(); ++m) {
    const auto& [stamps, values] = members[m];
    const std::size_t n = std::min(stamps.size(), values.size());
    positions[m].reserve(n);
    // emplace keeps the first position when a stamp repeats within a member.
    for (std::size_t i = 0; i < n; ++i) positions[m].emplace(stamps[i], i);
  }
  out.values.resize(members.size());
  const auto& [first_stamps, first_values] = members.front();
  const std::size_t n = std::min(first_stamps.size(), first_values.size());
  std::vector<std::size_t> at(members.size());
  for (std::size_t i = 0; i < n; ++i) {
    bool shared = true;
    at[0] = i;
    for (std::size_t m = 1; m < members.size() && shared; ++m) {
      const auto found = positions[m].find(first_stamps[i]);
      shared = found != positions[m].end();
      if (shared) at[m] = found->second;
    }
    if (!shared) continue;
    out.timestamps.push_back(first_stamps[i]);
    // Appended only once every member has the stamp, so the lists stay equally long; a missing
    // value is still carried as an empty optional.
    for (std::size_t m = 0; m < members.size(); ++m) out.values[m].push_back(members[m].second[at[m]]);
  }
  return out;
}

}  // namespace tolvane::scenarios

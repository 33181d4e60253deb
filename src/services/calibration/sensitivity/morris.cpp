/*
 * Estimates how strongly each parameter moves the objective by changing one parameter at a time
 * along random trajectories on a unit grid. All points are drawn first and evaluated together; the
 * difference across each step then becomes one effect of the parameter moved there. The effects'
 * mean, mean size and spread form the indices, and the mean size gives the ranking.
 */
#include "services/calibration/sensitivity/morris.hpp"

#include "services/calibration/sensitivity/request.hpp"
#include "services/calibration/sensitivity/stats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

namespace tolvane::calibration::sensitivity {

namespace {

constexpr std::uint64_t kDefaultLevels = 4;

// NaN stays for a parameter without a single usable step and is turned to null in the indices.
struct EffectStats {
  double mu = kNaN;
  double mu_star = kNaN;
  double sigma = kNaN;
};

EffectStats stats_of(const std::vector<double>& effects) {
  if (effects.empty()) return {};
  const auto n = static_cast<double>(effects.size());
  double sum = 0.0, absolute = 0.0;
  for (double e : effects) {
    sum += e;
    absolute += std::abs(e);
  }
  // Effects of 2 and -2 give mu 0 but mu_star 2, and sigma about 2.83. A single effect keeps sigma
  // 0, as n - 1 would divide by zero.
  EffectStats s{sum / n, absolute / n, 0.0};
  if (effects.size() > 1) {
    double squares = 0.0;
    for (double e : effects) squares += (e - s.mu) * (e - s.mu);
    s.sigma = std::sqrt(squares / (n - 1.0));
  }
  return s;
}

// The order in which one trajectory moves the parameters (Fisher-Yates from the end).
std::vector<std::size_t> move_order(std::size_t k, RandomStream& rng) {
  std::vector<std::size_t> order(k);
  std::iota(order.begin(), order.end(), std::size_t{0});
  for (std::size_t i = k; i-- > 1;) std::swap(order[i], order[rng.index(i + 1)]);
  return order;
}

}  // namespace

// With 4 levels delta is 2/3 and the highest start index 1, so starts are 0 or 1/3 and a step up
// ends within 1. At least 2 levels keep the divisor p - 1 above zero.
MorrisGrid morris_grid(const json::object& options) {
  const auto* given = options.if_contains("n_levels");
  const auto p = static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(given ? unsigned_integer(*given).value_or(kDefaultLevels) : kDefaultLevels, 2, 12));
  const double delta = static_cast<double>(p) / (2.0 * static_cast<double>(p - 1));
  const auto highest = static_cast<std::uint32_t>(std::floor((1.0 - delta) * static_cast<double>(p - 1)));
  return {p, delta, highest};
}

boost::asio::awaitable<MethodResult> morris(SensitivityContext& context, const std::vector<std::string>& names,
                                            const json::object& options, std::uint32_t r, RandomStream& rng) {
  const auto grid = morris_grid(options);
  const auto k = context.params().size();

  // Every trajectory is drawn before the first run: its points do not depend on results.
  std::vector<std::vector<double>> points;
  std::vector<std::vector<std::size_t>> orders;
  std::vector<std::vector<double>> steps;
  for (std::uint32_t t = 0; t < r; ++t) {
    std::vector<double> x(k);
    for (auto& xi : x) xi = static_cast<double>(rng.index(grid.highest_start + 1)) / (grid.levels - 1);
    points.push_back(x);
    orders.push_back(move_order(k, rng));
    auto& trajectory_steps = steps.emplace_back();
    for (auto j : orders.back()) {
      // The margin keeps rounding from turning round a step that ends at 1, such as 1/3 + 2/3.
      const double step = x[j] + grid.delta <= 1.000000001 ? grid.delta : -grid.delta;
      x[j] += step;
      trajectory_steps.push_back(step);
      points.push_back(x);
    }
  }
  auto evaluating = context.eval_units(points);
  const auto y = co_await std::move(evaluating);

  std::vector<std::vector<double>> effects(k);
  for (std::uint32_t t = 0; t < r; ++t) {
    // A trajectory has k + 1 points: with k = 3, the third one starts at index 8.
    const std::size_t first = t * (k + 1);
    for (std::size_t m = 0; m < k; ++m) {
      const double before = y[first + m], after = y[first + m + 1];
      // A failed run inside a trajectory costs two effects, those of the steps into and out of it.
      if (std::isfinite(before) && std::isfinite(after)) effects[orders[t][m]].push_back((after - before) / steps[t][m]);
    }
  }

  std::vector<double> mu, mu_star, sigma;
  for (const auto& e : effects) {
    const auto s = stats_of(e);
    mu.push_back(s.mu);
    mu_star.push_back(s.mu_star);
    sigma.push_back(s.sigma);
  }
  MethodResult out;
  out.indices = {{"mu", finite_or_null(mu)}, {"mu_star", finite_or_null(mu_star)}, {"sigma", finite_or_null(sigma)}};
  out.rankings = rank_by(names, mu_star);
  out.extra = {{"n_trajectories", r}, {"n_levels", grid.levels}};
  co_return out;
}

}  // namespace tolvane::calibration::sensitivity

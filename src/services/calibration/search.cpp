#include "services/calibration/search.hpp"

#include "core/app_error.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tolvane::calibration {

namespace {

// Each parameter's transform and its bounds in search space.
struct Space {
  std::vector<Transform> transforms;
  std::vector<double> lo, hi;

  explicit Space(const std::vector<CalibParam>& params) {
    for (const auto& p : params) {
      const auto t = transform_of(p);
      transforms.push_back(t);
      lo.push_back(forward(t, p.lower));
      hi.push_back(forward(t, p.upper));
    }
  }
  double to_search(std::size_t d, double x) const { return forward(transforms[d], x); }
  // Reflected into the bounds, brought back and clamped to the parameter's own bounds.
  double to_value(std::size_t d, double y, const CalibParam& p) const {
    return std::clamp(backward(transforms[d], reflect(y, lo[d], hi[d])), p.lower, p.upper);
  }
};

[[noreturn]] void start_failed(const Evaluation& e) {
  throw AppError::bad_request(
      fmt::format("The model failed with its starting parameters, so calibration can't begin: {}", e.error));
}

struct Scored {
  std::vector<double> point;
  double score;
};

// Stable, highest score first; a score that is not a number moves past nothing.
void sort_pool(std::vector<Scored>& pool) {
  for (std::size_t i = 1; i < pool.size(); ++i)
    for (std::size_t j = i; j > 0 && pool[j].score > pool[j - 1].score; --j) std::swap(pool[j], pool[j - 1]);
}

const Scored& tournament(const std::vector<Scored>& pool, RandomStream& rng) {
  const auto a = rng.index(pool.size());
  const auto b = rng.index(pool.size());
  return pool[a].score >= pool[b].score ? pool[a] : pool[b];
}

}  // namespace

boost::asio::awaitable<void> run_dds(SearchInputs in, RandomStream& rng, Evaluate evaluate) {
  const Space space(in.parameters);
  const auto& params = in.parameters;
  const std::size_t k = params.size();
  auto evaluating = evaluate(in.start);
  auto first = co_await std::move(evaluating);
  if (first.kind == Evaluation::Kind::Cancelled) co_return;
  if (first.kind == Evaluation::Kind::Unscored) start_failed(first);
  std::vector<double> best = in.start;
  double best_score = first.score;

  const std::uint32_t m = std::max<std::uint32_t>(in.budget, 2);
  for (std::uint32_t i = 1; i < m; ++i) {
    if (in.cancelled()) co_return;
    const double p = 1.0 - std::log(static_cast<double>(i)) / std::log(static_cast<double>(m));
    std::vector<std::size_t> selected;
    for (std::size_t d = 0; d < k; ++d)
      if (rng.uniform01() < p) selected.push_back(d);
    if (selected.empty()) selected.push_back(rng.index(k));

    auto candidate = best;
    for (auto d : selected) {
      const double y = space.to_search(d, best[d]);
      const double z = standard_normal(rng);
      candidate[d] = space.to_value(d, y + z * in.settings.r * (space.hi[d] - space.lo[d]), params[d]);
    }
    auto evaluating = evaluate(candidate);
    auto result = co_await std::move(evaluating);
    if (result.kind == Evaluation::Kind::Cancelled) co_return;
    // Ties move the search on; the session's best moves only on a strictly higher score.
    if (result.kind == Evaluation::Kind::Scored && result.score >= best_score) {
      best = std::move(candidate);
      best_score = result.score;
    }
  }
}

boost::asio::awaitable<void> run_ga(SearchInputs in, RandomStream& rng, Evaluate evaluate) {
  const Space space(in.parameters);
  const auto& params = in.parameters;
  const std::size_t k = params.size();
  const std::uint32_t m = in.budget;
  const std::size_t p = std::max<std::size_t>(std::min<std::size_t>(ga_population(in.settings, k), m), 2);

  std::vector<std::vector<double>> members{in.start};
  for (std::size_t n = 1; n < p; ++n) {
    std::vector<double> member(k);
    for (std::size_t d = 0; d < k; ++d)
      member[d] = std::clamp(backward(space.transforms[d], uniform_in(rng, space.lo[d], space.hi[d])),
                             params[d].lower, params[d].upper);
    members.push_back(std::move(member));
  }

  std::uint32_t e = 0;
  std::vector<Scored> pool;
  for (std::size_t n = 0; n < members.size(); ++n) {
    if (e >= m || in.cancelled()) co_return;
    ++e;
    auto evaluating = evaluate(members[n]);
    auto result = co_await std::move(evaluating);
    if (result.kind == Evaluation::Kind::Cancelled) co_return;
    if (result.kind == Evaluation::Kind::Scored) pool.push_back({std::move(members[n]), result.score});
    else if (n == 0) start_failed(result);
  }

  while (e < m && !in.cancelled() && pool.size() >= 2) {
    sort_pool(pool);
    if (pool.size() > p) pool.resize(p);
    const auto a = tournament(pool, rng).point;
    const auto b = tournament(pool, rng).point;
    const bool crossover = rng.uniform01() < in.settings.crossover_rate;
    std::vector<double> child(k);
    for (std::size_t d = 0; d < k; ++d) {
      const double ya = space.to_search(d, a[d]);
      const double yb = space.to_search(d, b[d]);
      double y = ya;
      if (crossover) {
        const double lo = std::min(ya, yb), hi = std::max(ya, yb), span = hi - lo;
        y = uniform_in(rng, lo - 0.5 * span, hi + 0.5 * span);
      }
      if (rng.uniform01() < in.settings.mutation_rate)
        y += standard_normal(rng) * 0.1 * (space.hi[d] - space.lo[d]);
      child[d] = space.to_value(d, y, params[d]);
    }
    ++e;
    auto evaluating = evaluate(child);
    auto result = co_await std::move(evaluating);
    if (result.kind == Evaluation::Kind::Cancelled) co_return;
    if (result.kind == Evaluation::Kind::Scored) pool.push_back({std::move(child), result.score});
  }
}

}  // namespace tolvane::calibration

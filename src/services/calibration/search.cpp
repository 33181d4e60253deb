#include "services/calibration/search.hpp"

#include "core/app_error.hpp"
#include "services/calibration/side_by_side.hpp"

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

// Every point of a round at once; the evaluations in the points' order.
boost::asio::awaitable<std::vector<Evaluation>> evaluate_round(const std::vector<std::vector<double>>& points,
                                                               std::uint32_t first_trial, std::size_t width,
                                                               const Evaluate& evaluate) {
  std::vector<Evaluation> out(points.size());
  auto running = side_by_side(points.size(), width, [&](std::size_t i) -> boost::asio::awaitable<void> {
    auto evaluating = evaluate(points[i], first_trial + static_cast<std::uint32_t>(i));
    out[i] = co_await std::move(evaluating);
  });
  co_await std::move(running);
  co_return out;
}

bool any_cancelled(const std::vector<Evaluation>& round) {
  return std::any_of(round.begin(), round.end(), [](const Evaluation& e) { return e.kind == Evaluation::Kind::Cancelled; });
}

// A DDS candidate for trial i of m: each parameter selected with 1 - ln i / ln m (one
// drawn when none is), moved by a normal step from the best point.
std::vector<double> dds_candidate(const Space& space, const SearchInputs& in, const std::vector<double>& best,
                                  std::uint32_t i, std::uint32_t m, RandomStream& rng) {
  const auto& params = in.parameters;
  const std::size_t k = params.size();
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
  return candidate;
}

}  // namespace

// One child: two tournament winners blended (with the crossover rate) and mutated.
std::vector<double> ga_child(const Space& space, const SearchInputs& in, const std::vector<Scored>& pool,
                             RandomStream& rng) {
  const auto& params = in.parameters;
  const std::size_t k = params.size();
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
    if (rng.uniform01() < in.settings.mutation_rate) y += standard_normal(rng) * 0.1 * (space.hi[d] - space.lo[d]);
    child[d] = space.to_value(d, y, params[d]);
  }
  return child;
}

boost::asio::awaitable<void> run_dds(SearchInputs in, RandomStream& rng, Evaluate evaluate) {
  const Space space(in.parameters);
  auto evaluating = evaluate(in.start, 1);
  auto first = co_await std::move(evaluating);
  if (first.kind == Evaluation::Kind::Cancelled) co_return;
  if (first.kind == Evaluation::Kind::Unscored) start_failed(first);
  std::vector<double> best = in.start;
  double best_score = first.score;

  const std::uint32_t m = std::max<std::uint32_t>(in.budget, 2);
  const auto width = static_cast<std::uint32_t>(std::max<std::size_t>(in.width, 1));
  for (std::uint32_t i = 1; i < m;) {
    if (in.cancelled()) co_return;
    const std::uint32_t n = std::min(width, m - i);
    std::vector<std::vector<double>> candidates;
    for (std::uint32_t c = 0; c < n; ++c) candidates.push_back(dds_candidate(space, in, best, i + c, m, rng));
    auto round = evaluate_round(candidates, i + 1, width, evaluate);
    const auto results = co_await std::move(round);
    // In trial order, ties moving the search on as one trial after another would; the
    // session's best moves only on a strictly higher score.
    for (std::uint32_t c = 0; c < n; ++c)
      if (results[c].kind == Evaluation::Kind::Scored && results[c].score >= best_score) {
        best = candidates[c];
        best_score = results[c].score;
      }
    if (any_cancelled(results)) co_return;
    i += n;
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

  // The start point alone: the search cannot begin without it.
  std::vector<Scored> pool;
  if (m == 0 || in.cancelled()) co_return;
  auto starting = evaluate(members[0], 1);
  const auto first = co_await std::move(starting);
  if (first.kind == Evaluation::Kind::Cancelled) co_return;
  if (first.kind == Evaluation::Kind::Unscored) start_failed(first);
  pool.push_back({members[0], first.score});
  std::uint32_t e = 1;

  // Each generation at once: the rest of the first, then children bred from the pool as
  // the generation began.
  std::vector<std::vector<double>> generation(members.begin() + 1, members.end());
  generation.resize(std::min<std::size_t>(generation.size(), m - e));
  while (!generation.empty() && !in.cancelled()) {
    auto round = evaluate_round(generation, e + 1, std::max(in.width, in.in_flight), evaluate);
    const auto results = co_await std::move(round);
    e += static_cast<std::uint32_t>(generation.size());
    for (std::size_t n = 0; n < generation.size(); ++n)
      if (results[n].kind == Evaluation::Kind::Scored) pool.push_back({std::move(generation[n]), results[n].score});
    if (any_cancelled(results) || e >= m || in.cancelled() || pool.size() < 2) co_return;

    sort_pool(pool);
    if (pool.size() > p) pool.resize(p);
    generation.clear();
    const std::size_t children = std::min<std::size_t>(p, m - e);
    for (std::size_t c = 0; c < children; ++c) generation.push_back(ga_child(space, in, pool, rng));
  }
}

}  // namespace tolvane::calibration

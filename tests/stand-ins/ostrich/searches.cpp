/*
 * Three minimising searches share one helper that draws points, turns them into parameter values
 * and remembers the cheapest set. Each search writes its banner and record header, runs the input
 * file's start point first, then proposes new points from earlier costs and ends by running its
 * best set again. Points stay in search space and become native values only on their way to the
 * Session, which runs the model and counts the runs. A Fatal thrown there unwinds the whole
 * search, so no optimum is written.
 */
#include "searches.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

namespace stand_in_ostrich {

namespace {

// Points live in the search space: log10 for the parameters that ask for it.
struct Space {
  std::vector<double> lo, hi, start;

  // Bounds of 0.01 and 100 with log10 set become -2 and 2, so a uniform draw spreads evenly over
  // the decades. Such a parameter needs positive bounds and a positive start.
  explicit Space(const Setup& s) {
    for (const auto& p : s.params) {
      lo.push_back(p.log10 ? std::log10(p.lower) : p.lower);
      hi.push_back(p.log10 ? std::log10(p.upper) : p.upper);
      start.push_back(p.log10 ? std::log10(p.initial) : p.initial);
    }
  }
  std::size_t n() const { return lo.size(); }
  double clamp(std::size_t i, double y) const { return std::clamp(y, lo[i], hi[i]); }
  // The way back from search space: a log10 parameter at -2 gives 0.01. Values keep the order of
  // the setup's parameters, which Session relies on to pair them with names.
  std::vector<double> native(const Setup& s, const std::vector<double>& y) const {
    std::vector<double> x(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) x[i] = s.params[i].log10 ? std::pow(10.0, y[i]) : y[i];
    return x;
  }
};

struct Best {
  std::vector<double> y;
  double cost = HUGE_VAL;
  // Only a strictly lower cost replaces the best; on a tie the earlier set stays. The infinite
  // start value lets the first finite cost in.
  bool take(const std::vector<double>& point, double c) {
    if (c >= cost) return false;
    y = point;
    cost = c;
    return true;
  }
};

// Holds the session by reference, so the session must outlive it. Every draw comes from the one
// seeded generator, so adding, dropping or reordering draws changes all the points that follow for
// a given seed.
class Search {
 public:
  explicit Search(Session& session) : session_(session), space_(session.setup()), rng_(session.setup().seed) {}

  double eval(const std::vector<double>& y) { return session_.evaluate(space_.native(session_.setup(), y)); }
  double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
  double normal() { return std::normal_distribution<double>(0.0, 1.0)(rng_); }
  std::vector<double> random_point() {
    std::vector<double> y(space_.n());
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = uniform(space_.lo[i], space_.hi[i]);
    return y;
  }
  // The best set run once more, then the optimum reported.
  void finish(const std::string& metrics) {
    // This run counts like any other: 50 DDS trials make 51 runs. It also leaves the values file
    // filled with the best set instead of the last one tried.
    const double c = eval(best.y);
    session_.write_optimum(c, space_.native(session_.setup(), best.y), metrics);
  }
  std::vector<double> native_best() const { return space_.native(session_.setup(), best.y); }

  Session& session_;
  Space space_;
  std::mt19937 rng_;
  Best best;
};

}  // namespace

void run_dds(Session& session) {
  session.write_banner_and_setup("Dynamically Dimensioned Search Algorithm (DDS)");
  session.write_record_header("trial", " trials remaining");
  Search s(session);
  const auto& setup = session.setup();
  // With a total of 1 the loop below never starts, which also keeps log(1) = 0 out of the divisor.
  const std::uint32_t total = std::max<std::uint32_t>(setup.max_iterations, 1);
  s.best.take(s.space_.start, s.eval(s.space_.start));
  s.session_.write_record_row(1, s.best.cost, s.native_best(), total - 1);
  // The chance p that a parameter moves falls with the logarithm of the trial. For 100 trials it
  // is 1 at trial 2, 0.5 at trial 11 and about 0.002 at trial 100.
  for (std::uint32_t i = 2; i <= total; ++i) {
    // Fewer parameters move as the search goes on.
    const double p = 1.0 - std::log(static_cast<double>(i - 1)) / std::log(static_cast<double>(total));
    auto y = s.best.y;
    // The step is normal with a deviation of r times the range: r = 0.2 on a range of 0 to 10
    // gives 2. A step past a bound ends on the bound.
    auto perturb = [&](std::size_t d) {
      y[d] = s.space_.clamp(d, y[d] + setup.r * (s.space_.hi[d] - s.space_.lo[d]) * s.normal());
    };
    bool moved = false;
    for (std::size_t d = 0; d < y.size(); ++d) {
      if (s.uniform(0, 1) >= p) continue;
      moved = true;
      perturb(d);
    }
    // Late trials often pick no parameter, and running the best set unchanged would waste a trial,
    // so one is moved anyway. The remainder keeps the index in range should the draw round up to
    // the size.
    if (!moved) perturb(static_cast<std::size_t>(s.uniform(0, static_cast<double>(y.size()))) % y.size());
    // A row appears only when the best improves, so trial numbers in the record may skip.
    if (s.best.take(y, s.eval(y))) s.session_.write_record_row(i, s.best.cost, s.native_best(), total - i);
    session.progress(i);
  }
  s.finish("Algorithm               : Dynamically-Dimensioned Search Algorithm (DDS)\n"
           "Max Generations         : " + std::to_string(total) + "\n");
}

void run_pso(Session& session) {
  session.write_banner_and_setup("Particle Swarm Optimization");
  session.write_record_header("gen", "Convergence Value");
  Search s(session);
  const auto& setup = session.setup();
  const std::size_t swarm = std::max<std::uint32_t>(setup.swarm, 1);
  std::vector<std::vector<double>> x(swarm), v(swarm), own(swarm);
  std::vector<double> own_cost(swarm);
  for (std::size_t k = 0; k < swarm; ++k) {
    x[k] = k == 0 ? s.space_.start : s.random_point();
    v[k].assign(s.space_.n(), 0.0);
    own[k] = x[k];
    own_cost[k] = s.eval(x[k]);
    s.best.take(x[k], own_cost[k]);
  }
  s.session_.write_record_row(0, s.best.cost, s.native_best(), 0);
  double inertia = 1.2;
  for (std::uint32_t g = 1; g <= setup.generations; ++g) {
    for (std::size_t k = 0; k < swarm; ++k) {
      for (std::size_t d = 0; d < s.space_.n(); ++d) {
        // The pull goes towards the particle's own best and the swarm's best. The latter is
        // updated inside the generation, so later particles already follow an improvement by
        // earlier ones.
        v[k][d] = inertia * v[k][d] + 2.0 * s.uniform(0, 1) * (own[k][d] - x[k][d]) +
                  2.0 * s.uniform(0, 1) * (s.best.y[d] - x[k][d]);
        x[k][d] = s.space_.clamp(d, x[k][d] + v[k][d]);
      }
      const double c = s.eval(x[k]);
      if (c < own_cost[k]) {
        own[k] = x[k];
        own_cost[k] = c;
      }
      s.best.take(x[k], c);
    }
    // Generations use 1.2, 1.08, 0.972 and so on; from the third on, old velocity fades instead of
    // growing.
    inertia *= 0.9;
    s.session_.write_record_row(g, s.best.cost, s.native_best(), 0);
    session.progress(g);
  }
  s.finish("Algorithm               : Particle Swarm Optimization\n"
           "Max Generations         : " + std::to_string(setup.generations) + "\n"
           "Swarm Size              : " + std::to_string(swarm) + "\n");
}

void run_sce(Session& session) {
  // Taken by reference, so a raised budget reaches the session's own setup as well as the loop and
  // the final report.
  auto& setup = session.setup();
  if (setup.budget < 100) {
    session.error("FILE I/O ERROR", "Invalid SCEUA budget. Defaulting to 100.");
    setup.budget = 100;
  }
  session.write_banner_and_setup("Shuffled Complex Evolution - University of Arizona");
  session.write_record_header("gen", "Pct. Complete");
  Search s(session);
  const std::size_t n = s.space_.n();
  const std::size_t complexes = setup.complexes ? std::max<std::uint32_t>(*setup.complexes, 1) : 2;
  // Three parameters give 7 points per complex, so two complexes spend 14 runs before the first
  // evolution step.
  const std::size_t per = 2 * n + 1;
  struct Point {
    std::vector<double> y;
    double cost;
  };
  std::vector<Point> population;
  for (std::size_t k = 0; k < complexes * per; ++k) {
    auto y = k == 0 ? s.space_.start : s.random_point();
    const double c = s.eval(y);
    s.best.take(y, c);
    population.push_back({y, c});
  }
  auto by_cost = [](const Point& a, const Point& b) { return a.cost < b.cost; };
  std::uint32_t generation = 0;
  s.session_.write_record_row(generation, s.best.cost, s.native_best(), 0);
  while (session.runs() < setup.budget) {
    // Sorting puts the worst member of each complex last in its stride. With 2 complexes and 14
    // points they hold 0, 2 … 12 and 1, 3 … 13; they share no point, so replacing one leaves the
    // other's order intact.
    std::sort(population.begin(), population.end(), by_cost);
    // One step takes up to three runs, so a budget of 100 checked at 99 runs can end at 102,
    // before the final rerun.
    for (std::size_t c = 0; c < complexes && session.runs() < setup.budget; ++c) {
      // The complex's members are every complexes-th point; its worst is reflected
      // through the centroid of the others, else contracted, else replaced at random.
      std::vector<std::size_t> members;
      for (std::size_t k = c; k < population.size(); k += complexes) members.push_back(k);
      const auto worst = members.back();
      std::vector<double> centroid(n, 0.0);
      for (std::size_t m = 0; m + 1 < members.size(); ++m)
        for (std::size_t d = 0; d < n; ++d) centroid[d] += population[members[m]].y[d] / double(members.size() - 1);
      std::vector<double> trial(n);
      // With the centroid at 4 and the worst at 1, reflection tries 7 and contraction 2.5.
      for (std::size_t d = 0; d < n; ++d) trial[d] = s.space_.clamp(d, 2 * centroid[d] - population[worst].y[d]);
      double cost = s.eval(trial);
      if (cost >= population[worst].cost) {
        for (std::size_t d = 0; d < n; ++d) trial[d] = 0.5 * (centroid[d] + population[worst].y[d]);
        cost = s.eval(trial);
      }
      if (cost >= population[worst].cost) {
        trial = s.random_point();
        cost = s.eval(trial);
      }
      // The random point goes in even when it is worse than the one it replaces; the best set is
      // kept apart and is not lost. Rejected trials need no look at the best, since they cost at
      // least as much as the worst member.
      population[worst] = {trial, cost};
      s.best.take(trial, cost);
    }
    ++generation;
    s.session_.write_record_row(generation, s.best.cost, s.native_best(),
                                100.0 * session.runs() / setup.budget);
    session.progress(generation);
  }
  s.finish("Algorithm                : Shuffled Complex Evolution (SCE)\n"
           "Budget                   : " + std::to_string(setup.budget) + "\n"
           "Number of Complexes      : " + std::to_string(complexes) + "\n");
}

}  // namespace stand_in_ostrich

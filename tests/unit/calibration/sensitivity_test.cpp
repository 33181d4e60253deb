// The sensitivity methods and their statistics with scripted random draws and scripted
// objectives, so that every layout and formula can be checked exactly.
#include "../model_runner/run_helpers.hpp"
#include "core/app_error.hpp"
#include "core/json.hpp"
#include "scripted_stream.hpp"
#include "services/calibration/sensitivity/morris.hpp"
#include "services/calibration/sensitivity/nominal_range.hpp"
#include "services/calibration/sensitivity/request.hpp"
#include "services/calibration/sensitivity/sobol.hpp"
#include "services/calibration/sensitivity/stats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace tolvane::calibration::sensitivity {
namespace {

using testing::run_sync;
// NaN is unequal even to itself, so the tests look for it with std::isnan or as null in the JSON
// text, not with EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Answers each evaluation from a function of its values and keeps every point it was asked.
class ScriptedRuns final : public TrialEvaluator {
 public:
  using Objective = std::function<std::optional<double>(const std::vector<double>&, std::size_t call)>;
  // The second argument stands in for the values current_value() finds; a name that isn't in it
  // gives nullopt.
  explicit ScriptedRuns(Objective f, std::map<std::string, double> rvp = {}) : f_(std::move(f)), rvp_(std::move(rvp)) {}

  // Names are dropped and only the values kept, in the order given, so expected points must follow
  // the parameter order. The point is stored before f_ is called, which makes the call number
  // zero-based: the first run is call 0. The cancel token is ignored here, so stopping is left to
  // the caller.
  boost::asio::awaitable<std::optional<double>> objective(std::vector<Assignment> values,
                                                          concurrency::CancelToken) const override {
    std::vector<double> point;
    for (const auto& [name, v] : values) point.push_back(v);
    points.push_back(point);
    co_return f_(point, points.size() - 1);
  }
  std::optional<double> current_value(std::string_view name) const override {
    auto it = rvp_.find(std::string(name));
    if (it == rvp_.end()) return std::nullopt;
    return it->second;
  }

  // Mutable because objective() is const in the interface yet has to record its points.
  mutable std::vector<std::vector<double>> points;

 private:
  Objective f_;
  std::map<std::string, double> rvp_;
};

// Scripted uniforms; index draws from a small linear congruential sequence, so that the
// bootstrap's resamples differ.
class SpreadIndices final : public RandomStream {
 public:
  explicit SpreadIndices(std::vector<double> uniforms) : uniforms_(std::move(uniforms)) {}
  // Unlike ScriptedStream, running out of uniforms gives 0.5 without failing the test.
  double uniform01() override { return next_ < uniforms_.size() ? uniforms_[next_++] : 0.5; }
  std::size_t index(std::size_t n) override {
    // The unsigned product wraps modulo 2^64, which is well defined. The low bits of such a
    // sequence repeat quickly, so the result is taken from the bits above the 33rd. n must not be
    // zero. The state starts at 1 in each object, so every run of a test sees the same indices.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((state_ >> 33) % n);
  }

 private:
  std::vector<double> uniforms_;
  std::size_t next_ = 0;
  std::uint64_t state_ = 1;
};

CalibParam sensitivity_param(std::string name, double lower, double upper,
                             std::optional<double> initial = std::nullopt) {
  return {std::move(name), lower, upper, initial, std::nullopt};
}

std::vector<std::string> names_of(const std::vector<CalibParam>& params) {
  std::vector<std::string> out;
  for (const auto& p : params) out.push_back(p.name);
  return out;
}

std::string compact(const json::value& v) { return json::write_compact(v); }

// Equal values keep their input order, as P3 and P4 do at 0.5. Infinity is ranked as an ordinary
// large value; only NaN goes last. For a repeated name the later rank overwrites the earlier: B,
// A, A take 1, 2, 3 and A ends with 3.
TEST(SensitivityStats, RankByPutsLargerFirstAndNanLast) {
  struct Case {
    std::vector<std::string> names;
    std::vector<double> values;
    const char* expected;
  } cases[] = {
      {{"P1", "P2", "P3", "P4"}, {0.2, kNaN, 0.5, 0.5}, R"({"P3":1,"P4":2,"P1":3,"P2":4})"},
      {{"A", "B", "C"}, {kNaN, kNaN, kNaN}, R"({"A":1,"B":2,"C":3})"},
      {{"A", "B", "A"}, {1.0, 3.0, 2.0}, R"({"B":1,"A":3})"},
      {{"A", "B"}, {-1.0, std::numeric_limits<double>::infinity()}, R"({"B":1,"A":2})"},
  };
  // Comparing the JSON text also checks the order of the keys, not just their ranks.
  for (const auto& c : cases) EXPECT_EQ(compact(rank_by(c.names, c.values)), c.expected);
}

TEST(SensitivityStats, PercentileIntervalNeedsTenValues) {
  auto ramp = [](std::size_t n) {
    std::vector<double> v;
    for (std::size_t i = n; i-- > 0;) v.push_back(static_cast<double>(i));  // descending: the sort matters
    return v;
  };
  // Each value equals its sorted position, so the expected bounds can be read as positions. They
  // agree with rounding 0.025 (n - 1) and 0.975 (n - 1): for n = 300 these are 7.475 and 291.525,
  // giving 7 and 292; for n = 21 they are 0.5 and 19.5, giving 1 and 20.
  struct Case {
    std::size_t n;
    const char* expected;
  } cases[] = {{9, "null"}, {10, "[0.0,9.0]"}, {21, "[1.0,20.0]"}, {300, "[7.0,292.0]"}};
  for (const auto& c : cases) {
    auto values = ramp(c.n);
    EXPECT_EQ(compact(percentile_interval(values)), c.expected) << c.n;
  }
}

TEST(SensitivityStats, SobolIndicesAndFiniteOrNull) {
  // Each row holds fA, fB and the mixed run fAB. One row is too few to estimate a variance.
  auto [s1, st] = sobol_indices({{1.0, 2.0, 3.0}});
  EXPECT_TRUE(std::isnan(s1) && std::isnan(st));
  // The variance comes from fA and fB alone. Here both are 1 throughout, so it is zero although
  // fAB varies, and the indices are NaN.
  auto [c1, ct] = sobol_indices({{1.0, 1.0, 2.0}, {1.0, 1.0, 0.0}});
  EXPECT_TRUE(std::isnan(c1) && std::isnan(ct));  // no variance
  // fA = 0, 2; fB = 2, 0: mean 1, V = 1. S1 = (2 (1 - 0) + 0) / 2 = 1; ST = (1 + 1) / 4 = 0.5.
  auto [a1, at] = sobol_indices({{0.0, 2.0, 1.0}, {2.0, 0.0, 1.0}});
  EXPECT_DOUBLE_EQ(a1, 1.0);
  EXPECT_DOUBLE_EQ(at, 0.5);
  // JSON has no NaN or infinity, hence the nulls; the list keeps its length so that entries still
  // line up with the parameters.
  EXPECT_EQ(compact(finite_or_null({1.0, kNaN, -std::numeric_limits<double>::infinity(), 0.25})), "[1.0,null,null,0.25]");
}

// A null settings pointer leaves method_settings unset, which differs from passing JSON. The k
// parameters are P0, P1 and so on, each over [0, 1].
SensitivityRequest request_with(const char* settings, std::optional<std::uint32_t> n_samples, std::size_t k = 1) {
  SensitivityRequest r;
  r.project_id = "p";
  if (settings) r.method_settings = json::parse(settings);
  r.n_samples = n_samples;
  for (std::size_t i = 0; i < k; ++i) r.parameters.push_back(sensitivity_param("P" + std::to_string(i), 0, 1));
  return r;
}

// The count is held to 2..50. A string, a float or a negative number is not used as a count, and
// an unusable n_trajectories doesn't give way to `trajectories`: with "8" and 20 the answer is
// n_samples, 12. Without n_samples it is 10. Settings that aren't an object count as absent, and
// the largest 64-bit integer must land on 50 rather than wrap.
TEST(SensitivityRequests, MorrisTrajectoriesAndBaseSamples) {
  struct Case {
    const char* settings;
    std::optional<std::uint32_t> n_samples;
    std::uint32_t expected;
  } cases[] = {
      {R"({"n_trajectories":1})", std::nullopt, 2},  {R"({"trajectories":80})", std::nullopt, 50},
      {R"({"n_trajectories":"8","trajectories":20})", 12, 12},
      {nullptr, std::nullopt, 10},                   {R"({"n_trajectories":7.0})", std::nullopt, 10},
      {R"({"trajectories":-3})", 30, 30},            {R"([5])", 5, 5},
      {R"({"n_trajectories":18446744073709551615})", std::nullopt, 50},
  };
  // The fallback "-" keeps a null pointer from being streamed as a C string.
  for (const auto& c : cases)
    EXPECT_EQ(morris_trajectories(request_with(c.settings, c.n_samples)), c.expected) << (c.settings ? c.settings : "-");
  // 16 is the default; 100 is brought down to 64 and 1 is raised to 4.
  EXPECT_EQ(sobol_base_samples(request_with(nullptr, std::nullopt)), 16u);
  EXPECT_EQ(sobol_base_samples(request_with(nullptr, 100)), 64u);
  EXPECT_EQ(sobol_base_samples(request_with(nullptr, 1)), 4u);
}

TEST(SensitivityRequests, PlannedRunsAndTheirLimit) {
  // One nominal run plus a low and a high run per parameter: 1 + 2 * 999 = 1999. One more
  // parameter makes 2001, the first count of this odd form above the limit.
  EXPECT_EQ(planned_runs(SensitivityMethod::NominalRange, request_with(nullptr, std::nullopt, 999)), 1999u);
  EXPECT_NO_THROW(check_run_limit(SensitivityMethod::NominalRange, request_with(nullptr, std::nullopt, 999)));
  try {
    check_run_limit(SensitivityMethod::NominalRange, request_with(nullptr, std::nullopt, 1000));
    ADD_FAILURE() << "1000 parameters were accepted";
  } catch (const AppError& e) {
    EXPECT_EQ(e.text(), "That needs 2001 Raven runs (limit 2000). Use fewer samples or parameters.");
  }
  // Sobol counts the runs its matrices make: (k + 2) N.
  EXPECT_EQ(planned_runs(SensitivityMethod::Sobol, request_with(nullptr, 100, 5)), 7u * 64u);
  EXPECT_EQ(planned_runs(SensitivityMethod::Sobol, request_with(nullptr, std::nullopt, 20)), 22u * 16u);
  EXPECT_EQ(planned_runs(SensitivityMethod::Sobol, request_with(nullptr, 16, 62)), 1024u);
  // A Morris trajectory visits k + 1 points, so 20 trajectories of 3 parameters take 20 * 4 = 80
  // runs.
  EXPECT_EQ(planned_runs(SensitivityMethod::Morris, request_with(R"({"n_trajectories":20})", std::nullopt, 3)), 80u);
}

// Names match in any letter case, and no name at all means the nominal range method.
TEST(SensitivityRequests, MethodNames) {
  auto method_of = [](std::optional<std::string> name) {
    SensitivityRequest r;
    r.method = std::move(name);
    return sensitivity_method(r);
  };
  for (const char* n : {"oat", "OAT", "nominal", "One_At_A_Time", "NOMINAL_RANGE"})
    EXPECT_EQ(method_of(n), SensitivityMethod::NominalRange) << n;
  EXPECT_EQ(method_of(std::nullopt), SensitivityMethod::NominalRange);
  EXPECT_EQ(method_of("Morris"), SensitivityMethod::Morris);
  EXPECT_EQ(method_of("SOBOL"), SensitivityMethod::Sobol);
  try {
    // Spaces aren't trimmed, so the trailing one makes the name unknown. The message shows the
    // lowercased name, space included.
    method_of("Sobol ");
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.text(), "Unknown sensitivity method \"sobol \". Use nominal_range, morris or sobol.");
  }
}

TEST(NominalRange, SwingsInPercentAndOverTheRange) {
  struct Case {
    CalibParam p;
    double nominal;
    bool percent;
    double fraction;
    double low, high;
  } cases[] = {
      {sensitivity_param("A", 0.0, 2.1), 2.0, true, 0.1, 1.8, 2.1},     // clamped above
      {sensitivity_param("A", -1.0, 3.0), 0.0, true, 0.1, -0.4, 0.4},   // nominal 0: a tenth of the range
      {sensitivity_param("A", -10.0, 0.0), -4.0, true, 0.5, -6.0, -2.0},
      {sensitivity_param("A", 1.0, 5.0), 2.0, false, 0.1, 1.0, 5.0},
      {sensitivity_param("A", 0.0, 10.0), 5.0, true, -0.2, 4.0, 6.0},   // a negative percent swings the same
  };
  for (const auto& c : cases) {
    auto s = swing_of(c.p, c.nominal, c.percent, c.fraction);
    EXPECT_DOUBLE_EQ(s.low, c.low) << c.p.lower << " " << c.p.upper;
    EXPECT_DOUBLE_EQ(s.high, c.high) << c.p.lower << " " << c.p.upper;
  }
}

// run_sync drives the analysis to its end inside this one statement, so the context and the
// temporary options object outlive the coroutine.
MethodResult nominal(ScriptedRuns& runs, std::vector<CalibParam> params, const char* options) {
  SensitivityContext context(runs, params, concurrency::CancelToken{});
  return run_sync(nominal_range(context, names_of(params), json::parse(options).as_object()));
}

TEST(NominalRange, EvaluatesNominalThenEachLowAndHigh) {
  // Nominal values: A's initial, B from the .rvp (clamped), C the middle of its range.
  ScriptedRuns runs([](const std::vector<double>& x, std::size_t) { return 2.0 * x[0] + x[1] + 0.2 * x[2]; },
                    {{"B", 9.0}});
  auto params = std::vector<CalibParam>{sensitivity_param("A", 0, 4, 1.0), sensitivity_param("B", 0, 5),
                                        sensitivity_param("C", 0, 10)};
  auto r = nominal(runs, params, R"({"swing_mode":"Percent"})");  // not exactly "percent": full range
  // B's value of 9 is clamped to its upper bound 5, so its high run repeats the nominal point. It
  // is still evaluated, which keeps the count at 1 + 2 * 3 = 7.
  const std::vector<std::vector<double>> expected{{1, 5, 5}, {0, 5, 5}, {4, 5, 5}, {1, 0, 5},
                                                  {1, 5, 5}, {1, 5, 0}, {1, 5, 10}};
  EXPECT_EQ(runs.points, expected);
  EXPECT_EQ(compact(r.indices),
            R"({"absolute_swing":[8.0,5.0,2.0],"relative_swing":[1.0,0.625,0.25],)"
            R"("objective_low":[6.0,3.0,7.0],"objective_high":[14.0,8.0,9.0]})");
  EXPECT_EQ(compact(r.rankings), R"({"A":1,"B":2,"C":3})");
  EXPECT_EQ(compact(r.extra), R"({"objective_nominal":8.0})");
}

// Dividing by a nominal objective of zero, or by one that failed, has no meaning, so only the
// relative swing becomes null. The absolute swing needs just the low and high runs: 1.5 - 0.5 = 1.
TEST(NominalRange, ANominalObjectiveOfZeroOrNanLeavesNoRelativeSwing) {
  for (double f0 : {0.0, kNaN}) {
    ScriptedRuns runs([f0](const std::vector<double>& x, std::size_t call) -> std::optional<double> {
      // Call 0 is the nominal run; for NaN it reports no objective, as a failed run would.
      if (call == 0) return std::isnan(f0) ? std::nullopt : std::optional<double>(f0);
      return x[0];
    });
    auto r = nominal(runs, {sensitivity_param("A", 0, 2)}, R"({"swing_mode":"percent","swing_percent":50})");
    EXPECT_EQ(runs.points, (std::vector<std::vector<double>>{{1}, {0.5}, {1.5}}));
    EXPECT_EQ(compact(r.indices.at("relative_swing")), "[null]");
    EXPECT_EQ(compact(r.indices.at("absolute_swing")), "[1.0]");
    EXPECT_EQ(compact(r.extra), std::isnan(f0) ? R"({"objective_nominal":null})" : R"({"objective_nominal":0.0})");
  }
}

// Levels are held to 2..12, and anything but an integer falls back to 4. The expected step is p /
// (2 (p - 1)) and the highest start level p / 2 - 1, so a start plus one step never passes 1: for
// p = 4, 1/3 + 2/3 = 1; for p = 6, 2/5 + 0.6 = 1.
TEST(Morris, GridFromTheLevelOption) {
  struct Case {
    const char* options;
    std::uint32_t p, highest;
    double delta;
  } cases[] = {{R"({})", 4, 1, 2.0 / 3.0},         {R"({"n_levels":1})", 2, 0, 1.0},
               {R"({"n_levels":100})", 12, 5, 6.0 / 11.0}, {R"({"n_levels":6})", 6, 2, 0.6},
               {R"({"n_levels":5.0})", 4, 1, 2.0 / 3.0},   {R"({"n_levels":"5"})", 4, 1, 2.0 / 3.0}};
  for (const auto& c : cases) {
    auto g = morris_grid(json::parse(c.options).as_object());
    EXPECT_EQ(g.levels, c.p) << c.options;
    EXPECT_EQ(g.highest_start, c.highest) << c.options;
    EXPECT_DOUBLE_EQ(g.delta, c.delta) << c.options;
  }
}

TEST(Morris, TwoLevelsWalkFromTheLowerToTheUpperCorner) {
  // Objective 3a + b on the unit scale of ranges [0, 1] and [0, 2].
  ScriptedRuns runs([](const std::vector<double>& x, std::size_t) { return 3.0 * x[0] + x[1]; });
  auto params = std::vector<CalibParam>{sensitivity_param("a", 0, 1), sensitivity_param("b", 0, 2)};
  SensitivityContext context(runs, params, concurrency::CancelToken{});
  // Per trajectory: two start levels (only 0 is possible), then one swap draw j in 0..1.
  ScriptedStream rng({}, {0, 0, 0, 0, 0, 1});
  // The trajectory count is an argument of its own and isn't read from the options. Effects are
  // per unit step, so b, going from 0 to 2 over a step of 1, has effect 2. Both trajectories give
  // the same effects, which makes sigma 0.
  auto r = run_sync(morris(context, names_of(params), json::parse(R"({"n_levels":1})").as_object(), 2, rng));
  // j = 0 swaps positions 1 and 0: b moves first; j = 1 keeps a first.
  const std::vector<std::vector<double>> expected{{0, 0}, {0, 2}, {1, 2}, {0, 0}, {1, 0}, {1, 2}};
  EXPECT_EQ(runs.points, expected);
  EXPECT_TRUE(rng.used_up());
  EXPECT_EQ(compact(r.indices), R"({"mu":[3.0,2.0],"mu_star":[3.0,2.0],"sigma":[0.0,0.0]})");
  EXPECT_EQ(compact(r.rankings), R"({"a":1,"b":2})");
  EXPECT_EQ(compact(r.extra), R"({"n_trajectories":2,"n_levels":2})");
}

TEST(Morris, FourLevelsStartLowAndStepTwoThirds) {
  // A failed first run drops the effect of the first move only; the next moves count.
  ScriptedRuns runs([](const std::vector<double>& x, std::size_t call) -> std::optional<double> {
    // The first trajectory moves a between calls 0 and 1, so losing call 0 costs a one effect,
    // while b and c still have both ends of their moves.
    if (call == 0) return std::nullopt;
    return x[0] * x[0] + 2.0 * x[1] - x[2];
  });
  auto params = std::vector<CalibParam>{sensitivity_param("a", 0, 1), sensitivity_param("b", 0, 1),
                                        sensitivity_param("c", 0, 1)};
  SensitivityContext context(runs, params, concurrency::CancelToken{});
  // Starts (1, 0, 1) then (0, 1, 0) in levels; swaps j = 2, 1 (order 0, 1, 2) then 1, 0
  // (order 2, 0, 1).
  ScriptedStream rng({}, {1, 0, 1, 2, 1, 0, 1, 0, 1, 0});
  // An empty options object gives the default four levels. Each trajectory takes five draws, three
  // start levels and two swaps, so the ten scripted indices cover both. Dropping or adding a draw
  // would shift the whole second trajectory.
  auto r = run_sync(morris(context, names_of(params), json::object{}, 2, rng));
  EXPECT_TRUE(rng.used_up());
  ASSERT_EQ(runs.points.size(), 8u);
  // The points are compared exactly, so t + d has to be formed the same way as in the code under
  // test.
  const double t = 1.0 / 3.0, d = 2.0 / 3.0;
  EXPECT_EQ(runs.points[0], (std::vector<double>{t, 0, t}));
  EXPECT_EQ(runs.points[1], (std::vector<double>{t + d, 0, t}));
  EXPECT_EQ(runs.points[3], (std::vector<double>{t + d, d, t + d}));
  // Second trajectory: c, a, b.
  EXPECT_EQ(runs.points[4], (std::vector<double>{0, t, 0}));
  EXPECT_EQ(runs.points[5], (std::vector<double>{0, t, d}));
  EXPECT_EQ(runs.points[6], (std::vector<double>{d, t, d}));
  EXPECT_EQ(runs.points[7], (std::vector<double>{d, t + d, d}));
  const auto& mu = r.indices.at("mu").as_array();
  const auto& sigma = r.indices.at("sigma").as_array();
  // a: one effect ((d)^2 - 0) / d from the second trajectory only.
  EXPECT_DOUBLE_EQ(mu[0].as_double(), d);
  // A single effect has no spread to estimate, and sigma is then 0, not null.
  EXPECT_EQ(sigma[0].as_double(), 0.0);
  EXPECT_DOUBLE_EQ(mu[1].as_double(), 2.0);
  EXPECT_DOUBLE_EQ(mu[2].as_double(), -1.0);
  EXPECT_DOUBLE_EQ(r.indices.at("mu_star").as_array()[2].as_double(), 1.0);
  // The ranking follows mu_star, here 2, 1 and 2/3. By the signed mu, c with -1 would come last.
  EXPECT_EQ(compact(r.rankings), R"({"b":1,"c":2,"a":3})");
}

TEST(Morris, AParameterWithoutEffectsIsNull) {
  ScriptedRuns runs([](const std::vector<double>&, std::size_t) { return std::nullopt; });
  auto params = std::vector<CalibParam>{sensitivity_param("a", 0, 1)};
  SensitivityContext context(runs, params, concurrency::CancelToken{});
  // With one parameter there is nothing to shuffle, so each trajectory draws just its start level.
  ScriptedStream rng({}, {0, 0});
  auto r = run_sync(morris(context, names_of(params), json::object{}, 2, rng));
  EXPECT_EQ(compact(r.indices), R"({"mu":[null],"mu_star":[null],"sigma":[null]})");
  // Two trajectories of two points make four runs. Failed ones count both as evaluations and as
  // failures, and the analysis ends with nulls instead of an error.
  EXPECT_EQ(context.failures(), 4u);
  EXPECT_EQ(context.evaluations(), 4u);
}

TEST(Sobol, EvaluatesARowsAndBRowsThenEachMixedMatrix) {
  ScriptedRuns runs([](const std::vector<double>&, std::size_t) { return 1.0; });  // constant
  auto params = std::vector<CalibParam>{sensitivity_param("x", 0, 1), sensitivity_param("y", 0, 10)};
  SensitivityContext context(runs, params, concurrency::CancelToken{});
  // A: rows (.1 .2) (.3 .4) (.5 .6) (.7 .8); B: rows (.15 .25) ... (.75 .85).
  ScriptedStream rng({.1, .2, .3, .4, .5, .6, .7, .8, .15, .25, .35, .45, .55, .65, .75, .85});
  auto r = run_sync(sobol(context, names_of(params), 4, rng));
  EXPECT_TRUE(rng.used_up());  // a constant objective draws no bootstrap
  ASSERT_EQ(runs.points.size(), 16u);  // (k + 2) N
  EXPECT_EQ(runs.points[0], (std::vector<double>{.1, 2.0}));
  // The runs alternate, A row 1, B row 1, A row 2 and so on, so point 7 is the fourth row of B.
  // Values are already scaled to the ranges: the draw 0.25 for y becomes 2.5.
  EXPECT_EQ(runs.points[1], (std::vector<double>{.15, 2.5}));
  EXPECT_EQ(runs.points[7], (std::vector<double>{.75, 8.5}));
  // AB_x is A with its x column taken from B: x = .15 from B, y = 2.0 from A. Points 8 to 11
  // belong to x and 12 to 15 to y.
  EXPECT_EQ(runs.points[8], (std::vector<double>{.15, 2.0}));  // AB_x row 1
  EXPECT_EQ(runs.points[12], (std::vector<double>{.1, 2.5}));  // AB_y row 1
  EXPECT_EQ(runs.points[15], (std::vector<double>{.7, 8.5}));
  EXPECT_EQ(compact(r.indices), R"({"S1":[null,null],"ST":[null,null],"S1_conf":[null,null],"ST_conf":[null,null]})");
  // Without variance every index is NaN, and the ranking falls back to the parameter order.
  EXPECT_EQ(compact(r.rankings), R"({"x":1,"y":2})");
  EXPECT_EQ(compact(r.extra),
            R"({"base_samples":4,"method_warning":"Sobol indices from 4 base samples are rough: S1 can come out )"
            R"(negative or above ST. Use the ranking and the confidence intervals, not the exact values."})");
}

TEST(Sobol, AnAdditiveObjectiveRanksItsLargerTermFirst) {
  // f = y + 4x: x carries most of the variance. Uniforms spread over the unit square.
  std::vector<double> uniforms;
  // Two matrices of 16 rows with 2 parameters need 64 uniforms. The bootstrap then draws through
  // index(), which would be impractical to script one by one.
  for (int i = 0; i < 2 * 16 * 2; ++i) uniforms.push_back(std::fmod(0.37 * i + 0.11 * (i % 3), 1.0));
  SpreadIndices rng(uniforms);
  ScriptedRuns runs([](const std::vector<double>& x, std::size_t) { return x[0] + 4.0 * x[1]; });
  auto params = std::vector<CalibParam>{sensitivity_param("y_small", 0, 1), sensitivity_param("x_large", 0, 1)};
  SensitivityContext context(runs, params, concurrency::CancelToken{});
  auto r = run_sync(sobol(context, names_of(params), 16, rng));
  // Both inputs span [0, 1], so the factor 4 gives x_large 16 times the variance of y_small. It is
  // listed second, so a ranking that merely kept the input order would fail here.
  EXPECT_EQ(compact(r.rankings), R"({"x_large":1,"y_small":2})");
  const auto& st = r.indices.at("ST").as_array();
  EXPECT_GT(st[1].as_double(), st[0].as_double());
  for (const auto& conf : r.indices.at("ST_conf").as_array()) {
    // An interval that couldn't be formed would be null; the ASSERT stops the test before
    // as_array() is called on it.
    ASSERT_TRUE(conf.is_array());
    EXPECT_LE(conf.as_array()[0].as_double(), conf.as_array()[1].as_double());
  }
}

TEST(SensitivityContext, ACancelledAnalysisRunsNothingMore) {
  ScriptedRuns runs([](const std::vector<double>& x, std::size_t) { return x[0]; });
  concurrency::CancelToken cancel;
  // The context gets the token before it is cancelled and must still notice the later cancel().
  SensitivityContext context(runs, {sensitivity_param("a", 10, 20)}, cancel);
  // Each inner list is one point. The surplus 0.9 has no parameter and is dropped; 0.5 maps to 10
  // + 0.5 * 10 = 15, and 1.5 is clamped to 1, giving 20.
  EXPECT_EQ(run_sync(context.eval_units({{0.5, 0.9}, {1.5}})),
            (std::vector<double>{15.0, 20.0}));  // pairs up to the shorter list, clamped to the unit range
  cancel.cancel();
  // After cancelling, a point still gets an entry, NaN, but the evaluator isn't asked. The counts
  // below stay at two evaluations and no failures, so a skipped point isn't mistaken for a failed
  // run.
  EXPECT_TRUE(std::isnan(run_sync(context.eval_units({{0.5}}))[0]));
  EXPECT_EQ(runs.points.size(), 2u);
  EXPECT_EQ(context.evaluations(), 2u);
  EXPECT_EQ(context.failures(), 0u);
}

}  // namespace
}  // namespace tolvane::calibration::sensitivity

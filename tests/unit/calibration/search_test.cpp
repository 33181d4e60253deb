// The built-in searches with a scripted stream of random numbers and scripted scores, so
// that every formula can be checked exactly.
#include "../model_runner/run_helpers.hpp"
#include "scripted_stream.hpp"
#include "core/app_error.hpp"
#include "services/calibration/search.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <numbers>
#include <vector>

namespace tolvane::calibration {
namespace {

using testing::run_sync;
using Kind = Evaluation::Kind;

// Answers the scripted evaluations in order and keeps every point it was asked for.
struct ScriptedEvaluations {
  std::vector<Evaluation> answers;
  std::vector<std::vector<double>> points;
  std::vector<std::uint32_t> trials;

  Evaluate evaluate() {
    return [this](const std::vector<double>& point, std::uint32_t trial) -> boost::asio::awaitable<Evaluation> {
      points.push_back(point);
      trials.push_back(trial);
      if (points.size() > answers.size()) co_return Evaluation{Kind::Scored, 0.0, ""};
      co_return answers[points.size() - 1];
    };
  }
};

Evaluation scored(double s) { return {Kind::Scored, s, ""}; }
Evaluation failed(std::string e) { return {Kind::Unscored, 0.0, std::move(e)}; }

// The normal variate the stream gives for the uniforms (u1, u2).
double normal_of(double u1, double u2) {
  const double lo = 0x1.0p-52;
  return std::sqrt(-2.0 * std::log(lo + u1 * (1.0 - lo))) * std::cos(2.0 * std::numbers::pi * u2);
}

CalibParam param(std::string name, double lower, double upper, std::optional<std::string> transform = std::nullopt) {
  return {std::move(name), lower, upper, std::nullopt, std::move(transform)};
}

SearchInputs inputs(std::vector<CalibParam> params, std::vector<double> start, std::uint32_t budget) {
  SearchInputs in;
  in.parameters = std::move(params);
  in.start = std::move(start);
  in.budget = budget;
  in.cancelled = [] { return false; };
  return in;
}

TEST(Transforms, ChosenByTextAndBounds) {
  struct Case {
    const char* text;
    double lower, upper;
    Transform expected;
  } cases[] = {
      {"LOG10", 0.0, 1.0, Transform::None}, {"log", 0.5, 2.0, Transform::Log},    {"logit", 0.2, 1.0, Transform::Logit},
      {"Sqrt", -1.0, 1.0, Transform::None}, {"sqrt", 0.0, 4.0, Transform::Sqrt}, {"logit", 0.0, 1.5, Transform::None},
      {"cube", 1.0, 2.0, Transform::None},
  };
  for (const auto& c : cases) EXPECT_EQ(transform_of(param("X", c.lower, c.upper, c.text)), c.expected) << c.text;
  EXPECT_EQ(transform_of(param("X", 1, 2)), Transform::None);
  EXPECT_NEAR(backward(Transform::Logit, forward(Transform::Logit, 0.3)), 0.3, 1e-15);
  EXPECT_EQ(forward(Transform::Log, 0.0), std::log(1e-12));
}

TEST(Transforms, ReflectionFoldsBackAndOvershootLandsOnTheBound) {
  EXPECT_EQ(reflect(-2.0, 0.0, 10.0), 2.0);
  EXPECT_EQ(reflect(13.0, 0.0, 10.0), 7.0);
  EXPECT_EQ(reflect(-15.0, 0.0, 10.0), 0.0);  // past both bounds: the lower one
  EXPECT_EQ(reflect(25.0, 0.0, 10.0), 10.0);
  EXPECT_EQ(reflect(4.0, 0.0, 10.0), 4.0);
}

TEST(Dds, WithTwoEvaluationsEveryParameterMoves) {
  ScriptedEvaluations evals{{scored(0.1), scored(0.2)}};
  // P = 1: both selection draws select, then one normal (two draws) per parameter.
  ScriptedStream rng({0.999, 0.999, 0.3, 0.1, 0.7, 0.6});
  auto in = inputs({param("A", 0, 10), param("B", -1, 1)}, {5.0, 0.0}, 2);
  run_sync(run_dds(in, rng, evals.evaluate()));
  ASSERT_EQ(evals.points.size(), 2u);
  EXPECT_EQ(evals.points[0], (std::vector<double>{5.0, 0.0}));
  EXPECT_DOUBLE_EQ(evals.points[1][0], 5.0 + normal_of(0.3, 0.1) * 0.2 * 10.0);
  EXPECT_DOUBLE_EQ(evals.points[1][1], 0.0 + normal_of(0.7, 0.6) * 0.2 * 2.0);
  EXPECT_TRUE(rng.used_up());
}

TEST(Dds, ATieMovesTheSearchPointAndALowerScoreDoesNot) {
  // One parameter, budget 4: step 1 has P = 1; steps 2 and 3 draw above P, so the single
  // index draw selects it.
  ScriptedEvaluations evals{{scored(0.5), scored(0.5), scored(0.1), scored(0.3)}};
  ScriptedStream rng({0.0, 0.5, 0.0, 0.99, 0.5, 0.1, 0.99, 0.5, 0.4}, {0, 0});
  auto in = inputs({param("A", 0, 100)}, {50.0}, 4);
  run_sync(run_dds(in, rng, evals.evaluate()));
  ASSERT_EQ(evals.points.size(), 4u);
  const double step = 0.2 * 100.0;
  const double second = 50.0 + normal_of(0.5, 0.0) * step;
  EXPECT_DOUBLE_EQ(evals.points[1][0], second);
  // The tie made the second point the base of the third...
  EXPECT_DOUBLE_EQ(evals.points[2][0], second + normal_of(0.5, 0.1) * step);
  // ...while the third's lower score left the base where it was.
  EXPECT_DOUBLE_EQ(evals.points[3][0], second + normal_of(0.5, 0.4) * step);
  EXPECT_TRUE(rng.used_up());
}

TEST(Dds, AStepPastBothBoundsLandsOnTheLowerBound) {
  ScriptedEvaluations evals{{scored(0.1), scored(0.2)}};
  // u1 tiny and u2 = 0.5: z = -sqrt(-2 ln 2^-52) = -8.5; the step is -8.5 * 0.2 * 10 = -17.
  ScriptedStream rng({0.0, 0.0, 0.5});
  auto in = inputs({param("A", 0, 10)}, {1.0}, 2);
  run_sync(run_dds(in, rng, evals.evaluate()));
  ASSERT_EQ(evals.points.size(), 2u);
  EXPECT_EQ(evals.points[1][0], 0.0);
}

TEST(Dds, ALogParameterStepsInLogSpaceAndStaysInItsBounds) {
  ScriptedEvaluations evals{{scored(0.1), scored(0.2), scored(0.3)}};
  ScriptedStream rng({0.0, 0.8, 0.9, 0.9, 0.0, 0.5}, {0});
  auto in = inputs({param("K", 1, 100, "log")}, {10.0}, 3);
  in.settings.r = 0.5;
  run_sync(run_dds(in, rng, evals.evaluate()));
  ASSERT_EQ(evals.points.size(), 3u);
  const double range = std::log(100.0) - std::log(1.0);
  EXPECT_NEAR(evals.points[1][0], std::exp(std::log(10.0) + normal_of(0.8, 0.9) * 0.5 * range), 1e-12);
  // A step of -8.5 * 0.5 * ln 100 from there reflects past both ends: the lower bound.
  EXPECT_EQ(evals.points[2][0], 1.0);
  for (const auto& p : evals.points) {
    EXPECT_GE(p[0], 1.0);
    EXPECT_LE(p[0], 100.0);
  }
}

TEST(Dds, AFailedStartEndsWithTheTrialsErrorAndAStopEndsQuietly) {
  ScriptedEvaluations evals{{failed("Raven crashed")}};
  ScriptedStream rng({});
  auto in = inputs({param("A", 0, 10)}, {1.0}, 10);
  try {
    run_sync(run_dds(in, rng, evals.evaluate()));
    ADD_FAILURE() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.status(), 400);
    EXPECT_EQ(e.text(), "The model failed with its starting parameters, so calibration can't begin: Raven crashed");
  }
  ScriptedEvaluations stopped{{scored(0.1), {Kind::Cancelled, 0, ""}}};
  ScriptedStream draws({0.0, 0.5, 0.5});
  run_sync(run_dds(in, draws, stopped.evaluate()));
  EXPECT_EQ(stopped.points.size(), 2u);
}

TEST(Dds, RoundsOfTwoPerturbTheBestOfTheRoundBeforeWithEachTrialsOwnProbability) {
  // Budget 5 at two slots: the start, then trials 2 and 3 from the start, then 4 and 5 from
  // the better of 2 and 3.
  // Trial 2 beats the start, yet trial 3 of its round still moves from the start.
  ScriptedEvaluations evals{{scored(0.5), scored(0.6), scored(0.7), scored(0.65), scored(0.7)}};
  // Trial 2 (P = 1) selects A by its draw; trials 3, 4 and 5 (P 0.57, 0.32, 0.14) draw
  // above P and select A by index. Each then takes one normal (two draws).
  ScriptedStream rng({0.0, 0.5, 0.0, 0.99, 0.5, 0.1, 0.99, 0.5, 0.3, 0.99, 0.5, 0.4}, {0, 0, 0});
  auto in = inputs({param("A", 0, 100)}, {50.0}, 5);
  in.width = 2;
  run_sync(run_dds(in, rng, evals.evaluate()));
  ASSERT_EQ(evals.points.size(), 5u);
  EXPECT_EQ(evals.trials, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  const double step = 0.2 * 100.0;
  EXPECT_DOUBLE_EQ(evals.points[1][0], 50.0 + normal_of(0.5, 0.0) * step);
  EXPECT_DOUBLE_EQ(evals.points[2][0], 50.0 + normal_of(0.5, 0.1) * step);
  // Trial 3 scored best in its round: both of the next round move from it.
  const double third = evals.points[2][0];
  EXPECT_DOUBLE_EQ(evals.points[3][0], std::clamp(reflect(third + normal_of(0.5, 0.3) * step, 0, 100), 0.0, 100.0));
  EXPECT_DOUBLE_EQ(evals.points[4][0], std::clamp(reflect(third + normal_of(0.5, 0.4) * step, 0, 100), 0.0, 100.0));
  EXPECT_TRUE(rng.used_up());
}

TEST(Dds, ARoundNeverDrawsMoreCandidatesThanTrialsAreLeftAndAStopEndsItsRound) {
  // Budget 3 at four slots: one round of two.
  ScriptedEvaluations evals{{scored(0.5), scored(0.1), scored(0.2)}};
  ScriptedStream rng({0.0, 0.5, 0.0, 0.0, 0.5, 0.1});
  auto in = inputs({param("A", 0, 100)}, {50.0}, 3);
  in.width = 4;
  run_sync(run_dds(in, rng, evals.evaluate()));
  EXPECT_EQ(evals.trials, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_TRUE(rng.used_up());

  ScriptedEvaluations stopped{{scored(0.5), {Kind::Cancelled, 0, ""}, scored(0.9)}};
  ScriptedStream draws({0.0, 0.5, 0.0, 0.0, 0.5, 0.1});
  auto budget_nine = inputs({param("A", 0, 100)}, {50.0}, 9);
  budget_nine.width = 2;
  run_sync(run_dds(budget_nine, draws, stopped.evaluate()));
  EXPECT_EQ(stopped.trials, (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST(Ga, EachGenerationIsBredFromThePoolAsItBegan) {
  // Population 2, budget 5 at two slots: the start, one random member, then a generation of
  // two children bred from the same pool of two, then one child.
  // The first child scores best of all, yet the second is bred from the pool without it.
  ScriptedEvaluations evals{{scored(0.2), scored(0.9), scored(0.95), scored(0.3), scored(0.4)}};
  // Each child: tournament indices (2 + 2), no crossover (0.9), no mutation (0.9).
  ScriptedStream rng({0.75, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9}, {0, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0});
  auto in = inputs({param("A", 0, 10)}, {2.5}, 5);
  in.settings.population_size = 2;
  in.width = 2;
  run_sync(run_ga(in, rng, evals.evaluate()));
  ASSERT_EQ(evals.points.size(), 5u);
  EXPECT_EQ(evals.trials, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  // Sorted pool: 7.5 (0.9), 2.5 (0.2). Child 1: A = 7.5 (0 beats 1), no crossover: 7.5.
  // Child 2: A = pool[1] (1 vs 1): 2.5. Neither saw the other's score.
  EXPECT_DOUBLE_EQ(evals.points[2][0], 7.5);
  EXPECT_DOUBLE_EQ(evals.points[3][0], 2.5);
  EXPECT_TRUE(rng.used_up());
}

TEST(Ga, FiveEvaluationsOfThreeParametersAreAllInitialMembers) {
  ScriptedEvaluations evals{{scored(0.1), scored(0.2), scored(0.3), scored(0.4), scored(0.5)}};
  // Four random members of three genes each; no tournament, no crossover draw.
  std::vector<double> uniforms;
  for (int i = 0; i < 12; ++i) uniforms.push_back(i / 12.0);
  ScriptedStream rng(uniforms);
  auto in = inputs({param("A", 0, 12), param("B", 0, 12), param("C", 1, 100, "log")}, {6, 6, 10}, 5);
  run_sync(run_ga(in, rng, evals.evaluate()));
  ASSERT_EQ(evals.points.size(), 5u);
  EXPECT_EQ(evals.points[0], (std::vector<double>{6, 6, 10}));
  EXPECT_DOUBLE_EQ(evals.points[1][0], 0.0);
  EXPECT_DOUBLE_EQ(evals.points[1][1], 1.0);
  EXPECT_NEAR(evals.points[1][2], std::exp(2.0 / 12.0 * std::log(100.0)), 1e-12);
  EXPECT_TRUE(rng.used_up());
}

TEST(Ga, APoolOfOneRunsNoGeneration) {
  // k = 1: population 6; every random member fails, so one point is left.
  ScriptedEvaluations evals{{scored(0.5), failed("x"), failed("x"), failed("x"), failed("x"), failed("x")}};
  ScriptedStream rng({0.1, 0.2, 0.3, 0.4, 0.5});
  auto in = inputs({param("A", 0, 1)}, {0.5}, 50);
  run_sync(run_ga(in, rng, evals.evaluate()));
  EXPECT_EQ(evals.points.size(), 6u);
  EXPECT_TRUE(rng.used_up());
}

TEST(Ga, AChildBlendsTwoTournamentWinnersAndMutates) {
  // Population 2: the start and one random member, then one child.
  ScriptedEvaluations evals{{scored(0.2), scored(0.9), scored(0.1)}};
  // Random member: 0.75 -> 7.5. Crossover draw 0.1 < 0.8; gene 0.5 of the blend range;
  // mutation draw 0.05 < 0.1, then the normal's two draws.
  ScriptedStream rng({0.75, 0.1, 0.5, 0.05, 0.3, 0.2}, {0, 1, 1, 1});
  auto in = inputs({param("A", 0, 10)}, {2.5}, 3);
  in.settings.population_size = 2;
  run_sync(run_ga(in, rng, evals.evaluate()));
  ASSERT_EQ(evals.points.size(), 3u);
  EXPECT_DOUBLE_EQ(evals.points[1][0], 7.5);
  // Sorted pool: 7.5 (0.9) first, 2.5 second. A: indices 0, 1 -> 7.5 wins; B: 1, 1 -> 2.5.
  // Blend range [2.5 - 2.5, 7.5 + 2.5]; the draw 0.5 takes its middle.
  const double blended = 5.0;
  const double child = blended + normal_of(0.3, 0.2) * 0.1 * 10.0;
  EXPECT_DOUBLE_EQ(evals.points[2][0], std::clamp(reflect(child, 0, 10), 0.0, 10.0));
  EXPECT_TRUE(rng.used_up());
}

TEST(Ga, AFailedStartEndsTheSearch) {
  ScriptedEvaluations evals{{failed("no flow")}};
  ScriptedStream rng({0.1, 0.2, 0.3, 0.4, 0.5});
  auto in = inputs({param("A", 0, 1)}, {0.5}, 50);
  EXPECT_THROW(run_sync(run_ga(in, rng, evals.evaluate())), AppError);
  EXPECT_EQ(evals.points.size(), 1u);
}

}  // namespace
}  // namespace tolvane::calibration

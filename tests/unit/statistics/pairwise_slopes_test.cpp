/*
 * Checks rank selection and the median over the slopes of all point pairs, comparing with a sorted
 * list where one can be held in memory. Series of 150 points are checked across the ranks, and
 * series of 2200 points have enough pairs to go past the listing limit. For 20000 points the
 * answer is verified by counting slopes below and equal to it. Comparisons are exact, so a slope
 * must be computed as the same quotient of differences, not by an algebraic equivalent that rounds
 * differently.
 */
#include "services/statistics/pairwise_slopes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace tolvane::statistics;

namespace {

using Nums = std::vector<double>;

// Every slope of pairs with distinct positions, sorted: the plain form kept by the test itself.
Nums all_slopes(const Nums& y, const Nums& x) {
  // Index k of the sorted result is rank k, counted from 0. Pairs at one position have no slope
  // and are left out, which lowers the pair count too.
  Nums s;
  for (std::size_t i = 0; i < x.size(); ++i)
    for (std::size_t j = i + 1; j < x.size(); ++j)
      if (x[j] != x[i]) s.push_back((y[j] - y[i]) / (x[j] - x[i]));
  std::sort(s.begin(), s.end());
  return s;
}

// y[i] is the value at position x[i]; both must have the same length.
struct Series {
  const char* name;
  Nums y, x;
};

std::vector<Series> series_kinds(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> noise(0, 1);
  std::uniform_int_distribution<int> level(0, 5);
  std::uniform_real_distribution<double> gap(0.01, 3.0);
  std::vector<Series> out;
  Nums index(n), months(n), irregular(n), repeated(n);
  double at = -40;
  for (std::size_t i = 0; i < n; ++i) {
    index[i] = static_cast<double>(i);
    months[i] = 1990.0 * 12 + 1 + static_cast<double>(i);
    at += gap(gen);
    irregular[i] = at;
    // Integer division puts three points on each position: 0, 0, 0, 1, 1, 1. With 150 points this
    // removes 50 * 3 of the 11175 pairs.
    repeated[i] = static_cast<double>(i / 3);
  }
  Nums noisy(n), levels(n), linear(n), flat(n, 2.5), offset(n), trend(n), huge(n);
  for (std::size_t i = 0; i < n; ++i) {
    noisy[i] = noise(gen);
    levels[i] = level(gen);
    linear[i] = 3.0 * static_cast<double>(i) + 1.0;
    // Doubles near 1e12 are about 0.00012 apart, so noise of 0.001 is coarsely rounded and yields
    // many tied differences.
    offset[i] = 1e12 + noise(gen) * 1e-3;
    trend[i] = 0.01 * static_cast<double>(i) + noise(gen) * 5.0 + 100;
    // Slopes stay finite at this size, but a product of two such values would be near 1e400 and
    // overflow.
    huge[i] = noise(gen) * 1e200;
  }
  out.push_back({"noise by index", noisy, index});
  out.push_back({"few levels (many equal slopes)", levels, index});
  out.push_back({"exact line", linear, index});
  out.push_back({"constant", flat, index});
  out.push_back({"large offset", offset, index});
  out.push_back({"monthly positions", trend, months});
  out.push_back({"irregular positions", noisy, irregular});
  out.push_back({"repeated positions", levels, repeated});
  out.push_back({"huge values", huge, index});
  return out;
}

}  // namespace

TEST(PairwiseSlopes, EveryRankMatchesTheSortedList) {
  for (const auto& s : series_kinds(150, 3)) {
    auto sorted = all_slopes(s.y, s.x);
    ASSERT_EQ(slope_pair_count(s.x), sorted.size()) << s.name;
    for (std::uint64_t k = 0; k < sorted.size(); k += 53)
      ASSERT_EQ(pairwise_slope_rank(s.y, s.x, k), sorted[k]) << s.name << " rank " << k;
    // Steps of 53 can miss the last rank: with 11175 slopes they stop at 11130, short of 11174.
    EXPECT_EQ(pairwise_slope_rank(s.y, s.x, sorted.size() - 1), sorted.back()) << s.name;
    EXPECT_EQ(pairwise_slope_rank(s.y, s.x, 0), sorted.front()) << s.name;
  }
}

TEST(PairwiseSlopes, MedianOfLongSeriesMatchesTheSortedList) {
  // Above two million pairs the slopes are counted instead of listed.
  for (const auto& s : series_kinds(2200, 5)) {
    auto sorted = all_slopes(s.y, s.x);
    const std::size_t m = sorted.size();
    // Guards the purpose of the test: 2200 points give 2418900 pairs, or 2416701 with repeated
    // positions, both above 2097152.
    ASSERT_GT(m, std::size_t{1} << 21);
    // An even count averages the two middle slopes: m = 4 gives q = 1.5 and ranks 1 and 2. An odd
    // count makes both ranks the same and the fraction 0.
    const double lower = sorted[(m - 1) / 2], upper = sorted[m / 2];
    const double q = static_cast<double>(m - 1) / 2.0;
    const double expected = lower + (upper - lower) * (q - std::floor(q));
    auto got = median_pairwise_slope(s.y, s.x);
    ASSERT_TRUE(got) << s.name;
    EXPECT_EQ(*got, expected) << s.name;
  }
}

TEST(PairwiseSlopes, VeryLongSeriesGiveTheExactOrderStatistic) {
  // Too many pairs to list in a test: check that the answer is a slope with exactly k
  // slopes below it (or tied with it).
  const std::size_t n = 20000;
  std::mt19937_64 gen(9);
  std::normal_distribution<double> noise(0, 1);
  Nums x(n), y(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = static_cast<double>(i);
    y[i] = 0.002 * static_cast<double>(i) + noise(gen);
  }
  // That is 199990000 pairs, about 1.6 GB if stored as doubles.
  const std::uint64_t m = slope_pair_count(x);
  for (std::uint64_t k : {m / 2, m / 2 - 1, m / 10}) {
    const double v = pairwise_slope_rank(y, x, k);
    std::uint64_t below = 0, equal = 0;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j) {
        const double s = (y[j] - y[i]) / (x[j] - x[i]);
        below += s < v;
        equal += s == v;
      }
    // Ranks below to below + equal - 1 all hold v, so k must lie in that range.
    EXPECT_LE(below, k);
    EXPECT_GT(below + equal, k);
  }
}

TEST(PairwiseSlopes, NoPairsNoMedian) {
  EXPECT_FALSE(median_pairwise_slope(Nums{}, Nums{}));
  EXPECT_FALSE(median_pairwise_slope(Nums{1}, Nums{0}));
  EXPECT_FALSE(median_pairwise_slope(Nums{1, 2, 3}, Nums{4, 4, 4}));
  EXPECT_EQ(median_pairwise_slope(Nums{1, 3}, Nums{0, 1}), 2.0);
  // The slopes are 1, 2 and 3 / 2, whose middle one is 1.5.
  EXPECT_EQ(median_pairwise_slope_by_listing(Nums{1, 2, 4}, Nums{0, 1, 2}), 1.5);
}

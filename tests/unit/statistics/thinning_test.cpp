// Display thinning: every point up to the maximum, else each bucket's start, every
// series' lowest and highest finite value, and the last point.
#include "services/statistics/thinning.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

using namespace tolvane::statistics;

namespace {

using Values = std::vector<std::optional<double>>;

constexpr auto kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr auto kInf = std::numeric_limits<double>::infinity();
const std::optional<double> gap;

std::vector<std::size_t> range(std::size_t from, std::size_t to, std::size_t step = 1) {
  std::vector<std::size_t> out;
  for (std::size_t i = from; i < to; i += step) out.push_back(i);
  return out;
}

Values wave(std::size_t n, std::size_t seed) {
  Values out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<double>((i * 37 + seed * 11) % 101));
  return out;
}

// Each bucket's lowest and highest finite value of every series are kept.
void expect_bucket_extremes_kept(const std::vector<std::size_t>& kept, const std::vector<Values>& series,
                                 std::size_t n, std::size_t length) {
  const std::set<std::size_t> in(kept.begin(), kept.end());
  for (std::size_t a = 0; a < n; a += length) {
    EXPECT_TRUE(in.count(a)) << "bucket start " << a;
    for (const auto& v : series) {
      std::optional<std::size_t> lo, hi;
      for (std::size_t i = a; i < std::min(a + length, v.size()); ++i) {
        if (!v[i] || !std::isfinite(*v[i])) continue;
        if (!lo || *v[i] < *v[*lo]) lo = i;
        if (!hi || *v[i] > *v[*hi]) hi = i;
      }
      if (lo) {
        EXPECT_TRUE(in.count(*lo) && in.count(*hi)) << "bucket " << a;
      }
    }
  }
}


}  // namespace

TEST(Thinning, KeepsEveryPointUpToTheMaximum) {
  const std::vector<Values> one{wave(600, 1)};
  EXPECT_EQ(peak_preserving_indices(600, one, 600), range(0, 600));
  EXPECT_EQ(peak_preserving_indices(2, std::vector<Values>{}, 0), range(0, 2));
  EXPECT_TRUE(peak_preserving_indices(0, one, 600).empty());
}

TEST(Thinning, BucketsKeepTheirStartsAndEveryExtreme) {
  struct {
    std::size_t n, series, max, length;
  } cases[] = {
      {601, 1, 600, 4},    // 200 buckets of 4 points: 151 in all
      {1000, 1, 600, 5},   // the 200 buckets of 5 points
      {801, 2, 800, 6},    // the scenario comparison's maximum
      {5000, 5, 600, 93},  // 54 buckets of 93 points for five series
  };
  for (const auto& c : cases) {
    std::vector<Values> series;
    for (std::size_t k = 0; k < c.series; ++k) series.push_back(wave(c.n, k));
    const auto kept = peak_preserving_indices(c.n, series, c.max);
    const std::size_t buckets = c.max / (2 * c.series + 1);
    EXPECT_LE(kept.size(), buckets * (2 * c.series + 1) + 1) << c.n;
    EXPECT_EQ(kept.front(), 0u);
    EXPECT_EQ(kept.back(), c.n - 1);
    EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
    EXPECT_EQ(std::set<std::size_t>(kept.begin(), kept.end()).size(), kept.size());
    expect_bucket_extremes_kept(kept, series, c.n, c.length);
  }
  // 601 points of a rising line: each 4-point bucket keeps its first and last point.
  Values rising;
  for (int i = 0; i < 601; ++i) rising.push_back(i);
  const auto kept = peak_preserving_indices(601, std::vector<Values>{rising}, 600);
  EXPECT_EQ(kept.size(), 151u * 2 - 1);  // the last bucket is index 600 alone
  EXPECT_EQ(kept.back(), 600u);
}

TEST(Thinning, SmallMaximumsGapsAndNonFiniteValues) {
  const std::vector<Values> one{{3.0, 1.0, 9.0, 2.0, 5.0, 4.0, 0.5, 8.0, 7.0, 6.0}};
  // A maximum of 2 or less: one bucket with its start, lowest, highest and the last point.
  EXPECT_EQ(peak_preserving_indices(10, one, 2), (std::vector<std::size_t>{0, 2, 6, 9}));
  EXPECT_EQ(peak_preserving_indices(10, one, 0), (std::vector<std::size_t>{0, 2, 6, 9}));
  // No series: the bucket starts and the last point (counted as one series: 200 buckets).
  EXPECT_EQ(peak_preserving_indices(1000, std::vector<Values>{}, 600).size(), 201u);
  // Equal values: the earliest present one is both the lowest and the highest.
  EXPECT_EQ(peak_preserving_indices(10, std::vector<Values>{{gap, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0}}, 2),
            (std::vector<std::size_t>{0, 1, 9}));
  // No present value in the bucket; a series shorter than the bucket.
  EXPECT_EQ(peak_preserving_indices(10, std::vector<Values>{Values(10, gap), {gap, 4.0, 1.0}}, 2),
            (std::vector<std::size_t>{0, 1, 2, 9}));
  // NaN and infinities are never a bucket's extreme.
  EXPECT_EQ(peak_preserving_indices(10, std::vector<Values>{{kNaN, -kInf, 2.0, kInf, kNaN, 3.0, kNaN, kNaN, kNaN, kInf}}, 2),
            (std::vector<std::size_t>{0, 2, 5, 9}));
}

// Series of plain numbers, NaN for a missing value, are thinned to the same points.
TEST(Thinning, NumberSeriesWithNaNGapsAgree) {
  std::vector<Values> optional_series;
  std::vector<std::vector<double>> numbers;
  for (std::size_t k = 0; k < 3; ++k) {
    Values v = wave(5000, k);
    std::vector<double> d;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if ((i + k) % 17 == 0) v[i] = gap;
      d.push_back(v[i] ? *v[i] : kNaN);
    }
    optional_series.push_back(std::move(v));
    numbers.push_back(std::move(d));
  }
  numbers.back().resize(4000);  // a shorter series counts where it has values
  optional_series.back().resize(4000);
  const std::vector<std::span<const double>> views(numbers.begin(), numbers.end());
  for (std::size_t max : {0u, 100u, 700u, 6000u})
    EXPECT_EQ(peak_preserving_indices(5000, views, max), peak_preserving_indices(5000, optional_series, max)) << max;

  // Millions of values are searched bucket by bucket at once, to the same points.
  std::vector<double> wide(3'000'000);
  for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = i % 101 == 0 ? kNaN : static_cast<double>((i * 7919) % 100'003);
  const std::vector<std::span<const double>> two{wide, std::span<const double>(wide).subspan(5)};
  const auto kept = peak_preserving_indices(wide.size(), two, 40'000);
  EXPECT_LE(kept.size(), 40'001u);
  EXPECT_EQ(kept.back(), wide.size() - 1);
  std::vector<Values> copies(2);
  for (std::size_t i = 0; i < wide.size(); ++i) {
    copies[0].push_back(std::isnan(wide[i]) ? gap : std::optional<double>(wide[i]));
    if (i >= 5) copies[1].push_back(copies[0].back());
  }
  // 8,000 buckets of 375 points; the second series is five points shorter.
  expect_bucket_extremes_kept(kept, copies, wide.size(), 375);
  EXPECT_EQ(std::set<std::size_t>(kept.begin(), kept.end()).size(), kept.size());
}

#include "services/statistics/pairwise_slopes.hpp"

#include "core/seeded_rng.hpp"
#include "services/statistics/descriptive.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace tolvane::statistics {
namespace {

// Up to this many slopes are listed outright (16 MiB); above it they are counted.
constexpr std::uint64_t kListLimit = std::uint64_t{1} << 21;
// Largest number of slopes gathered at once while selecting, and of sampled pairs.
constexpr std::uint64_t kGatherLimit = std::uint64_t{1} << 21;
constexpr std::size_t kSampleLimit = std::size_t{1} << 16;
constexpr double kInf = std::numeric_limits<double>::infinity();

inline double slope_of(std::span<const double> y, std::span<const double> x, std::size_t i, std::size_t j) {
  return (y[j] - y[i]) / (x[j] - x[i]);
}

bool less_f64(double a, double b) { return cmp_f64(a, b) < 0; }

// The same interpolation of the two middle slopes, however they were found.
double middle_of(double lower, double upper, std::uint64_t count) {
  const double q = static_cast<double>(count - 1) / 2.0;
  return lower + (upper - lower) * (q - std::floor(q));
}

// Raised when rounding did not behave as the error bounds promise; the caller then counts
// pair by pair instead.
struct RoundingSurprise {};

// Slopes counted by inversions of y - t * x along strictly increasing positions: the pair
// (i, j) is inverted at t exactly when its real slope is below t. The computed values of
// y - t * x carry a bounded rounding error, so every pair whose slope lies within a margin
// of a threshold is visited and its slope computed as the plain listing computes it.
class InversionCounter {
 public:
  static bool usable(std::span<const double> y, std::span<const double> x) {
    if (x.size() != y.size() || x.size() < 2) return false;
    for (std::size_t k = 0; k < x.size(); ++k) {
      if (!std::isfinite(x[k]) || !std::isfinite(y[k]) || std::abs(x[k]) > 1e100 || std::abs(y[k]) > 1e100)
        return false;
      if (k > 0 && !(x[k] > x[k - 1])) return false;
    }
    const auto s = scales(y, x);
    return s.d_min >= 1e-100 && s.x_abs / s.d_min <= 1e12;
  }

  InversionCounter(std::span<const double> y, std::span<const double> x)
      : y_(y), x_(x), scales_(scales(y, x)), g1_(x.size()), g2_(x.size()), order_(x.size()), buffer_(x.size()) {
    bound_ = 2.0 * scales_.y_abs / scales_.d_min * (1.0 + 1e-9) + 1.0;
  }

  std::uint64_t pair_count() const { return x_.size() * (x_.size() - 1) / 2; }
  double lowest() const { return -bound_; }
  double highest() const { return bound_; }
  static constexpr bool kTopClosed = false;

  std::optional<double> random_slope(SeededRng& rng) const {
    const std::uint64_t last = x_.size() - 1;
    for (;;) {
      auto i = rng.index_inclusive(0, last), j = rng.index_inclusive(0, last);
      if (i != j) return slope_of(y_, x_, std::min(i, j), std::max(i, j));
    }
  }

  std::uint64_t count_below(double t) {
    std::uint64_t near_below = 0;
    const std::uint64_t certain = scan(t, t, [&](std::size_t i, std::size_t j) {
      if (slope_of(y_, x_, i, j) < t) ++near_below;
    });
    return certain + near_below;
  }

  // Every slope s with lo <= s < hi.
  template <typename Visit>
  void visit(double lo, double hi, bool, Visit&& visit_slope) {
    scan(lo, hi, [&](std::size_t i, std::size_t j) {
      const double s = slope_of(y_, x_, i, j);
      if (s >= lo && s < hi) visit_slope(s);
    });
  }

 private:
  struct Scales {
    double x_abs = 0, y_abs = 0, d_min = 1;
  };
  static Scales scales(std::span<const double> y, std::span<const double> x) {
    Scales s{0, 0, kInf};
    for (std::size_t k = 0; k < x.size(); ++k) {
      s.x_abs = std::max(s.x_abs, std::abs(x[k]));
      s.y_abs = std::max(s.y_abs, std::abs(y[k]));
      if (k > 0) s.d_min = std::min(s.d_min, x[k] - x[k - 1]);
    }
    s.d_min *= 1.0 - 1e-12;  // the computed gap may have been rounded up
    return s;
  }

  // Bound on how far a pair's slope can be from t when rounding decides its side at t:
  // the error of y - t * x over the smallest gap, plus the error of one computed slope.
  double error_scale(double t_abs) const {
    constexpr double eps = std::numeric_limits<double>::epsilon() / 2;
    return 2.0 * eps * (scales_.y_abs + 2.01 * t_abs * scales_.x_abs) / scales_.d_min + 3.01 * eps * t_abs + 1e-200;
  }
  double margin(double t_abs) const { return 4.0 * error_scale(t_abs + 4.0 * error_scale(t_abs)); }

  // Counts the pairs inverted at lo - margin (all with slopes below lo) and calls on_pair
  // for every pair inverted at hi + margin but not at lo - margin; the pairs left out have
  // slopes of at least hi.
  template <typename OnPair>
  std::uint64_t scan(double lo, double hi, OnPair&& on_pair) {
    const double m = margin(std::max(std::abs(lo), std::abs(hi)));
    const double t1 = lo - m, t2 = hi + m;
    for (std::size_t k = 0; k < x_.size(); ++k) {
      g1_[k] = y_[k] - t1 * x_[k];
      g2_[k] = y_[k] - t2 * x_[k];
      order_[k] = k;
    }
    std::uint64_t certain = 0;
    merge_sort(g1_, [&](std::size_t first_waiting, std::size_t mid, std::size_t) { certain += mid - first_waiting; });
    // Along the order of g1, the inversions of g2 are the pairs that changed sides.
    merge_sort(g2_, [&](std::size_t first_waiting, std::size_t mid, std::size_t right) {
      for (std::size_t w = first_waiting; w < mid; ++w) {
        if (order_[w] > right) throw RoundingSurprise{};
        on_pair(order_[w], right);
      }
    });
    return certain;
  }

  // Stable bottom-up merge sort of order_ by key. When an element of a right run is taken
  // while order_[first_waiting, mid) of the left run still wait, each of those is an
  // inversion with it: on_inversion(first_waiting, mid, right element).
  template <typename OnInversion>
  void merge_sort(const std::vector<double>& key, OnInversion&& on_inversion) {
    const std::size_t n = order_.size();
    for (std::size_t width = 1; width < n; width *= 2) {
      for (std::size_t start = 0; start < n; start += 2 * width) {
        const std::size_t mid = std::min(start + width, n), end = std::min(start + 2 * width, n);
        std::size_t a = start, b = mid, out = start;
        while (a < mid && b < end) {
          if (key[order_[b]] < key[order_[a]]) {
            on_inversion(a, mid, order_[b]);
            buffer_[out++] = order_[b++];
          } else {
            buffer_[out++] = order_[a++];
          }
        }
        while (a < mid) buffer_[out++] = order_[a++];
        while (b < end) buffer_[out++] = order_[b++];
        std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(start), buffer_.begin() + static_cast<std::ptrdiff_t>(end),
                  order_.begin() + static_cast<std::ptrdiff_t>(start));
      }
    }
  }

  std::span<const double> y_, x_;
  Scales scales_;
  std::vector<double> g1_, g2_;
  std::vector<std::size_t> order_, buffer_;
  double bound_ = 0;
};

// Slopes counted pair by pair: O(n^2) time, O(1) memory; for positions in any order and
// any values. NaN slopes sort after every number and are counted apart.
class PairCounter {
 public:
  PairCounter(std::span<const double> y, std::span<const double> x) : y_(y), x_(x) {
    for_each([&](double s) { nan_ += std::isnan(s) ? 1 : 0; });
  }

  std::uint64_t nan_count() const { return nan_; }
  double lowest() const { return -kInf; }
  double highest() const { return kInf; }
  static constexpr bool kTopClosed = true;

  std::optional<double> random_slope(SeededRng& rng) const {
    const std::uint64_t last = x_.size() - 1;
    for (int attempt = 0; attempt < 64; ++attempt) {
      auto i = rng.index_inclusive(0, last), j = rng.index_inclusive(0, last);
      if (i == j) continue;
      auto a = std::min(i, j), b = std::max(i, j);
      if (x_[b] != x_[a]) {
        double s = slope_of(y_, x_, a, b);
        if (!std::isnan(s)) return s;
      }
    }
    return std::nullopt;
  }

  std::uint64_t count_below(double t) {
    std::uint64_t c = 0;
    for_each([&](double s) { c += s < t ? 1 : 0; });
    return c;
  }

  template <typename Visit>
  void visit(double lo, double hi, bool hi_closed, Visit&& visit_slope) {
    for_each([&](double s) {
      if (s >= lo && (s < hi || (hi_closed && s == hi))) visit_slope(s);
    });
  }

 private:
  template <typename F>
  void for_each(F&& f) const {
    for (std::size_t i = 0; i < x_.size(); ++i)
      for (std::size_t j = i + 1; j < x_.size(); ++j)
        if (x_[j] != x_[i]) f(slope_of(y_, x_, i, j));
  }

  std::span<const double> y_, x_;
  std::uint64_t nan_ = 0;
};

// Ordered 64-bit keys of doubles, for halving a range of doubles that spans binades.
std::uint64_t order_key(double d) {
  auto bits = std::bit_cast<std::uint64_t>(d);
  return (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
}
double from_order_key(std::uint64_t key) {
  return std::bit_cast<double>((key >> 63) ? key & ~(std::uint64_t{1} << 63) : ~key);
}

// The slopes s with lo <= s < hi (or <= hi when hi_closed), and how many lie below lo and below hi.
struct Bracket {
  double lo, hi;
  bool hi_closed;
  std::uint64_t below_lo, below_hi;
  std::uint64_t inside() const { return below_hi - below_lo; }
  bool single_value() const { return hi_closed ? lo == hi : std::nextafter(lo, kInf) >= hi; }
};

// A value strictly inside (lo, hi): the arithmetic middle within one binade, the middle of
// the ordered keys otherwise.
double split_point(const Bracket& b) {
  const double mid = b.lo / 2 + b.hi / 2;
  const bool same_sign = (b.lo > 0 && b.hi > 0) || (b.lo < 0 && b.hi < 0);
  const double ratio = same_sign ? std::max(std::abs(b.lo), std::abs(b.hi)) / std::min(std::abs(b.lo), std::abs(b.hi)) : kInf;
  if (std::isfinite(mid) && mid > b.lo && mid < b.hi && ratio <= 2.0) return mid;
  const std::uint64_t klo = order_key(b.lo), khi = order_key(b.hi);
  return from_order_key(klo + (khi - klo) / 2);
}

template <typename Counter>
void narrow_to(Counter& counter, Bracket& b, double lo, double hi, bool hi_closed, std::uint64_t k) {
  const std::uint64_t below_lo = lo == b.lo ? b.below_lo : counter.count_below(lo);
  const std::uint64_t below_hi = hi == b.hi && hi_closed == b.hi_closed ? b.below_hi : counter.count_below(hi);
  if (k < below_lo) {
    b.hi = lo;
    b.hi_closed = false;
    b.below_hi = below_lo;
  } else if (k >= below_hi) {
    b.lo = hi;
    b.below_lo = below_hi;
  } else {
    b = {lo, hi, hi_closed, below_lo, below_hi};
  }
}

// A first bracket around rank k from the slopes of randomly drawn pairs.
template <typename Counter>
void narrow_by_sample(Counter& counter, Bracket& b, std::uint64_t k, std::uint64_t total) {
  SeededRng rng(total ^ 0x5eed5eed5eedULL);
  std::vector<double> sample;
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(total, kSampleLimit));
  for (std::size_t i = 0; i < wanted; ++i)
    if (auto s = counter.random_slope(rng)) sample.push_back(*s);
  if (sample.size() < 64) return;
  std::sort(sample.begin(), sample.end(), less_f64);
  const double size = static_cast<double>(sample.size());
  const double p = (static_cast<double>(k) + 0.5) / static_cast<double>(total);
  const double spread = 4.0 * std::sqrt(size * p * (1.0 - p)) + 2.0;
  const double at_lo = std::floor(p * size - spread), at_hi = std::ceil(p * size + spread);
  double lo = b.lo, hi = b.hi;
  bool hi_closed = b.hi_closed;
  if (at_lo >= 0) lo = std::max(sample[static_cast<std::size_t>(at_lo)], b.lo);
  if (at_hi < size) {
    hi = std::min(sample[static_cast<std::size_t>(at_hi)], b.hi);
    hi_closed = hi == b.hi && b.hi_closed;
  }
  if (lo == hi && !hi_closed) hi = std::nextafter(lo, kInf);
  if (lo >= hi && !(hi_closed && lo == hi)) return;
  narrow_to(counter, b, lo, hi, hi_closed, k);
}

// The k-th smallest of the `total` slopes that are not NaN.
template <typename Counter>
double select_rank(Counter& counter, std::uint64_t k, std::uint64_t total) {
  Bracket b{counter.lowest(), counter.highest(), Counter::kTopClosed, 0, total};
  if (b.inside() > kGatherLimit) narrow_by_sample(counter, b, k, total);
  for (;;) {
    if (b.single_value()) return b.lo;
    if (b.inside() <= kGatherLimit) {
      std::vector<double> gathered;
      gathered.reserve(static_cast<std::size_t>(b.inside()));
      counter.visit(b.lo, b.hi, b.hi_closed, [&](double s) { gathered.push_back(s); });
      if (gathered.size() != b.inside()) throw RoundingSurprise{};
      auto nth = gathered.begin() + static_cast<std::ptrdiff_t>(k - b.below_lo);
      std::nth_element(gathered.begin(), nth, gathered.end(), less_f64);
      return *nth;
    }
    const double mid = split_point(b);
    narrow_to(counter, b, b.lo, mid, false, k);
  }
}

double rank_pair_by_pair(std::span<const double> y, std::span<const double> x, std::uint64_t k) {
  PairCounter counter(y, x);
  const std::uint64_t total = slope_pair_count(x) - counter.nan_count();
  if (k >= total) return std::numeric_limits<double>::quiet_NaN();
  return select_rank(counter, k, total);
}

}  // namespace

std::uint64_t slope_pair_count(std::span<const double> x) {
  const std::uint64_t n = x.size();
  if (n < 2) return 0;
  auto s = sorted_copy(x);
  std::uint64_t tied = 0, run = 1;
  for (std::size_t k = 1; k <= s.size(); ++k) {
    if (k < s.size() && s[k] == s[k - 1]) {
      ++run;
      continue;
    }
    tied += run * (run - 1) / 2;
    run = 1;
  }
  return n * (n - 1) / 2 - tied;
}

double pairwise_slope_rank(std::span<const double> y, std::span<const double> x, std::uint64_t k) {
  if (InversionCounter::usable(y, x)) {
    try {
      InversionCounter counter(y, x);
      return select_rank(counter, k, counter.pair_count());
    } catch (const RoundingSurprise&) {
      // fall through to counting pair by pair
    }
  }
  return rank_pair_by_pair(y, x, k);
}

std::optional<double> median_pairwise_slope(std::span<const double> y, std::span<const double> x) {
  const std::uint64_t m = slope_pair_count(x);
  if (m == 0) return std::nullopt;
  if (m <= kListLimit) return median_pairwise_slope_by_listing(y, x);
  const std::uint64_t a = (m - 1) / 2, b = m / 2;
  const double lower = pairwise_slope_rank(y, x, a);
  const double upper = b == a ? lower : pairwise_slope_rank(y, x, b);
  return middle_of(lower, upper, m);
}

std::optional<double> median_pairwise_slope_by_listing(std::span<const double> y, std::span<const double> x) {
  std::vector<double> slopes;
  for (std::size_t i = 0; i < x.size(); ++i)
    for (std::size_t j = i + 1; j < x.size(); ++j)
      if (x[j] != x[i]) slopes.push_back(slope_of(y, x, i, j));
  if (slopes.empty()) return std::nullopt;
  std::sort(slopes.begin(), slopes.end(), less_f64);
  const std::uint64_t m = slopes.size();
  const double q = static_cast<double>(m - 1) / 2.0;
  return middle_of(slopes[static_cast<std::size_t>(std::floor(q))], slopes[static_cast<std::size_t>(std::ceil(q))], m);
}

}  // namespace tolvane::statistics

/*
 * Runs the requested trend tests on a series and reports them as one JSON panel. trend_panel first
 * settles which reduction to use, then feeds the reduced values to the Mann-Kendall, Sen and
 * Pettitt helpers, while the seasonal test makes its own monthly reduction from the raw values.
 * Warnings gather in a list of notes along the way and are joined at the end. The public functions
 * hold the arithmetic, and the object builders around them handle short input and choose the
 * wording.
 */
#include "services/statistics/trend.hpp"

#include "core/text.hpp"
#include "services/statistics/descriptive.hpp"
#include "services/statistics/number_text.hpp"
#include "services/statistics/pairwise_slopes.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace tolvane::statistics {
namespace {

// Stands in for a variance of zero so that the division by the standard deviation stays defined.
constexpr double kSmallestNormal = 2.2250738585072014e-308;

// NaN fails both comparisons and gives 0, so a pair with a NaN adds nothing to a sum of signs.
int sign_of(double d) { return d > 0 ? 1 : (d < 0 ? -1 : 0); }

bool has_nan(std::span<const double> v) {
  return std::any_of(v.begin(), v.end(), [](double d) { return std::isnan(d); });
}

// Pairs i < j with v[j] < v[i], by merge sort.
std::uint64_t count_inversions(std::vector<double> v) {
  // Bottom-up merging: runs of width 1, 2, 4 and so on are merged from v into buffer, and the two
  // are swapped after each pass. The vector is taken by value because sorting destroys its order.
  std::vector<double> buffer(v.size());
  std::uint64_t inversions = 0;
  const std::size_t n = v.size();
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t start = 0; start < n; start += 2 * width) {
      const std::size_t mid = std::min(start + width, n), end = std::min(start + 2 * width, n);
      std::size_t a = start, b = mid, out = start;
      while (a < mid && b < end) {
        if (v[b] < v[a]) {
          // The left run is sorted, so the values from a up to mid are all greater than v[b] and
          // each forms an inversion with it. Merging {2, 5} with {3} counts one, for the 5. The
          // strict comparison leaves equal values uncounted.
          inversions += mid - a;
          buffer[out++] = v[b++];
        } else {
          buffer[out++] = v[a++];
        }
      }
      while (a < mid) buffer[out++] = v[a++];
      while (b < end) buffer[out++] = v[b++];
    }
    std::swap(v, buffer);
  }
  return inversions;
}

// Pairs of exactly equal values.
std::uint64_t count_equal_pairs(std::span<const double> values) {
  auto s = sorted_copy(values);
  std::uint64_t pairs = 0, run = 1;
  // The loop goes one step past the last element so that the final run is added too. For 2, 2, 2,
  // 5 the run of three adds 3 * 2 / 2 = 3 pairs and the single 5 adds none.
  for (std::size_t k = 1; k <= s.size(); ++k) {
    if (k < s.size() && s[k] == s[k - 1]) {
      ++run;
      continue;
    }
    pairs += run * (run - 1) / 2;
    run = 1;
  }
  return pairs;
}

std::string_view step_unit(TrendAggregation a) {
  if (is_annual(a)) return "year";
  return a == TrendAggregation::MonthlyMean ? "month" : "time step";
}

std::string_view trend_word(bool significant, double z) {
  if (significant && z > 0) return "increasing";
  if (significant && z < 0) return "decreasing";
  return "no trend";
}

double continuity_z(std::int64_t s, double sd) {
  if (s > 0) return (static_cast<double>(s) - 1.0) / sd;
  if (s < 0) return (static_cast<double>(s) + 1.0) / sd;
  return 0.0;
}

// The answer of a test that could not run, saying why.
json::object untested(std::string_view why) {
  json::object o;
  o["significant"] = false;
  o["statistic"] = nullptr;
  o["p_value"] = nullptr;
  o["trend"] = why;
  return o;
}

// The two-sided answer of a Mann-Kendall statistic with its standard deviation.
json::object kendall_answer(std::int64_t s, double sd, double alpha) {
  const double z = continuity_z(s, sd);
  const double p = two_sided_p(z);
  const bool significant = p <= alpha;
  json::object o;
  o["significant"] = significant;
  o["statistic"] = s;
  o["z"] = json::number(z);
  o["p_value"] = json::number(p);
  o["trend"] = trend_word(significant, z);
  return o;
}

json::object mann_kendall_object(std::span<const double> x, double alpha) {
  if (x.size() < 3) return untested("insufficient data");
  const double var = kendall_variance(x);
  // When all values are equal, S is 0 as well, so z comes out as 0 and the answer is "no trend"
  // with a p-value of about 1.
  return kendall_answer(mann_kendall_s(x), std::sqrt(var == 0 ? kSmallestNormal : var), alpha);
}

json::object sen_object(std::span<const double> y, std::span<const double> x, TrendAggregation used) {
  json::object o;
  const std::string unit = "per " + std::string(step_unit(used));
  // Nothing comes back when no two positions differ. The answer then keeps slope and intercept as
  // nulls, so a reader finds the same keys either way.
  auto est = sen_slope_at(y, x);
  if (!est) {
    o["slope"] = nullptr;
    o["intercept"] = nullptr;
    o["trend"] = "insufficient data";
    o["slope_unit"] = unit;
    return o;
  }
  o["slope"] = json::number(est->slope);
  o["intercept"] = json::number(est->intercept);
  o["statistic"] = json::number(est->slope);
  // The word follows the sign of the slope alone; no significance test stands behind it, and the
  // object carries no "significant" field.
  o["trend"] = est->slope > 0 ? "increasing" : (est->slope < 0 ? "decreasing" : "no trend");
  o["slope_unit"] = unit;
  return o;
}

json::object pettitt_object(const TrendInput& series, double alpha) {
  if (series.values.size() < 3) return untested("insufficient data");
  json::object o;
  const auto r = pettitt(series.values);
  const bool significant = r.p_value <= alpha;
  o["significant"] = significant;
  o["statistic"] = json::number(static_cast<double>(r.statistic));
  o["p_value"] = json::number(r.p_value);
  o["change_point_index"] = r.index;
  o["trend"] = significant ? "change point" : "no change";
  // The index is checked against the labels because the two lists are not assumed to be equally
  // long.
  o["change_point_label"] = r.index < series.labels.size() ? json::value(series.labels[r.index]) : json::value(nullptr);
  return o;
}

json::object seasonal_object(std::span<const double> values, std::span<const std::string> dates, double alpha) {
  auto monthly = aggregate_for_trend(values, dates, TrendAggregation::MonthlyMean);
  if (!monthly) return untested("needs dated values");
  // One list per calendar month, in time order as long as the monthly values are. Values are
  // compared only within their own month, so the yearly cycle does not enter S: ten Januaries and
  // ten Julys give 45 + 45 pairs instead of 190.
  std::vector<std::vector<double>> seasons(12);
  for (std::size_t i = 0; i < monthly->values.size(); ++i)
    if (auto parts = date_parts(monthly->labels[i])) seasons[parts->month - 1].push_back(monthly->values[i]);
  std::int64_t s = 0;
  double var = 0;
  int kept = 0;
  for (const auto& season : seasons) {
    // A month with a single value has no pair to compare. At least two months must remain for the
    // test to run.
    if (season.size() < 2) continue;
    ++kept;
    s += mann_kendall_s(season);
    var += kendall_variance(season);
  }
  if (kept < 2) return untested("not enough seasonal samples");
  // With no variance left, as when each month's values are all tied, there is no z to compute, so
  // the answer is written out directly with a p-value of 1.
  if (var <= 0) {
    json::object o;
    o["significant"] = false;
    o["statistic"] = s;
    o["p_value"] = 1.0;
    o["trend"] = "no trend";
    return o;
  }
  return kendall_answer(s, std::sqrt(var), alpha);
}

// Lag-1 correlation of the tested values; nothing when either part is constant.
std::optional<double> lag1_correlation(std::span<const double> x) {
  // Pairs x[i] with x[i + 1], so m pairs come from m + 1 values. The input must not be empty,
  // since the unsigned subtraction would wrap; trend_panel calls this with at least 4 values.
  const std::size_t m = x.size() - 1;
  // The leading and the trailing part have separate means, which makes this the plain Pearson
  // correlation of the two parts.
  double mean_a = 0, mean_b = 0;
  for (std::size_t i = 0; i < m; ++i) {
    mean_a += x[i];
    mean_b += x[i + 1];
  }
  mean_a /= static_cast<double>(m);
  mean_b /= static_cast<double>(m);
  double cross = 0, ssa = 0, ssb = 0;
  for (std::size_t i = 0; i < m; ++i) {
    const double da = x[i] - mean_a, db = x[i + 1] - mean_b;
    cross += da * db;
    ssa += da * da;
    ssb += db * db;
  }
  if (ssa == 0 || ssb == 0) return std::nullopt;
  return cross / (std::sqrt(ssa) * std::sqrt(ssb));
}

// A reduction that would only reproduce the input: the values are already one per period.
bool already_one_per_period(std::span<const double> values, std::span<const std::string> dates, TrendAggregation a) {
  // Year and month of each finite value, with month 0 when the reduction is not monthly. A
  // repeated key means two values share a period, so a real reduction is needed, and an unreadable
  // or missing date also answers false.
  std::set<std::pair<std::int32_t, std::uint32_t>> keys;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i])) continue;
    if (i >= dates.size()) return false;
    auto parts = date_parts(dates[i]);
    if (!parts) return false;
    if (!keys.insert({parts->year, a == TrendAggregation::MonthlyMean ? parts->month : 0u}).second) return false;
  }
  // Fewer than three periods are too few to conclude anything about the spacing, so the normal
  // reduction goes ahead.
  return keys.size() >= 3;
}

struct RequestedTests {
  bool mann_kendall = false, sens_slope = false, pettitt = false, seasonal = false;
};

// An empty list selects three tests but not the seasonal one, which has to be asked for by name.
// Names match in any case, and unknown names are ignored without an error.
RequestedTests requested(std::span<const std::string> tests) {
  RequestedTests r;
  if (tests.empty()) {
    r.mann_kendall = r.sens_slope = r.pettitt = true;
    return r;
  }
  for (const auto& name : tests) {
    const std::string n = text::to_lower_ascii(name);
    if (n == "mann_kendall") r.mann_kendall = true;
    else if (n == "sens_slope") r.sens_slope = true;
    else if (n == "pettitt") r.pettitt = true;
    else if (n == "seasonal_mk" || n == "seasonal_mann_kendall") r.seasonal = true;
  }
  return r;
}

}  // namespace

std::int64_t mann_kendall_s(std::span<const double> x) {
  // NaN breaks the ordering that the merge sort relies on, so such input takes the slower
  // pair-by-pair sum, where a NaN pair counts as 0.
  if (has_nan(x)) {
    std::int64_t s = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
      for (std::size_t j = i + 1; j < x.size(); ++j) s += sign_of(x[j] - x[i]);
    return s;
  }
  const std::uint64_t n = x.size();
  const std::uint64_t pairs = n < 2 ? 0 : n * (n - 1) / 2;
  const std::uint64_t falling = count_inversions(std::vector<double>(x.begin(), x.end()));
  // Each pair rises, falls or ties, so the rising ones are what is left over. For 1, 3, 2, 2 there
  // are 6 pairs, 2 falling and 1 tied, which leaves 3 rising and S = 3 - 2 = 1.
  const std::uint64_t rising = pairs - falling - count_equal_pairs(x);
  return static_cast<std::int64_t>(rising) - static_cast<std::int64_t>(falling);
}

double kendall_variance(std::span<const double> values) {
  const double n = static_cast<double>(values.size());
  // For n = 5 without ties this is 5 * 4 * 15 / 18 = 16.67. One tied pair takes off 2 * 1 * 9 / 18
  // = 1.
  double var = n * (n - 1.0) * (2.0 * n + 5.0) / 18.0;
  auto s = sorted_copy(values);
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t end = start + 1;
    while (end < s.size() && std::abs(s[end] - s[start]) <= 1e-12) ++end;
    const double t = static_cast<double>(end - start);
    if (t >= 2) var -= t * (t - 1.0) * (2.0 * t + 5.0) / 18.0;
    start = end;
  }
  // Rounding in the subtractions could leave a tiny negative number, and callers take the square
  // root.
  return std::max(var, 0.0);
}

double two_sided_p(double z) {
  // The two-sided tail is 1 - erf(|z| / sqrt(2)), so the sign of z does not matter; z = 1.96 gives
  // about 0.05.
  const double x = std::abs(z) / std::sqrt(2.0);
  const double t = 1.0 / (1.0 + 0.3275911 * x);
  const double e = std::exp(-x * x);
  const double poly =
      t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + 1.061405429 * t))));
  const double erf = 1.0 - poly * e;
  return std::clamp(1.0 - erf, 0.0, 1.0);
}

std::optional<SenEstimate> sen_slope_at(std::span<const double> y, std::span<const double> x) {
  auto slope = median_pairwise_slope(y, x);
  if (!slope) return std::nullopt;
  std::vector<double> heights;
  heights.reserve(y.size());
  // Removes the slope from each point, measured from the first position. The intercept is the
  // median of what remains: for y = 1, 3, 4 at x = 0, 1, 2 the slope is 1.5, the heights are 1,
  // 1.5, 1 and the intercept is 1.
  for (std::size_t i = 0; i < y.size(); ++i) heights.push_back(y[i] - *slope * (x[i] - x[0]));
  auto s = sorted_copy(heights);
  const double q = static_cast<double>(s.size() - 1) / 2.0;
  const double lo = s[static_cast<std::size_t>(std::floor(q))], hi = s[static_cast<std::size_t>(std::ceil(q))];
  return SenEstimate{*slope, lo + (hi - lo) * (q - std::floor(q))};
}

PettittResult pettitt(std::span<const double> x) {
  const std::size_t n = x.size();
  // sum over j of sign(x[t] - x[j]), for each t
  auto rank_balance = [&](std::size_t t) -> std::int64_t {
    std::int64_t sum = 0;
    for (std::size_t j = 0; j < n; ++j) sum += sign_of(x[t] - x[j]);
    return sum;
  };
  std::vector<double> sorted;
  const bool exact_order = !has_nan(x);
  if (exact_order) sorted = sorted_copy(x);
  auto balance = [&](std::size_t t) -> std::int64_t {
    if (!exact_order) return rank_balance(t);
    // In sorted order the sum of signs is the number of smaller values minus the number of greater
    // ones, found by two binary searches instead of a pass over the series. Input with NaN cannot
    // be searched this way and uses rank_balance.
    auto less = std::lower_bound(sorted.begin(), sorted.end(), x[t]) - sorted.begin();
    auto greater = sorted.end() - std::upper_bound(sorted.begin(), sorted.end(), x[t]);
    return static_cast<std::int64_t>(less) - static_cast<std::int64_t>(greater);
  };
  PettittResult r;
  std::int64_t u = 0, best = 0;
  // u accumulates the balances of the first t values; pairs inside that part cancel, which leaves
  // the comparison of the first t values with the rest. For 1, 1, 5, 5 it runs -2, -4, -2, so the
  // change is at index 2 with statistic -4.
  for (std::size_t t = 1; t < n; ++t) {
    u += balance(t - 1);
    const std::int64_t magnitude = u < 0 ? -u : u;
    // Strictly greater, so the earliest of several equal maxima is reported.
    if (magnitude > best) {
      best = magnitude;
      r.statistic = u;
      r.index = t;
    }
  }
  const double k = static_cast<double>(best), nf = static_cast<double>(n);
  // The approximation 2 * exp(-6K² / (n³ + n²)) can exceed 1 for a small K, hence the cap. With K
  // = 4 and n = 4 it gives 2 * exp(-1.2) = 0.60.
  r.p_value = std::min(1.0, 2.0 * std::exp(-6.0 * k * k / (nf * nf * nf + nf * nf)));
  return r;
}

json::object trend_panel(std::span<const double> values, std::span<const std::string> dates,
                         std::span<const std::string> tests, double alpha, TrendAggregation aggregation) {
  std::vector<std::string> notes;
  // The reduction actually applied, which may end up differing from the one asked for. Units, step
  // and the reported aggregation follow this variable, so they describe the values that were
  // tested.
  TrendAggregation used = aggregation;
  if (used != TrendAggregation::None && already_one_per_period(values, dates, used)) {
    notes.push_back(std::string("The values are already one per ") +
                    (used == TrendAggregation::MonthlyMean ? "month" : "year") + ", so they were tested as given.");
    used = TrendAggregation::None;
  }
  auto reduced = aggregate_for_trend(values, dates, used);
  if (!reduced) {
    notes.push_back("The values have no usable dates, so every value was tested as given.");
    used = TrendAggregation::None;
    reduced = aggregate_for_trend(values, dates, used);
  }
  const TrendInput& series = *reduced;
  if (series.incomplete > 0)
    notes.push_back(std::to_string(series.incomplete) + " incomplete " + std::string(step_unit(used)) +
                    "(s) (under 90 % of days) were left out.");

  const auto wanted = requested(tests);
  json::object o;
  if (wanted.mann_kendall) o["mann_kendall"] = mann_kendall_object(series.values, alpha);
  if (wanted.sens_slope) o["sens_slope"] = sen_object(series.values, series.positions, used);
  if (wanted.pettitt) o["pettitt"] = pettitt_object(series, alpha);
  // Takes the raw values and dates, because the reduced series may already hold a single value per
  // year.
  if (wanted.seasonal) o["seasonal_mk"] = seasonal_object(values, dates, alpha);

  const std::size_t n = series.values.size();
  const std::string few = "Only " + std::to_string(n) + " values were tested; trend tests need about 10 or more to say much.";
  json::value lag1 = nullptr;
  if (n < 4) {
    notes.push_back(few);
  } else {
    if (auto r1 = lag1_correlation(series.values)) {
      lag1 = json::number(*r1);
      // 1.96 / sqrt(n) is the usual 95 % limit for the correlation of independent values: 0.49 for
      // n = 16. A strong negative correlation adds no note.
      if (*r1 > 1.96 / std::sqrt(static_cast<double>(n))) {
        const bool sub_annual = used == TrendAggregation::MonthlyMean || used == TrendAggregation::None;
        notes.push_back("Each value is correlated with the one before (lag-1 r = " + fixed_number(*r1, 2) +
                        "), which makes these tests report trends more often than they should." +
                        (sub_annual ? " Testing annual values avoids most of this." : ""));
      }
    }
    if (n < 10) notes.push_back(few);
  }

  json::array labels, positions, tested;
  for (const auto& l : series.labels) labels.push_back(json::value(l));
  for (double p : series.positions) positions.push_back(json::number(p));
  for (double v : series.values) tested.push_back(json::number(v));
  json::object s;
  s["aggregation"] = canonical_name(used);
  s["step"] = step_unit(used);
  s["labels"] = std::move(labels);
  s["positions"] = std::move(positions);
  s["values"] = std::move(tested);
  s["count"] = n;
  s["lag1_autocorrelation"] = lag1;
  o["series"] = std::move(s);
  o["note"] = text::join(notes, " ");
  return o;
}

}  // namespace tolvane::statistics

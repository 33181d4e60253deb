/*
 * Bootstraps a confidence interval for the mean, median or standard deviation of a sample.
 * bootstrap_statistic checks the request, computes the point estimate and draws resamples in
 * blocks of consecutive values, so that short-range dependence survives the shuffling.
 * interval_payload turns the resampled statistics into a percentile interval, and a BCa request
 * then overwrites the two bounds when they can be computed. The generator is seeded from the data
 * and shared by all the resamples, so the order of draws matters to the result.
 */
#include "services/statistics/uncertainty/bootstrap.hpp"
#include "services/statistics/frequency/special_functions.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/statistics/descriptive.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace tolvane::statistics::uncertainty {
namespace {

double mean_of(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// Divides by n, not n - 1, so the standard deviation of a single value is 0.
double population_std(const std::vector<double>& values) {
  double mean = mean_of(values);
  double ss = 0.0;
  for (double v : values) ss += (v - mean) * (v - mean);
  return std::sqrt(ss / static_cast<double>(values.size()));
}

// erf by Abramowitz and Stegun 7.1.26 on |x|, the sign given back.
double erf_approx(double x) {
  double ax = std::fabs(x);
  double t = 1.0 / (1.0 + 0.3275911 * ax);
  double poly = t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429))));
  double y = 1.0 - poly * std::exp(-ax * ax);
  return x < 0 ? -y : y;
}

double normal_cdf(double x) { return (1.0 + erf_approx(x / std::sqrt(2.0))) / 2.0; }

// The statistic on every value outside each group of g consecutive values; at most 200
// groups whatever the length, because g grows with n / 200.
std::vector<double> jackknife(const std::vector<double>& values, std::string_view statistic, std::size_t block) {
  const std::size_t n = values.size();
  // The group size rounds up, so 1000 values form 200 groups of 5 and 1001 values form 167 groups
  // of up to 6. It is at least the block length, so that dependent neighbours are left out
  // together.
  const std::size_t g = std::max((n + 199) / 200, block);
  std::vector<double> out, rest;
  rest.reserve(n);
  for (std::size_t start = 0; start < n; start += g) {
    rest.clear();
    for (std::size_t i = 0; i < n; ++i)
      if (i < start || i >= start + g) rest.push_back(values[i]);
    out.push_back(sample_statistic(rest, statistic));
  }
  return out;
}

struct BcaBounds {
  double lower;
  double upper;
};

// Shifts the percentile levels for bias (z0) and for skewness (a), then reads the bounds from the
// sorted samples. Nothing is returned when a shifted level is not finite.
std::optional<BcaBounds> bca_bounds(const std::vector<double>& values, const std::vector<double>& samples,
                                    std::string_view statistic, double point, double level, std::size_t block) {
  const double b_count = static_cast<double>(samples.size());
  std::size_t below = 0, equal = 0;
  for (double s : samples) {
    if (s < point) ++below;
    else if (s == point) ++equal;
  }
  // The share of samples below the point, with ties counted half: 450 below and 20 equal out of
  // 1000 give 0.46. The clamp keeps z0 finite when the samples all lie on one side.
  double p0 = std::clamp((static_cast<double>(below) + 0.5 * static_cast<double>(equal)) / b_count, 0.000001, 0.999999);
  double z0 = normal_quantile(p0);

  auto jack = jackknife(values, statistic, block);
  double m = mean_of(jack);
  double s2 = 0.0, s3 = 0.0;
  for (double t : jack) {
    s2 += (m - t) * (m - t);
    s3 += (m - t) * (m - t) * (m - t);
  }
  double denom = std::pow(s2, 1.5);
  // The acceleration, from the skewness of the jackknife values. When these are all equal there is
  // no spread to divide by, and 0 means no correction.
  double a = denom > 0 ? s3 / (6.0 * denom) : 0.0;

  double alpha = (1.0 - level) / 2.0;
  auto adjusted = [&](double z) {
    double w = z0 + z;
    // With z0 = 0 and a = 0 this returns the normal probability of z, so the BCa levels fall back
    // to the plain percentile ones.
    return normal_cdf(z0 + w / (1.0 - a * w));
  };
  double lo = adjusted(normal_quantile(alpha));
  double hi = adjusted(normal_quantile(1.0 - alpha));
  if (!std::isfinite(lo) || !std::isfinite(hi)) return std::nullopt;
  auto sorted = sorted_copy(samples);
  return BcaBounds{quantile_sorted(sorted, std::clamp(lo, 0.0, 1.0)), quantile_sorted(sorted, std::clamp(hi, 0.0, 1.0))};
}

// A missing method means percentile. An unknown one is refused here, before any resampling is
// done.
std::string checked_method(const std::optional<std::string>& method) {
  std::string m = text::to_lower_ascii(method.value_or("percentile"));
  if (m != "percentile" && m != "bca")
    throw AppError::bad_request(fmt::format("Unknown bootstrap method \"{}\". Use percentile or bca.", m));
  return m;
}

}  // namespace

double sample_statistic(const std::vector<double>& values, std::string_view statistic) {
  std::string name = text::to_lower_ascii(statistic);
  if (name == "std" || name == "stdev") return population_std(values);
  // An empty list has no middle element to read, so NaN is returned directly. Names other than the
  // ones tested here give the mean.
  if (name == "median") return values.empty() ? std::nan("") : quantile_sorted(sorted_copy(values), 0.5);
  return mean_of(values);
}

// Joins blocks with random starts until n indices are filled, cutting the last one short: n = 10
// and b = 4 give blocks of 4, 4 and 2, with starts from 0 to 6. Requires 1 <= b <= n, since b = 0
// would never fill the list and a larger b would wrap n - b.
void fill_block_indices(SeededRng& rng, std::size_t n, std::size_t b, std::vector<std::size_t>& out) {
  out.clear();
  out.reserve(n);
  while (out.size() < n) {
    auto start = static_cast<std::size_t>(rng.index_inclusive(0, n - b));
    for (std::size_t k = 0; k < b && out.size() < n; ++k) out.push_back(start + k);
  }
}

// The quantile is infinite at 0 and 1, so p is kept just inside them.
double normal_quantile(double p) {
  return frequency::acklam_normal_quantile(std::clamp(p, 1e-12, 0.999999999999));
}

double usable_level(double level) { return level >= 0.5 && level < 1.0 ? level : 0.95; }

json::object interval_payload(const std::vector<double>& samples, std::string_view statistic, std::string_view method,
                              std::optional<double> point, double level, bool include_samples) {
  level = usable_level(level);
  const double alpha = (1.0 - level) / 2.0;
  json::object o;
  auto figure = [&](std::optional<double> v) { return v ? json::number(*v) : json::value(nullptr); };
  std::optional<double> lower, upper, mean, spread;
  // Without a point estimate or samples the figures below stay empty and are written as nulls, so
  // the set of keys does not change.
  if (point && !samples.empty()) {
    auto sorted = sorted_copy(samples);
    lower = quantile_sorted(sorted, alpha);
    upper = quantile_sorted(sorted, 1.0 - alpha);
    mean = mean_of(samples);
    double ss = 0.0;
    // The spread is taken around the mean of the samples, not around the point estimate.
    for (double s : samples) ss += (s - *mean) * (s - *mean);
    spread = std::sqrt(ss / static_cast<double>(samples.size()));
  }
  o["point_estimate"] = figure(point);
  o["ci_lower"] = figure(lower);
  o["ci_upper"] = figure(upper);
  o["confidence_level"] = json::number(level);
  o["bootstrap_mean"] = figure(mean);
  o["bootstrap_std"] = figure(spread);
  if (include_samples) {
    json::array list;
    list.reserve(samples.size());
    for (double s : samples) list.push_back(json::number(s));
    o["bootstrap_samples"] = std::move(list);
  } else {
    o["bootstrap_samples"] = nullptr;
  }
  o["statistic"] = statistic;
  o["method"] = method;
  return o;
}

BlockChoice choose_block_length(std::uint64_t requested, std::size_t n) {
  // At most half the values, so that a resample joins at least two blocks: a request for 8 out of
  // 10 values becomes 5, with a note. A request for 0 becomes 1, which fill_block_indices needs.
  const std::size_t cap = std::max<std::size_t>(n / 2, 1);
  if (requested > cap)
    return {cap, fmt::format("A block length of {} is more than half of the {} values, so blocks of {} were used.",
                             requested, n, cap)};
  return {static_cast<std::size_t>(std::max<std::uint64_t>(requested, 1)), std::nullopt};
}

void append_note(std::optional<std::string>& note, std::string_view text) {
  if (note) {
    note->push_back(' ');
    note->append(text);
  } else {
    note.emplace(text);
  }
}

std::string resampling_text(std::size_t block_length) {
  if (block_length == 1) return "independent values (i.i.d.)";
  return fmt::format("moving blocks of {} consecutive values", block_length);
}

// Bounds the work whatever the request says: 0 becomes 50 and 5000 becomes 1000.
std::size_t resample_count(std::uint64_t requested) {
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(requested, 50, 1000));
}

std::uint64_t data_seed(double first_value, std::size_t count) {
  // Mixes the bit pattern of the first value with the count, so the seed depends on the data and
  // not on the time of the call.
  return std::bit_cast<std::uint64_t>(first_value) ^ static_cast<std::uint64_t>(count);
}

json::object bootstrap_statistic(const BootstrapBody& req) {
  const auto& values = req.values;
  if (values.size() < 2) throw AppError::bad_request("Need at least 2 values for a bootstrap.");
  const std::string method = checked_method(req.method);
  const std::size_t n = values.size();

  const double point = sample_statistic(values, req.statistic);
  const auto block = choose_block_length(req.block_length, n);
  SeededRng rng(data_seed(values[0], n));
  const std::size_t count = resample_count(req.n_bootstrap);
  std::vector<double> samples, resample(n);
  std::vector<std::size_t> idx;
  samples.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    fill_block_indices(rng, n, block.length, idx);
    // idx and resample are reused across rounds; resample keeps its length n, and each round
    // overwrites all of it.
    for (std::size_t i = 0; i < n; ++i) resample[i] = values[idx[i]];
    samples.push_back(sample_statistic(resample, req.statistic));
  }
  const double level = usable_level(req.confidence_level);
  // Labelled percentile at first; the label changes below only once the BCa bounds have replaced
  // these.
  auto o = interval_payload(samples, req.statistic, "percentile", point, level, req.include_samples);

  std::optional<std::string> note = block.note;
  if (method == "bca") {
    // Leaving out one of two values would leave a single value per group, so BCa needs at least 3.
    // From there on the block limit of n / 2 ensures that the jackknife keeps some values in each
    // round.
    auto bounds = n >= 3 ? bca_bounds(values, samples, req.statistic, point, level, block.length) : std::nullopt;
    if (bounds) {
      o["ci_lower"] = json::number(bounds->lower);
      o["ci_upper"] = json::number(bounds->upper);
      o["method"] = "bca";
    } else {
      append_note(note, "Too few values for a BCa interval, so the percentile interval is shown.");
    }
  }
  if (note) o["note"] = *note;
  o["block_length"] = block.length;
  o["resampling"] = resampling_text(block.length);
  return o;
}

}  // namespace tolvane::statistics::uncertainty

#include "services/statistics/uncertainty/fit_metrics.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/statistics/natural_logs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace tolvane::statistics::uncertainty {
namespace {

// The sums every measure is built from, over the first n pairs in index order.
struct PairSums {
  std::size_t n = 0;
  double mean_o = 0.0;
  double mean_s = 0.0;
  double sse = 0.0;  // sum of (o - s)^2
  double sso = 0.0;  // sum of (o - mean_o)^2
  double sss = 0.0;  // sum of (s - mean_s)^2
  double cov = 0.0;  // sum of (s - mean_s)(o - mean_o)
};

PairSums pair_sums(const Series& o, const Series& s) {
  PairSums p;
  p.n = std::min(o.size(), s.size());
  if (p.n == 0) return p;
  double sum_o = 0.0, sum_s = 0.0;
  for (std::size_t i = 0; i < p.n; ++i) {
    sum_o += o[i];
    sum_s += s[i];
  }
  p.mean_o = sum_o / static_cast<double>(p.n);
  p.mean_s = sum_s / static_cast<double>(p.n);
  for (std::size_t i = 0; i < p.n; ++i) {
    double e = o[i] - s[i];
    double d_o = o[i] - p.mean_o;
    double d_s = s[i] - p.mean_s;
    p.sse += e * e;
    p.sso += d_o * d_o;
    p.sss += d_s * d_s;
    p.cov += d_s * d_o;
  }
  return p;
}

std::optional<double> correlation(const PairSums& p) {
  if (p.n < 2 || p.sso == 0.0 || p.sss == 0.0) return std::nullopt;
  return p.cov / (std::sqrt(p.sss) * std::sqrt(p.sso));
}

std::optional<double> nash_sutcliffe_of(const PairSums& p) {
  if (p.n == 0 || p.sso == 0.0) return std::nullopt;
  return 1.0 - p.sse / p.sso;
}

std::optional<double> kling_gupta_of(const PairSums& p) {
  if (p.n < 2 || p.sso == 0.0 || p.sss == 0.0 || p.mean_o == 0.0) return std::nullopt;
  double n = static_cast<double>(p.n);
  double r = p.cov / (std::sqrt(p.sss) * std::sqrt(p.sso));
  double alpha = std::sqrt(p.sss / n) / std::sqrt(p.sso / n);
  double beta = p.mean_s / p.mean_o;
  return 1.0 - std::sqrt((r - 1.0) * (r - 1.0) + (alpha - 1.0) * (alpha - 1.0) + (beta - 1.0) * (beta - 1.0));
}

std::optional<double> root_mean_square_error_of(const PairSums& p) {
  if (p.n == 0) return std::nullopt;
  return std::sqrt(p.sse / static_cast<double>(p.n));
}

std::optional<double> squared(std::optional<double> r) {
  if (!r) return std::nullopt;
  return *r * *r;
}

// The logarithms taken at once, on the stack.
constexpr std::size_t kLogStretch = 512;

// Written so that a NaN on either side drops the pair too.
bool log_kept(double observed, double simulated) { return observed > 0.0 && simulated > 0.0; }

// The logarithms of values[0, m) into logs[0, m), for the values above 0: the others (zero,
// negative, NaN), which no pair that log_kept keeps holds, get the logarithm of 1 instead,
// since the vector logarithm takes a slow path for them.
void positive_logs(const double* values, std::size_t m, double* logs) {
  for (std::size_t k = 0; k < m; ++k) logs[k] = values[k] > 0.0 ? values[k] : 1.0;
  natural_logs(logs, logs, m);
}

}  // namespace

std::optional<double> nash_sutcliffe(const Series& observed, const Series& simulated) {
  return nash_sutcliffe_of(pair_sums(observed, simulated));
}

std::optional<double> kling_gupta(const Series& observed, const Series& simulated) {
  return kling_gupta_of(pair_sums(observed, simulated));
}

std::optional<double> log_nash_sutcliffe(const Series& observed, const Series& simulated) {
  // Two passes over the kept pairs, their logarithms taken a stretch at a time on the
  // stack: the bootstrap calls this once per resample, and lists of them would be its
  // only allocation.
  const std::size_t n = std::min(observed.size(), simulated.size());
  std::array<double, kLogStretch> log_o, log_s;
  std::size_t count = 0;
  double sum = 0.0;
  for (std::size_t from = 0; from < n; from += kLogStretch) {
    const std::size_t m = std::min(kLogStretch, n - from);
    positive_logs(observed.data() + from, m, log_o.data());
    for (std::size_t k = 0; k < m; ++k) {
      if (!log_kept(observed[from + k], simulated[from + k])) continue;
      ++count;
      sum += log_o[k];
    }
  }
  if (count < 2) return std::nullopt;
  const double mean = sum / static_cast<double>(count);
  double sse = 0.0, sst = 0.0;
  for (std::size_t from = 0; from < n; from += kLogStretch) {
    const std::size_t m = std::min(kLogStretch, n - from);
    positive_logs(observed.data() + from, m, log_o.data());
    positive_logs(simulated.data() + from, m, log_s.data());
    for (std::size_t k = 0; k < m; ++k) {
      if (!log_kept(observed[from + k], simulated[from + k])) continue;
      const double lo = log_o[k], ls = log_s[k];
      sse += (lo - ls) * (lo - ls);
      sst += (lo - mean) * (lo - mean);
    }
  }
  if (sst == 0.0) return std::nullopt;
  return 1.0 - sse / sst;
}

std::optional<double> percent_bias(const Series& observed, const Series& simulated) {
  std::size_t n = std::min(observed.size(), simulated.size());
  if (n == 0) return std::nullopt;
  double diff = 0.0, sum_o = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    diff += simulated[i] - observed[i];
    sum_o += observed[i];
  }
  if (sum_o == 0.0) return std::nullopt;
  return (diff * 100.0) / sum_o;
}

std::optional<double> root_mean_square_error(const Series& observed, const Series& simulated) {
  return root_mean_square_error_of(pair_sums(observed, simulated));
}

std::optional<double> pearson_r(const Series& observed, const Series& simulated) {
  return correlation(pair_sums(observed, simulated));
}

std::optional<double> r_squared(const Series& observed, const Series& simulated) {
  return squared(pearson_r(observed, simulated));
}

namespace {

// The six from the pairs (o[i], s[i]) for i below `rows` where kept(i), in index order, in
// two passes. Every sum is added up in the order its own function adds it over the list
// of those pairs, and each logarithm is the one positive_logs gives there too, so each
// score is the same to the bit. The logarithms are taken a stretch at a time on the stack:
// no list of the pairs or of their logarithms is made.
template <typename Kept>
PairMetrics pair_metrics_where(const double* observed, const double* simulated, std::size_t rows, Kept kept) {
  PairMetrics out;
  PairSums p;
  double sum_o = 0.0, sum_s = 0.0, diff = 0.0, log_sum = 0.0;
  std::size_t log_count = 0;
  std::array<double, kLogStretch> log_o, log_s;
  for (std::size_t from = 0; from < rows; from += kLogStretch) {
    const std::size_t m = std::min(kLogStretch, rows - from);
    positive_logs(observed + from, m, log_o.data());
    for (std::size_t k = 0; k < m; ++k) {
      const std::size_t i = from + k;
      if (!kept(i)) continue;
      const double o = observed[i], s = simulated[i];
      ++p.n;
      sum_o += o;
      sum_s += s;
      diff += s - o;
      if (log_kept(o, s)) {
        ++log_count;
        log_sum += log_o[k];
      }
    }
  }
  if (p.n == 0) return out;
  p.mean_o = sum_o / static_cast<double>(p.n);
  p.mean_s = sum_s / static_cast<double>(p.n);
  const double log_mean = log_count ? log_sum / static_cast<double>(log_count) : 0.0;
  double log_sse = 0.0, log_sst = 0.0;
  for (std::size_t from = 0; from < rows; from += kLogStretch) {
    const std::size_t m = std::min(kLogStretch, rows - from);
    positive_logs(observed + from, m, log_o.data());
    positive_logs(simulated + from, m, log_s.data());
    for (std::size_t k = 0; k < m; ++k) {
      const std::size_t i = from + k;
      if (!kept(i)) continue;
      const double o = observed[i], s = simulated[i];
      const double e = o - s, d_o = o - p.mean_o, d_s = s - p.mean_s;
      p.sse += e * e;
      p.sso += d_o * d_o;
      p.sss += d_s * d_s;
      p.cov += d_s * d_o;
      if (log_kept(o, s)) {
        const double lo = log_o[k], ls = log_s[k];
        log_sse += (lo - ls) * (lo - ls);
        log_sst += (lo - log_mean) * (lo - log_mean);
      }
    }
  }
  out.nse = nash_sutcliffe_of(p);
  out.kge = kling_gupta_of(p);
  out.rmse = root_mean_square_error_of(p);
  out.r2 = squared(correlation(p));
  if (sum_o != 0.0) out.pbias = (diff * 100.0) / sum_o;
  if (log_count >= 2 && log_sst != 0.0) out.log_nse = 1.0 - log_sse / log_sst;
  out.log_count = log_count;
  return out;
}

}  // namespace

PairMetrics pair_metrics(const Series& observed, const Series& simulated) {
  const std::size_t n = std::min(observed.size(), simulated.size());
  return pair_metrics_where(observed.data(), simulated.data(), n, [](std::size_t) { return true; });
}

PairMetrics pair_metrics_of_numbers(const Series& observed, const Series& simulated, std::size_t rows) {
  const std::size_t n = std::min({rows, observed.size(), simulated.size()});
  const double* const o = observed.data();
  const double* const s = simulated.data();
  return pair_metrics_where(o, s, n, [o, s](std::size_t i) { return !std::isnan(o[i]) && !std::isnan(s[i]); });
}

namespace {
constexpr std::string_view kPairMetrics[] = {"NSE", "KGE", "LOG_NSE", "PBIAS", "RMSE", "R2"};
}

bool is_pair_metric(std::string_view metric) {
  const std::string name = text::to_upper_ascii(metric);
  return std::find(std::begin(kPairMetrics), std::end(kPairMetrics), name) != std::end(kPairMetrics);
}

void require_pair_metric(std::string_view metric) {
  if (is_pair_metric(metric)) return;
  throw AppError::bad_request("Unknown metric \"" + std::string(metric) + "\". Choose one of " +
                              text::join(kPairMetrics, ", ") + ".");
}

std::optional<double> pair_metric(const Series& observed, const Series& simulated, std::string_view metric) {
  std::string name = text::to_upper_ascii(metric);
  if (name == "PBIAS") return percent_bias(observed, simulated);
  if (name == "KGE") return kling_gupta(observed, simulated);
  if (name == "RMSE") return root_mean_square_error(observed, simulated);
  if (name == "R2") return r_squared(observed, simulated);
  if (name == "LOG_NSE") return log_nash_sutcliffe(observed, simulated);
  if (name == "NSE") return nash_sutcliffe(observed, simulated);
  // Scoring a name nobody chose would answer a figure for the wrong measure.
  require_pair_metric(metric);
  return std::nullopt;
}

}  // namespace tolvane::statistics::uncertainty

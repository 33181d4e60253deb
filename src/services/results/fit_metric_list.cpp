// The eight scores of one observed/simulated pair. The six classic ones come from the
// statistics module, which holds the program's one implementation of their formulas.
#include "services/results/metrics.hpp"
#include "services/statistics/uncertainty/fit_metrics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tolvane::results {

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

// What the two errors below are made of, for each list over all its values, not only over
// the pairs: its largest value that is a number (minus infinity for none) and its total.
struct Totals {
  double peak_o = -std::numeric_limits<double>::infinity(), peak_s = peak_o;
  double sum_o = 0.0, sum_s = 0.0;
};

// A comparison with NaN is false: a value that is not a number is never the peak.
void raise_peak(double& m, double v) { m = v > m ? v : m; }

// Each total added up in list order, as std::accumulate adds it, over the positions below
// `both` where kept(i): both lists in one pass.
template <typename Kept>
Totals totals_where(const double* o, const double* s, std::size_t both, Kept kept) {
  Totals t;
  for (std::size_t i = 0; i < both; ++i) {
    if (!kept(i)) continue;
    t.sum_o += o[i];
    t.sum_s += s[i];
    raise_peak(t.peak_o, o[i]);
    raise_peak(t.peak_s, s[i]);
  }
  return t;
}

// The totals of the two whole lists, the longer one's tail included.
Totals totals(const std::vector<double>& o, const std::vector<double>& s) {
  const std::size_t both = std::min(o.size(), s.size());
  Totals t = totals_where(o.data(), s.data(), both, [](std::size_t) { return true; });
  for (std::size_t i = both; i < o.size(); ++i) {
    t.sum_o += o[i];
    raise_peak(t.peak_o, o[i]);
  }
  for (std::size_t i = both; i < s.size(); ++i) {
    t.sum_s += s[i];
    raise_peak(t.peak_s, s[i]);
  }
  return t;
}

std::optional<double> peak_error(const Totals& t) {
  if (!(std::fabs(t.peak_o) > kEpsilon)) return std::nullopt;
  return 100.0 * (t.peak_s - t.peak_o) / t.peak_o;
}

std::optional<double> volume_error(const Totals& t) {
  if (!(std::fabs(t.sum_o) > kEpsilon)) return std::nullopt;
  return 100.0 * (t.sum_s - t.sum_o) / t.sum_o;
}

void add(FitMetrics& out, std::string_view name, std::optional<double> value, std::string_view description) {
  if (!value || !std::isfinite(*value)) return;
  out.push_back({std::string(name), *value, std::string(description)});
}

}  // namespace

json::object FitMetric::to_json() const {
  json::object o{{"name", name}, {"value", value}, {"description", description}, {"source", source}};
  if (count) o["count"] = static_cast<std::uint64_t>(*count);
  return o;
}

json::array to_json(const FitMetrics& metrics) {
  json::array out;
  out.reserve(metrics.size());
  for (const auto& m : metrics) out.push_back(m.to_json());
  return out;
}

std::optional<double> metric_value(const FitMetrics& metrics, std::string_view name) {
  for (const auto& m : metrics)
    if (m.name == name) return m.value;
  return std::nullopt;
}

json::array fit_metric_list(const std::vector<double>& o, const std::vector<double>& s) { return to_json(fit_metrics(o, s)); }

namespace {

FitMetrics listed(const statistics::uncertainty::PairMetrics& m, const Totals& t) {
  FitMetrics out;
  add(out, "NSE", m.nse, "Nash–Sutcliffe efficiency");
  add(out, "KGE", m.kge, "Kling–Gupta efficiency");
  add(out, "LOG_NSE", m.log_nse,
      "Nash–Sutcliffe efficiency of log flows (days with positive flows), as Raven's LOG_NASH");
  if (!out.empty() && out.back().name == "LOG_NSE") out.back().count = m.log_count;
  add(out, "PBIAS", m.pbias, "Percent bias");
  add(out, "R2", m.r2, "Coefficient of determination");
  add(out, "RMSE", m.rmse, "Root mean square error");
  add(out, "PEAK_ERROR", peak_error(t), "Peak flow error (%)");
  add(out, "VOLUME_ERROR", volume_error(t), "Total volume error (%)");
  return out;
}

}  // namespace

FitMetrics fit_metrics(const std::vector<double>& o, const std::vector<double>& s) {
  return listed(statistics::uncertainty::pair_metrics(o, s), totals(o, s));
}

FitMetrics fit_metrics_of_numbers(const std::vector<double>& o, const std::vector<double>& s, std::size_t rows,
                                  std::size_t& pairs) {
  const std::size_t n = std::min({rows, o.size(), s.size()});
  const double* const op = o.data();
  const double* const sp = s.data();
  const auto both_numbers = [op, sp](std::size_t i) { return !std::isnan(op[i]) && !std::isnan(sp[i]); };
  pairs = 0;
  for (std::size_t i = 0; i < n; ++i) pairs += both_numbers(i);
  return listed(statistics::uncertainty::pair_metrics_of_numbers(o, s, n), totals_where(op, sp, n, both_numbers));
}

}  // namespace tolvane::results

// The eight scores of one observed/simulated pair. The six classic ones come from the
// statistics module, which holds the program's one implementation of their formulas.
#include "services/results/metrics.hpp"
#include "services/statistics/uncertainty/fit_metrics.hpp"

#include <algorithm>
#include <cmath>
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

// Each total added up in list order, as std::accumulate adds it; both lists in one pass
// when they are as long (as the pairs of a metrics answer are).
Totals totals(const std::vector<double>& o, const std::vector<double>& s) {
  Totals t;
  // A comparison with NaN is false: a value that is not a number is never the peak.
  const auto peak = [](double& m, double v) { m = v > m ? v : m; };
  const std::size_t both = std::min(o.size(), s.size());
  for (std::size_t i = 0; i < both; ++i) {
    t.sum_o += o[i];
    t.sum_s += s[i];
    peak(t.peak_o, o[i]);
    peak(t.peak_s, s[i]);
  }
  for (std::size_t i = both; i < o.size(); ++i) {
    t.sum_o += o[i];
    peak(t.peak_o, o[i]);
  }
  for (std::size_t i = both; i < s.size(); ++i) {
    t.sum_s += s[i];
    peak(t.peak_s, s[i]);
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
  return json::object{{"name", name}, {"value", value}, {"description", description}, {"source", source}};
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

FitMetrics fit_metrics(const std::vector<double>& o, const std::vector<double>& s) {
  const auto m = statistics::pair_metrics(o, s);
  const Totals t = totals(o, s);
  FitMetrics out;
  add(out, "NSE", m.nse, "Nash–Sutcliffe efficiency");
  add(out, "KGE", m.kge, "Kling–Gupta efficiency");
  add(out, "LOG_NSE", m.log_nse,
      "Nash–Sutcliffe efficiency of log flows (days with positive flows), as Raven's LOG_NASH");
  add(out, "PBIAS", m.pbias, "Percent bias");
  add(out, "R2", m.r2, "Coefficient of determination");
  add(out, "RMSE", m.rmse, "Root mean square error");
  add(out, "PEAK_ERROR", peak_error(t), "Peak flow error (%)");
  add(out, "VOLUME_ERROR", volume_error(t), "Total volume error (%)");
  return out;
}

}  // namespace tolvane::results

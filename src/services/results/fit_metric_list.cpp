// The eight scores of one observed/simulated pair. The six classic ones come from the
// statistics module, which holds the program's one implementation of their formulas.
#include "services/results/metrics.hpp"
#include "services/statistics/uncertainty/fit_metrics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace tolvane::results {

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

// The largest value that is a number; minus infinity for none.
double peak(const std::vector<double>& values) {
  double m = -std::numeric_limits<double>::infinity();
  for (double v : values)
    if (!std::isnan(v) && v > m) m = v;
  return m;
}

// Both over all values of each list, not only over the pairs.
std::optional<double> peak_error(const std::vector<double>& o, const std::vector<double>& s) {
  double mo = peak(o), ms = peak(s);
  if (!(std::fabs(mo) > kEpsilon)) return std::nullopt;
  return 100.0 * (ms - mo) / mo;
}

std::optional<double> volume_error(const std::vector<double>& o, const std::vector<double>& s) {
  double to = std::accumulate(o.begin(), o.end(), 0.0);
  double ts = std::accumulate(s.begin(), s.end(), 0.0);
  if (!(std::fabs(to) > kEpsilon)) return std::nullopt;
  return 100.0 * (ts - to) / to;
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
  FitMetrics out;
  add(out, "NSE", m.nse, "Nash–Sutcliffe efficiency");
  add(out, "KGE", m.kge, "Kling–Gupta efficiency");
  add(out, "LOG_NSE", m.log_nse,
      "Nash–Sutcliffe efficiency of log flows (days with positive flows), as Raven's LOG_NASH");
  add(out, "PBIAS", m.pbias, "Percent bias");
  add(out, "R2", m.r2, "Coefficient of determination");
  add(out, "RMSE", m.rmse, "Root mean square error");
  add(out, "PEAK_ERROR", peak_error(o, s), "Peak flow error (%)");
  add(out, "VOLUME_ERROR", volume_error(o, s), "Total volume error (%)");
  return out;
}

}  // namespace tolvane::results

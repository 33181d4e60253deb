#include "services/analyses/flow_duration.hpp"

#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/results/hydrographs.hpp"

#include <algorithm>
#include <cmath>

namespace tolvane::results {

namespace {

using hydrograph_csv::Column;
using hydrograph_csv::Role;

std::vector<double> flow_values(const Column& column) {
  std::vector<double> out;
  out.reserve(column.values.size());
  for (double v : column.values)
    if (!std::isnan(v)) out.push_back(v);
  return out;
}

// Exceedance values (i + 1) / m.
std::vector<double> exceedance_grid(std::size_t m) {
  std::vector<double> out(m);
  for (std::size_t i = 0; i < m; ++i) out[i] = static_cast<double>(i + 1) / static_cast<double>(m);
  return out;
}

json::object empty_answer() {
  json::object o;
  o["single_series"] = true;
  o["exceedance_prob"] = json::array{};
  o["flows"] = json::array{};
  o["observed_flow"] = json::array{};
  o["simulated_flow"] = nullptr;
  return o;
}

json::object one_series_answer(const Column& series) {
  DurationCurve curve = duration_curve(flow_values(series));
  json::array flows = json::numbers(curve.flows);
  json::value observed_flow = series.role == Role::Observed ? json::value(flows) : json::value(nullptr);
  json::object o;
  o["single_series"] = true;
  o["exceedance_prob"] = json::numbers(curve.exceedance);
  o["flows"] = std::move(flows);
  o["observed_flow"] = std::move(observed_flow);
  o["simulated_flow"] = nullptr;
  return o;
}

json::object two_series_answer(const Column& observed, const Column& simulated) {
  DurationCurve obs = duration_curve(flow_values(observed));
  DurationCurve sim = duration_curve(flow_values(simulated));
  const std::size_t m = std::max<std::size_t>({obs.flows.size(), sim.flows.size(), 1});
  std::vector<double> obs_flows = flows_at_exceedance(obs, m);
  json::object o;
  o["single_series"] = false;
  o["exceedance_prob"] = json::numbers(exceedance_grid(m));
  o["observed_flow"] = json::numbers(obs_flows);
  o["simulated_flow"] = json::numbers(flows_at_exceedance(sim, m));
  o["flows"] = json::numbers(obs_flows);
  return o;
}

}  // namespace

DurationCurve duration_curve(const std::vector<double>& values) {
  DurationCurve c;
  c.flows = values;
  std::stable_sort(c.flows.begin(), c.flows.end(), [](double a, double b) { return a > b; });
  c.exceedance = exceedance_grid(c.flows.size());
  return c;
}

std::vector<double> flows_at_exceedance(const DurationCurve& curve, std::size_t m) {
  const std::size_t k = curve.flows.size();
  if (k == m || k == 0) return curve.flows;
  // Point j of the curve sits at exceedance (j + 1) / k, so exceedance p falls at
  // position p * k - 1; before the first point the largest flow holds.
  std::vector<double> out(m);
  for (std::size_t i = 0; i < m; ++i) {
    double p = static_cast<double>(i + 1) / static_cast<double>(m);
    double x = std::clamp(p * static_cast<double>(k) - 1.0, 0.0, static_cast<double>(k - 1));
    auto lo = static_cast<std::size_t>(std::floor(x));
    std::size_t hi = std::min(lo + 1, k - 1);
    double t = x - static_cast<double>(lo);
    out[i] = curve.flows[lo] + t * (curve.flows[hi] - curve.flows[lo]);
  }
  return out;
}

json::object flow_duration_payload(const ProjectStore& store, std::string_view project_id) {
  const SharedTable shared = read_hydrograph_table(store, project_id);
  const hydrograph_csv::Table& table = *shared;
  return flow_duration_payload(table.first(Role::Observed), table.first(Role::Simulated));
}

json::object flow_duration_payload(const Column* observed, const Column* simulated) {
  if (observed && simulated) return two_series_answer(*observed, *simulated);
  if (observed) return one_series_answer(*observed);
  if (simulated) return one_series_answer(*simulated);
  return empty_answer();
}

}  // namespace tolvane::results

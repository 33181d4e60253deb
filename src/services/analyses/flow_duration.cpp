/*
 * Turns hydrograph columns into flow duration curves and writes them as a JSON object or directly
 * as JSON text. Gaps are dropped first, then the flows are sorted and paired with evenly spaced
 * exceedances. Two series of different lengths are brought to one shared grid by interpolation,
 * while a single series keeps its own points. The store-based entry points hold the shared table
 * while they work, since the column pointers lead into it and the curves are copies.
 */
#include "services/analyses/flow_duration.hpp"

#include "services/analyses/gauge_pair.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/results/hydrographs.hpp"

#include <algorithm>
#include <cmath>

namespace tolvane::analyses {

namespace {

using hydrograph_csv::Column;
using hydrograph_csv::Role;

// NaN marks a gap. It has to go before sorting, because it compares false with everything and
// would break the ordering, and it would also inflate the count the exceedances divide by.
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

// A simulated series appears in `flows` alone; only an observed one is repeated in `observed`.
FlowDurationCurves one_series_curves(const Column& series) {
  DurationCurve curve = duration_curve(flow_values(series));
  FlowDurationCurves c;
  c.exceedance = std::move(curve.exceedance);
  c.flows = std::move(curve.flows);
  if (series.role == Role::Observed) c.observed = c.flows;
  return c;
}

// The longer series sets the grid, so with 4 observed and 2 simulated values the observed curve is
// kept as it is and the simulated one is interpolated to 4 points. A series with nothing but gaps
// keeps an empty curve.
FlowDurationCurves two_series_curves(const Column& observed, const Column& simulated) {
  DurationCurve obs = duration_curve(flow_values(observed));
  DurationCurve sim = duration_curve(flow_values(simulated));
  const std::size_t m = std::max<std::size_t>({obs.flows.size(), sim.flows.size(), 1});
  FlowDurationCurves c;
  c.single_series = false;
  c.exceedance = exceedance_grid(m);
  c.flows = flows_at_exceedance(obs, m);
  c.observed = c.flows;
  c.simulated = flows_at_exceedance(sim, m);
  return c;
}

// An absent curve becomes null, while a present but empty one becomes an empty array.
json::value numbers_or_null(const std::optional<std::vector<double>>& values) {
  return values ? json::value(json::numbers(*values)) : json::value(nullptr);
}

}  // namespace

// Values 3, 5, 5 give flows 5, 5, 3 at exceedances 1/3, 2/3 and 1.
DurationCurve duration_curve(const std::vector<double>& values) {
  DurationCurve c;
  c.flows = values;
  std::stable_sort(c.flows.begin(), c.flows.end(), [](double a, double b) { return a > b; });
  c.exceedance = exceedance_grid(c.flows.size());
  return c;
}

// Flows 10, 4 read at m = 4 fall at positions -0.5 (held at 0), 0, 0.5 and 1, which gives 10, 10,
// 7, 4.
std::vector<double> flows_at_exceedance(const DurationCurve& curve, std::size_t m) {
  const std::size_t k = curve.flows.size();
  // The empty curve must leave here, since k - 1 below would wrap around.
  if (k == m || k == 0) return curve.flows;
  // Point j of the curve sits at exceedance (j + 1) / k, so exceedance p falls at
  // position p * k - 1; before the first point the largest flow holds.
  std::vector<double> out(m);
  for (std::size_t i = 0; i < m; ++i) {
    double p = static_cast<double>(i + 1) / static_cast<double>(m);
    double x = std::clamp(p * static_cast<double>(k) - 1.0, 0.0, static_cast<double>(k - 1));
    auto lo = static_cast<std::size_t>(std::floor(x));
    // At the last point lo is already k - 1; the limit keeps hi inside the curve, and t is 0
    // there.
    std::size_t hi = std::min(lo + 1, k - 1);
    double t = x - static_cast<double>(lo);
    out[i] = curve.flows[lo] + t * (curve.flows[hi] - curve.flows[lo]);
  }
  return out;
}

json::object flow_duration_payload(const project_store::ProjectStore& store, std::string_view project_id) {
  const results::SharedTable shared = results::read_hydrograph_table(store, project_id);
  const hydrograph_csv::Table& table = *shared;
  return flow_duration_payload(table.first(Role::Observed), table.first(Role::Simulated));
}

FlowDurationCurves flow_duration_curves(const Column* observed, const Column* simulated) {
  if (observed && simulated) return two_series_curves(*observed, *simulated);
  if (observed) return one_series_curves(*observed);
  if (simulated) return one_series_curves(*simulated);
  FlowDurationCurves none;
  none.observed.emplace();  // the answer has always held an empty observed curve here
  return none;
}

json::object to_json(const FlowDurationCurves& curves) {
  json::object o;
  o["single_series"] = curves.single_series;
  o["exceedance_prob"] = json::numbers(curves.exceedance);
  // The keys keep the order each kind of answer has always had.
  if (curves.single_series) o["flows"] = json::numbers(curves.flows);
  o["observed_flow"] = numbers_or_null(curves.observed);
  o["simulated_flow"] = numbers_or_null(curves.simulated);
  if (!curves.single_series) o["flows"] = json::numbers(curves.flows);
  return o;
}

json::object flow_duration_payload(const Column* observed, const Column* simulated) {
  return to_json(flow_duration_curves(observed, simulated));
}

// Key order and null handling repeat those of to_json, so a change to either function has to be
// made in both.
std::string to_json_text(const FlowDurationCurves& curves) {
  std::string out;
  // About twenty bytes a number: the text is written once, without growing.
  out.reserve(64 + 20 * (curves.exceedance.size() + curves.flows.size() +
                         (curves.observed ? curves.observed->size() : 0) +
                         (curves.simulated ? curves.simulated->size() : 0)));
  out += curves.single_series ? R"({"single_series":true)" : R"({"single_series":false)";
  auto member = [&](std::string_view key, const std::vector<double>* values) {
    out += ",\"";
    out += key;
    out += "\":";
    if (values) json::append_numbers(out, *values);
    else out += "null";
  };
  member("exceedance_prob", &curves.exceedance);
  if (curves.single_series) member("flows", &curves.flows);
  member("observed_flow", curves.observed ? &*curves.observed : nullptr);
  member("simulated_flow", curves.simulated ? &*curves.simulated : nullptr);
  if (!curves.single_series) member("flows", &curves.flows);
  out += '}';
  return out;
}

std::string flow_duration_text(const project_store::ProjectStore& store, std::string_view project_id,
                               std::optional<std::string_view> pair_id) {
  const results::SharedTable shared = results::read_hydrograph_table(store, project_id);
  // A named pair that is not found leaves both pointers null, and the answer is then the empty
  // single-series form, not an error.
  const auto [observed, simulated] = gauge_columns(store, project_id, *shared, pair_id);
  return to_json_text(flow_duration_curves(observed, simulated));
}

}  // namespace tolvane::analyses

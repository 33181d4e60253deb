#pragma once
// Flow duration curves of a run: every flow value sorted from the largest down, each with
// the fraction of values that equal or exceed it.
#include "core/json.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::analyses {

struct DurationCurve {
  std::vector<double> exceedance;  // (i + 1) / n
  std::vector<double> flows;       // descending, equal values in input order
};
DurationCurve duration_curve(const std::vector<double>& values);

// A curve's flows at the exceedance values (i + 1) / m, i = 0 .. m - 1, read off the curve
// by linear interpolation between its own points; the curve itself when it has m points.
std::vector<double> flows_at_exceedance(const DurationCurve& curve, std::size_t m);

// The curves of one gauge at shared exceedance values: with both series, each is given at
// the points of `exceedance`, so a series with gaps is not drawn at exceedances that belong
// to the other one.
struct FlowDurationCurves {
  bool single_series = true;
  std::vector<double> exceedance;
  std::vector<double> flows;                     // the one curve, or the observed one of two
  std::optional<std::vector<double>> observed;   // none when the one curve is simulated
  std::optional<std::vector<double>> simulated;  // with two curves only
};
// The curves of one gauge's columns (either may be null; neither gives no points).
FlowDurationCurves flow_duration_curves(const hydrograph_csv::Column* observed, const hydrograph_csv::Column* simulated);
json::object to_json(const FlowDurationCurves& curves);
// The same written straight to JSON text, byte for byte what write_compact gives for it: an
// hourly run's curves hold millions of numbers.
std::string to_json_text(const FlowDurationCurves& curves);

// {"single_series", "exceedance_prob", ...} of the project's first observed and first
// simulated series. With both, each curve is given at the points of "exceedance_prob", so
// a series with gaps is not drawn at exceedances that belong to the other one.
json::object flow_duration_payload(const project_store::ProjectStore& store, std::string_view project_id);
// The curves of the gauge pair named (gauge_columns: the first observed and first simulated
// series when none is) as JSON text (to_json_text), as the route answers them.
std::string flow_duration_text(const project_store::ProjectStore& store, std::string_view project_id,
                               std::optional<std::string_view> pair_id);
// The same for one gauge's columns (either may be null): to_json of their curves.
json::object flow_duration_payload(const hydrograph_csv::Column* observed, const hydrograph_csv::Column* simulated);

}  // namespace tolvane::analyses

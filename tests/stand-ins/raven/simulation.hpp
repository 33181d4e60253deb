#pragma once
// The stand-in's own "hydrology": deterministic flows that depend on two .rvp values and
// on the observed series, so that a calibration has one known optimum.
//
//   flow = max(0, s * base + d * mean + r * P * area / 86.4)
//   s    = MELT_FACTOR / 4.0            (mean of the .rvp's MELT_FACTOR cells; absent: 4.0)
//   d    = 0.1 * (RAINSNOW_TEMP - 1.0)  (:GlobalParameter RAINSNOW_TEMP; absent: 1.0)
//   r    = the runoff fraction the run is given (0 unless a test asks for it), P the step's
//          water input in mm/day, area the basin's in km2
//
// With a runoff fraction above 0 the run also answers to the rest of its forcing and land
// use, so that each kind of scenario shows in the flows: where the model has temperatures,
// precipitation on days below 0 C is stored as snow and melts at 3 mm per degree-day
// above it (a warmer run melts earlier); the step's PET (the forcing's, else 0.2 mm per
// degree above 0 C) takes half its depth off the input; and the runoff share grows with the
// HRUs' impermeable fraction (IMPERM of their land-use classes): r + (1 - r) * IMPERM.
// Withdrawals (:IrrigationDemand) are then taken from their subbasin's flow, down to its
// :EnvironmentalMinFlow, whatever the fraction, and written to Demands.csv where the .rvi
// asks for it (:WriteDemandFile).
//
// base is the observed flow of the time step (the value Raven writes beside it), or, where
// there is none, a fixed seasonal curve around the mean observed flow (around 1 m3/s per
// 100 km2 of basin when the model has no observations). So at MELT_FACTOR = 4.0 and
// RAINSNOW_TEMP = 1.0 the simulated flow equals the observed flow: NSE and KGE are 1,
// RMSE and PCT_BIAS 0, and every step away from that point makes each of them worse.
#include "model.hpp"

#include <optional>
#include <string>
#include <vector>

namespace stand_in {

inline constexpr double kBestMeltFactor = 4.0;
inline constexpr double kBestRainSnowTemp = 1.0;

// One gauged subbasin: a simulated column and, when it has observations, an observed one.
struct GaugeSeries {
  const Subbasin* subbasin = nullptr;
  const Observation* observation = nullptr;
  std::vector<double> flow;                   // per output row
  std::vector<std::optional<double>> observed;  // per output row; row 0 never has one
};

// One withdrawal's demand and what the subbasin's flow could deliver of it, per output row.
struct DemandSeries {
  const Demand* demand = nullptr;
  std::string label;  // as Raven names it: "D", the subbasin's id and a letter per demand there
  std::vector<double> demanded;
  std::vector<double> delivered;
};

struct Simulation {
  std::vector<Instant> times;  // output rows: the start, then the end of every step
  std::vector<double> precipitation;  // mm/day of the step that ends at each row
  std::vector<GaugeSeries> gauges;
  std::vector<double> outflow_mm;  // mean gauge flow as depth over the basin, per row
  std::vector<DemandSeries> demands;
};

// With a runoff fraction above 0, each gauge's flow also gains that share of the step's
// precipitation over the basin, so that a change of the forcing shows in the flows.
Simulation simulate(const Model& model, double runoff_fraction = 0);

// A fit metric the way :EvaluationMetrics names it (NASH_SUTCLIFFE, RMSE, PCT_BIAS,
// KLING_GUPTA, ...); nothing when the name is not one the stand-in knows or the pairs do
// not allow it.
bool known_metric(std::string_view name);
std::optional<double> fit_metric(std::string_view name, const std::vector<double>& observed,
                                 const std::vector<double>& simulated);

}  // namespace stand_in

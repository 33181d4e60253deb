/*
 * Reads a finished run's hydrograph table, picks one gauge from it and bundles both, so that
 * callers can draw the simulated series and its flow indicators from the same choice.
 */
#include "services/scenarios/gauge_run.hpp"

#include "core/app_error.hpp"
#include "services/statistics/indicators.hpp"

#include <exception>

namespace tolvane::scenarios {

namespace fs = std::filesystem;

model_runner::SimulatedSeries GaugeRun::simulated() const { return model_runner::column_series(*table, *gauge.simulated); }

json::value flow_summary(const model_runner::SimulatedSeries& simulated) {
  return statistics::flow_indicators(simulated.step_stamps(), simulated.step_values());
}

std::optional<GaugeRun> gauge_run(const fs::path& output_dir, const std::optional<fs::path>& observations_dir,
                                  const model_reader::Model& model, std::optional<std::string_view> requested) {
  results::SharedTable table;
  try {
    table = results::read_output_hydrographs(output_dir, observations_dir);
  } catch (const std::exception&) {
    // A failed read counts as a run without output; exceptions from the gauge choice below lie
    // outside this try and reach the caller.
    return std::nullopt;
  }
  if (!table) return std::nullopt;
  const auto subbasins = results::read_subbasins(model);
  const auto all = results::table_gauges(*table, subbasins);
  auto gauge = results::choose_gauge(all, subbasins, requested);
  if (!gauge) return std::nullopt;
  json::array gauges;
  for (const auto& g : all) gauges.emplace_back(g.to_json());
  // The table travels with the gauge because the gauge's columns point into it.
  return GaugeRun{std::move(table), std::move(*gauge), std::move(gauges)};
}

}  // namespace tolvane::scenarios

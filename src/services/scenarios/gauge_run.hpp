#pragma once
// A finished run's hydrographs read at one gauge: the gauge a request names by its subbasin
// id, else the model's outlet gauge, else the first, so that the comparison, the stress
// tests and the ensemble spread all judge the same gauge and say which.
#include "core/json.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/model_runner/score.hpp"
#include "services/results/gauges.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/pair_scores.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace tolvane::scenarios {

struct GaugeRun {
  results::SharedTable table;
  results::Gauge gauge;  // its columns point into `table`
  json::array gauges;    // every gauge of the run, {"subbasin_id", "name"}, for a choice

  model_runner::SimulatedSeries simulated() const;
};

// The run in `output_dir` at the gauge: `observations_dir` adds the model folder's
// observations where the run's file has none (none: the file's own only), `model`
// names the subbasins. None when the output holds no simulated series; BadRequest when the
// requested gauge is not among the run's.
// The flow indicators (mean, peak, Q95, ...) of a run's simulated flow over the run's days:
// Raven's initial state is none of them.
json::value flow_summary(const model_runner::SimulatedSeries& simulated);

std::optional<GaugeRun> gauge_run(const std::filesystem::path& output_dir,
                                  const std::optional<std::filesystem::path>& observations_dir,
                                  const model_reader::Model& model, std::optional<std::string_view> requested);

}  // namespace tolvane::scenarios

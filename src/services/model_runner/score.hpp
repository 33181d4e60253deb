#pragma once
// How well a run's simulated flow matches the observed flow, the one scoring routine of
// project runs, calibration trials, sensitivity runs, the post-run diagnosis and the
// scenario comparison; and the sense of each metric, so that larger scores are better.
#include "core/json.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/results/pairing.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::model_runner {

struct RunScore {
  // Metric name to value, in the order of the fit metric list; only finite metrics.
  json::object metrics;
  std::size_t pairs = 0;  // observed/simulated pairs it was computed from (at least 2)
  // Metric name to the days it was computed on, for the scores of a subset of the pairs
  // (LOG_NSE: the days both flows are above zero).
  json::object counts;
  std::string subbasin_id;  // the gauge scored, where the table names it
};

// The score of the run whose output lies in `output_dir`, as the metrics answer scores its
// first pair over the whole run: the observed column of the hydrograph file (else the
// model folder's observations) against its simulated partner, without the observations
// the model weights 0. With a `gauge` (a subbasin id), the pair of that subbasin instead;
// nothing when it has none. Nothing when it cannot be scored; never fails.
std::optional<RunScore> score_output(const std::filesystem::path& output_dir, const model_reader::Model& model,
                                     const results::PairOverrides& overrides = {}, std::string_view gauge = {});
// The same for the model of the folder's own .rvi ("model.rvi", else the first by name).
std::optional<RunScore> score_output(const std::filesystem::path& output_dir, const std::filesystem::path& model_dir,
                                     const results::PairOverrides& overrides = {}, std::string_view gauge = {});
// The same for the output folder's table as results::read_output_hydrographs reads it with
// the model folder, for callers that read more of the run than its score.
std::optional<RunScore> score_table(const hydrograph_csv::Table& table, const model_reader::Model& model,
                                    const results::PairOverrides& overrides = {}, std::string_view gauge = {});

// The score of one observed column against one simulated column of the table.
std::optional<RunScore> score_columns(const hydrograph_csv::Table& table, const hydrograph_csv::Column& observed,
                                      const hydrograph_csv::Column& simulated, const model_reader::Model& model);

struct SimulatedSeries {
  std::vector<std::string> timestamps;
  std::vector<std::optional<double>> values;  // absent where the file has no value
  // The first row that ends a step (1 after Raven's initial state): the run's days.
  std::size_t first_step = 0;

  std::span<const std::string> step_stamps() const;
  std::span<const std::optional<double>> step_values() const;
};
// The first simulated column of the folder's hydrograph file, or nothing.
std::optional<SimulatedSeries> simulated_series(const std::filesystem::path& output_dir);
// The same from the folder's table read by results::read_output_hydrographs (with or
// without the model folder: the observations it adds don't move the simulated column).
std::optional<SimulatedSeries> simulated_series(const hydrograph_csv::Table& table);
// One column of a table with the table's time stamps.
SimulatedSeries column_series(const hydrograph_csv::Table& table, const hydrograph_csv::Column& column);

// -1.0 for metrics that are better when smaller ("MAE", "RMSE", "PBIAS", "PEAK_ERROR",
// "VOLUME_ERROR", any ASCII case), +1.0 for every other name.
double objective_direction(std::string_view metric);
// A score for which larger is always better; biases score as minus their absolute value.
double objective_score(std::string_view metric, double value);

}  // namespace tolvane::model_runner

#pragma once
// Fit metrics: the list of eight scores of one observed/simulated pair, and the metrics
// of every pair of a project over the whole run or one evaluation period.
#include "core/json.hpp"
#include "services/results/pairing.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::results {

// One score of a pair, with where it was computed: "computed" here, "raven" when read from
// Raven's diagnostics file.
struct FitMetric {
  std::string name;  // "NSE", "KGE", "LOG_NSE", ...
  double value = 0;
  std::string description;
  std::string_view source = "computed";
  // The days a score on a subset of the pairs was computed on (LOG_NSE: both flows above
  // 0); none for a score of every pair.
  std::optional<std::size_t> count;
  // {"name", "value", "description", "source"}, and "count" where it has one.
  json::object to_json() const;
};
using FitMetrics = std::vector<FitMetric>;
json::array to_json(const FitMetrics& metrics);
// The value of the first metric of that name; none when the list has none.
std::optional<double> metric_value(const FitMetrics& metrics, std::string_view name);

// "NSE", "KGE", "LOG_NSE", "PBIAS", "R2", "RMSE", "PEAK_ERROR", "VOLUME_ERROR", in this
// order; a metric without a finite value is left out. Never fails.
FitMetrics fit_metrics(const std::vector<double>& observed, const std::vector<double>& simulated);
// fit_metrics of the rows below `rows` where both columns of a table hold a number, and
// how many those are: the same as fit_metrics of the lists of those values, without
// making the lists.
FitMetrics fit_metrics_of_numbers(const std::vector<double>& observed, const std::vector<double>& simulated,
                                  std::size_t rows, std::size_t& pairs);
// fit_metrics as FitMetric objects.
json::array fit_metric_list(const std::vector<double>& observed, const std::vector<double>& simulated);

// One observed series scored against its simulated partner.
struct PairScore {
  std::string pair_id;
  std::string subbasin_id;
  std::string observed_label;    // the observed column's header
  std::optional<std::string> observed_file;  // the model file the column comes from, if known
  std::string simulated_column;  // the simulated column's header
  bool from_override = false;
  std::size_t aligned_count = 0;  // the value pairs scored
  std::size_t both_count = 0;     // the rows with both flows, those weighted 0 among them
  FitMetrics metrics;
  bool available() const { return aligned_count > 0; }
  // {"pair_id", "label", "observation_type", "subbasin_id", "observed_label",
  // "observed_file", "simulated_label", "simulated_column", "available", "ready", "metrics",
  // "pairing_source", "aligned_count", "nash_sutcliffe", "rmse"}.
  json::object to_json() const;
};

// An observed series with no simulated one to score it against.
struct UnpairedObservation {
  std::string pair_id;
  std::string variable;
};

// Raven's own scores, read when the output folder has no hydrograph series.
struct RavenScores {
  FitMetrics metrics;        // those of the first series
  json::array series;        // {"series", "kind", "subbasin_id", "observed_file", "label", "metrics"}
  std::string file;          // the diagnostics file's name
};

// The metrics of every pair of a project over the whole run or one evaluation period.
struct PeriodMetrics {
  std::vector<PairScore> pairs;  // in the order of the observed columns
  std::vector<UnpairedObservation> unpaired;
  std::vector<std::string> simulated_options;
  PairOverrides overrides;
  bool has_observed_data = false;
  std::optional<std::string> message;  // why there are no headline scores
  std::vector<std::string> notes;      // observations left out of the scores
  std::optional<RavenScores> raven;
  // The run's time step, which the counts of the scores' records are of; none when unknown.
  std::optional<long> step_minutes;

  // The first pair with values to score; null without one.
  const PairScore* default_pair() const;
  // The headline scores: the default pair's, else Raven's, else none.
  const FitMetrics& headline() const;
  // The metrics answer: "metrics", "default_pair_id", "pair_metrics",
  // "unpaired_observations", "simulated_options", "pair_overrides", "has_observed_data",
  // "nash_sutcliffe", "rmse", "pairs", "message", "step_minutes" (and "notes"); Raven's scores add
  // "diagnostics_series", "source" and "diagnostics_file".
  json::object to_json() const;
};

// A period that is absent, "all" or names no declared period means the whole run.
PeriodMetrics period_metrics(const project_store::ProjectStore& store, std::string_view project_id,
                             std::optional<std::string_view> period);
// period_metrics as the metrics answer.
json::object metrics_for_period(const project_store::ProjectStore& store, std::string_view project_id,
                                std::optional<std::string_view> period);

// Raven's printed scores of one gauge over the whole run, from the output folder's
// Diagnostics.csv of the same run as its hydrographs; none without them.
FitMetrics ravens_whole_run_scores(const std::filesystem::path& output_dir, std::string_view subbasin_id);

// The headline "metrics" of the whole run (an empty array when there are none).
json::array diagnostics(const project_store::ProjectStore& store, std::string_view project_id);

}  // namespace tolvane::results

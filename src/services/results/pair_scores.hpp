#pragma once
// The one rule for which values of an observed/simulated pair are scored, shared by the
// metrics answers and the scores of a run: the rows where both series hold a number,
// inside the evaluation window when there is one, without the observations that the
// model weights 0 (Raven leaves those out of its own scores).
#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/results/output_tables.hpp"
#include "services/results/evaluation_periods.hpp"
#include "services/results/observation_weights.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

namespace tolvane::results {

// The time stamps of a table read as date-times, each at most once.
class RowTimes {
 public:
  explicit RowTimes(const hydrograph_csv::Timestamps& stamps) : stamps_(stamps), times_(stamps.size()) {}
  const std::optional<tabular::DateTime>& at(std::size_t row);
  // Reads every row's time at once (on the blocking pool), after which at() only reads and
  // several threads may share this.
  void read_all();

 private:
  const hydrograph_csv::Timestamps& stamps_;
  std::vector<std::optional<std::optional<tabular::DateTime>>> times_;
};

struct ScoringRule {
  std::optional<EvaluationPeriod> window;
  const ObservationWeights* weights = nullptr;
  // Weights belong to Raven's own observed columns, not to observation files of the model folder.
  bool weighs(const hydrograph_csv::Column& observed) const;
};

struct ScoredValues {
  std::vector<double> observed;
  std::vector<double> simulated;
  std::size_t weighted_out = 0;  // observations left out for their weight 0
};

ScoredValues scored_values(const hydrograph_csv::Table& table, const hydrograph_csv::Column& observed,
                           const hydrograph_csv::Column& simulated, const ScoringRule& rule, RowTimes& times);
// The table rows those values come from, in order: figures shown beside the scores (low
// flows, flow-duration curves) are taken over the same days.
std::vector<std::size_t> scored_rows(const hydrograph_csv::Table& table, const hydrograph_csv::Column& observed,
                                     const hydrograph_csv::Column& simulated, const ScoringRule& rule, RowTimes& times);

// The weights the model reads when the table has an observed column of Raven's; none
// otherwise. Never fails.
ObservationWeights weights_for(const hydrograph_csv::Table& table, const model_reader::Model& model);

// The hydrograph file of an output folder, with the model folder's observations put in
// front when the file has no observed column (no model folder: the file alone). An empty
// table without a file; the Io error of an unreadable one, PayloadTooLarge for a file too
// large to read. The table is shared with other readers of the unchanged file.
SharedTable read_output_hydrographs(const std::filesystem::path& output_dir,
                                              const std::optional<std::filesystem::path>& model_dir);
// The same with the model read already: its observations go beside EnSim hydrographs (the
// path form reads the model of the folder's own .rvi).
SharedTable read_output_hydrographs(const std::filesystem::path& output_dir, const model_reader::Model& model);

}  // namespace tolvane::results

/*
 * Pairs observed and simulated values for scoring, and assembles the hydrograph table that such
 * columns come from. A rule's time window and the model's zero weights decide row by row which
 * pairs count, with time stamps parsed through a RowTimes that remembers each result. The same row
 * test serves both the values and the row numbers, so the two stay in step. Tables come from the
 * shared output_tables() cache and are returned as they are, or as a new table when observations
 * have to be added.
 */
#include "services/results/pair_scores.hpp"

#include "core/app_error.hpp"
#include "core/parallel.hpp"
#include "services/results/ensim_output.hpp"
#include "services/results/gauges.hpp"
#include "services/results/hydrographs.hpp"

namespace tolvane::results {

namespace fs = std::filesystem;
using hydrograph_csv::Column;
using hydrograph_csv::Role;
using hydrograph_csv::Table;

// The outer optional says whether the row has been parsed, the inner one whether its stamp is a
// date; a stamp that fails is remembered too and not parsed again.
const std::optional<tabular::DateTime>& RowTimes::at(std::size_t row) {
  if (!times_[row]) times_[row] = tabular::parse_datetime(stamps_[row]);
  return *times_[row];
}

// Fills every entry ahead of use, after which at() only reads. The blocks are contiguous and don't
// overlap, so no two write the same entry: with 20 rows, block 0 takes rows 0 and 1 and block 7
// rows 17 to 19. Under 8 rows, some blocks are empty.
void RowTimes::read_all() {
  constexpr std::size_t kBlocks = 8;
  const std::size_t rows = times_.size();
  parallel::for_each_index(
      kBlocks,
      [&](std::size_t b) {
        for (std::size_t row = rows * b / kBlocks; row < rows * (b + 1) / kBlocks; ++row) at(row);
      },
      kBlocks);
}

bool ScoringRule::weighs(const Column& observed) const {
  return weights && !observed.file && weights->covers(observed.variable);
}

namespace {

enum class RowFate { Scored, OutsideWindow, WeightedOut };

// Whether a row where both series hold a number is scored.
RowFate fate_of(std::size_t row, const Column& observed, const ScoringRule& rule, bool weighted, RowTimes& times) {
  const auto& t = times.at(row);
  // A stamp that can't be parsed counts as outside any window; without a window its row is still
  // scored, since no weight can be looked up for it.
  if (rule.window && !(t && rule.window->contains(*t))) return RowFate::OutsideWindow;
  // Tested after the window, so weighted_out counts only rows inside it.
  if (weighted && t && rule.weights->is_zero(observed.variable, *t)) return RowFate::WeightedOut;
  return RowFate::Scored;
}

}  // namespace

ScoredValues scored_values(const Table& table, const Column& observed, const Column& simulated,
                           const ScoringRule& rule, RowTimes& times) {
  const bool weighted = rule.weighs(observed);
  // Row numbers are needed only when rows are filtered below.
  auto pairs = hydrograph_csv::aligned_values(observed, simulated, table.timestamps, rule.window || weighted);
  ScoredValues out;
  if (!rule.window && !weighted) {
    out.observed = std::move(pairs.observed);
    out.simulated = std::move(pairs.simulated);
    return out;
  }
  for (std::size_t i = 0; i < pairs.rows.size(); ++i) {
    const RowFate fate = fate_of(pairs.rows[i], observed, rule, weighted, times);
    if (fate == RowFate::WeightedOut) ++out.weighted_out;
    if (fate != RowFate::Scored) continue;
    out.observed.push_back(pairs.observed[i]);
    out.simulated.push_back(pairs.simulated[i]);
  }
  return out;
}

std::vector<std::size_t> scored_rows(const Table& table, const Column& observed, const Column& simulated,
                                     const ScoringRule& rule, RowTimes& times) {
  const bool weighted = rule.weighs(observed);
  auto pairs = hydrograph_csv::aligned_values(observed, simulated, table.timestamps);
  // The move is explicit because a member of a local is not moved on return by itself.
  if (!rule.window && !weighted) return std::move(pairs.rows);
  std::vector<std::size_t> rows;
  for (const std::size_t row : pairs.rows)
    if (fate_of(row, observed, rule, weighted, times) == RowFate::Scored) rows.push_back(row);
  return rows;
}

ObservationWeights weights_for(const Table& table, const model_reader::Model& model) {
  // The model's files are read only if some observed column could use their weights; otherwise
  // their read errors can't arise here.
  for (const auto& c : table.columns)
    if (c.role == Role::Observed && !c.file) return ObservationWeights::read(model);
  return {};
}

namespace {

// With `model`, the model whose observations go beside EnSim hydrographs; else the model of
// the folder's own .rvi.
SharedTable read_output_hydrographs(const fs::path& output_dir, const std::optional<fs::path>& model_dir,
                                    const model_reader::Model* model) {
  auto file = find_hydrograph_file(output_dir);
  if (!file) return std::make_shared<const Table>();
  SharedTable table = output_tables().read(*file);
  // Tested before the general case below, which would also match, so that an EnSim file gets its
  // own message.
  if (!table->header_line && is_ensim_file(*file))
    throw AppError::conflict(file->filename().string() +
                             " in the output folder is not a whole EnSim table: it has no :EndHeader line with "
                             "column names, a start time and a time step before its rows. Run the model again to "
                             "write it anew.");
  if (!table->header_line)
    throw AppError::conflict(file->filename().string() +
                             " in the output folder is not a Raven output file: it does not start with a line of "
                             "column names. Run the model again to write it anew.");
  if (is_ensim_file(*file)) {
    // Raven's EnSim hydrographs hold no observed column: the model's observations go beside them.
    if (!model_dir) return std::make_shared<const Table>(ensim_hydrographs_as_csv(*table, {}, {}));
    // The folder is read only when the caller brought no model; this local then has to outlive the
    // reference taken next.
    const auto folder_model = model ? model_reader::Model{} : model_reader::read_folder(*model_dir, std::nullopt);
    const auto& read = model ? *model : folder_model;
    return std::make_shared<const Table>(
        ensim_hydrographs_as_csv(*table, read_subbasins(read), observation_series(read)));
  }
  if (!model_dir || table->has(Role::Observed) || !table->has(Role::Simulated)) return table;
  // All columns of one file share the time stamps, so those of the first simulated
  // column are the table's. The shared table stays as the file has it.
  auto observed = hydrograph_csv::observed_column_from_inputs(*model_dir, table->timestamps);
  if (!observed) return table;
  // Other requests may hold the same table, so the column is added to a copy.
  auto joined = std::make_shared<Table>(*table);
  joined->columns.insert(joined->columns.begin(), std::move(*observed));
  return joined;
}

}  // namespace

SharedTable read_output_hydrographs(const fs::path& output_dir, const std::optional<fs::path>& model_dir) {
  return read_output_hydrographs(output_dir, model_dir, nullptr);
}

SharedTable read_output_hydrographs(const fs::path& output_dir, const model_reader::Model& model) {
  return read_output_hydrographs(output_dir, model.model_dir, &model);
}

}  // namespace tolvane::results

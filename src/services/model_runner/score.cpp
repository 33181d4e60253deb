/*
 * Scores a run by choosing an observed and a simulated column of its hydrograph table, computing
 * fit metrics on the values that count, and returning them by name. The folder functions read the
 * table and pass it to score_table, which picks the pair and leaves the arithmetic to
 * score_columns. Failures while reading the output or computing metrics come back as an empty
 * optional. The same tables also give plain series of one column, and the objective functions give
 * each metric a sign so that scores of different metrics can all be maximised.
 */
#include "services/model_runner/score.hpp"

#include "core/text.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/results/gauges.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/metrics.hpp"
#include "services/results/pair_scores.hpp"

#include <array>
#include <cmath>

namespace tolvane::model_runner {

namespace fs = std::filesystem;
using hydrograph_csv::Column;
using hydrograph_csv::Role;

namespace {

// Metric name to the member `key` of each metric that has it ("value", "count").
json::object metric_map(const json::array& metric_list, std::string_view key = "value") {
  // A later entry with the same name overwrites an earlier one, and an entry that is not an object
  // is passed over instead of failing the whole score.
  json::object map;
  for (const auto& m : metric_list) {
    const auto* o = m.if_object();
    if (!o) continue;
    auto name = json::get_string(*o, "name");
    const auto* value = json::find(*o, key);
    if (name && value) map[*name] = *value;
  }
  return map;
}

// The pair the metrics answer puts first; where it pairs nothing, the first observed
// column with the first simulated one.
std::pair<const Column*, const Column*> scored_columns(const hydrograph_csv::Table& table,
                                                       const results::PairOverrides& overrides) {
  // A pair can come without a simulated partner, so the first complete one is taken. The fallback
  // below gives null for a role the table lacks, which score_table checks.
  for (const auto& p : results::pair_columns(table, overrides))
    if (p.simulated) return {p.observed, p.simulated};
  return {table.first(Role::Observed), table.first(Role::Simulated)};
}

// The pair of one subbasin; none when no simulated column goes with its observations.
std::pair<const Column*, const Column*> gauge_columns(const hydrograph_csv::Table& table,
                                                      const model_reader::Model& model,
                                                      const results::PairOverrides& overrides, std::string_view gauge) {
  // The subbasin is worked out by the same call that fills subbasin_id in score_table, so the
  // gauge asked for and the gauge reported agree.
  results::SubbasinNames names(model);
  for (const auto& p : results::pair_columns(table, overrides))
    if (p.simulated && names.pair_subbasin(p.observed->variable, p.simulated->variable) == gauge)
      return {p.observed, p.simulated};
  // No fallback to the first pair here: that would report another gauge's score under this one.
  return {nullptr, nullptr};
}

// The comparison is exact, so callers must convert the name to upper case first.
bool is_one_of(std::string_view upper, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (upper == n) return true;
  return false;
}

}  // namespace

std::optional<RunScore> score_output(const fs::path& output_dir, const model_reader::Model& model,
                                     const results::PairOverrides& overrides, std::string_view gauge) {
  try {
    // What the reader returns lives until this full expression ends, so column pointers into the
    // table stay valid while score_table works.
    return score_table(*results::read_output_hydrographs(output_dir, model), model, overrides, gauge);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<RunScore> score_output(const fs::path& output_dir, const fs::path& model_dir,
                                     const results::PairOverrides& overrides, std::string_view gauge) {
  return score_output(output_dir, model_reader::read_folder(model_dir, std::nullopt), overrides, gauge);
}

std::optional<RunScore> score_table(const hydrograph_csv::Table& table, const model_reader::Model& model,
                                    const results::PairOverrides& overrides, std::string_view gauge) {
  auto [observed, simulated] =
      gauge.empty() ? scored_columns(table, overrides) : gauge_columns(table, model, overrides, gauge);
  if (!observed || !simulated) return std::nullopt;
  auto score = score_columns(table, *observed, *simulated, model);
  // Filled in only here: a caller that goes straight to score_columns gets an empty subbasin_id.
  if (score) score->subbasin_id = results::SubbasinNames(model).pair_subbasin(observed->variable, simulated->variable);
  return score;
}

std::optional<RunScore> score_columns(const hydrograph_csv::Table& table, const Column& observed,
                                      const Column& simulated, const model_reader::Model& model) {
  try {
    auto weights = results::weights_for(table, model);
    // The rule only points at the weights, so they must stay in scope until scored_values has run.
    // An empty set is passed as null.
    results::ScoringRule rule{std::nullopt, weights.empty() ? nullptr : &weights};
    results::RowTimes times(table.timestamps);
    auto values = results::scored_values(table, observed, simulated, rule, times);
    // A single pair has no spread, which efficiency measures such as NSE divide by.
    if (values.observed.size() < 2) return std::nullopt;
    const json::array list = results::fit_metric_list(values.observed, values.simulated);
    // The pair count is that of the values the rule kept, so it can be smaller than the number of
    // rows.
    return RunScore{metric_map(list), values.observed.size(), metric_map(list, "count")};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<SimulatedSeries> simulated_series(const fs::path& output_dir) {
  try {
    return simulated_series(*results::read_output_hydrographs(output_dir, std::nullopt));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<SimulatedSeries> simulated_series(const hydrograph_csv::Table& table) {
  const auto* simulated = table.first(Role::Simulated);
  if (!simulated) return std::nullopt;
  return column_series(table, *simulated);
}

std::span<const std::string> SimulatedSeries::step_stamps() const {
  // An offset past the end is undefined for subspan, so it is clamped and gives an empty span
  // instead. With 5 stamps and first_step 1 the view holds stamps 1 to 4. It points into this
  // object and must not outlive it.
  return std::span(timestamps).subspan(std::min(first_step, timestamps.size()));
}
std::span<const std::optional<double>> SimulatedSeries::step_values() const {
  return std::span(values).subspan(std::min(first_step, values.size()));
}

SimulatedSeries column_series(const hydrograph_csv::Table& table, const Column& column) {
  const auto* simulated = &column;
  SimulatedSeries series;
  series.first_step = table.first_step_row();
  series.timestamps.reserve(table.timestamps.size());
  // Each stamp becomes a string of its own, so the series does not depend on the table's lifetime.
  for (std::size_t i = 0; i < table.timestamps.size(); ++i) series.timestamps.emplace_back(table.timestamps[i]);
  series.values.reserve(simulated->values.size());
  // A missing value keeps its place, so values still line up with the time stamps: 3.2, NaN, 4.1
  // becomes 3.2, absent, 4.1.
  for (double v : simulated->values) series.values.push_back(std::isnan(v) ? std::nullopt : std::optional<double>(v));
  return series;
}

double objective_direction(std::string_view metric) {
  auto upper = text::to_upper_ascii(metric);
  return is_one_of(upper, {"MAE", "RMSE", "PBIAS", "PEAK_ERROR", "VOLUME_ERROR"}) ? -1.0 : 1.0;
}

double objective_score(std::string_view metric, double value) {
  auto upper = text::to_upper_ascii(metric);
  // These errors can miss on either side of zero, so a mere change of sign would reward a large
  // negative one. PBIAS -12 scores -12 and PBIAS 5 scores -5, so the second wins.
  if (is_one_of(upper, {"PBIAS", "PEAK_ERROR", "VOLUME_ERROR"})) return -std::fabs(value);
  // An RMSE of 3 becomes -3, while an NSE of 0.8 stays 0.8.
  return value * objective_direction(upper);
}

}  // namespace tolvane::model_runner

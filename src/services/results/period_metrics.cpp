// The metrics answer of a project: every observed series paired and scored over the whole
// run or one evaluation period, or Raven's own scores when hydrograph output is off.
#include "core/app_error.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/project_store/project_store.hpp"
#include "services/results/evaluation_periods.hpp"
#include "services/results/gauges.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/metrics.hpp"
#include "services/results/observation_weights.hpp"
#include "services/results/output_files.hpp"
#include "services/results/pair_scores.hpp"
#include "services/results/pairing.hpp"
#include "services/results/raven_diagnostics.hpp"

#include <cmath>

namespace tolvane::results {

namespace fs = std::filesystem;
using hydrograph_csv::Column;
using hydrograph_csv::Table;

namespace {

constexpr std::string_view kNoSeries = "No hydrograph series available yet";
constexpr std::string_view kNeedBoth = "Need both observed and simulated series to compute metrics";

// Each row holds the step that ends at its time stamp, so a window of one day holds none.
std::string empty_window_message(const EvaluationPeriod& window) {
  std::string day = to_json(window).at("start").as_string().c_str();
  return "The evaluation period " + window.name + " starts and ends on " + day +
         ", so it holds no time step to score. Give it an end date after its start date in the .rvi.";
}

bool is_whole_run(std::optional<std::string_view> period) {
  return !period || text::iequals_ascii(*period, "all");
}

std::optional<EvaluationPeriod> resolve_window(const ProjectStore& store, std::string_view project_id,
                                               std::optional<std::string_view> period) {
  if (is_whole_run(period)) return std::nullopt;
  for (auto& p : load_evaluation_periods(store, project_id))
    if (text::iequals_ascii(p.name, *period)) return p;
  return std::nullopt;
}

// A metric of the list, or null: the list's NSE and RMSE are the pair's separate scores
// (the same formulas on the same values), so they are not computed twice.
json::value listed(const json::array& metrics, std::string_view name) {
  for (const auto& m : metrics)
    if (m.at("name").as_string() == name) return m.at("value");
  return nullptr;
}

json::object pair_object(const Pairing& p, const ScoredValues& s, std::string subbasin_id) {
  const std::size_t n = std::min(s.observed.size(), s.simulated.size());
  const bool available = n > 0;
  json::array metrics = fit_metric_list(s.observed, s.simulated);
  json::value nse = listed(metrics, "NSE"), rmse = listed(metrics, "RMSE");
  json::object o;
  o["pair_id"] = p.pair_id;
  o["label"] = p.observed->variable + " vs " + p.simulated->variable;
  o["observation_type"] = "discharge";
  o["subbasin_id"] = std::move(subbasin_id);
  o["observed_label"] = p.observed->variable;
  o["simulated_label"] = p.simulated->variable;
  o["simulated_column"] = p.simulated->variable;
  o["available"] = available;
  o["ready"] = available;
  o["metrics"] = std::move(metrics);
  o["pairing_source"] = p.from_override ? "override" : "auto";
  o["aligned_count"] = static_cast<std::uint64_t>(n);
  o["nash_sutcliffe"] = std::move(nse);
  o["rmse"] = std::move(rmse);
  return o;
}

json::object unpaired_object(const Pairing& p) {
  json::object o;
  o["station_id"] = p.observed->variable;
  o["pair_id"] = p.pair_id;
  o["label"] = p.observed->variable;
  o["reason"] = "Select a simulated hydrograph column for this observation.";
  return o;
}

json::object overrides_json(const PairOverrides& overrides) {
  json::object o;
  for (const auto& [id, column] : overrides) o[id] = column;
  return o;
}

std::vector<std::string> weight_notes(const Pairing& p, const ScoredValues& s, const ScoringRule& rule) {
  std::vector<std::string> notes;
  if (!rule.weighs(*p.observed)) return notes;
  const std::string& name = p.observed->variable;
  if (s.weighted_out > 0)
    notes.push_back(name + ": " + std::to_string(s.weighted_out) +
                    " observations that the model weights 0 (:ObservationWeights) are left out of the scores, as "
                    "Raven leaves them out of its own.");
  if (rule.weights->has_partial_weights(name))
    notes.push_back(name + ": observation weights other than 0 count as 1 in these scores.");
  return notes;
}

fs::path model_dir_or_empty(const ProjectStore& store, std::string_view project_id) {
  try {
    return store.model_dir(project_id);
  } catch (const AppError&) {
    return {};
  }
}

ObservationWeights model_weights(const ProjectStore& store, std::string_view project_id, const Table& table) {
  try {
    return weights_for(table, store.model_dir(project_id));
  } catch (const AppError&) {
    return {};
  }
}

json::object hydrograph_answer(const ProjectStore& store, std::string_view project_id, const Table& table,
                               std::optional<std::string_view> period) {
  PairOverrides overrides = pair_overrides(store, project_id);
  ObservationWeights weights = model_weights(store, project_id, table);
  ScoringRule rule{resolve_window(store, project_id, period), weights.empty() ? nullptr : &weights};
  RowTimes times(table.timestamps);

  json::array pairs, unpaired;
  json::array notes;
  std::optional<std::size_t> default_pair;
  // Each pair is scored on its own, several at once on the blocking pool, and the answer
  // keeps the pairs' order.
  const auto columns = pair_columns(table, overrides);
  struct Scored {
    json::object pair;
    std::vector<std::string> notes;
  };
  std::vector<Scored> scored(columns.size());
  std::vector<std::string> subbasins(columns.size());
  {
    SubbasinNames names(model_dir_or_empty(store, project_id));
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (columns[i].simulated) subbasins[i] = names.pair_subbasin(columns[i].observed->variable, columns[i].simulated->variable);
  }
  if (rule.window || rule.weights) times.read_all();
  parallel::for_each_index(columns.size(), [&](std::size_t i) {
    const auto& p = columns[i];
    if (!p.simulated) return;
    ScoredValues s = scored_values(table, *p.observed, *p.simulated, rule, times);
    scored[i].notes = weight_notes(p, s, rule);
    scored[i].pair = pair_object(p, s, std::move(subbasins[i]));
  });
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i].simulated) {
      unpaired.push_back(unpaired_object(columns[i]));
      continue;
    }
    for (auto& note : scored[i].notes) notes.emplace_back(note);
    json::object& o = scored[i].pair;
    if (!default_pair && o.at("available").as_bool()) default_pair = pairs.size();
    pairs.push_back(std::move(o));
  }

  json::array options;
  for (auto& name : simulated_options(table)) options.emplace_back(name);
  // The headline values, copied from the default pair before the pair list moves.
  json::value metrics = json::array{}, pair_id = nullptr, nse = nullptr, rmse = nullptr, count = 0u;
  if (default_pair) {
    const json::object& chosen = pairs[*default_pair].as_object();
    metrics = chosen.at("metrics");
    pair_id = chosen.at("pair_id");
    nse = chosen.at("nash_sutcliffe");
    rmse = chosen.at("rmse");
    count = chosen.at("aligned_count");
  }

  json::object answer;
  answer["metrics"] = std::move(metrics);
  answer["default_pair_id"] = std::move(pair_id);
  answer["pair_metrics"] = std::move(pairs);
  answer["unpaired_observations"] = std::move(unpaired);
  answer["simulated_options"] = std::move(options);
  answer["pair_overrides"] = overrides_json(overrides);
  answer["has_observed_data"] = table.has(hydrograph_csv::Role::Observed);
  answer["nash_sutcliffe"] = std::move(nse);
  answer["rmse"] = std::move(rmse);
  answer["pairs"] = std::move(count);
  if (table.columns.empty()) answer["message"] = kNoSeries;
  else if (default_pair) answer["message"] = nullptr;
  else if (rule.window && rule.window->start == rule.window->end) answer["message"] = empty_window_message(*rule.window);
  else answer["message"] = kNeedBoth;
  if (!notes.empty()) answer["notes"] = std::move(notes);
  return answer;
}

const json::value* first_metric_value(const json::array& metrics, std::string_view name) {
  for (const auto& m : metrics) {
    const auto* o = m.if_object();
    const json::value* n = o ? json::find(*o, "name") : nullptr;
    if (n && n->is_string() && n->get_string() == name) return json::find(*o, "value");
  }
  return nullptr;
}

json::object diagnostics_series(const json::object& row) {
  auto copy = [&](std::string_view key) {
    const json::value* v = json::find(row, key);
    return v ? *v : json::value(nullptr);
  };
  json::object o;
  o["series"] = copy("series");
  o["kind"] = copy("kind");
  o["subbasin_id"] = copy("subbasin_id");
  o["observed_file"] = copy("file");
  o["label"] = diagnostic_label(row);
  o["metrics"] = copy("metrics");
  return o;
}

std::vector<std::string> declared_period_names(const ProjectStore& store, std::string_view project_id) {
  std::vector<std::string> names;
  try {
    for (auto& p : load_evaluation_periods(store, project_id)) names.push_back(std::move(p.name));
  } catch (const AppError&) {
  }
  return names;
}

// Raven's own scores; none when the folder has no diagnostics rows for the period.
std::optional<json::object> raven_scores_answer(const ProjectStore& store, std::string_view project_id,
                                                std::optional<std::string_view> period) {
  fs::path output = store.output_dir(project_id);
  auto file = find_diagnostics_file(output);
  if (!file) return std::nullopt;
  std::string text;
  try {
    text = hydrograph_csv::read_utf8_text(*file);
  } catch (const AppError&) {
    return std::nullopt;
  }
  json::array rows = diagnostics_rows(raven_diagnostics(text, declared_period_names(store, project_id)), period);
  if (rows.empty()) return std::nullopt;
  const json::object& first = rows.front().as_object();
  const json::value* first_metrics = json::find(first, "metrics");
  json::array metrics = first_metrics && first_metrics->is_array() ? first_metrics->get_array() : json::array{};

  json::array series;
  for (const auto& row : rows) series.push_back(diagnostics_series(row.as_object()));
  std::string file_name = project_store::path_text(file->filename());
  const json::value* nse = first_metric_value(metrics, "NSE");
  const json::value* rmse = first_metric_value(metrics, "RMSE");

  json::object answer;
  answer["metrics"] = metrics;
  answer["diagnostics_series"] = std::move(series);
  answer["default_pair_id"] = nullptr;
  answer["pair_metrics"] = json::array{};
  answer["unpaired_observations"] = json::array{};
  answer["simulated_options"] = json::array{};
  answer["pair_overrides"] = json::object{};
  answer["has_observed_data"] = true;
  answer["nash_sutcliffe"] = nse ? *nse : json::value(nullptr);
  answer["rmse"] = rmse ? *rmse : json::value(nullptr);
  answer["pairs"] = 0u;
  answer["source"] = "raven_diagnostics";
  answer["diagnostics_file"] = file_name;
  answer["message"] = "Scores from Raven's " + file_name + "; hydrograph output is turned off.";
  return answer;
}

}  // namespace

json::object metrics_for_period(const ProjectStore& store, std::string_view project_id,
                                std::optional<std::string_view> period) {
  const SharedTable shared = read_hydrograph_table(store, project_id);
  const Table& table = *shared;
  if (table.columns.empty()) {
    if (auto raven = raven_scores_answer(store, project_id, period)) return std::move(*raven);
  }
  return hydrograph_answer(store, project_id, table, period);
}

json::array diagnostics(const ProjectStore& store, std::string_view project_id) {
  json::object answer = metrics_for_period(store, project_id, std::nullopt);
  const json::value* metrics = json::find(answer, "metrics");
  if (!metrics) return {};
  return metrics->is_array() ? metrics->get_array() : json::array{};
}

}  // namespace tolvane::results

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
#include "services/tabular/datetime.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>

namespace tolvane::results {

namespace fs = std::filesystem;
using hydrograph_csv::Column;
using hydrograph_csv::Table;

namespace {

constexpr std::string_view kNoSeries = "No hydrograph series available yet";
constexpr std::string_view kNeedBoth = "Need both observed and simulated series to compute metrics";

// Each row holds the step that ends at its time stamp, so a window of one day holds none.
std::string empty_window_message(const EvaluationPeriod& window) {
  const std::string day = tabular::date_text(window.start);
  return "The evaluation period " + window.name + " starts and ends on " + day +
         ", so it holds no time step to score. Give it an end date after its start date in the .rvi.";
}

// No period and "all" in any letter case both mean the whole run.
bool is_whole_run(std::optional<std::string_view> period) {
  return !period || text::iequals_ascii(*period, "all");
}

std::optional<EvaluationPeriod> resolve_window(const project_store::ProjectStore& store, std::string_view project_id,
                                               std::optional<std::string_view> period) {
  // "all" is tested before the declared periods, so a declared period with that name is not looked
  // up. Otherwise the first name that matches without regard to case wins, and a name that matches
  // none gives no window, which scores the whole run.
  if (is_whole_run(period)) return std::nullopt;
  for (auto& p : load_evaluation_periods(store, project_id))
    if (text::iequals_ascii(p.name, *period)) return p;
  return std::nullopt;
}

// Fills in what identifies the pair and leaves counts and metrics to the caller. p.simulated is
// dereferenced, so unpaired columns must be sorted out beforehand.
PairScore unscored_pair(const Pairing& p, std::string subbasin_id) {
  PairScore score;
  score.pair_id = p.pair_id;
  score.subbasin_id = std::move(subbasin_id);
  score.observed_label = p.observed->variable;
  score.simulated_column = p.simulated->variable;
  score.from_override = p.from_override;
  return score;
}

PairScore pair_score(const Pairing& p, const ScoredValues& s, std::string subbasin_id) {
  PairScore score = unscored_pair(p, std::move(subbasin_id));
  // aligned_count is what was scored, both_count also includes the observations weighted 0: 360
  // scored values with 5 weighted out give 360 and 365.
  score.aligned_count = std::min(s.observed.size(), s.simulated.size());
  score.both_count = score.aligned_count + s.weighted_out;
  score.metrics = fit_metrics(s.observed, s.simulated);
  return score;
}

// Over the whole run without weights, every row where both hold a number counts: scored
// straight from the table's columns, without copying them into lists first (a century of
// daily rows at twenty gauges would copy 12 MB, into memory that faults in on each fresh
// output).
PairScore whole_run_score(const Pairing& p, const Table& table, std::string subbasin_id) {
  PairScore score = unscored_pair(p, std::move(subbasin_id));
  // The call counts the scored rows into score.aligned_count while it computes the metrics, so
  // both_count can be set only afterwards. Nothing is weighted out on this path, hence the two are
  // equal.
  score.metrics = fit_metrics_of_numbers(p.observed->values, p.simulated->values, table.timestamps.size(),
                                         score.aligned_count);
  score.both_count = score.aligned_count;
  return score;
}

json::object unpaired_object(const UnpairedObservation& u) {
  json::object o;
  o["station_id"] = u.variable;
  o["pair_id"] = u.pair_id;
  o["label"] = u.variable;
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
  // This return also guards the dereference of rule.weights further down, which is null when the
  // table has no weights.
  if (!rule.weighs(*p.observed)) return notes;
  const std::string& name = p.observed->variable;
  if (s.weighted_out > 0)
    notes.push_back(name + ": " + std::to_string(s.weighted_out) +
                    " observations that the model weights 0 (:ObservationWeights) are left out of the scores, as "
                    "Raven leaves them out of its own.");
  // Independent of the note above: a column with both zero and fractional weights gets two notes.
  if (rule.weights->has_partial_weights(name))
    notes.push_back(name + ": observation weights other than 0 count as 1 in these scores.");
  return notes;
}


// Declared ahead because take_ravens_scores uses it before its definition.
FitMetrics raven_metrics(const json::object& row);

// The diagnostics rows Raven wrote in the same run as the hydrographs: a Diagnostics.csv
// older than the hydrograph file by more than a few seconds is left from an earlier run
// (Raven writes both as the simulation ends and leaves old files in place).
std::optional<json::array> same_run_diagnostics(const fs::path& output, const std::vector<std::string>& declared,
                                                std::string_view period) {
  const auto file = find_diagnostics_file(output);
  const auto hydrographs = find_hydrograph_file(output);
  // Both files are needed, since without the hydrograph file there is nothing to compare the age
  // with.
  if (!file || !hydrographs) return std::nullopt;
  std::error_code a, b;
  const auto diagnostics_time = fs::last_write_time(*file, a), hydrograph_time = fs::last_write_time(*hydrographs, b);
  // Diagnostics written at 12:00:00 are accepted beside hydrographs of 12:00:04, as 12:00:05 is
  // not earlier, but refused beside hydrographs of 12:00:06. Newer diagnostics pass whatever the
  // gap. The error codes are tested first, so a time that could not be read is not compared.
  if (a || b || diagnostics_time + std::chrono::seconds(5) < hydrograph_time) return std::nullopt;
  std::string text;
  try {
    text = hydrograph_csv::read_output_text(*file);
  } catch (const AppError&) {
    // An unreadable file gives no rows rather than an error, so the scores computed from the
    // hydrographs remain.
    return std::nullopt;
  }
  return diagnostics_rows(raven_diagnostics(text, declared), period);
}

std::optional<json::array> same_run_diagnostics(const project_store::ProjectStore& store, std::string_view project_id,
                                                std::string_view period) {
  // Collects the declared period names that the parser needs to read the rows, then leaves the age
  // check and the parsing to the overload above.
  std::vector<std::string> declared;
  try {
    for (auto& p : load_evaluation_periods(store, project_id)) declared.push_back(std::move(p.name));
  } catch (const AppError&) {
    // Periods that cannot be read declare no names: Raven's own rows are still shown.
  }
  return same_run_diagnostics(results_dir(store, project_id), declared, period);
}

// The printed scores of one gauge's HYDROGRAPH row: its `nth` (from 0), as Raven prints a
// row for each observation file of the gauge, in the order of its observed columns; none
// without one.
const json::object* gauge_row(const json::array& rows, std::string_view subbasin_id, std::size_t nth) {
  // nth-- stands last in the condition, so it counts down only on HYDROGRAPH rows of this gauge.
  // With nth 1 the first such row fails the test and lowers it to 0, and the second is returned.
  // The pointer leads into `rows` and is valid only as long as that array.
  for (const auto& row : rows) {
    const auto& o = row.as_object();
    if (json::get_string(o, "kind").value_or("") == "HYDROGRAPH" &&
        json::get_string(o, "subbasin_id").value_or("") == subbasin_id && nth-- == 0)
      return &o;
  }
  return nullptr;
}

// Raven's own value of each score it printed for a pair's gauge over the same period, in
// place of the one computed from the rounded hydrograph file. A pair the user paired
// otherwise keeps the computed scores: Raven scored its own pairing.
void take_ravens_scores(std::vector<PairScore>& pairs, const json::array& rows) {
  std::map<std::string, std::size_t, std::less<>> seen;  // the pairs of each gauge so far
  for (auto& pair : pairs) {
    // Counted before any pair is skipped, so an overridden pair still uses up its row: if the
    // first of a gauge's two pairs is overridden, the second keeps nth 1 and takes the second row.
    const std::size_t nth = seen[pair.subbasin_id]++;
    // gauge_row reads a missing subbasin_id as empty text, so a pair without a subbasin would
    // match rows that name none; it is skipped here.
    if (pair.from_override || pair.subbasin_id.empty() || !pair.available()) continue;
    const json::object* row = gauge_row(rows, pair.subbasin_id, nth);
    if (!row) continue;
    // Only the value and source of a score with the same name change. Scores Raven did not print
    // keep the computed value, and printed ones the pair lacks are not added, so the list keeps
    // its order and length.
    for (const auto& printed : raven_metrics(*row))
      for (auto& m : pair.metrics)
        if (m.name == printed.name) {
          m.value = printed.value;
          m.source = "raven";
        }
  }
}

// Scores a table in three stages: gather overrides, weights, window and subbasins in turn, score
// the pairs in parallel, then merge the results in column order and lay Raven's printed scores
// over them.
PeriodMetrics hydrograph_scores(const project_store::ProjectStore& store, std::string_view project_id, const Table& table,
                                std::optional<std::string_view> period) {
  PeriodMetrics out;
  // The strict reader is used, so an overrides file that cannot be read fails the answer instead
  // of quietly scoring other pairs than the user chose.
  out.overrides = pair_overrides(store, project_id);
  const model_reader::Model model = model_reader::read_project_or_empty(store, project_id);
  ObservationWeights weights = weights_for(table, model);
  // The rule only points at the local `weights`, which must therefore live until scoring is
  // finished. Null stands for no weights at all.
  ScoringRule rule{resolve_window(store, project_id, period), weights.empty() ? nullptr : &weights};
  RowTimes times(table.timestamps);

  // Each pair is scored on its own, several at once on the blocking pool, and the answer
  // keeps the pairs' order.
  const auto columns = pair_columns(table, out.overrides);
  struct Scored {
    PairScore pair;
    std::vector<std::string> notes;
  };
  // One slot for each column, sized up front, so that parallel tasks write to separate elements
  // and no vector grows meanwhile.
  std::vector<Scored> scored(columns.size());
  std::vector<std::string> subbasins(columns.size());
  std::vector<std::optional<std::string>> files(columns.size());
  {
    // Subbasins and observation files are looked up here in table order, ahead of the parallel
    // part. Unpaired columns are asked for too, with an empty simulated name, but their subbasin
    // is not kept because no score will carry it.
    SubbasinNames names(model);
    ObservedColumnFiles observed_files(model);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const std::string& observed = columns[i].observed->variable;
      const std::string subbasin = names.pair_subbasin(observed, columns[i].simulated ? columns[i].simulated->variable : "");
      files[i] = observed_files.next(observed, subbasin);
      if (columns[i].simulated) subbasins[i] = subbasin;
    }
  }
  // Must come before the parallel loop: at() fills in times on demand, and the threads may share
  // `times` only once every row has been read. Whole-run scoring without weights does not use the
  // times, so the reading is saved there.
  if (rule.window || rule.weights) times.read_all();
  parallel::for_each_index(columns.size(), [&](std::size_t i) {
    const auto& p = columns[i];
    if (!p.simulated) return;
    // Decided for each column: in a table with weights, an observed column that they do not apply
    // to still takes the direct path when there is no window.
    if (!rule.window && !rule.weighs(*p.observed)) {
      scored[i].pair = whole_run_score(p, table, std::move(subbasins[i]));
      return;
    }
    ScoredValues s = scored_values(table, *p.observed, *p.simulated, rule, times);
    scored[i].notes = weight_notes(p, s, rule);
    scored[i].pair = pair_score(p, s, std::move(subbasins[i]));
  });
  // Back on one thread, so pairs, notes and unpaired columns come out in table order whichever
  // task finished first. The slot of an unpaired column was left untouched and is not read.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i].simulated) {
      out.unpaired.push_back({columns[i].pair_id, columns[i].observed->variable});
      continue;
    }
    for (auto& note : scored[i].notes) out.notes.push_back(std::move(note));
    scored[i].pair.observed_file = std::move(files[i]);
    out.pairs.push_back(std::move(scored[i].pair));
  }
  // Runs after out.pairs is complete, because rows are matched by a pair's position within its
  // gauge. The name comes from the resolved window, not from the request, so a period that matched
  // nothing is compared with Raven's "ALL" rows, in line with the whole-run scores computed above.
  if (auto rows = same_run_diagnostics(store, project_id, rule.window ? std::string_view(rule.window->name) : "ALL"))
    take_ravens_scores(out.pairs, *rows);

  out.simulated_options = simulated_options(table);
  out.has_observed_data = table.has(hydrograph_csv::Role::Observed);
  // The first case that applies wins: no columns, then a scored pair, which needs no message, then
  // a window of one day, and last the general text. default_pair looks at out.pairs, so this has
  // to follow the merge.
  if (table.columns.empty())
    out.message = std::string(kNoSeries) + " (no Hydrographs.csv or Hydrographs.tb0 in " +
                  project_store::path_text(store.output_dir(project_id)) + ")";
  else if (out.default_pair()) out.message = std::nullopt;
  else if (rule.window && rule.window->start == rule.window->end) out.message = empty_window_message(*rule.window);
  else out.message = std::string(kNeedBoth);
  return out;
}

json::object diagnostics_series(const json::object& row) {
  // A key the row lacks becomes null, so each series object in the answer has the same keys.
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

// The FitMetric objects of a diagnostics row; any entry not of that shape is passed over.
FitMetrics raven_metrics(const json::object& row) {
  FitMetrics out;
  const json::value* list = json::find(row, "metrics");
  if (!list || !list->is_array()) return out;
  for (const auto& m : list->get_array()) {
    const auto* o = m.if_object();
    const auto name = o ? json::get_string(*o, "name") : std::nullopt;
    const auto value = o ? json::get_number(*o, "value") : std::nullopt;
    // An entry without a name or a numeric value is dropped, while a missing description only
    // becomes empty text.
    if (!name || !value) continue;
    out.push_back({*name, *value, json::get_string(*o, "description").value_or(""), "raven"});
  }
  return out;
}

std::vector<std::string> declared_period_names(const project_store::ProjectStore& store, std::string_view project_id) {
  std::vector<std::string> names;
  try {
    for (auto& p : load_evaluation_periods(store, project_id)) names.push_back(std::move(p.name));
  } catch (const AppError&) {
    // Periods that cannot be read declare no names: Raven's own rows are still shown.
  }
  return names;
}

// Raven's own scores; none when the folder has no diagnostics rows for the period.
std::optional<RavenScores> raven_scores(const project_store::ProjectStore& store, std::string_view project_id,
                                        std::optional<std::string_view> period) {
  // Unlike same_run_diagnostics this compares no file times; it is called only when the table has
  // no columns.
  fs::path output = results_dir(store, project_id);
  auto file = find_diagnostics_file(output);
  if (!file) return std::nullopt;
  std::string text;
  try {
    text = hydrograph_csv::read_output_text(*file);
  } catch (const AppError&) {
    return std::nullopt;
  }
  // The period goes to diagnostics_rows as it was requested, without first being matched to a
  // declared one.
  json::array rows = diagnostics_rows(raven_diagnostics(text, declared_period_names(store, project_id)), period);
  if (rows.empty()) return std::nullopt;
  RavenScores out;
  // The first row supplies the headline metrics, and the check above makes sure there is one. All
  // rows, the first included, are listed in the series.
  out.metrics = raven_metrics(rows.front().as_object());
  for (const auto& row : rows) out.series.push_back(diagnostics_series(row.as_object()));
  out.file = project_store::path_text(file->filename());
  return out;
}

json::object raven_answer(const RavenScores& raven) {
  // Carries the same keys as the ordinary answer, with empty lists and a pair count of 0, so a
  // reader needs no separate case. step_minutes is added by the caller, and only the optional
  // notes have no counterpart.
  json::object answer;
  answer["metrics"] = to_json(raven.metrics);
  answer["diagnostics_series"] = raven.series;
  answer["default_pair_id"] = nullptr;
  answer["pair_metrics"] = json::array{};
  answer["unpaired_observations"] = json::array{};
  answer["simulated_options"] = json::array{};
  answer["pair_overrides"] = json::object{};
  answer["has_observed_data"] = true;
  answer["nash_sutcliffe"] = json::number(metric_value(raven.metrics, "NSE"));
  answer["rmse"] = json::number(metric_value(raven.metrics, "RMSE"));
  answer["pairs"] = 0u;
  answer["source"] = "raven_diagnostics";
  answer["diagnostics_file"] = raven.file;
  answer["message"] = "Scores from Raven's " + raven.file + "; hydrograph output is turned off.";
  return answer;
}

}  // namespace

json::object PairScore::to_json() const {
  // Sent under two keys, "available" and "ready", which therefore cannot differ. An unknown
  // observation file is sent as null, an unknown subbasin as whatever text subbasin_id holds.
  const bool ready = available();
  return json::object{
      {"pair_id", pair_id},
      {"label", observed_label + " vs " + simulated_column},
      {"observation_type", "discharge"},
      {"subbasin_id", subbasin_id},
      {"observed_label", observed_label},
      {"observed_file", observed_file ? json::value(*observed_file) : json::value(nullptr)},
      {"simulated_label", simulated_column},
      {"simulated_column", simulated_column},
      {"available", ready},
      {"ready", ready},
      {"metrics", results::to_json(metrics)},
      {"pairing_source", from_override ? "override" : "auto"},
      {"aligned_count", static_cast<std::uint64_t>(aligned_count)},
      // The list's NSE and RMSE again on their own, for the callers that read only those.
      {"nash_sutcliffe", json::number(metric_value(metrics, "NSE"))},
      {"rmse", json::number(metric_value(metrics, "RMSE"))},
  };
}

// The first pair in table order that has scores, not the best one. The pointer leads into `pairs`
// and is invalid once that vector changes or the object is gone.
const PairScore* PeriodMetrics::default_pair() const {
  for (const auto& p : pairs)
    if (p.available()) return &p;
  return nullptr;
}

const FitMetrics& PeriodMetrics::headline() const {
  // Static, because the function returns a reference and the empty list has to outlive the call. A
  // scored pair goes before Raven's own scores.
  static const FitMetrics kNone;
  if (const auto* chosen = default_pair()) return chosen->metrics;
  return raven ? raven->metrics : kNone;
}

json::object PeriodMetrics::to_json() const {
  const json::value step = step_minutes ? json::value(*step_minutes) : json::value(nullptr);
  // Raven's scores replace the ordinary answer entirely; pairs, notes and message of this object
  // are not read in that case.
  if (raven) {
    json::object answer = raven_answer(*raven);
    answer["step_minutes"] = step;
    return answer;
  }
  json::array pair_list, unpaired_list, options, note_list;
  for (const auto& p : pairs) pair_list.push_back(p.to_json());
  for (const auto& u : unpaired) unpaired_list.push_back(unpaired_object(u));
  for (const auto& name : simulated_options) options.emplace_back(name);
  for (const auto& note : notes) note_list.emplace_back(note);
  const PairScore* chosen = default_pair();
  json::object answer;
  answer["metrics"] = chosen ? results::to_json(chosen->metrics) : json::array{};
  answer["default_pair_id"] = chosen ? json::value(chosen->pair_id) : json::value(nullptr);
  answer["pair_metrics"] = std::move(pair_list);
  answer["unpaired_observations"] = std::move(unpaired_list);
  answer["simulated_options"] = std::move(options);
  answer["pair_overrides"] = overrides_json(overrides);
  answer["has_observed_data"] = has_observed_data;
  // Without a scored pair these scores are null, so they cannot be mistaken for a real 0, while
  // the pair count below does become 0.
  answer["nash_sutcliffe"] = chosen ? json::number(metric_value(chosen->metrics, "NSE")) : json::value(nullptr);
  answer["rmse"] = chosen ? json::number(metric_value(chosen->metrics, "RMSE")) : json::value(nullptr);
  answer["pairs"] = chosen ? json::value(static_cast<std::uint64_t>(chosen->aligned_count)) : json::value(0u);
  answer["message"] = message ? json::value(*message) : json::value(nullptr);
  answer["step_minutes"] = step;
  // The key is left out when there are no notes, so readers must not expect an empty list.
  if (!note_list.empty()) answer["notes"] = std::move(note_list);
  return answer;
}

PeriodMetrics period_metrics(const project_store::ProjectStore& store, std::string_view project_id,
                             std::optional<std::string_view> period) {
  // `shared` keeps the table alive for the whole call; the pairings made during scoring hold
  // pointers to its columns.
  const SharedTable shared = read_hydrograph_table(store, project_id);
  const Table& table = *shared;
  PeriodMetrics out;
  // Raven's scores are tried only for a table without columns. If there are none either,
  // hydrograph_scores runs on the empty table and its message says that no series is available.
  std::optional<RavenScores> raven = table.columns.empty() ? raven_scores(store, project_id, period) : std::nullopt;
  if (raven)
    out.raven = std::move(*raven);
  else
    out = hydrograph_scores(store, project_id, table, period);
  // Set last, because the assignment from hydrograph_scores replaces the whole of `out`.
  out.step_minutes = step_minutes(table);
  return out;
}

json::object metrics_for_period(const project_store::ProjectStore& store, std::string_view project_id,
                                std::optional<std::string_view> period) {
  return period_metrics(store, project_id, period).to_json();
}

FitMetrics ravens_whole_run_scores(const fs::path& output_dir, std::string_view subbasin_id) {
  // No period names are declared as only the whole run is wanted. The file-age rule still applies,
  // so diagnostics left from an earlier run give an empty list, as does a gauge without a row.
  const auto rows = same_run_diagnostics(output_dir, {}, "ALL");
  // Position 0 takes the gauge's first row when Raven printed several for it.
  const json::object* row = rows ? gauge_row(*rows, subbasin_id, 0) : nullptr;
  return row ? raven_metrics(*row) : FitMetrics{};
}

json::array diagnostics(const project_store::ProjectStore& store, std::string_view project_id) {
  // headline() returns a reference into the temporary result, which lives until the end of this
  // statement, so it must be converted here and not kept.
  return to_json(period_metrics(store, project_id, std::nullopt).headline());
}

}  // namespace tolvane::results

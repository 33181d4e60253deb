// The sections of the analyses kept beside the model: calibration and sensitivity, each
// naming the gauge its objective scores.
#include "core/text.hpp"
#include "core/time.hpp"
#include "services/calibration/calibration_hub.hpp"
#include "services/report_documents/user_text.hpp"
#include "services/reporting/sections.hpp"
#include "services/reporting/wording.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::reporting {

using report_documents::Block;
using report_documents::Chart;
using namespace section_text;

namespace {

// "completed" reads "Completed".
std::string status_text(std::string_view status) {
  // Only the first byte can change, and only if it is an ASCII lower-case letter, so an empty
  // status stays empty and one that is already capitalised passes through.
  std::string out(status);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// A dash stands for an absent value only; a present zero is still printed as a number.
std::string optional_number(const std::optional<double>& v) { return v ? wording::number(*v) : std::string(kDash); }

// The finished session the report shows: the first completed one with a best objective,
// else the first other finished one with a best objective.
const calibration::CalibrationHub::Listed* chosen_session(const std::vector<calibration::CalibrationHub::Listed>& sessions) {
  // The choice goes by list order and status, never by comparing objectives: with a stopped
  // session first and two completed ones after it, the first completed one is returned. The
  // pointer leads into the caller's vector, so it holds only as long as that vector lives
  // unchanged.
  const calibration::CalibrationHub::Listed* first_kept = nullptr;
  for (const auto& s : sessions) {
    // What passes here has a finite best objective and is no longer running, which lets the
    // calibration section read that objective later without testing it again.
    if (!s.best_objective || !std::isfinite(*s.best_objective) || calibration::is_live_status(s.status)) continue;
    if (s.status == "completed") return &s;
    // Kept only as a fallback while the search goes on, since a completed session further down the
    // list still wins.
    if (!first_kept) first_kept = &s;
  }
  return first_kept;
}

// The subbasin of a stored {"subbasin_id", ...} gauge; none for anything else.
std::optional<std::string> gauge_subbasin(const json::value* gauge) {
  // A null pointer is accepted, so callers can hand over the result of a lookup as it is. An empty
  // id counts as no gauge, which lets the next source be tried.
  if (!gauge || !gauge->is_object()) return std::nullopt;
  auto id = json::get_string(gauge->as_object(), "subbasin_id");
  if (!id || id->empty()) return std::nullopt;
  return std::string(*id);
}

// The subbasin whose flow an objective scores: the gauge the analysis stored, else the one
// its settings name, else the first scored pair's, as the objective takes it; none without
// a pair.
std::optional<std::string> scored_subbasin(const SectionContext& context, const json::object& settings,
                                           const json::value* stored_gauge = nullptr) {
  // The sources run from the most to the least specific, and the first hit ends the search. Moving
  // a later one up would name a gauge other than the one the analysis recorded.
  if (auto stored = gauge_subbasin(stored_gauge)) return stored;
  for (const auto* key : {"subbasin_id", "gauge"})
    if (auto named = json::get_string(settings, key); named && !named->empty()) return *named;
  // A pair id that matches none of the scored pairs does not end the search; it falls through to
  // the first available pair below.
  if (auto pair_id = json::get_string(settings, "pair_id"))
    for (const auto& p : context.metrics.pairs)
      if (p.pair_id == *pair_id) return p.subbasin_id;
  for (const auto& p : context.metrics.pairs)
    if (p.available()) return p.subbasin_id;
  // The last resort when no pair has usable scores: the first of the paired series, whether or not
  // it could be scored.
  if (!context.pairs.pairs.empty()) return context.pairs.pairs.front().subbasin_id;
  return std::nullopt;
}

// A sentence when the charts of the report show another gauge than the one scored.
std::optional<std::string> other_gauge_note(const SectionContext& context, std::string_view scored) {
  // There is nothing to explain when the report has no chosen pair, or when its charts already
  // show the scored gauge.
  const auto* shown = chosen_pair(context);
  if (!shown || shown->subbasin_id == scored) return std::nullopt;
  return fmt::format("The charts of the Performance section show {}; this calibration scored {}.",
                     gauge_name(context, shown->subbasin_id), gauge_name(context, scored));
}

// A missing key and a value that does not read as a number both give none, so callers need a
// single test.
std::optional<double> number_in(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v ? json::as_number(*v) : std::nullopt;
}

// The metrics both before and after, in the order of the scores after.
std::vector<std::vector<std::string>> before_after_rows(const calibration::CalibrationSession& session) {
  // The scores after the calibration decide the rows: one without a baseline value shows a dash
  // under Before, while one found only in the baseline gets no row.
  std::vector<std::vector<std::string>> rows;
  for (const auto& kv : session.best_metrics) {
    const auto after = json::as_number(kv.value());
    if (!after) continue;
    const auto before = number_in(session.baseline_metrics, kv.key());
    rows.push_back({wording::score_label(kv.key()), before ? wording::score(*before) : std::string(kDash),
                    wording::score(*after)});
  }
  return rows;
}

// The value a parameter had before the calibration: the one it was given, else the one the
// first run (of the model's own values) used.
std::optional<double> initial_value(const calibration::CalibrationSession& session, const calibration::CalibParam& p) {
  if (p.initial) return p.initial;
  // Without a baseline objective the first run is not taken to be one of the model's own values,
  // so the table shows a dash rather than a trial value. The test for an empty history must come
  // before front().
  if (!session.baseline_objective || session.history.empty()) return std::nullopt;
  return number_in(session.history.front().parameters, p.name);
}

// The key is looked up in the stored indices and also decides the shape of the table and the note
// under it. Both views point at string literals, so a column can be copied and returned freely.
struct IndexColumn {
  std::string_view key;
  std::string_view heading;
};

IndexColumn index_column(std::optional<std::string_view> method) {
  // The letter case of the method does not matter: "Sobol" and "SOBOL" both give the total index.
  // A missing method, or one not named here, is read as the objective swing.
  const std::string lower = text::to_lower_ascii(method.value_or(""));
  if (lower == "sobol") return {"ST", "Total index"};
  if (lower == "morris") return {"mu_star", "\u03bc*"};
  return {"absolute_swing", "Objective swing"};
}

// The rows, the headings and the closing note of the sensitivity section all ask this one
// question, which keeps their column counts in step.
bool is_swing(const IndexColumn& column) { return column.key == "absolute_swing"; }

std::string index_cell(const calibration::sensitivity::SensitivityReading& result, std::string_view key, std::string_view parameter) {
  const auto value = result.index_of(key, parameter);
  return value ? wording::number(*value) : std::string(kDash);
}

// A value of the stored result's "results" object, or of its "metadata".
std::optional<json::value> result_value(const SectionContext& context, std::string_view key) {
  // If there is a "results" object it is searched in place of the top level, not in addition to
  // it; "metadata" is then looked for inside whichever object was chosen. The value comes back as
  // a copy, so it does not depend on the context.
  if (!context.sensitivity_result) return std::nullopt;
  const auto* results = context.sensitivity_result->if_contains("results");
  const auto* object = results && results->is_object() ? &results->as_object() : &*context.sensitivity_result;
  if (const auto* v = object->if_contains(key)) return *v;
  if (const auto* meta = object->if_contains("metadata"); meta && meta->is_object())
    if (const auto* v = meta->as_object().if_contains(key)) return *v;
  return std::nullopt;
}

}  // namespace

namespace sections {

// Picks a session from the listing, loads it in full, then adds blocks in reading order: facts, a
// note on the gauge, scores, parameters and the convergence chart. Facts are given even when
// tables and charts are turned off.
SectionResult calibration(const SectionContext& context) {
  const auto& store = context.inputs.projects;
  std::vector<calibration::CalibrationHub::Listed> listed;
  try {
    // With no calibration hub the list stays empty and the section says that there is no finished
    // calibration, rather than failing.
    if (context.inputs.calibrations) listed = context.inputs.calibrations->listed_for_project(store, context.project_id);
  } catch (...) {
    return logged_failure("calibration", "listing the calibrations", std::current_exception());
  }
  // This points into the list above, which must stay unchanged until the best objective is read
  // from it below.
  const auto* entry = chosen_session(listed);
  if (!entry) return std::string("No finished calibration yet.");

  calibration::CalibrationSession session;
  try {
    // The hub needs no second null test: an entry can only have come from its listing.
    session = context.inputs.calibrations->load(store, entry->calibration_id);
  } catch (...) {
    return logged_failure("calibration", "loading the calibration", std::current_exception());
  }

  // Held in a local because the gauge is passed on as a pointer into this object; the subbasin id
  // that comes back is a string of its own.
  const json::object stored = session.to_json();
  const auto scored = scored_subbasin(context, session.algorithm_settings, stored.if_contains("gauge"));
  std::vector<std::pair<std::string, std::string>> facts{{"Algorithm", session.algorithm},
                                                         {"Objective", session.objective_function}};
  if (scored) facts.emplace_back("Gauge scored", gauge_with_source(context, *scored));
  facts.insert(facts.end(), {
      {"Status", status_text(session.status)},
      {"Model runs", fmt::format("{} of {}", wording::count(session.current_iteration),
                                 wording::count(session.max_iterations))},
  });
  if (session.baseline_objective)
    facts.emplace_back("Objective before", wording::number(*session.baseline_objective));
  facts.emplace_back("Best objective", wording::number(*entry->best_objective));
  facts.emplace_back("Started", timefmt::minute_utc(session.created_at));
  facts.emplace_back("Applied to the model", session.parameters_applied ? "Yes" : "No");
  std::vector<Block> blocks{Block::facts(std::move(facts))};
  if (scored)
    if (auto note = other_gauge_note(context, *scored)) blocks.push_back(Block::note(std::move(*note)));
  // The rows are built before the test, so a session without best scores leaves out both the
  // sentence and the table, not an empty table under a heading.
  if (auto rows = before_after_rows(session); !rows.empty() && context.include_tables) {
    blocks.push_back(Block::text(fmt::format("Fit at {} before the calibration (the model's own values) and with "
                                             "the best parameters:",
                                             scored ? gauge_name(context, *scored) : std::string("the scored gauge"))));
    blocks.push_back(Block::table({"Score", "Before", "After"}, std::move(rows),
                                  fmt::format("Fit before and after the calibration at {}",
                                              scored ? gauge_name(context, *scored) : std::string("the scored gauge"))));
  }
  if (context.include_tables && !session.parameters.empty()) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& p : session.parameters)
      rows.push_back({report_documents::shown_name(p.name), wording::number(p.lower), wording::number(p.upper), optional_number(initial_value(session, p)),
                      optional_number(session.best_value(p.name))});
    blocks.push_back(Block::table({"Parameter", "Lower", "Upper", "Initial", "Best"}, std::move(rows),
                                  "Calibrated parameters"));
  }
  // The three lists grow together, one entry per run in the history, so that each label on the
  // axis belongs to the values at the same position in both series.
  if (context.include_charts) {
    std::vector<std::string> runs;
    report_documents::Values best, each;
    for (const auto& h : session.history) {
      runs.push_back(std::to_string(h.iteration));
      best.push_back(h.best_objective);
      each.push_back(h.objective_value);
    }
    const std::string title = scored ? fmt::format("Convergence of {} at {}", session.objective_function,
                                                   gauge_name(context, *scored))
                                     : std::string("Convergence");
    auto chart = Chart::create(title, "Model run", session.objective_function, std::move(runs),
                               {{"Best so far", std::move(best)}, {"Each run", std::move(each)}});
    // When no chart could be made from these runs, the section simply goes without one.
    if (chart) blocks.push_back(Block::chart(std::move(*chart)));
  }
  return blocks;
}

SectionResult sensitivity(const SectionContext& context) {
  // The failure is tested first, since a result that could not be read would otherwise be reported
  // as an analysis never run.
  if (!context.sensitivity && context.sensitivity_failure)
    return fmt::format("The last sensitivity analysis could not be read: {}", *context.sensitivity_failure);
  if (!context.sensitivity) return std::string("Run a sensitivity analysis first.");
  const auto& result = *context.sensitivity;
  if (result.rankings.empty()) return std::string("The last sensitivity analysis has no rankings.");

  const auto column = index_column(result.method);
  // A copy, because the context is read-only and its rankings must keep their stored order.
  auto ranked = result.rankings;
  // Sorted by rank, lowest first, with ties left in stored order: A 2, B 1, C 2 becomes B, A, C.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second < b.second; });

  const auto objective = result_value(context, "objective_function");
  const std::string objective_name =
      objective && objective->is_string() ? std::string(objective->as_string()) : std::string("objective");
  // The nominal objective is a single value for the whole analysis, so each row of the swing table
  // repeats it, or a dash if it was not stored.
  const auto nominal = result_value(context, "objective_nominal");
  const auto nominal_value = nominal ? json::as_number(*nominal) : std::nullopt;

  std::vector<std::vector<std::string>> rows;
  for (const auto& [name, rank] : ranked) {
    std::vector<std::string> row{std::to_string(rank), report_documents::shown_name(name)};
    // A swing row has six cells: rank, parameter, low, nominal, high and swing. Other methods have
    // three. The headings below must be added under the same condition and in the same order.
    if (is_swing(column)) {
      row.push_back(index_cell(result, "objective_low", name));
      row.push_back(optional_number(nominal_value));
      row.push_back(index_cell(result, "objective_high", name));
    }
    row.push_back(index_cell(result, column.key, name));
    rows.push_back(std::move(row));
  }
  std::vector<std::string> columns{"Rank", "Parameter"};
  if (is_swing(column)) {
    columns.push_back(fmt::format("{} at low", objective_name));
    columns.push_back(fmt::format("{} at nominal", objective_name));
    columns.push_back(fmt::format("{} at high", objective_name));
  }
  columns.emplace_back(column.heading);

  std::vector<std::pair<std::string, std::string>> facts{
      {"Analysis", result.summary.value_or(result.method.value_or(""))},
      {"Model runs", result.n_samples ? wording::count(*result.n_samples) : std::string("not recorded")}};
  // Kept in a named local so that the pointer passed on the next line stays valid during the call.
  const auto stored_gauge = result_value(context, "gauge");
  // The settings are passed empty, so the steps that read them find nothing: the gauge is the
  // stored one, else that of the first available pair, else that of the first paired series.
  const auto scored = scored_subbasin(context, {}, stored_gauge ? &*stored_gauge : nullptr);
  if (scored) facts.emplace_back("Gauge scored", gauge_with_source(context, *scored));
  std::vector<Block> blocks{Block::facts(std::move(facts)),
                            Block::table(std::move(columns), std::move(rows), "Parameters by their effect on the fit")};
  // The last branch serves the one key left, "mu_star". A new kind of column needs a branch of its
  // own here, or it would be explained as that measure.
  if (is_swing(column))
    blocks.push_back(Block::note(fmt::format(
        "Each parameter is set to the low and then the high end of its range while the others keep their nominal "
        "(current) values. Objective swing: how far the {} moves between the two, the absolute difference of the {} at low "
        "and at high; the larger the swing, the more the fit depends on that parameter.",
        objective_name, objective_name)));
  else if (column.key == "ST")
    blocks.push_back(Block::note("Total index: the share of the objective's variance that the parameter explains, "
                                 "alone and with the others (0 to 1)."));
  else
    blocks.push_back(Block::note("\u03bc*: the mean absolute change of the objective for a step of the parameter, "
                                 "over the sampled paths; the larger, the more the fit depends on it."));
  return blocks;
}

}  // namespace sections

}  // namespace tolvane::reporting

// The scenarios section: each scenario's flows against the baseline at the report's gauge,
// as the comparison answers them, and the latest batch's ensemble spread, as the spread
// answers it.
#include "core/text.hpp"
#include "services/project_store/project_store.hpp"
#include "services/reporting/sections.hpp"
#include "services/reporting/wording.hpp"
#include "services/model_changes/modifications.hpp"
#include "services/model_changes/water_use/water_use.hpp"
#include "services/scenarios/batch.hpp"
#include "services/scenarios/comparison.hpp"
#include "services/scenarios/ensemble_spread.hpp"
#include "services/report_documents/user_text.hpp"
#include "services/results/step_day.hpp"
#include "services/scenarios/records.hpp"
#include "services/scenarios/scenario.hpp"
#include "services/scenarios/scenario_hub.hpp"
#include "services/tabular/datetime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::reporting {

using report_documents::Block;
using report_documents::Chart;
using report_documents::ChartSeries;
using namespace section_text;

namespace {

// For each water-use scenario, why a withdrawal's delivery is missing from its summary.
std::vector<std::string> water_use_notes(const SectionContext& context, const std::vector<scenarios::Scenario>& listed) {
  std::vector<std::string> notes;
  std::optional<model_reader::Model> model;
  try {
    model = model_reader::read_project(context.inputs.projects, context.project_id);
  } catch (...) {
    const auto cause = logged_failure("scenarios", "the model folder", std::current_exception());
    notes.push_back(fmt::format("The notes on water-use deliveries could not be made: {}", cause));
    return notes;
  }
  for (const auto& s : listed) {
    try {
      const auto use = model_changes::water_use::water_use_from(s.parameters);
      for (auto& sentence : model_changes::water_use::unsummarised_withdrawals(*model, use.withdrawals))
        notes.push_back(report_documents::shown_name(s.name) + ": " + sentence);
    } catch (...) {
      // Flows the scenario itself refuses: its own runs say so, nothing to explain here.
      logged_failure("scenarios", fmt::format("the water use of {}", s.name), std::current_exception());
      continue;
    }
  }
  return notes;
}

// "complete_with_errors" reads "Complete with errors".
std::string status_words(std::string_view status) {
  std::string out(status);
  std::replace(out.begin(), out.end(), '_', ' ');
  if (!out.empty() && out.front() >= 'a' && out.front() <= 'z') out.front() = static_cast<char>(out.front() - 'a' + 'A');
  return out;
}

// A scenario type as the scenario builder names it.
std::string scenario_type_words(std::string_view type) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kLabels{{
      {"climate_change", "Climate change"},
      {"land_use", "Land use change"},
      {"parameters", "Parameters"},
      {"water_use", "Water use"},
      {"inputs", "Period & inputs"},
      {"parameter_sensitivity", "Parameter ensemble"},
  }};
  for (const auto& [key, label] : kLabels)
    if (key == type) return std::string(label);
  return status_words(type);
}

// "MELT_FACTOR × 1.3", "MELT_FACTOR = 3": each parameter a scenario sets or scales.
void add_parameter_words(std::vector<std::string>& out, const json::object& p) {
  namespace keys = model_changes::keys;
  const auto add = [&](const json::value* set, std::string_view sign) {
    if (!set || !set->is_object()) return;
    for (const auto& [name, value] : set->as_object())
      if (const auto v = json::as_number(value))
        out.push_back(fmt::format("{} {} {}", report_documents::shown_name(name), sign, wording::number(*v)));
  };
  add(p.if_contains(keys::kParameterValues), "=");
  const auto mode = json::get_string(p, keys::kParameterMode);
  add(p.if_contains(keys::kParameterChanges), mode == "multiplier" ? "\u00d7" : "=");
}

// What a scenario changes, as its builder set it: "+2 °C, precipitation × 1.1",
// "MELT_FACTOR × 1.3", "urbanization +10 %"; its type's words where nothing here says more.
std::string change_words(const scenarios::Scenario& s) {
  namespace keys = model_changes::keys;
  std::vector<std::string> out;
  const auto* p = s.parameters.if_object();
  if (!p) return scenario_type_words(s.scenario_type);
  const auto number = [&](std::string_view key) { return json::find(*p, key) ? json::as_number(*json::find(*p, key)) : std::nullopt; };
  if (const auto t = number(keys::kTemperatureDelta); t && *t != 0)
    out.push_back(fmt::format("{}{}\u00a0\u00b0C", *t > 0 ? "+" : "", wording::number(*t)));
  if (p->contains(keys::kMonthlyTemperatureDelta)) out.emplace_back("monthly temperature changes");
  if (const auto f = number(keys::kPrecipitationFactor); f && *f != 1)
    out.push_back(fmt::format("precipitation \u00d7 {}", wording::number(*f)));
  if (p->contains(keys::kMonthlyPrecipitationFactor)) out.emplace_back("monthly precipitation factors");
  if (const auto f = number(keys::kPetFactor); f && *f != 1) out.push_back(fmt::format("PET \u00d7 {}", wording::number(*f)));
  if (const auto* land = p->if_contains(keys::kLandUsePercentChanges); land && land->is_object())
    for (const auto& [trend, value] : land->as_object())
      if (const auto v = json::as_number(value); v && *v != 0)
        out.push_back(fmt::format("{} {}{}\u00a0%", report_documents::shown_name(trend), *v > 0 ? "+" : "", wording::number(*v)));
  if (const auto* classes = p->if_contains(keys::kLandUseChanges); classes && classes->is_object())
    for (const auto& [from, to] : classes->as_object())
      if (to.is_string()) out.push_back(fmt::format("{} \u2192 {}", report_documents::shown_name(from), report_documents::shown_name(to.as_string())));
  add_parameter_words(out, *p);
  if (const auto start = json::get_string(*p, keys::kPeriodStart), end = json::get_string(*p, keys::kPeriodEnd); start && end)
    out.push_back("period " + section_text::period(*start, *end));
  if (const auto* files = p->if_contains(keys::kReplaceFiles); files && files->is_array() && !files->as_array().empty())
    out.push_back(fmt::format("{} replaced file{}", files->as_array().size(), files->as_array().size() == 1 ? "" : "s"));
  for (const auto key : {keys::kWithdrawals, keys::kMinimumFlows})
    if (const auto* list = p->if_contains(key); list && list->is_array() && !list->as_array().empty())
      out.push_back(fmt::format("{} {}", list->as_array().size(), key == keys::kWithdrawals ? "withdrawal(s)" : "minimum flow(s)"));
  return out.empty() ? scenario_type_words(s.scenario_type) : text::join(out, ", ");
}

std::optional<double> number_at(const json::value& object, std::string_view key) {
  const auto* o = object.if_object();
  const auto* v = o ? o->if_contains(key) : nullptr;
  return v ? json::as_number(*v) : std::nullopt;
}

// A period's last simulated day: its "end" is the stamp that closes the last step (2001-01-01
// for a run that last simulated 2000-12-31).
std::optional<std::string> last_day(const json::object& period) {
  if (auto day = json::get_string(period, "last_day")) return std::string(*day);
  if (auto end = json::get_string(period, "end")) return std::string(*end);
  return std::nullopt;
}

// "1990-01-01 to 2000-12-31": the first and the last simulated day, as the comparison
// names a run's period.
std::string period_words(const json::value& period) {
  const auto* o = period.if_object();
  if (!o) return std::string(kDash);
  return section_text::period(json::get_string(*o, "start").value_or(""), last_day(*o).value_or(""));
}

// The spread's last simulated day, from its shared period where it has one.
std::string spread_last_day(const json::object& spread, const std::vector<std::string>& dates) {
  if (const auto* period = spread.if_contains("period"); period && period->is_object())
    if (auto day = last_day(period->as_object())) return *day;
  return dates.back();
}

std::string flow_cell(const std::optional<double>& v) { return v ? wording::number(*v) : std::string(kDash); }

std::string change_cell(const std::optional<double>& value, const std::optional<double>& base) {
  if (!value || !base || *base == 0) return std::string(kDash);
  return wording::change_percent((*value - *base) / std::fabs(*base) * 100.0);
}

constexpr std::array<std::string_view, 3> kFlowKeys{"mean", "peak", "low_flow_q95"};

// The report's gauge for the scenario answers: its subbasin id, none for each run's outlet.
std::optional<std::string_view> answer_gauge(const SectionContext& context) {
  if (!context.gauge) return std::nullopt;
  return context.gauge->subbasin_id;
}

using FlowValues = std::array<std::optional<double>, 3>;  // by kFlowKeys

// The baseline's row: name, period, its flows and its fit.
std::vector<std::string> baseline_row(const SectionContext& context, const json::value& baseline,
                                      const FlowValues& base) {
  const auto* baseline_pair = chosen_pair(context);
  std::vector<std::string> row{"Baseline (the model's last run)",
                               baseline.is_object() && baseline.as_object().contains("period")
                                   ? period_words(baseline.as_object().at("period"))
                                   : std::string(kDash)};
  for (std::size_t k = 0; k < kFlowKeys.size(); ++k) row.push_back(flow_cell(base[k]));
  row.push_back(baseline_pair ? metric_cell(baseline_pair->metrics, "NSE", context.step_minutes) : std::string(kDash));
  row.push_back(baseline_pair ? metric_cell(baseline_pair->metrics, "LOG_NSE", context.step_minutes) : std::string(kDash));
  return row;
}

// A scenario's row: name, period, each flow with its change from the baseline, and its fit
// where it can be compared with the observed flows (else its name goes to `hidden_fit`).
std::vector<std::string> scenario_row(const json::object& e, const FlowValues& base, std::optional<long> step_minutes,
                                      std::vector<std::string>& hidden_fit) {
  const json::value flows = e.contains("flow_summary") ? e.at("flow_summary") : json::value(nullptr);
  std::vector<std::string> row{report_documents::shown_name(json::get_string(e, "name").value_or("")),
                               e.contains("period") ? period_words(e.at("period")) : std::string(kDash)};
  for (std::size_t k = 0; k < kFlowKeys.size(); ++k) {
    const auto v = number_at(flows, kFlowKeys[k]);
    const std::string change = change_cell(v, base[k]);
    row.push_back(change == kDash ? flow_cell(v) : fmt::format("{} ({})", flow_cell(v), change));
  }
  const bool fit = !e.contains("fit_applicable") || !e.at("fit_applicable").is_bool() || e.at("fit_applicable").as_bool();
  if (!fit) hidden_fit.push_back(row.front());
  const auto nse = e.contains("metrics") ? number_at(e.at("metrics"), "NSE") : std::nullopt;
  row.push_back(fit && nse ? wording::score(*nse) : std::string(kDash));
  // LOG_NSE with the records both flows are above zero, counted as the performance table counts them.
  const auto log_nse = e.contains("metrics") ? number_at(e.at("metrics"), "LOG_NSE") : std::nullopt;
  const auto days = e.contains("metric_counts") ? number_at(e.at("metric_counts"), "LOG_NSE") : std::nullopt;
  std::string log_cell = fit && log_nse ? wording::score(*log_nse) : std::string(kDash);
  if (fit && log_nse && days) {
    std::string counted = wording::records_short(static_cast<std::size_t>(*days), step_minutes);
    if (counted.ends_with(" d")) counted.replace(counted.size() - 2, 1, "\u00a0");  // the "d" never wraps alone
    log_cell += " (" + counted + ")";
  }
  row.push_back(std::move(log_cell));
  // A run of other model files than the baseline's is marked where it stands; the note under
  // the table says what to do.
  if (const auto* files = e.if_contains("model_files"); files && *files == "other") row.front() += " (other model files)";
  return row;
}

// The comparison of the scenarios whose last run completed, as a table against the
// baseline; the gauge it judged.
std::vector<Block> comparison_blocks(const SectionContext& context, const std::vector<scenarios::Scenario>& listed) {
  std::vector<std::string> ids;
  for (const auto& s : listed)
    if (s.last_run_status == "complete") ids.push_back(s.id);
  if (ids.empty())
    return {Block::text("No scenario has a completed run yet, so there are no scenario flows to compare. Run the "
                        "scenarios from Batch, then make the report again.")};
  json::object answer;
  try {
    answer = scenarios::compare(context.inputs.projects, ids, {"NSE", "LOG_NSE", "KGE", "PBIAS"}, false,
                                answer_gauge(context));
  } catch (...) {
    return {failure_note("The scenario comparison", logged_failure("scenarios", "the comparison", std::current_exception()))};
  }
  std::vector<Block> blocks;
  const json::value baseline = answer.contains("baseline") ? answer.at("baseline") : json::value(nullptr);
  const json::value base_flows = baseline.is_object() && baseline.as_object().contains("flow_summary")
                                     ? baseline.as_object().at("flow_summary")
                                     : json::value(nullptr);
  FlowValues base{};
  for (std::size_t k = 0; k < kFlowKeys.size(); ++k) base[k] = number_at(base_flows, kFlowKeys[k]);

  // One row per run: name, period, then per flow its value with its change from the baseline.
  std::vector<std::vector<std::string>> rows{baseline_row(context, baseline, base)};
  std::vector<std::string> hidden_fit;  // the scenarios whose fit is not compared
  if (const auto* list = answer.if_contains("scenarios"); list && list->is_array())
    for (const auto& entry : list->as_array()) rows.push_back(scenario_row(entry.as_object(), base, context.step_minutes, hidden_fit));
  std::string gauge = "each run's outlet", short_gauge = gauge;
  if (const auto* g = answer.if_contains("gauge"); g && g->is_object())
    if (auto id = json::get_string(g->as_object(), "subbasin_id")) {
      gauge = gauge_with_source(context, *id);
      short_gauge = gauge_name(context, *id);
    }
  // Runs of one period say it once; runs of different periods each in their own column.
  const bool one_period = std::all_of(rows.begin(), rows.end(), [&](const auto& r) { return r[1] == rows.front()[1]; });
  std::string periods = one_period ? fmt::format(" Every run covers {}, its first to its last simulated day.", rows.front()[1])
                                   : std::string(" Each run's period runs from its first to its last simulated day.");
  if (one_period)
    for (auto& r : rows) r.erase(r.begin() + 1);
  blocks.push_back(Block::text(fmt::format(
      "Flows of each scenario's last completed run at {}, against the baseline: mean flow, peak flow and low flow "
      "(Q95, the flow exceeded 95 % of the time) in {}, each with its change from the baseline in brackets, and the "
      "fit (NSE, and log NSE with the {} both flows are above zero) to the observed flows where the scenario can "
      "be compared with them.{}",
      gauge, kFlowUnit, text::to_lower_ascii(wording::records_head(context.step_minutes)), periods)));
  const std::string unit(kFlowUnit);
  std::vector<std::string> columns{"Run", "Period", "Mean (" + unit + ")", "Peak (" + unit + ")", "Q95 (" + unit + ")", "NSE",
                                   "log NSE"};
  if (one_period) columns.erase(columns.begin() + 1);
  blocks.push_back(Block::table(std::move(columns), std::move(rows),
                                fmt::format("Scenario flows against the baseline at {}", short_gauge)));
  if (!hidden_fit.empty())
    blocks.push_back(Block::note(fmt::format("{}: {}", text::join(hidden_fit, "; "), scenarios::kFitNote)));
  if (const auto* warnings = answer.if_contains("warnings"); warnings && warnings->is_array())
    for (const auto& w : warnings->as_array())
      if (w.is_string()) blocks.push_back(Block::note(std::string(w.as_string())));
  return blocks;
}

std::vector<double> numbers_of(const json::value* list) {
  std::vector<double> out;
  if (!list || !list->is_array()) return out;
  for (const auto& v : list->as_array()) out.push_back(json::as_number(v).value_or(std::nan("")));
  return out;
}

report_documents::Values chart_values(const std::vector<double>& values) {
  report_documents::Values out;
  for (const double v : values) out.push_back(std::isfinite(v) ? std::optional<double>(v) : std::nullopt);
  return out;
}

double mean_of(const std::vector<double>& values) {
  double sum = 0;
  std::size_t n = 0;
  for (const double v : values)
    if (std::isfinite(v)) sum += v, ++n;
  return n ? sum / static_cast<double>(n) : std::nan("");
}

// Each of the spread's rows dated by the day it simulates, as the hydrographs are.
std::vector<std::string> spread_days(const json::object& spread) {
  std::vector<std::string> out;
  const auto* stamps = spread.if_contains("timestamps");
  if (!stamps || !stamps->is_array()) return out;
  for (const auto& t : stamps->as_array()) {
    const std::string stamp = t.is_string() ? std::string(t.as_string()) : std::string();
    const auto day = results::simulated_day(stamp);
    out.push_back(day ? tabular::date_text(*day) : stamp.substr(0, 10));
  }
  return out;
}

// The runs a 90 % band is drawn from at least.
constexpr std::size_t kBandRuns = 10;

// The ensemble spread of the latest batch's completed runs: the mean of its median and band
// over the shared days, and a chart of them.
std::vector<Block> ensemble_blocks(const SectionContext& context, const scenarios::Batch& batch) {
  std::vector<std::string> ids;
  for (const auto& job : batch.jobs)
    if (job.status == "complete") ids.push_back(job.scenario_id);
  if (ids.size() < 2)
    return {Block::note(fmt::format("No ensemble spread: the latest batch, {}, has {} completed run{}, and a spread "
                                    "needs at least two.",
                                    report_documents::shown_name(batch.name), ids.size(), ids.size() == 1 ? "" : "s"))};
  json::object spread;
  try {
    spread = scenarios::ensemble_spread(context.inputs.projects, context.project_id, ids, {0.9}, ids.size(),
                                        answer_gauge(context));
  } catch (...) {
    return {Block::note(fmt::format("No ensemble spread of the latest batch: {}",
                                    logged_failure("scenarios", "the ensemble spread", std::current_exception())))};
  }
  auto median = numbers_of(spread.if_contains("median"));
  const auto* intervals = spread.if_contains("intervals");
  const json::value* band = intervals && intervals->is_object() ? intervals->as_object().if_contains("0.9") : nullptr;
  auto lower = numbers_of(band && band->is_object() ? band->as_object().if_contains("lower") : nullptr);
  auto upper = numbers_of(band && band->is_object() ? band->as_object().if_contains("upper") : nullptr);
  auto dates = spread_days(spread);
  // The initial state's row comes before the first day: it is no day's flow.
  const auto* period = spread.if_contains("period");
  const auto first = period && period->is_object() ? json::get_string(period->as_object(), "start") : std::nullopt;
  std::size_t before = 0;
  while (first && before < dates.size() && dates[before] < *first) ++before;
  dates.erase(dates.begin(), dates.begin() + static_cast<std::ptrdiff_t>(before));
  for (auto* list : {&median, &lower, &upper})
    list->erase(list->begin(), list->begin() + static_cast<std::ptrdiff_t>(std::min(before, list->size())));
  if (median.empty() || dates.empty()) return {};

  std::string gauge = "the outlet";
  if (const auto* g = spread.if_contains("gauge"); g && g->is_object())
    if (auto id = json::get_string(g->as_object(), "subbasin_id")) gauge = gauge_name(context, *id);
  const auto members = json::as_number(spread.at("n_ensemble")).value_or(0);
  const std::string last = spread_last_day(spread, dates);
  // The stamp that closes the last day is no day of the runs: the chart ends where the text does.
  while (dates.size() > 1 && dates.back() > last) dates.pop_back();
  // The 5th and 95th percentiles of a few runs are only their lowest and highest flows drawn
  // towards the middle: a band says something from kBandRuns runs on.
  const bool band_shown = members >= static_cast<double>(kBandRuns);
  std::vector<std::pair<std::string, std::string>> facts{
      {fmt::format("Mean of the {} median", wording::each_step(context.step_minutes)),
       fmt::format("{} {}", wording::number(mean_of(median)), kFlowUnit)}};
  if (band_shown) {
    facts.emplace_back("Mean of the band's lower edge", fmt::format("{} {}", wording::number(mean_of(lower)), kFlowUnit));
    facts.emplace_back("Mean of the band's upper edge", fmt::format("{} {}", wording::number(mean_of(upper)), kFlowUnit));
  }
  std::vector<Block> blocks{
      Block::text(fmt::format("Ensemble spread of the latest batch, {} ({} runs), at {}, from {} to {}: the median of "
                              "the runs' flows {}{}.",
                              report_documents::shown_name(batch.name), wording::number(members), gauge, dates.front(),
                              last, wording::step_by_step(context.step_minutes), band_shown ? " and the central 90 % band (5th to 95th percentile)" : "")),
      Block::facts(std::move(facts))};
  if (!band_shown)
    blocks.push_back(Block::note(fmt::format("No 90 % band: a band of the 5th to the 95th percentile needs at least {} "
                                             "completed runs, and the batch has {}.",
                                             kBandRuns, wording::number(members))));
  if (const auto* note = spread.if_contains("period_note"); note && note->is_string())
    blocks.push_back(Block::note(std::string(note->as_string())));
  if (context.include_charts) {
    std::vector<ChartSeries> series{ChartSeries{"Median", chart_values(median)}};
    if (band_shown) {
      series.push_back(ChartSeries{"5th percentile", chart_values(lower)});
      series.push_back(ChartSeries{"95th percentile", chart_values(upper)});
    }
    auto chart = Chart::create(fmt::format("Ensemble spread at {}", gauge), "Date",
                               fmt::format("Discharge [{}]", kFlowUnit), std::move(dates), std::move(series));
    if (chart) blocks.push_back(Block::chart(std::move(*chart)));
  }
  return blocks;
}

}  // namespace

namespace sections {

SectionResult scenarios(const SectionContext& context) {
  const std::optional<std::string> project(context.project_id);
  std::vector<scenarios::Scenario> listed;
  try {
    listed = scenarios::list_scenarios(context.inputs.projects, project, std::nullopt);
  } catch (...) {
    return logged_failure("scenarios", "listing the scenarios", std::current_exception());
  }
  if (listed.empty()) return std::string("No scenarios yet.");

  std::vector<std::vector<std::string>> rows;
  for (const auto& s : listed)
    rows.push_back({report_documents::shown_name(s.name), scenario_type_words(s.scenario_type), change_words(s),
                    status_words(s.last_run_status.value_or(s.status))});
  std::vector<Block> blocks{Block::table({"Scenario", "Type", "Change", "Last run"}, std::move(rows), "Scenarios of the model")};
  for (auto& note : water_use_notes(context, listed)) blocks.push_back(Block::note(std::move(note)));
  for (auto& b : comparison_blocks(context, listed)) blocks.push_back(std::move(b));

  std::vector<scenarios::Batch> batches;
  try {
    if (context.inputs.batches) batches = context.inputs.batches->find_batches(project, std::nullopt);
  } catch (...) {
    // The scenario table stands without the batch list.
    blocks.push_back(failure_note("The latest batch", logged_failure("scenarios", "listing the batches", std::current_exception())));
  }
  if (!batches.empty()) {
    const scenarios::Batch& newest = batches.front();
    const auto counts = newest.job_counts();
    blocks.push_back(Block::facts({
        {"Latest batch", report_documents::shown_name(newest.name)},
        {"Status", status_words(newest.status)},
        {"Scenarios run", fmt::format("{} of {} ({} failed)", counts.complete, newest.jobs.size(), counts.failed)},
    }));
    for (auto& b : ensemble_blocks(context, newest)) blocks.push_back(std::move(b));
  }
  return blocks;
}

}  // namespace sections

}  // namespace tolvane::reporting

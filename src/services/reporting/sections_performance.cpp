// The performance section: the fit at every gauge, by evaluation period, and the charts
// of the chosen gauge (hydrograph, monthly regime, flow duration), each saying what it
// cannot show.
#include "core/text.hpp"
#include "services/analyses/flow_duration.hpp"
#include "services/analyses/water_balance.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/report_documents/user_text.hpp"
#include "services/reporting/sections.hpp"
#include "services/reporting/wording.hpp"
#include "services/results/evaluation_periods.hpp"
#include "services/results/gauges.hpp"
#include "services/results/metrics.hpp"
#include "services/results/pair_scores.hpp"
#include "services/results/step_day.hpp"
#include "services/statistics/indicators.hpp"
#include "services/tabular/datetime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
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

using hydrograph_csv::Column;
using hydrograph_csv::Role;
using hydrograph_csv::Table;

const Table& run_table(const SectionContext& context) {
  static const Table kNone;
  return context.hydrographs ? *context.hydrographs : kNone;
}

// The column of that role whose header is `variable`, else the first of that role.
const Column* column_for(const Table& table, Role role, std::string_view variable) {
  const Column* first = nullptr;
  for (const auto& c : table.columns) {
    if (c.role != role) continue;
    if (c.variable == variable) return &c;
    if (!first) first = &c;
  }
  return first;
}

bool present(const std::optional<double>& v) { return v && std::isfinite(*v); }

report_documents::Values optional_numbers(const std::vector<double>& values) {
  report_documents::Values out;
  out.reserve(values.size());
  for (const double v : values) out.push_back(std::isfinite(v) ? std::optional<double>(v) : std::nullopt);
  return out;
}

// Whether the .rvi asks Raven for EnSim output (":WriteEnsimFormat"), as the model reader
// reads it: the files it redirects to count.
bool writes_ensim_format(const SectionContext& context) {
  return model_reader::read_project_or_empty(context.inputs.projects, context.project_id).ensim_output;
}

const std::string kDischarge = fmt::format("Discharge [{}]", kFlowUnit);
const std::string kMeanDischarge = fmt::format("Mean discharge [{}]", kFlowUnit);
// A run longer than this is drawn twice: a span of `kYearsInFull` years step by step,
// and the whole period as monthly means beside the monthly regime.
constexpr int kYearsInFull = 3;
constexpr std::size_t kLongRunSteps = 6 * 366;
// A span counts as observed when this share of its days has an observation.
constexpr double kNearlyComplete = 0.9;

struct HydrographSeries {
  std::vector<std::optional<std::chrono::year_month_day>> days;  // none where a stamp names no date
  std::vector<std::string> dates;                                 // the days as written on the axis
  std::vector<ChartSeries> series;                                // observed first when there is one
  bool observed = false;
};

// Each row dated by the day it simulates (Raven's last row, stamped at the midnight that
// closes the run, is the run's last day).
HydrographSeries dated_rows(const Table& table) {
  HydrographSeries out;
  const auto& stamps = table.timestamps;
  for (std::size_t i = table.first_step_row(); i < stamps.size(); ++i) {
    const auto day = results::simulated_day(stamps[i]);
    out.days.push_back(day);
    out.dates.push_back(day ? tabular::date_text(*day) : std::string(stamps[i]));
  }
  return out;
}

// A column's values on the rows dated_rows dates.
report_documents::Values step_values(const Table& table, const Column& column) {
  auto values = optional_numbers(column.values);
  values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(std::min(table.first_step_row(), values.size())));
  return values;
}

std::optional<std::chrono::year_month> month_of(const std::optional<std::chrono::year_month_day>& day) {
  if (!day) return std::nullopt;
  return day->year() / day->month();
}

// The mean of each calendar month with a value, per series, dated by its month.
HydrographSeries monthly_means(const HydrographSeries& daily) {
  HydrographSeries out;
  out.observed = daily.observed;
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < daily.dates.size(); ++i) {
    const auto month = month_of(daily.days[i]);
    if (i > 0 && month == month_of(daily.days[i - 1])) continue;
    starts.push_back(i);
    out.days.push_back(month ? std::optional(month->year() / month->month() / 1) : std::nullopt);
    out.dates.push_back(month ? tabular::date_text(*out.days.back()) : daily.dates[i]);
  }
  starts.push_back(daily.dates.size());
  for (const auto& s : daily.series) {
    report_documents::Values means;
    for (std::size_t m = 0; m + 1 < starts.size(); ++m) {
      double sum = 0;
      std::size_t count = 0;
      for (std::size_t i = starts[m]; i < starts[m + 1] && i < s.values.size(); ++i)
        if (present(s.values[i])) sum += *s.values[i], ++count;
      means.push_back(count ? std::optional<double>(sum / static_cast<double>(count)) : std::nullopt);
    }
    out.series.push_back({s.label, std::move(means)});
  }
  return out;
}

// The mean of each calendar month over the whole run, January to December: with both
// series, over the days where both have a value, so that the two are of the same days.
HydrographSeries monthly_regime(const HydrographSeries& daily) {
  HydrographSeries out;
  out.observed = daily.observed;
  static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (const auto m : kMonths) out.dates.emplace_back(m);
  const auto both = [&](std::size_t i) {
    return std::all_of(daily.series.begin(), daily.series.end(),
                       [&](const auto& s) { return i < s.values.size() && present(s.values[i]); });
  };
  for (const auto& s : daily.series) {
    std::array<double, 12> sum{};
    std::array<std::size_t, 12> count{};
    for (std::size_t i = 0; i < daily.days.size(); ++i) {
      if (!daily.days[i] || !both(i)) continue;
      const auto m = static_cast<unsigned>(daily.days[i]->month()) - 1;
      sum[m] += *s.values[i];
      ++count[m];
    }
    report_documents::Values means;
    for (std::size_t m = 0; m < 12; ++m)
      means.push_back(count[m] ? std::optional<double>(sum[m] / static_cast<double>(count[m])) : std::nullopt);
    out.series.push_back({s.label, std::move(means)});
  }
  return out;
}

struct Window {
  std::size_t first = 0, end = 0;
  std::size_t observed_days = 0;
};

// The first row of the span of `kYearsInFull` years that ends with row `end - 1`.
std::size_t span_start(const HydrographSeries& daily, std::size_t end, std::size_t from) {
  const auto& last = daily.days[end - 1];
  if (!last) return from;
  const auto after = std::chrono::sys_days(*last - std::chrono::years{kYearsInFull});
  std::size_t first = from;
  while (first < end && !(daily.days[first] && std::chrono::sys_days(*daily.days[first]) > after)) ++first;
  return first;
}

// The latest span of `kYearsInFull` years that ends on an observed day and has observations
// on nearly all its days, else the one with the most observed days (the latest of equals);
// without observations the run's last years.
Window observed_window(const HydrographSeries& daily) {
  const std::size_t n = daily.dates.size();
  Window best{span_start(daily, n, 0), n, 0};
  if (!daily.observed || n == 0) return best;
  const auto& observed = daily.series.front().values;
  std::vector<std::size_t> before(n + 1, 0);  // observed days before each row
  for (std::size_t i = 0; i < n; ++i) before[i + 1] = before[i] + (i < observed.size() && present(observed[i]));
  bool found = false;
  // The spans' starts only move back as their ends do (the rows run forward in time): each
  // is sought from the last one, back over the rows that now fall within the span, so that
  // the whole search is one pass.
  std::size_t from = n;
  for (std::size_t end = n; end > 0; --end) {
    // A span ends on an observed day: a tail without observations shows nothing to compare.
    if (end - 1 >= observed.size() || !present(observed[end - 1])) continue;
    const auto& last = daily.days[end - 1];
    std::size_t first = 0;
    if (last) {
      const auto after = std::chrono::sys_days(*last - std::chrono::years{kYearsInFull});
      from = std::min(from, end);
      while (from > 0 && (!daily.days[from - 1] || std::chrono::sys_days(*daily.days[from - 1]) > after)) --from;
      first = from;
      while (first < end && !daily.days[first]) ++first;  // a span starts on a dated row
    }
    const std::size_t days = end - first, seen = before[end] - before[first];
    if (days > 0 && static_cast<double>(seen) >= kNearlyComplete * static_cast<double>(days)) return {first, end, seen};
    if (!found || seen > best.observed_days) best = {first, end, seen}, found = true;
    if (first == 0) break;  // every earlier end gives a shorter span
  }
  return best;
}

HydrographSeries rows_of(const HydrographSeries& daily, const Window& w) {
  HydrographSeries out;
  out.observed = daily.observed;
  const auto cut = [&](const auto& all) {
    return std::decay_t<decltype(all)>(all.begin() + static_cast<std::ptrdiff_t>(w.first),
                                       all.begin() + static_cast<std::ptrdiff_t>(w.end));
  };
  out.days = cut(daily.days);
  out.dates = cut(daily.dates);
  for (const auto& s : daily.series) {
    report_documents::Values part;
    for (std::size_t i = w.first; i < w.end; ++i) part.push_back(i < s.values.size() ? s.values[i] : std::nullopt);
    out.series.push_back({s.label, std::move(part)});
  }
  return out;
}

// Why the span drawn step by step is the one it is, when it is not fully observed.
std::optional<std::string> window_note(const SectionContext& context, const HydrographSeries& daily, const Window& w) {
  if (!daily.observed) return std::nullopt;
  const std::size_t steps = w.end - w.first;
  if (static_cast<double>(w.observed_days) >= kNearlyComplete * static_cast<double>(steps)) return std::nullopt;
  const std::string unit = text::to_lower_ascii(wording::records_head(context.step_minutes));
  std::size_t days = 0;  // the rows run forward in time: each new day starts one
  for (std::size_t i = w.first; i < w.end; ++i) days += daily.days[i] && (i == w.first || daily.days[i] != daily.days[i - 1]);
  return fmt::format(
      "No {}-year span of the run has observations on at least {:.0f} % of its {}; the span drawn {} has the "
      "most ({} of {}).",
      kYearsInFull, kNearlyComplete * 100, unit, wording::step_by_step(context.step_minutes), wording::count(w.observed_days),
      wording::records(steps, context.step_minutes, days));
}

void add_chart(std::vector<Block>& blocks, std::optional<Chart> chart) {
  if (chart) blocks.push_back(Block::chart(std::move(*chart)));
}

// The hydrograph of the chosen gauge: one chart, or for a long run a span in full, the
// whole period as monthly means and the monthly regime.
std::vector<Block> hydrograph_blocks(const SectionContext& context, const results::PairScore& pair) {
  std::vector<Block> blocks;
  const Table& table = run_table(context);
  const auto* simulated = column_for(table, Role::Simulated, pair.simulated_column);
  if (!simulated) return blocks;
  const auto* observed = column_for(table, Role::Observed, pair.observed_label);
  HydrographSeries daily = dated_rows(table);
  if (daily.dates.empty()) return blocks;
  if (observed) daily.series.push_back({"Observed", step_values(table, *observed)});
  daily.series.push_back({"Simulated", step_values(table, *simulated)});
  daily.observed = observed != nullptr;
  const std::string gauge = gauge_name(context, pair.subbasin_id);
  if (daily.dates.size() <= kLongRunSteps) {
    add_chart(blocks, Chart::create(fmt::format("Hydrograph at {}", gauge), "Date", kDischarge, daily.dates, daily.series));
    return blocks;
  }
  const Window window = observed_window(daily);
  auto recent = rows_of(daily, window);
  if (!recent.dates.empty()) {
    std::string title =
        fmt::format("Hydrograph at {}, {} to {} {}", gauge, recent.dates.front(), recent.dates.back(),
                    wording::step_by_step(context.step_minutes));
    add_chart(blocks, Chart::create(std::move(title), "Date", kDischarge, std::move(recent.dates), std::move(recent.series)));
    if (auto note = window_note(context, daily, window)) blocks.push_back(Block::note(std::move(*note)));
  }
  auto months = monthly_means(daily);
  add_chart(blocks, Chart::create(fmt::format("Hydrograph at {}, monthly means, {} to {}", gauge, daily.dates.front(),
                                              daily.dates.back()),
                                  "Date (monthly means)", kMeanDischarge, std::move(months.dates), std::move(months.series)));
  auto regime = monthly_regime(daily);
  const std::size_t before_regime = blocks.size();
  add_chart(blocks, Chart::create(fmt::format("Monthly regime at {}, {} to {}", gauge, daily.dates.front(),
                                              daily.dates.back()),
                                  "Month", kMeanDischarge, std::move(regime.dates), std::move(regime.series)));
  // The note explains the regime's chart: a run within one month draws none.
  if (daily.observed && blocks.size() > before_regime)
    blocks.push_back(Block::note(fmt::format("The monthly regime averages each calendar month over the {} with both "
                                             "an observed and a simulated flow.",
                                             text::to_lower_ascii(wording::records_head(context.step_minutes)))));
  return blocks;
}

struct Spread {
  double low = 0, high = 0;
  std::size_t zero = 0, count = 0;  // values at or below zero, all values
};

std::optional<Spread> spread_of(const Column* column) {
  if (!column) return std::nullopt;
  Spread s;
  bool any = false;
  for (const double v : column->values) {
    if (!std::isfinite(v)) continue;
    s.low = any ? std::min(s.low, v) : v;
    s.high = any ? std::max(s.high, v) : v;
    any = true;
    ++s.count;
    if (v <= 0) ++s.zero;
  }
  if (!any) return std::nullopt;
  return s;
}

// A column's values counted as a sentence counts records: with the days a sub-daily run's fall on.
std::string values_text(const SectionContext& context, const Column& column, std::size_t count) {
  if (!context.step_days) return wording::records(count, context.step_minutes);
  const auto days = context.step_days->days_where(0, column.values.size(), [&](std::size_t i) { return std::isfinite(column.values[i]); });
  return wording::records(count, context.step_minutes, days);
}

// What the log axis of the flow-duration chart leaves out, and the data's range.
std::string flow_duration_note(const SectionContext& context, const Column* observed, const Column* simulated) {
  std::vector<std::string> parts;
  std::vector<std::string> zeros;
  for (const auto& [name, column] : {std::pair{"observed", observed}, std::pair{"simulated", simulated}}) {
    const auto s = spread_of(column);
    if (!s) continue;
    parts.push_back(fmt::format("{} flows range from {} to {} {}", name, wording::number(s->low),
                                wording::number(s->high), kFlowUnit));
    if (s->zero)
      zeros.push_back(fmt::format("the {} flow is zero on {} of {} ({:.1f} %)", name, wording::count(s->zero),
                                  values_text(context, *column, s->count),
                                  100.0 * static_cast<double>(s->zero) / static_cast<double>(s->count)));
  }
  std::string out = text::join(parts, "; ");
  if (!out.empty()) out[0] = static_cast<char>(out[0] - 'a' + 'A'), out += ".";
  if (!zeros.empty())
    out += fmt::format(" The logarithmic axis cannot show zero flows: {}, and those {} are left out of the drawn curve.",
                       text::join(zeros, "; "), text::to_lower_ascii(wording::records_head(context.step_minutes)));
  return out;
}

// The rows of the run a pair's scores are over: both flows, less the days the model's
// observation weights leave out.
std::vector<std::size_t> scored_days(const SectionContext& context, const Column& observed, const Column& simulated) {
  const Table& table = run_table(context);
  const auto weights = results::weights_for(table, context.model);
  results::ScoringRule rule;
  rule.weights = &weights;
  results::RowTimes times(table.timestamps);
  return results::scored_rows(table, observed, simulated, rule, times);
}

// Whether the model's observation weights leave rows of this observed series out of its scores.
bool weighs(const SectionContext& context, const Column& observed) {
  const auto weights = results::weights_for(run_table(context), context.model);
  results::ScoringRule rule;
  rule.weights = &weights;
  return rule.weighs(observed);
}

// A column with only the given rows' values, the others missing.
Column only_rows(const Column& column, const std::vector<std::size_t>& rows) {
  Column out = column;
  out.values.assign(column.values.size(), std::nan(""));
  for (const std::size_t row : rows) out.values[row] = column.values[row];
  return out;
}

std::vector<Block> flow_duration_blocks(const SectionContext& context, const results::PairScore& pair) {
  std::vector<Block> blocks;
  const Table& table = run_table(context);
  const auto* observed = column_for(table, Role::Observed, pair.observed_label);
  const auto* simulated = column_for(table, Role::Simulated, pair.simulated_column);
  // Beside the scores, both curves are over the days scored.
  std::optional<Column> observed_scored, simulated_scored;
  std::string scored;
  if (observed && simulated) {
    const auto rows = scored_days(context, *observed, *simulated);
    scored = records_text(context, rows);
    observed = &observed_scored.emplace(only_rows(*observed, rows));
    simulated = &simulated_scored.emplace(only_rows(*simulated, rows));
  }
  analyses::FlowDurationCurves curves;
  try {
    curves = analyses::flow_duration_curves(observed, simulated);
  } catch (...) {
    blocks.push_back(failure_note("The flow-duration chart",
                                  logged_failure("performance", "the flow-duration chart", std::current_exception())));
    return blocks;
  }
  std::vector<std::string> labels;
  for (const double p : curves.exceedance)
    if (std::isfinite(p)) labels.push_back(fmt::format("{:.0f}%", p * 100));
  std::vector<ChartSeries> series;
  if (curves.observed) series.push_back({"Observed", optional_numbers(*curves.observed)});
  if (curves.simulated) series.push_back({"Simulated", optional_numbers(*curves.simulated)});
  if (series.empty()) series.push_back({"Flow", optional_numbers(curves.flows)});
  auto chart = Chart::create(fmt::format("Flow duration at {}", gauge_name(context, pair.subbasin_id)),
                             "Exceedance probability [%]", kDischarge, std::move(labels), std::move(series));
  if (!chart) return blocks;
  // Low flows span decades below the floods: only a log axis shows both.
  chart->use_log_scale();
  blocks.push_back(Block::chart(std::move(*chart)));
  std::string note = flow_duration_note(context, curves.observed ? observed : nullptr, simulated);
  if (observed_scored)
    note = fmt::format("Both curves are over the {} scored in the fit table.{}{}", scored,
                       note.empty() ? "" : " ", note);
  if (!note.empty()) blocks.push_back(Block::note(std::move(note)));
  return blocks;
}

std::string score_cell(const SectionContext& context, const results::FitMetrics& metrics, std::string_view name) {
  return metric_cell(metrics, name, context.step_minutes);
}

std::string low_flow_cell(const SectionContext& context, const results::PairScore& pair) {
  const auto low = low_flows(context, pair);
  return low ? wording::change_percent(low->error_percent()) : std::string(kDash);
}

struct PeriodRows {
  std::vector<std::vector<std::string>> rows;
  std::vector<Block> failures;
};

// Name, dates and the chosen gauge's scores of each evaluation period the model defines.
PeriodRows period_rows(const SectionContext& context) {
  PeriodRows out;
  std::vector<results::EvaluationPeriod> periods;
  try {
    periods = results::load_evaluation_periods(context.inputs.projects, context.project_id);
  } catch (...) {
    out.failures.push_back(failure_note("The scores by evaluation period",
                                        logged_failure("performance", "the evaluation periods", std::current_exception())));
    return out;
  }
  const auto* chosen = chosen_pair(context);
  for (const auto& p : periods) {
    results::PeriodMetrics scores;
    try {
      scores = results::period_metrics(context.inputs.projects, context.project_id, p.name);
    } catch (...) {
      const std::string part = fmt::format("The scores of the period {}", report_documents::shown_name(p.name));
      out.failures.push_back(failure_note(part, logged_failure("performance", part, std::current_exception())));
      continue;
    }
    const results::FitMetrics* m = &scores.headline();
    for (const auto& pair : scores.pairs)
      if (chosen && pair.subbasin_id == chosen->subbasin_id) m = &pair.metrics;
    out.rows.push_back({report_documents::shown_name(p.name), period(tabular::date_text(p.start), tabular::date_text(p.end)), score_cell(context, *m, "NSE"),
                        score_cell(context, *m, "LOG_NSE"), score_cell(context, *m, "KGE"), score_cell(context, *m, "PBIAS")});
  }
  return out;
}

}  // namespace

double LowFlows::error_percent() const {
  if (observed == 0) return std::nan("");
  return (simulated - observed) / std::fabs(observed) * 100.0;
}

const results::PairScore* chosen_pair(const SectionContext& context) {
  const auto& pairs = context.metrics.pairs;
  for (const auto& p : pairs)
    if (context.gauge && p.simulated_column == context.gauge->simulated_variable && p.available()) return &p;
  for (const auto& p : pairs)
    if (p.available()) return &p;
  return nullptr;
}

std::string records_text(const SectionContext& context, const std::vector<std::size_t>& rows) {
  return wording::records(rows.size(), context.step_minutes,
                          context.step_days ? std::optional(context.step_days->days_of(rows)) : std::nullopt);
}

// A daily run's counts are its days already: its rows are read only for a shorter step.
PairRecords pair_records(const SectionContext& context, const results::PairScore& pair) {
  const Table& table = run_table(context);
  const auto* observed = column_for(table, Role::Observed, pair.observed_label);
  const auto* simulated = column_for(table, Role::Simulated, pair.simulated_column);
  if (!context.step_days || !observed || !simulated)
    return {wording::records(pair.aligned_count, context.step_minutes),
            wording::records(pair.both_count, context.step_minutes)};
  const std::size_t rows = std::min({table.timestamps.size(), observed->values.size(), simulated->values.size()});
  const std::string paired = wording::records(
      pair.both_count, context.step_minutes, context.step_days->days_where(0, rows, [&](std::size_t i) {
        return std::isfinite(observed->values[i]) && std::isfinite(simulated->values[i]);
      }));
  // Without weights the rows scored are those with both flows: no list of them is needed.
  if (!weighs(context, *observed)) return {paired, paired};
  return {records_text(context, scored_days(context, *observed, *simulated)), paired};
}

std::string positive_records(const SectionContext& context, const results::PairScore& pair, std::size_t count) {
  const Table& table = run_table(context);
  const auto* observed = column_for(table, Role::Observed, pair.observed_label);
  const auto* simulated = column_for(table, Role::Simulated, pair.simulated_column);
  if (!context.step_days || !observed || !simulated) return wording::records(count, context.step_minutes);
  const auto positive = [&](std::size_t i) { return observed->values[i] > 0 && simulated->values[i] > 0; };
  // Without weights every row of both flows is scored: no list of them is needed.
  if (!weighs(context, *observed))
    return wording::records(count, context.step_minutes,
                            context.step_days->days_where(0, std::min(observed->values.size(), simulated->values.size()), positive));
  std::vector<std::size_t> rows;
  for (const std::size_t i : scored_days(context, *observed, *simulated))
    if (positive(i)) rows.push_back(i);
  return wording::records(count, context.step_minutes, context.step_days->days_of(rows));
}

std::optional<LowFlows> low_flows(const SectionContext& context, const results::PairScore& pair) {
  const Table& table = run_table(context);
  const auto* observed = column_for(table, Role::Observed, pair.observed_label);
  const auto* simulated = column_for(table, Role::Simulated, pair.simulated_column);
  if (!observed || !simulated) return std::nullopt;
  std::vector<std::string> dates;
  std::vector<std::optional<double>> o, s;
  for (const std::size_t i : scored_days(context, *observed, *simulated)) {
    if (!std::isfinite(observed->values[i]) || !std::isfinite(simulated->values[i])) continue;
    dates.emplace_back(table.timestamps[i]);
    o.emplace_back(observed->values[i]);
    s.emplace_back(simulated->values[i]);
  }
  const auto q95 = [&](const std::vector<std::optional<double>>& values) -> std::optional<double> {
    const auto indicators = statistics::flow_indicators(dates, values);
    if (!indicators.is_object()) return std::nullopt;
    return json::as_number(indicators.as_object().at("low_flow_q95"));
  };
  const auto low_o = q95(o), low_s = q95(s);
  if (!low_o || !low_s) return std::nullopt;
  return LowFlows{*low_o, *low_s};
}

namespace {

// The simulated flow's mean, peak and Q95 over the run, as the flow indicators compute them.
std::vector<std::string> flow_summary_row(const Table& table, const results::Gauge& gauge, const std::string& name) {
  std::vector<std::string> dates;
  std::vector<std::optional<double>> values;
  const std::size_t n = std::min(table.timestamps.size(), gauge.simulated->values.size());
  for (std::size_t i = table.first_step_row(); i < n; ++i) {
    dates.emplace_back(table.timestamps[i]);
    values.emplace_back(gauge.simulated->values[i]);
  }
  const auto indicators = statistics::flow_indicators(dates, values);
  const auto cell = [&](std::string_view key) {
    const auto v = indicators.is_object() ? json::as_number(indicators.as_object().at(key)) : std::nullopt;
    return v ? wording::number(*v) : std::string(kDash);
  };
  return {name, cell("mean"), cell("peak"), cell("low_flow_q95")};
}

// A run without observed flow: what it simulated at the outlet and at each gauge, with the
// charts of the report's gauge.
std::vector<Block> simulated_flow_blocks(const SectionContext& context) {
  const Table& table = run_table(context);
  const auto gauges = results::table_gauges(table, context.subbasins);
  std::vector<Block> blocks{Block::text(
      "The model has no observed flow to score against: the flows below are the simulated ones, at each gauge of "
      "the run's hydrographs.")};
  std::vector<std::vector<std::string>> rows;
  for (const auto& g : gauges)
    if (g.simulated) rows.push_back(flow_summary_row(table, g, gauge_name(context, g.subbasin_id)));
  blocks.push_back(Block::table({"Gauge", fmt::format("Mean ({})", kFlowUnit), fmt::format("Peak ({})", kFlowUnit),
                                 fmt::format("Q95 ({})", kFlowUnit)},
                                std::move(rows), "Simulated flow at each gauge over the whole run"));
  blocks.push_back(Block::note("Q95: the flow exceeded 95 % of the time, the low flow."));
  if (!context.include_charts || gauges.empty()) return blocks;
  const auto shown = std::find_if(gauges.begin(), gauges.end(), [&](const results::Gauge& g) {
    return context.gauge && g.simulated_variable == context.gauge->simulated_variable;
  });
  const auto& gauge = shown != gauges.end() ? *shown : gauges.back();
  results::PairScore simulated_only;
  simulated_only.subbasin_id = gauge.subbasin_id;
  simulated_only.simulated_column = gauge.simulated_variable;
  for (auto& b : hydrograph_blocks(context, simulated_only)) blocks.push_back(std::move(b));
  for (auto& b : flow_duration_blocks(context, simulated_only)) blocks.push_back(std::move(b));
  return blocks;
}

// Where the model's observation weights leave days out of the scores, both counts.
std::optional<std::string> weighted_days_note(const SectionContext& context) {
  std::vector<std::string> parts;
  for (const auto& pair : context.metrics.pairs)
    if (pair.both_count > pair.aligned_count) {
      const auto records = pair_records(context, pair);
      parts.push_back(fmt::format("{}: {} scored of {} with both flows", gauge_name(context, pair.subbasin_id),
                                  records.scored, records.paired));
    }
  if (parts.empty()) return std::nullopt;
  const std::string head = wording::records_head(context.step_minutes);
  const std::string lower = text::to_lower_ascii(head);
  return fmt::format("{} are the {} scored: the model's observation weights leave out the {} they weigh 0, as "
                     "Raven does in its own scores ({}).",
                     head, lower, lower, text::join(parts, "; "));
}

// A row's gauge; a gauge with two observation files is named in each row with its file.
std::string pair_gauge(const SectionContext& context, const results::PairScore& pair) {
  const auto& pairs = context.metrics.pairs;
  const auto of_gauge = std::count_if(pairs.begin(), pairs.end(),
                                      [&](const results::PairScore& p) { return p.subbasin_id == pair.subbasin_id; });
  const std::string name = gauge_name(context, pair.subbasin_id);
  const auto source = pair_source(context, pair.observed_file, pair.subbasin_id);
  return of_gauge > 1 && source ? fmt::format("{}, {}", name, *source) : name;
}

}  // namespace

namespace sections {

SectionResult performance(const SectionContext& context) {
  if (auto reason = missing_run(context)) return *reason;
  const auto& pair_metrics = context.metrics.pairs;
  if (pair_metrics.empty()) {
    if (context.run_read_failure) return fmt::format("The scores could not be computed: {}", *context.run_read_failure);
    if (writes_ensim_format(context) && run_table(context).columns.empty())
      return std::string(
          "The last run wrote its hydrographs in EnSim format (:WriteEnsimFormat), which is not read here for scores. "
          "Remove :WriteEnsimFormat from the .rvi and run again to score the run.");
    if (run_table(context).has(Role::Simulated)) return simulated_flow_blocks(context);
    return std::string("Run the model with observed flow to compute scores.");
  }

  std::vector<Block> blocks{
      Block::text("Fit of simulated to observed flow at each gauge, over all dates of the run with both flows.")};
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> sources;
  for (const auto& pair : pair_metrics) {
    const auto& m = pair.metrics;
    rows.push_back({pair_gauge(context, pair), score_cell(context, m, "NSE"), score_cell(context, m, "LOG_NSE"),
                    score_cell(context, m, "KGE"), score_cell(context, m, "PBIAS"), low_flow_cell(context, pair),
                    score_cell(context, m, "R2"),
                    wording::count(pair.aligned_count)});
    if (auto source = pair_source(context, pair.observed_file, pair.subbasin_id))
      sources.push_back(fmt::format("{} from {}", gauge_name(context, pair.subbasin_id), *source));
  }
  // The observation files stand under the table: their names would squeeze its columns.
  blocks.push_back(Block::table({"Gauge", "NSE", "log NSE", "KGE", "PBIAS (%)", "Q95 error", "R\u00b2",
                                 wording::records_head(context.step_minutes)},
                                std::move(rows), "Fit at each gauge over the whole run"));
  if (!sources.empty()) blocks.push_back(Block::note(fmt::format("Observed flows: {}.", text::join(sources, "; "))));
  if (auto note = weighted_days_note(context)) blocks.push_back(Block::note(std::move(*note)));
  blocks.push_back(Block::note(
      "NSE (Nash\u2013Sutcliffe efficiency): 1 is a perfect fit, 0 is no better than the mean of the observations. "
      "log NSE: the same on the logarithms of the flows, which weighs the low flows. KGE: Kling\u2013Gupta efficiency "
      "(2009 form, from the correlation, the ratio of the standard deviations and the ratio of the means); 1 is a "
      "perfect fit. PBIAS: percent bias, 100 \u00d7 (simulated \u2212 observed) / observed over the whole volume: "
      "positive when the model makes too much water, negative when too little. Q95 error: the simulated low flow "
      "(the flow exceeded 95 % of the time) against the observed one, in percent. R\u00b2: the squared correlation."));

  auto by_period = period_rows(context);
  if (!by_period.rows.empty()) {
    const auto* chosen = chosen_pair(context);
    blocks.push_back(Block::note(fmt::format("Scores at {} for the evaluation periods defined in the model:",
                                             chosen ? gauge_name(context, chosen->subbasin_id) : std::string("the first gauge"))));
    blocks.push_back(Block::table({"Period", "Dates", "NSE", "log NSE", "KGE", "PBIAS (%)"}, std::move(by_period.rows),
                                  "Fit by evaluation period"));
  }
  for (auto& note : by_period.failures) blocks.push_back(std::move(note));
  if (context.include_charts) {
    if (const auto* pair = chosen_pair(context)) {
      for (auto& b : hydrograph_blocks(context, *pair)) blocks.push_back(std::move(b));
      for (auto& b : flow_duration_blocks(context, *pair)) blocks.push_back(std::move(b));
    }
  }
  return blocks;
}

}  // namespace sections

}  // namespace tolvane::reporting

// The sections that describe the model and its last run: overview, data, performance and
// water balance, with the dispatch and the routines every section shares.
#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/model_text.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/analyses/flow_duration.hpp"
#include "services/analyses/water_balance.hpp"
#include "services/calibration/pairs.hpp"
#include "services/data_pipeline/alignment.hpp"
#include "services/project_store/project_store.hpp"
#include "services/reporting/sections.hpp"
#include "services/results/evaluation_periods.hpp"
#include "services/results/gauges.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/metrics.hpp"
#include "services/rvp_params/raven_text.hpp"
#include "services/tabular/datetime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <type_traits>
#include <span>
#include <utility>
#include <variant>

namespace tolvane::reporting {

using report_documents::Block;
using report_documents::Chart;
using report_documents::ChartSeries;
using report_documents::format_number;
using namespace section_text;

namespace section_text {

std::string period(std::string_view start, std::string_view end) { return fmt::format("{} to {}", start, end); }

std::string failure_text(std::exception_ptr error) { return to_app_error(std::move(error)).text(); }

std::string logged_failure(std::string_view section, std::string_view part, std::exception_ptr error) {
  std::string cause = failure_text(std::move(error));
  logging::get("tolvane::reporting")->warn("report section {}: {} failed: {}", section, part, cause);
  return cause;
}

Block failure_note(std::string_view part, std::string_view cause) {
  return Block::note(fmt::format("{} could not be made: {}", part, cause));
}

std::optional<std::string> missing_run(const SectionContext& context) {
  if (context.run_state.kind == RunState::Kind::Missing) return std::string(RunState::kMissing);
  return std::nullopt;
}

std::vector<Block> with_run_note(const SectionContext& context, std::vector<Block> blocks) {
  if (context.run_state.kind == RunState::Kind::Stale) blocks.insert(blocks.begin(), Block::note(context.run_state.stale_note()));
  return blocks;
}

}  // namespace section_text

namespace {

using hydrograph_csv::Column;
using hydrograph_csv::Role;
using hydrograph_csv::Table;
// The significant part of one Raven line: no comment, no surrounding white space.
std::string_view content_of(std::string_view line) { return text::trim(rvp_params::strip_comment(line)); }

std::string_view first_token(std::string_view content) {
  const auto words = text::split_ws(content);
  return words.empty() ? std::string_view{} : words.front();
}

// The values, a gap where one is missing.
report_documents::Values optional_numbers(const std::vector<double>& values) {
  report_documents::Values out;
  out.reserve(values.size());
  for (const double v : values) out.push_back(std::isnan(v) ? std::nullopt : std::optional<double>(v));
  return out;
}

// The values, a gap where one is not finite.
report_documents::Values finite_values(const std::vector<double>& values) {
  report_documents::Values out;
  out.reserve(values.size());
  for (const double v : values) out.push_back(std::isfinite(v) ? std::optional<double>(v) : std::nullopt);
  return out;
}

// --- overview ---

struct Directive {
  std::string_view keyword;
  std::string_view label;
};

constexpr std::array<Directive, 7> kModelDirectives{{
    {":TimeStep", "Time step"},
    {":Calendar", "Calendar"},
    {":Routing", "Channel routing"},
    {":CatchmentRoute", "Catchment routing"},
    {":Evaporation", "Evapotranspiration"},
    {":RainSnowFraction", "Rain/snow split"},
    {":SoilModel", "Soil model"},
}};

// The value of the first line that starts with the directive; none when there is none.
std::optional<std::string> directive_value(const std::vector<std::string_view>& lines, std::string_view keyword) {
  for (const auto line : lines) {
    const auto words = text::split_ws(content_of(line));
    if (!words.empty() && text::iequals_ascii(words.front(), keyword)) return text::join(std::span(words).subspan(std::min<std::size_t>(1, words.size())), " ");
  }
  return std::nullopt;
}

// "1 day", "6.000 hours", "2.000 days"; a value that is no number as written.
std::string time_step_text(const std::string& value) {
  const auto t = rvp_params::parse_number(value);
  if (!t || !std::isfinite(*t)) return value;
  if (*t == 1) return "1 day";
  if (*t < 1) return fmt::format("{} hours", format_number(*t * 24));
  return fmt::format("{} days", format_number(*t));
}

std::string duration_text(double days) {
  std::string n = format_number(days);
  if (n.ends_with(".000")) n.resize(n.size() - 4);
  return fmt::format("{} days", n);
}

// Process, algorithm, from, to: the rows of the first :HydrologicProcesses block.
std::vector<std::vector<std::string>> process_rows(const std::vector<std::string_view>& lines) {
  std::vector<std::vector<std::string>> rows;
  bool inside = false;
  for (const auto line : lines) {
    const auto words = text::split_ws(content_of(line));
    if (words.empty()) continue;
    const auto first = words.front();
    if (!inside) {
      inside = text::iequals_ascii(first, ":HydrologicProcesses");
      continue;
    }
    if (text::iequals_ascii(first, ":EndHydrologicProcesses")) break;
    if (!first.starts_with(':') || first.starts_with(":-->") || text::iequals_ascii(first, ":ProcessGroup") ||
        text::iequals_ascii(first, ":EndProcessGroup"))
      continue;
    const auto name_at = first.find_first_not_of(':');  // a line of colons alone names nothing
    std::vector<std::string> row{name_at == std::string_view::npos ? std::string() : std::string(first.substr(name_at))};
    for (std::size_t i = 1; i <= 3; ++i) row.emplace_back(i < words.size() ? words[i] : std::string_view{});
    rows.push_back(std::move(row));
  }
  return rows;
}

// The period alignment, or the cause it could not be read.
std::variant<data_pipeline::PeriodAlignment, std::string> alignment_or_failure(const SectionContext& context) {
  try {
    return data_pipeline::read_period_alignment(*context.state.projects, context.project_id);
  } catch (...) {
    return logged_failure("overview", "the simulation period", std::current_exception());
  }
}

// --- performance ---

// The run's series; none when they could not be read.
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


// Whether the main .rvi asks Raven for EnSim output (":WriteEnsimFormat", not commented out).
bool writes_ensim_format(const SectionContext& context) {
  const auto rvi = read_model_file(context, "rvi");
  if (!rvi) return false;
  std::size_t start = 0;
  while (start < rvi->size()) {
    const std::size_t end = std::min(rvi->find('\n', start), rvi->size());
    const auto content = content_of(std::string_view(*rvi).substr(start, end - start));
    const auto words = text::split_ws(content);
    if (!words.empty() && text::iequals_ascii(words.front(), ":WriteEnsimFormat") &&
        (words.size() < 2 || !text::iequals_ascii(words[1], "no")))
      return true;
    start = end + 1;
  }
  return false;
}

// The pair of the chosen gauge, else the first.
const results::PairScore& gauge_pair(const SectionContext& context, const std::vector<results::PairScore>& pairs) {
  for (const auto& p : pairs)
    if (context.gauge && p.simulated_column == context.gauge->simulated_variable) return p;
  return pairs.front();
}

constexpr std::string_view kDischarge = "Discharge [m\u00b3/s]";
// A daily run longer than this many years is drawn twice: its last years in full and the
// whole period as monthly means, so that single events stay readable.
constexpr int kYearsInFull = 3;
constexpr std::size_t kLongRunSteps = 6 * 366;

struct HydrographSeries {
  std::vector<std::optional<std::chrono::year_month_day>> days;  // none where a stamp names no date
  std::vector<std::string> dates;                                 // the days as written on the axis
  std::vector<ChartSeries> series;
};

// The rows of a table's stamps: each stamp's calendar date ("2001-10-01"), else the stamp
// as written.
HydrographSeries dated_rows(const hydrograph_csv::Timestamps& stamps) {
  HydrographSeries out;
  out.days.reserve(stamps.size());
  out.dates.reserve(stamps.size());
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    const auto day = tabular::parse_date(stamps[i]);
    out.days.push_back(day);
    out.dates.push_back(day ? tabular::date_text(*day) : std::string(stamps[i]));
  }
  return out;
}

std::optional<std::chrono::year_month> month_of(const std::optional<std::chrono::year_month_day>& day) {
  if (!day) return std::nullopt;
  return day->year() / day->month();
}

// The mean of each calendar month with a value, per series, dated by its month.
HydrographSeries monthly_means(const HydrographSeries& daily) {
  HydrographSeries out;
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
        if (s.values[i] && std::isfinite(*s.values[i])) sum += *s.values[i], ++count;
      means.push_back(count ? std::optional<double>(sum / static_cast<double>(count)) : std::nullopt);
    }
    out.series.push_back({s.label, std::move(means)});
  }
  return out;
}

// The `kYearsInFull` years that end with the last observation (the last date without any),
// day by day: where observations stop before the run ends, their last years are the ones to
// judge the fit on.
HydrographSeries last_years(const HydrographSeries& daily) {
  std::size_t end = daily.dates.size();
  if (daily.series.size() > 1) {
    const auto& observed = daily.series.front().values;
    std::size_t last = observed.size();
    while (last > 0 && !(observed[last - 1] && std::isfinite(*observed[last - 1]))) --last;
    if (last > 0) end = std::min(end, last);
  }
  std::size_t first = 0;
  if (const auto& to = daily.days[end - 1]) {
    const auto from = *to - std::chrono::years{kYearsInFull};
    while (first < end && !(daily.days[first] && *daily.days[first] > from)) ++first;
  }
  HydrographSeries out;
  const auto rows = [&](const auto& all) {
    return std::decay_t<decltype(all)>(all.begin() + static_cast<std::ptrdiff_t>(first),
                                       all.begin() + static_cast<std::ptrdiff_t>(end));
  };
  out.days = rows(daily.days);
  out.dates = rows(daily.dates);
  for (const auto& s : daily.series) {
    report_documents::Values part;
    for (std::size_t i = first; i < end; ++i) part.push_back(i < s.values.size() ? s.values[i] : std::nullopt);
    out.series.push_back({s.label, std::move(part)});
  }
  return out;
}

// "first to last" of a run's dated rows, named by the days simulated: a row holds the step
// that ends at its stamp, so a last row at midnight closes the day before.
std::string rows_period(const std::vector<std::string>& dates) {
  std::string last = dates.back();
  if (dates.size() > 1)
    if (const auto stamp = tabular::parse_datetime(dates.back()))
      last = tabular::date_text(*stamp - std::chrono::nanoseconds{1});
  return period(dates.front().substr(0, 10), last);
}

// The hydrograph of the chosen gauge: one chart, or for a long run its last years in full
// and the whole period as monthly means.
std::vector<Chart> hydrograph_charts(const SectionContext& context, const results::PairScore& pair) {
  std::vector<Chart> charts;
  const Table& table = run_table(context);
  const auto* simulated = column_for(table, Role::Simulated, pair.simulated_column);
  if (!simulated) return charts;
  const auto* observed = column_for(table, Role::Observed, pair.observed_label);
  HydrographSeries daily = dated_rows(table.timestamps);
  const std::string station = results::column_station(simulated->variable);
  // Each series named once: "Sub43 observed", not the column's own "(observed) [m3/s]".
  const auto named = [&](std::string_view role, std::string_view alone) {
    return station.empty() ? std::string(alone) : fmt::format("{} {}", station, role);
  };
  if (observed) daily.series.push_back({named("observed", "Observed"), optional_numbers(observed->values)});
  daily.series.push_back({named("simulated", "Simulated"), optional_numbers(simulated->values)});
  if (daily.dates.empty()) return charts;
  if (daily.dates.size() <= kLongRunSteps) {
    if (auto c = Chart::create("Hydrograph", "Date", std::string(kDischarge), daily.dates, daily.series))
      charts.push_back(std::move(*c));
    return charts;
  }
  auto recent = last_years(daily);
  if (!recent.dates.empty()) {
    std::string title =
        fmt::format("Hydrograph, {} years in full ({} to {})", kYearsInFull, recent.dates.front(), recent.dates.back());
    if (auto c = Chart::create(std::move(title), "Date", std::string(kDischarge), std::move(recent.dates),
                               std::move(recent.series)))
      charts.push_back(std::move(*c));
  }
  auto months = monthly_means(daily);
  std::string title = fmt::format("Hydrograph, monthly means ({})", rows_period(daily.dates));
  if (auto c = Chart::create(std::move(title), "Month", "Mean discharge [m\u00b3/s]", std::move(months.dates),
                             std::move(months.series)))
    charts.push_back(std::move(*c));
  return charts;
}

// The flow-duration curves of the chosen gauge's pair; a note when they cannot be read.
std::optional<Block> flow_duration_chart(const SectionContext& context, const results::PairScore& pair) {
  analyses::FlowDurationCurves curves;
  try {
    const Table& table = run_table(context);
    curves = analyses::flow_duration_curves(column_for(table, Role::Observed, pair.observed_label),
                                             column_for(table, Role::Simulated, pair.simulated_column));
  } catch (...) {
    return failure_note("The flow-duration chart",
                        logged_failure("performance", "the flow-duration chart", std::current_exception()));
  }
  std::vector<std::string> labels;
  for (const double p : curves.exceedance)
    if (std::isfinite(p)) labels.push_back(fmt::format("{:.0f}%", p * 100));
  std::vector<ChartSeries> series;
  const std::string station = results::column_station(pair.simulated_column);
  const auto named = [&](std::string_view role, std::string_view alone) {
    return station.empty() ? std::string(alone) : fmt::format("{} {}", station, role);
  };
  if (curves.observed) series.push_back({named("observed", "Observed"), finite_values(*curves.observed)});
  if (curves.simulated) series.push_back({named("simulated", "Simulated"), finite_values(*curves.simulated)});
  if (series.empty()) series.push_back({"Flow", finite_values(curves.flows)});
  auto chart = Chart::create("Flow duration", "Exceedance probability [%]", std::string(kDischarge), std::move(labels),
                             std::move(series));
  if (!chart) return std::nullopt;
  // Low flows span decades below the floods: only a log axis shows both.
  chart->use_log_scale();
  return Block::chart(std::move(*chart));
}

struct PeriodRows {
  std::vector<std::vector<std::string>> rows;
  std::vector<Block> failures;  // a note for each reader that failed
};

// Name, dates and scores of each evaluation period the model defines.
PeriodRows period_rows(const SectionContext& context) {
  PeriodRows out;
  auto& rows = out.rows;
  std::vector<results::EvaluationPeriod> periods;
  try {
    periods = results::load_evaluation_periods(*context.state.projects, context.project_id);
  } catch (...) {
    out.failures.push_back(failure_note("The scores by evaluation period",
                                        logged_failure("performance", "the evaluation periods", std::current_exception())));
    return out;
  }
  for (const auto& p : periods) {
    results::PeriodMetrics scores;
    try {
      scores = results::period_metrics(*context.state.projects, context.project_id, p.name);
    } catch (...) {
      const std::string part = fmt::format("The scores of the period {}", p.name);
      out.failures.push_back(failure_note(part, logged_failure("performance", part, std::current_exception())));
      continue;
    }
    const auto& m = scores.headline();
    rows.push_back({p.name, period(tabular::date_text(p.start), tabular::date_text(p.end)), metric_cell(m, "NSE"),
                    metric_cell(m, "KGE"), metric_cell(m, "PBIAS")});
  }
  return out;
}

// --- water balance ---

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kClosureTerms{{
    {"cum_inputs_final", "Cumulative inputs"},
    {"cum_outflow_final", "Cumulative outflow"},
    {"cum_losses_final", "Cumulative losses to atmosphere (ET)"},
    {"storage_initial", "Water stored at start"},
    {"storage_final", "Water stored at end"},
    {"storage_delta", "Change in storage"},
    {"mb_error_final", "Mass-balance error"},
}};

}  // namespace

std::optional<std::string> read_model_file(const SectionContext& context, std::string_view extension) {
  try {
    const model_reader::Model model = model_reader::read_project(*context.state.projects, context.project_id);
    const model_reader::ModelFile* main = nullptr;
    for (const model_reader::ModelFile& f : model.files)
      if (f.depth == 0 && model_reader::kind_name(f.kind) == extension) main = &f;
    if (!main || !main->readable()) return std::nullopt;
    auto text = files::try_read_file(main->path);
    // A Latin-1 degree sign in a comment must not hide the model's settings.
    if (!text) return std::nullopt;
    return text::decode_model_bytes(std::move(*text)).text;
  } catch (...) {
    // A model without a main input file has none of its files to read; the trace stays.
    logged_failure("model files", fmt::format("reading the .{} file", extension), std::current_exception());
    return std::nullopt;
  }
}

std::vector<std::string_view> block_rows(std::string_view text, std::string_view start, std::string_view end) {
  std::vector<std::string_view> rows;
  bool inside = false;
  for (const auto line : text::split_lines(text)) {
    const auto content = content_of(line);
    const auto first = first_token(content);
    if (text::iequals_ascii(first, start) && !first.empty()) {
      inside = true;
    } else if (text::iequals_ascii(first, end) && !first.empty()) {
      inside = false;
    } else if (inside && !content.empty() && !first.starts_with(':')) {
      rows.push_back(content);
    }
  }
  return rows;
}

std::string metric_cell(const results::FitMetrics& metrics, std::string_view name) {
  for (const auto& m : metrics) {
    const std::string_view metric_name = m.name;
    std::string normalised;
    for (std::size_t i = 0; i < metric_name.size(); ++i) {
      const char c = metric_name[i];
      if (metric_name.substr(i).starts_with("\u00b2")) {
        normalised += '2';
        ++i;
      } else if (c == ' ' || c == '-') {
        normalised += '_';
      } else {
        normalised += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      }
    }
    // The exact name only: "LOG_NSE" holds "NSE" but is another score.
    if (normalised == name && std::isfinite(m.value)) return format_number(m.value);
  }
  return std::string(kDash);
}

namespace sections {

SectionResult overview(const SectionContext& context) {
  Project project;
  try {
    project = context.state.projects->load(context.project_id);
  } catch (...) {
    return logged_failure("overview", "loading the project", std::current_exception());
  }
  const auto rvi = read_model_file(context, "rvi");
  const auto rvh = read_model_file(context, "rvh");
  const auto alignment_read = alignment_or_failure(context);
  const auto* alignment = std::get_if<data_pipeline::PeriodAlignment>(&alignment_read);

  std::vector<std::pair<std::string, std::string>> facts{{"Project", project.name}, {"Model", project.model_type}};
  if (project.primary_rvi) facts.emplace_back("Main input file", *project.primary_rvi);
  if (alignment && alignment->simulation) {
    const auto& simulation = *alignment->simulation;
    // The window's end is the instant the last step closes: its day is the one before a midnight end.
    const auto last = simulation.end > simulation.start ? simulation.end - std::chrono::nanoseconds{1} : simulation.end;
    facts.emplace_back("Simulation period", period(tabular::date_text(simulation.start), tabular::date_text(last)));
    facts.emplace_back("Duration", duration_text(simulation.duration_days));
  }
  std::vector<std::string_view> rvi_lines;
  if (rvi) {
    rvi_lines = text::split_lines(*rvi);
    for (const auto& d : kModelDirectives) {
      auto value = directive_value(rvi_lines, d.keyword);
      if (!value || value->empty()) continue;
      facts.emplace_back(d.label, d.keyword == ":TimeStep" ? time_step_text(*value) : *value);
    }
  }
  if (rvh) {
    if (const auto n = block_rows(*rvh, ":SubBasins", ":EndSubBasins").size()) facts.emplace_back("Subbasins", std::to_string(n));
    if (const auto n = block_rows(*rvh, ":HRUs", ":EndHRUs").size()) facts.emplace_back("HRUs", std::to_string(n));
  }

  std::vector<Block> blocks;
  if (project.description && !text::trim(*project.description).empty()) blocks.push_back(Block::text(*project.description));
  blocks.push_back(Block::facts(std::move(facts)));
  if (const auto* cause = std::get_if<std::string>(&alignment_read)) blocks.push_back(failure_note("The simulation period", *cause));
  if (rvi && context.include_tables && !context.summary) {
    auto rows = process_rows(rvi_lines);
    if (!rows.empty()) blocks.push_back(Block::table({"Process", "Algorithm", "From", "To"}, std::move(rows)));
  }
  return blocks;
}

SectionResult data(const SectionContext& context) {
  data_pipeline::PeriodAlignment alignment;
  try {
    alignment = data_pipeline::read_period_alignment(*context.state.projects, context.project_id);
  } catch (...) {
    return logged_failure("data", "the period alignment", std::current_exception());
  }
  calibration::CalibrationPairs pairs;
  std::optional<std::string> pairs_failure;
  try {
    pairs = calibration::read_calibration_pairs(*context.state.projects, context.project_id);
  } catch (...) {
    pairs_failure = logged_failure("data", "the observed-flow pairs", std::current_exception());
  }

  std::vector<Block> blocks;
  if (const auto& forcing = alignment.forcing) {
    blocks.push_back(Block::facts({
        {"Forcing file", forcing->file},
        // From the first record to the last, not to the end of the last record's interval.
        {"Forcing period",
         period(tabular::date_text(forcing->coverage.start), tabular::date_text(forcing->coverage.last_record()))},
        {"Forcing records", std::to_string(forcing->coverage.count)},
    }));
  }
  if (!pairs.pairs.empty()) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& pair : pairs.pairs)
      rows.push_back({pair.observed_label, pair.subbasin_id, std::to_string(pair.observed_count),
                      pair.simulated_label.value_or("not matched")});
    blocks.push_back(Block::table({"Observed series", "Subbasin", "Records", "Simulated match"}, std::move(rows)));
  }
  if (pairs_failure) blocks.push_back(failure_note("The table of observed series", *pairs_failure));
  for (const auto& issue : alignment.issues) blocks.push_back(Block::note(issue));
  if (blocks.empty()) return std::string("No forcing or observed data was found for this model.");
  return blocks;
}

SectionResult performance(const SectionContext& context) {
  if (auto reason = missing_run(context)) return *reason;
  const auto& pair_metrics = context.metrics.pairs;
  if (pair_metrics.empty()) {
    if (context.run_read_failure) return fmt::format("The scores could not be computed: {}", *context.run_read_failure);
    // A run that wrote its hydrographs in EnSim format finished; only its file is not read.
    if (writes_ensim_format(context) && run_table(context).columns.empty())
      return std::string(
          "The last run wrote its hydrographs in EnSim format (:WriteEnsimFormat), which is not read here for scores. "
          "Remove :WriteEnsimFormat from the .rvi and run again to score the run.");
    return std::string("Run the model with observed flow to compute scores.");
  }

  std::vector<Block> blocks{
      Block::text("Fit of simulated to observed flow for each gauged subbasin, over all dates in the run.")};
  std::vector<std::vector<std::string>> rows;
  for (const auto& pair : pair_metrics) {
    const auto& metrics = pair.metrics;
    rows.push_back({pair.subbasin_id, pair.observed_label, metric_cell(metrics, "NSE"), metric_cell(metrics, "KGE"),
                    metric_cell(metrics, "PBIAS"), metric_cell(metrics, "R2"), std::to_string(pair.aligned_count)});
  }
  blocks.push_back(Block::table({"Subbasin", "Observed", "NSE", "KGE", "PBIAS (%)", "R\u00b2", "n"}, std::move(rows)));

  auto by_period = period_rows(context);
  if (!by_period.rows.empty()) {
    blocks.push_back(Block::note("Scores for the evaluation periods defined in the model:"));
    blocks.push_back(Block::table({"Period", "Dates", "NSE", "KGE", "PBIAS (%)"}, std::move(by_period.rows)));
  }
  for (auto& note : by_period.failures) blocks.push_back(std::move(note));
  if (context.include_charts) {
    const auto& pair = gauge_pair(context, pair_metrics);
    for (auto& chart : hydrograph_charts(context, pair)) blocks.push_back(Block::chart(std::move(chart)));
    if (auto chart = flow_duration_chart(context, pair)) blocks.push_back(std::move(*chart));
  }
  return with_run_note(context, std::move(blocks));
}

SectionResult water_balance(const SectionContext& context) {
  if (auto reason = missing_run(context)) return *reason;
  analyses::WaterBalance balance;
  try {
    balance = analyses::read_water_balance(*context.state.projects, context.project_id);
  } catch (...) {
    return logged_failure("water_balance", "the watershed storage output", std::current_exception());
  }
  if (balance.closure.empty())
    return balance.message.value_or("Add WatershedStorage output to the run to report the water balance.");
  std::vector<std::pair<std::string, std::string>> facts;
  for (const auto& [key, label] : kClosureTerms)
    if (const auto v = balance.closure_term(key); v && std::isfinite(*v))
      facts.emplace_back(label, fmt::format("{} mm", format_number(*v)));
  if (facts.empty()) return std::string("The water-balance output had no closure terms.");
  return with_run_note(context, std::vector<Block>{
      Block::text("Totals over the run from Raven's watershed storage output. Stored water is the sum of the basin's "
                  "stores; Raven's own Total column also includes cumulative evapotranspiration, so it is not used "
                  "here."),
      Block::facts(std::move(facts))});
}

}  // namespace sections

SectionResult build_section(const SectionContext& context, std::string_view id) {
  using Builder = SectionResult (*)(const SectionContext&);
  static constexpr std::array<std::pair<std::string_view, Builder>, 8> kBuilders{{
      {"overview", sections::overview},
      {"data", sections::data},
      {"performance", sections::performance},
      {"water_balance", sections::water_balance},
      {"calibration", sections::calibration},
      {"sensitivity", sections::sensitivity},
      {"scenarios", sections::scenarios},
      {"warnings", sections::warnings},
  }};
  for (const auto& [key, builder] : kBuilders) {
    if (key != id) continue;
    // Whatever a builder lets escape costs its own section only, never the report.
    try {
      return builder(context);
    } catch (...) {
      return logged_failure(id, "building the section", std::current_exception());
    }
  }
  return fmt::format("Unknown section {}.", id);
}

}  // namespace tolvane::reporting

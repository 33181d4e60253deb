// The sections that describe the model and its last run: overview, data, performance and
// water balance, with the dispatch and the routines every section shares.
#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/model_text.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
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

#include <algorithm>
#include <span>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cmath>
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

std::string_view date_part(std::string_view text) {
  if (text.size() < 10) return text;
  // A UTF-8 continuation byte right after the cut means the cut falls inside a character.
  if (text.size() > 10 && (static_cast<unsigned char>(text[10]) & 0xC0) == 0x80) return text;
  return text.substr(0, 10);
}

std::string json_text(const json::value* value) { return value ? json::write_compact(*value) : "null"; }

std::optional<std::string_view> text_at(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->as_string());
}

std::string_view text_or_empty(const json::object& o, std::string_view key) { return text_at(o, key).value_or(""); }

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

const json::object* object_at(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_object() ? &v->as_object() : nullptr;
}

const json::array* array_at(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_array() ? &v->as_array() : nullptr;
}

// The significant part of one Raven line: no comment, no surrounding white space.
std::string_view content_of(std::string_view line) { return text::trim(rvp_params::strip_comment(line)); }

std::string_view first_token(std::string_view content) {
  const auto words = text::split_ws(content);
  return words.empty() ? std::string_view{} : words.front();
}

report_documents::Values optional_numbers(const json::value* values) {
  report_documents::Values out;
  if (!values || !values->is_array()) return out;
  for (const auto& v : values->as_array())
    out.push_back(v.is_number() ? std::optional<double>(v.to_number<double>()) : std::nullopt);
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
std::variant<json::object, std::string> alignment_or_failure(const SectionContext& context) {
  try {
    return data_pipeline::period_alignment(*context.state.projects, context.project_id);
  } catch (...) {
    return logged_failure("overview", "the simulation period", std::current_exception());
  }
}

// --- performance ---

// The series of that role whose variable is `variable`, else the first of that role.
const json::object* series_for(const json::array& hydrographs, std::string_view role,
                               std::optional<std::string_view> variable) {
  const json::object* first = nullptr;
  for (const auto& v : hydrographs) {
    if (!v.is_object()) continue;
    const auto& s = v.as_object();
    if (text_at(s, "role") != role) continue;
    if (variable && text_at(s, "variable") == *variable) return &s;
    if (!first) first = &s;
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
const json::object& gauge_pair(const SectionContext& context, const json::array& pairs) {
  static const json::object kNone;
  for (const auto& p : pairs)
    if (p.is_object() && context.gauge && text_at(p.as_object(), "simulated_column") == context.gauge->simulated_variable)
      return p.as_object();
  return pairs.front().is_object() ? pairs.front().as_object() : kNone;
}

constexpr std::string_view kDischarge = "Discharge [m\u00b3/s]";
// A daily run longer than this many years is drawn twice: its last years in full and the
// whole period as monthly means, so that single events stay readable.
constexpr int kYearsInFull = 3;
constexpr std::size_t kLongRunSteps = 6 * 366;

struct HydrographSeries {
  std::vector<std::string> dates;
  std::vector<ChartSeries> series;
};

// The mean of each calendar month with a value, per series, dated by its month.
HydrographSeries monthly_means(const HydrographSeries& daily) {
  HydrographSeries out;
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < daily.dates.size(); ++i)
    if (i == 0 || daily.dates[i].compare(0, 7, daily.dates[i - 1], 0, 7) != 0) {
      starts.push_back(i);
      out.dates.push_back(daily.dates[i].substr(0, 7) + "-01");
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
  const std::string& to = daily.dates[end - 1];
  const std::string from = fmt::format("{:04d}{}", std::atoi(to.substr(0, 4).c_str()) - kYearsInFull, to.substr(4));
  const auto first = static_cast<std::size_t>(
      std::find_if(daily.dates.begin(), daily.dates.begin() + static_cast<std::ptrdiff_t>(end),
                   [&](const std::string& d) { return d > from; }) -
      daily.dates.begin());
  HydrographSeries out;
  out.dates.assign(daily.dates.begin() + static_cast<std::ptrdiff_t>(first),
                   daily.dates.begin() + static_cast<std::ptrdiff_t>(end));
  for (const auto& s : daily.series) {
    report_documents::Values part;
    for (std::size_t i = first; i < end; ++i) part.push_back(i < s.values.size() ? s.values[i] : std::nullopt);
    out.series.push_back({s.label, std::move(part)});
  }
  return out;
}

// The hydrograph of the chosen gauge: one chart, or for a long run its last years in full
// and the whole period as monthly means.
std::vector<Chart> hydrograph_charts(const SectionContext& context, const json::object& pair) {
  std::vector<Chart> charts;
  const auto* simulated = series_for(context.hydrographs, "simulated", text_at(pair, "simulated_column"));
  if (!simulated) return charts;
  const auto* observed = series_for(context.hydrographs, "observed", text_at(pair, "observed_label"));
  HydrographSeries daily;
  if (const auto* stamps = array_at(*simulated, "timestamps"))
    for (const auto& t : *stamps) daily.dates.emplace_back(t.is_string() ? date_part(t.as_string()) : std::string_view{});
  const std::string station = results::column_station(text_at(*simulated, "variable").value_or(""));
  // Each series named once: "Sub43 observed", not the column's own "(observed) [m3/s]".
  const auto named = [&](std::string_view role, std::string_view alone) {
    return station.empty() ? std::string(alone) : fmt::format("{} {}", station, role);
  };
  if (observed) daily.series.push_back({named("observed", "Observed"), optional_numbers(observed->if_contains("values"))});
  daily.series.push_back({named("simulated", "Simulated"), optional_numbers(simulated->if_contains("values"))});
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
  std::string title = fmt::format("Hydrograph, monthly means ({} to {})", daily.dates.front(), daily.dates.back());
  if (auto c = Chart::create(std::move(title), "Month", "Mean discharge [m\u00b3/s]", std::move(months.dates),
                             std::move(months.series)))
    charts.push_back(std::move(*c));
  return charts;
}

// The flow-duration curves of the chosen gauge's pair; a note when they cannot be read.
std::optional<Block> flow_duration_chart(const SectionContext& context, const json::object& pair) {
  analyses::FlowDurationCurves curves;
  try {
    const auto table = results::read_hydrograph_table(*context.state.projects, context.project_id);
    const auto column = [&](hydrograph_csv::Role role, std::optional<std::string_view> variable) {
      const hydrograph_csv::Column* first = nullptr;
      for (const auto& c : table->columns) {
        if (c.role != role) continue;
        if (variable && c.variable == *variable) return &c;
        if (!first) first = &c;
      }
      return first;
    };
    curves = analyses::flow_duration_curves(column(hydrograph_csv::Role::Observed, text_at(pair, "observed_label")),
                                             column(hydrograph_csv::Role::Simulated, text_at(pair, "simulated_column")));
  } catch (...) {
    return failure_note("The flow-duration chart",
                        logged_failure("performance", "the flow-duration chart", std::current_exception()));
  }
  std::vector<std::string> labels;
  for (const double p : curves.exceedance)
    if (std::isfinite(p)) labels.push_back(fmt::format("{:.0f}%", p * 100));
  std::vector<ChartSeries> series;
  const std::string station = results::column_station(text_at(pair, "simulated_column").value_or(""));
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
  json::object periods;
  try {
    periods = results::evaluation_periods(*context.state.projects, context.project_id);
  } catch (...) {
    out.failures.push_back(failure_note("The scores by evaluation period",
                                        logged_failure("performance", "the evaluation periods", std::current_exception())));
    return out;
  }
  const auto* list = array_at(periods, "periods");
  if (!list) return out;
  for (const auto& p : *list) {
    if (!p.is_object()) continue;
    const auto name = text_at(p.as_object(), "name");
    if (!name) continue;
    json::object answer;
    try {
      answer = results::metrics_for_period(*context.state.projects, context.project_id, std::string(*name));
    } catch (...) {
      const std::string part = fmt::format("The scores of the period {}", *name);
      out.failures.push_back(failure_note(part, logged_failure("performance", part, std::current_exception())));
      continue;
    }
    const auto* metrics = answer.if_contains("metrics");
    const json::value none;
    const auto& m = metrics ? *metrics : none;
    rows.push_back({std::string(*name),
                    period(text_or_empty(p.as_object(), "start"), text_or_empty(p.as_object(), "end")),
                    metric_cell(m, "NSE"), metric_cell(m, "KGE"), metric_cell(m, "PBIAS")});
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
    const auto& store = *context.state.projects;
    const std::string stem = store.primary_rvi_stem(context.project_id);
    auto text = files::try_read_file(store.model_dir(context.project_id) / fmt::format("{}.{}", stem, extension));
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

std::string metric_cell(const json::value& metrics, std::string_view name) {
  if (!metrics.is_array()) return std::string(kDash);
  for (const auto& m : metrics.as_array()) {
    if (!m.is_object()) continue;
    const auto metric_name = text_at(m.as_object(), "name");
    if (!metric_name) continue;
    std::string normalised;
    for (std::size_t i = 0; i < metric_name->size(); ++i) {
      const char c = (*metric_name)[i];
      if (metric_name->substr(i).starts_with("\u00b2")) {
        normalised += '2';
        ++i;
      } else if (c == ' ' || c == '-') {
        normalised += '_';
      } else {
        normalised += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      }
    }
    // The exact name only: "LOG_NSE" holds "NSE" but is another score.
    const auto* value = m.as_object().if_contains("value");
    if (normalised == name && value && value->is_number()) return format_number(value->to_number<double>());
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
  const auto* alignment = std::get_if<json::object>(&alignment_read);

  std::vector<std::pair<std::string, std::string>> facts{{"Project", project.name}, {"Model", project.model_type}};
  if (project.primary_rvi) facts.emplace_back("Main input file", *project.primary_rvi);
  if (const auto* simulation = alignment ? object_at(*alignment, "simulation") : nullptr) {
    const auto start = text_at(*simulation, "start");
    const auto end = text_at(*simulation, "end");
    if (start && end) facts.emplace_back("Simulation period", period(date_part(*start), date_part(*end)));
    if (const auto* days = simulation->if_contains("duration_days"); days && days->is_number())
      facts.emplace_back("Duration", duration_text(days->to_number<double>()));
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
  json::object alignment;
  try {
    alignment = data_pipeline::period_alignment(*context.state.projects, context.project_id);
  } catch (...) {
    return logged_failure("data", "the period alignment", std::current_exception());
  }
  json::object pairs;
  std::optional<std::string> pairs_failure;
  try {
    pairs = calibration::calibration_pairs(*context.state.projects, context.project_id);
  } catch (...) {
    pairs_failure = logged_failure("data", "the observed-flow pairs", std::current_exception());
  }

  std::vector<Block> blocks;
  if (const auto* forcing = alignment.if_contains("forcing"); forcing && !forcing->is_null()) {
    static const json::object kNone;
    const auto& f = forcing->is_object() ? forcing->as_object() : kNone;
    blocks.push_back(Block::facts({
        {"Forcing file", std::string(text_or_empty(f, "file"))},
        // From the first record to the last, not to the end of the last record's interval.
        {"Forcing period", period(date_part(text_or_empty(f, "start")),
                                  date_part(text_at(f, "last_record").value_or(text_or_empty(f, "end"))))},
        {"Forcing records", json_text(f.if_contains("records"))},
    }));
  }
  if (const auto* list = array_at(pairs, "pairs"); list && !list->empty()) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& p : *list) {
      static const json::object kNone;
      const auto& pair = p.is_object() ? p.as_object() : kNone;
      rows.push_back({std::string(text_or_empty(pair, "observed_label")), std::string(text_or_empty(pair, "subbasin_id")),
                      json_text(pair.if_contains("observed_count")),
                      std::string(text_at(pair, "simulated_label").value_or("not matched"))});
    }
    blocks.push_back(Block::table({"Observed series", "Subbasin", "Records", "Simulated match"}, std::move(rows)));
  }
  if (pairs_failure) blocks.push_back(failure_note("The table of observed series", *pairs_failure));
  if (const auto* issues = array_at(alignment, "issues"))
    for (const auto& issue : *issues)
      if (issue.is_string()) blocks.push_back(Block::note(std::string(issue.as_string())));
  if (blocks.empty()) return std::string("No forcing or observed data was found for this model.");
  return blocks;
}

SectionResult performance(const SectionContext& context) {
  if (auto reason = missing_run(context)) return *reason;
  const auto* pair_metrics = array_at(context.metrics, "pair_metrics");
  if (!pair_metrics || pair_metrics->empty()) {
    if (context.run_read_failure) return fmt::format("The scores could not be computed: {}", *context.run_read_failure);
    // A run that wrote its hydrographs in EnSim format finished; only its file is not read.
    if (writes_ensim_format(context) && context.hydrographs.empty())
      return std::string(
          "The last run wrote its hydrographs in EnSim format (:WriteEnsimFormat), which is not read here for scores. "
          "Remove :WriteEnsimFormat from the .rvi and run again to score the run.");
    return std::string("Run the model with observed flow to compute scores.");
  }

  std::vector<Block> blocks{
      Block::text("Fit of simulated to observed flow for each gauged subbasin, over all dates in the run.")};
  std::vector<std::vector<std::string>> rows;
  static const json::object kNone;
  for (const auto& p : *pair_metrics) {
    const auto& pair = p.is_object() ? p.as_object() : kNone;
    const json::value* m = pair.if_contains("metrics");
    const json::value none;
    const auto& metrics = m ? *m : none;
    const auto subbasin = text_at(pair, "subbasin_name").value_or(text_or_empty(pair, "subbasin_id"));
    rows.push_back({std::string(subbasin), std::string(text_or_empty(pair, "observed_label")), metric_cell(metrics, "NSE"),
                    metric_cell(metrics, "KGE"), metric_cell(metrics, "PBIAS"), metric_cell(metrics, "R2"),
                    json_text(pair.if_contains("aligned_count"))});
  }
  blocks.push_back(Block::table({"Subbasin", "Observed", "NSE", "KGE", "PBIAS (%)", "R\u00b2", "n"}, std::move(rows)));

  auto by_period = period_rows(context);
  if (!by_period.rows.empty()) {
    blocks.push_back(Block::note("Scores for the evaluation periods defined in the model:"));
    blocks.push_back(Block::table({"Period", "Dates", "NSE", "KGE", "PBIAS (%)"}, std::move(by_period.rows)));
  }
  for (auto& note : by_period.failures) blocks.push_back(std::move(note));
  if (context.include_charts) {
    const auto& pair = gauge_pair(context, *pair_metrics);
    for (auto& chart : hydrograph_charts(context, pair)) blocks.push_back(Block::chart(std::move(chart)));
    if (auto chart = flow_duration_chart(context, pair)) blocks.push_back(std::move(*chart));
  }
  return with_run_note(context, std::move(blocks));
}

SectionResult water_balance(const SectionContext& context) {
  if (auto reason = missing_run(context)) return *reason;
  json::object balance;
  try {
    balance = analyses::water_balance(*context.state.projects, context.project_id);
  } catch (...) {
    return logged_failure("water_balance", "the watershed storage output", std::current_exception());
  }
  const auto* closure = object_at(balance, "closure");
  if (!closure)
    return std::string(
        text_at(balance, "message").value_or("Add WatershedStorage output to the run to report the water balance."));
  std::vector<std::pair<std::string, std::string>> facts;
  for (const auto& [key, label] : kClosureTerms)
    if (const auto* v = closure->if_contains(key); v && v->is_number())
      facts.emplace_back(label, fmt::format("{} mm", format_number(v->to_number<double>())));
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

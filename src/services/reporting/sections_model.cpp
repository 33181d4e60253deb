// The sections that describe the model and its last run: overview, data, performance and
// water balance, with the dispatch and the routines every section shares.
#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/model_text.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/model_reader/raven_lines.hpp"
#include "services/data_pipeline/alignment.hpp"
#include "services/project_store/project_store.hpp"
#include "services/report_documents/user_text.hpp"
#include "services/reporting/sections.hpp"
#include "services/reporting/wording.hpp"
#include "services/results/gauges.hpp"
#include "services/results/metrics.hpp"
#include "services/raven_text/raven_text.hpp"
#include "services/tabular/datetime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <variant>

namespace tolvane::reporting {

namespace fs = std::filesystem;
using report_documents::Block;
using namespace section_text;

namespace section_text {

std::string period(std::string_view start, std::string_view end) { return fmt::format("{} to {}", start, end); }

std::string failure_text(std::exception_ptr error) { return to_app_error(std::move(error)).text(); }

std::string logged_failure(std::string_view section, std::string_view part, std::exception_ptr error) {
  const AppError failure = to_app_error(error);
  std::string cause = failure.text();
  const auto log = logging::get("tolvane::reporting");
  // A fault of the program's own, not a file or a request it can name: the report would
  // print a page with a hole in it, so it refuses whole.
  if (failure.kind() == AppError::Kind::Internal) std::rethrow_exception(error);
  if (failure.kind() == AppError::Kind::Other) {
    log->error("report section {}: {} failed: {}", section, part, cause);
    std::string what(part);
    if (!what.empty() && what[0] >= 'A' && what[0] <= 'Z') what[0] = static_cast<char>(what[0] - 'A' + 'a');
    bool memory = false;
    try {
      std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
      memory = true;
    } catch (...) {
    }
    throw AppError::internal(fmt::format(
        "The report could not be made: {} failed, {}. Nothing was written.", what,
        memory ? "as the program ran out of memory; close other programs and make the report again"
               : "from a fault of the program, written to its log"));
  }
  log->warn("report section {}: {} failed: {}", section, part, cause);
  return cause;
}

Block failure_note(std::string_view part, std::string_view cause) {
  return Block::note(fmt::format("{} could not be made: {}", part, cause));
}

std::optional<std::string> missing_run(const SectionContext& context) {
  if (context.run_state.kind == RunState::Kind::Missing) return std::string(RunState::kMissing);
  return std::nullopt;
}

std::string gauge_name(const SectionContext& context, std::string_view subbasin_id) {
  for (const auto& b : context.subbasins)
    if (b.id == subbasin_id && !b.name.empty() && b.name != subbasin_id)
      return fmt::format("{} (subbasin {})", report_documents::shown_name(b.name), report_documents::shown_name(subbasin_id));
  return fmt::format("subbasin {}", report_documents::shown_name(subbasin_id));
}

std::optional<std::string> observation_source(const SectionContext& context, std::string_view subbasin_id) {
  // The model's own observation file first: Raven copies its flows into the hydrograph output.
  for (const auto& [id, file] : context.observation_files)
    if (id == subbasin_id) return report_documents::shown_name(file);
  for (const auto& p : context.pairs.pairs) {
    if (p.subbasin_id != subbasin_id) continue;
    if (p.observed_file) return report_documents::shown_name(fs::path(*p.observed_file).filename().string());
    return report_documents::shown_name(results::column_station(p.observed_label)) + " in Raven's hydrograph output";
  }
  return std::nullopt;
}

std::optional<std::string> pair_source(const SectionContext& context, const std::optional<std::string>& observed_file,
                                       std::string_view subbasin_id) {
  if (observed_file) return report_documents::shown_name(fs::path(*observed_file).filename().string());
  return observation_source(context, subbasin_id);
}

std::string gauge_with_source(const SectionContext& context, std::string_view subbasin_id) {
  const auto source = observation_source(context, subbasin_id);
  return source ? fmt::format("{}, observed flows from {}", gauge_name(context, subbasin_id), *source)
                : gauge_name(context, subbasin_id);
}

}  // namespace section_text

std::vector<std::pair<std::string, std::string>> hydrograph_observation_files(const model_reader::Model& model) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto* file : model.observation_files())
    for (const auto& block : file->observations) {
      if (block.kind != "HYDROGRAPH") continue;
      if (std::none_of(out.begin(), out.end(), [&](const auto& e) { return e.first == block.subbasin; }))
        out.emplace_back(block.subbasin, file->path.filename().string());
    }
  return out;
}

namespace {

using hydrograph_csv::Column;
using hydrograph_csv::Role;
using hydrograph_csv::Table;
// The significant part of one Raven line: no comment, no surrounding white space.
std::string_view content_of(std::string_view line) { return text::trim(raven_text::strip_comment(line)); }

// Raven's "[m3/s]" in a column name as the report writes the unit.
std::string flow_unit_text(std::string label) {
  for (auto at = label.find("m3/s"); at != std::string::npos; at = label.find("m3/s", at))
    label.replace(at, 4, kFlowUnit);
  return label;
}

// A series of Raven's output as the report names it: the station part, the user's name,
// set apart, and the unit after it in the report's own words ("Sub43 [m³/s]").
std::string series_label(std::string_view label) {
  const auto unit = label.rfind(" [");
  if (unit == std::string_view::npos || !label.ends_with(']')) return report_documents::shown_name(label);
  return report_documents::shown_name(label.substr(0, unit)) + flow_unit_text(std::string(label.substr(unit)));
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
    // Raven knows a command in its own letter case only.
    if (!words.empty() && words.front() == keyword) return text::join(std::span(words).subspan(std::min<std::size_t>(1, words.size())), " ");
  }
  return std::nullopt;
}

// "1 day", "6 hours", "2 days" from days ("1.0", "0.25") or "hh:mm:ss" ("24:00:00"); a
// value that is neither as written.
std::string time_step_text(const std::string& value) {
  std::optional<double> t = raven_text::parse_number(value);
  if (!t && std::count(value.begin(), value.end(), ':') == 2) {
    const auto parts = text::split(value, ':');
    const auto h = raven_text::parse_number(parts[0]), m = raven_text::parse_number(parts[1]),
               sec = raven_text::parse_number(parts[2]);
    if (h && m && sec) t = (*h + *m / 60 + *sec / 3600) / 24;
  }
  if (!t || !std::isfinite(*t) || *t <= 0) return value;
  const auto unit = [](double n, std::string_view one, std::string_view many) {
    const std::string text = wording::number(n);
    return fmt::format("{} {}", text, text == "1" ? one : many);
  };
  if (*t * 24 < 1) return unit(*t * 24 * 60, "minute", "minutes");
  if (*t < 1) return unit(*t * 24, "hour", "hours");
  return unit(*t, "day", "days");
}

// The directive's value with a plain name beside its keyword: "SOIL_MULTILAYER (several
// soil layers) 3".
std::string plain_value(const std::string& value) {
  const auto words = text::split_ws(value);
  if (words.empty()) return value;
  // ":SoilModel SOIL_MULTILAYER 3": the number counts the layers.
  if (words.size() == 2 && text::iequals_ascii(words.front(), "SOIL_MULTILAYER"))
    if (const auto layers = raven_text::parse_number(words[1]); layers && *layers >= 1)
      return fmt::format("{}, {} layers", wording::with_plain_name(words.front()), words[1]);
  std::string out = wording::with_plain_name(words.front());
  for (std::size_t i = 1; i < words.size(); ++i) out += " " + std::string(words[i]);
  return out;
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
    std::vector<std::string> row{
        name_at == std::string_view::npos ? std::string() : wording::with_plain_name(first.substr(name_at))};
    for (std::size_t i = 1; i <= 3; ++i)
      row.push_back(i < words.size() ? wording::with_plain_name(words[i]) : std::string());
    rows.push_back(std::move(row));
  }
  return rows;
}

// The period alignment, or the cause it could not be read.
std::variant<data_pipeline::PeriodAlignment, std::string> alignment_or_failure(const SectionContext& context) {
  try {
    return data_pipeline::read_period_alignment(context.inputs.projects, context.project_id);
  } catch (...) {
    return logged_failure("overview", "the simulation period", std::current_exception());
  }
}

// The :Gauge blocks Raven reads, one row each: name, latitude, longitude, elevation and
// where its data is (the files its redirects lead to, else the file the block stands in).
// The lines are Raven's: redirected files' lines in place, skipped lines left out, and
// commands known only in Raven's letter case (a ":gauge" line opens no station).
class StationRows {
 public:
  explicit StationRows(const model_reader::Model& model) : model_(model) {}

  std::vector<std::vector<std::string>> read() && {
    model_reader::for_each_raven_line(model_, model_reader::Kind::Rvt, [&](const model_reader::RavenLine& line) {
      this->line(line);
      return true;
    });
    close();  // a block whose :EndGauge Raven skips is still a gauge of the model
    return std::move(rows_);
  }

 private:
  void line(const model_reader::RavenLine& line) {
    const std::string_view code = text::trim(line.code);
    // A file of comments alone gives the gauge nothing.
    if (station_ && line.file != gauge_file_ && !code.empty()) note_data_file(line.file);
    // A block that reads its records from a file of its own (an EnSim table, NetCDF) names it.
    if (station_)
      for (const auto& block : model_.files[line.file].forcing)
        if (block.line == line.number && block.data_file) note_data_file(*block.data_file);
    if (!code.starts_with(':')) return;
    const auto words = model_reader::raven_words(code);
    const std::string_view key = words.front();
    if (key == ":Gauge") {
      close();
      std::string_view name = code.substr(key.size());
      while (!name.empty() && (name.front() == ',' || text::whitespace_length(name, 0) > 0)) name.remove_prefix(1);
      const std::string dash(kDash);
      station_ = std::vector<std::string>{name.empty() ? dash : report_documents::shown_name(text::trim(name)), dash, dash, dash, ""};
      gauge_file_ = line.file;
    } else if (!station_) {
      return;
    } else if (key == ":EndGauge") {
      close();
    } else if (words.size() < 2) {
      return;
    } else if (key == ":Latitude") {
      (*station_)[1] = std::string(words[1]);
    } else if (key == ":Longitude") {
      (*station_)[2] = std::string(words[1]);
    } else if (key == ":Elevation") {
      (*station_)[3] = std::string(words[1]);
    }
  }

  void note_data_file(std::size_t file) {
    if (file == last_data_file_) return;  // a forcing file's many data lines are noted once
    last_data_file_ = file;
    std::string name = report_documents::shown_name(fs::path(model_.files[file].label).filename().string());
    if (std::find(data_files_.begin(), data_files_.end(), name) == data_files_.end()) data_files_.push_back(std::move(name));
  }

  void close() {
    if (!station_) return;
    const model_reader::ModelFile* main = model_.main(model_reader::Kind::Rvt);
    std::string in_block_file = main && &model_.files[gauge_file_] == main
                                    ? std::string("in the .rvt")
                                    : report_documents::shown_name(fs::path(model_.files[gauge_file_].label).filename().string());
    (*station_)[4] = data_files_.empty() ? std::move(in_block_file) : text::join(data_files_, ", ");
    rows_.push_back(std::move(*station_));
    station_.reset();
    data_files_.clear();
    last_data_file_ = SIZE_MAX;
  }

  const model_reader::Model& model_;
  std::vector<std::vector<std::string>> rows_;
  std::optional<std::vector<std::string>> station_;
  std::size_t gauge_file_ = 0;
  std::vector<std::string> data_files_;
  std::size_t last_data_file_ = SIZE_MAX;
};

// The last day of a window whose end is the instant its last step closes.
tabular::DateTime last_day_of(const data_pipeline::SimulationWindow& window) {
  return window.end > window.start ? window.end - std::chrono::nanoseconds{1} : window.end;
}

// The alignment's notes, the period's in days as the facts above them give it: the
// simulation's first and last days beside the forcing's first and last records.
std::vector<std::string> period_notes(const data_pipeline::PeriodAlignment& alignment) {
  std::vector<std::string> out;
  for (const auto& issue : alignment.issues)
    if (!issue.starts_with("Simulation starts before forcing data") && !issue.starts_with("Simulation ends after forcing data"))
      out.push_back(issue);
  if (!alignment.simulation || !alignment.forcing) return out;
  const auto& window = *alignment.simulation;
  const auto& coverage = alignment.forcing->coverage;
  const auto whole = [](tabular::DateTime t) { return std::chrono::floor<std::chrono::seconds>(t); };
  if (whole(window.start) < coverage.start)
    out.push_back(fmt::format("The simulation starts on {}, before the forcing's first record, on {}.",
                              tabular::date_text(window.start), tabular::date_text(coverage.start)));
  if (whole(window.end) > coverage.end)
    out.push_back(fmt::format("The simulation's last day, {}, is after the forcing's last record, on {}.",
                              tabular::date_text(last_day_of(window)), tabular::date_text(coverage.last_record())));
  return out;
}

std::vector<std::vector<std::string>> forcing_stations(const SectionContext& context) {
  return StationRows(context.model).read();
}

}  // namespace

std::optional<std::string> rvi_text(const SectionContext& context) {
  try {
    const model_reader::Model model = model_reader::read_project(context.inputs.projects, context.project_id);
    if (!model.rvi().readable()) return std::nullopt;
    return model_reader::rvi_lines(model);
  } catch (...) {
    logged_failure("model files", "reading the .rvi file", std::current_exception());
    return std::nullopt;
  }
}

// How many subbasins and HRUs the model has: the rows of its tables that Raven reads,
// redirected files included.
std::pair<std::size_t, std::size_t> table_sizes(const SectionContext& context) {
  try {
    const model_reader::Model model = model_reader::read_project(context.inputs.projects, context.project_id);
    return {model_reader::subbasin_rows(model).size(), model_reader::hru_rows(model).size()};
  } catch (...) {
    logged_failure("model files", "reading the .rvh file", std::current_exception());
    return {0, 0};
  }
}

std::string metric_cell(const results::FitMetrics& metrics, std::string_view name, std::optional<long> step_minutes) {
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
    if (normalised == name && std::isfinite(m.value))
      return m.count ? wording::score(m.value) + " (" + wording::records_short(*m.count, step_minutes) + ")"
                     : wording::score(m.value);
  }
  return std::string(kDash);
}

std::string subset_days(const SectionContext& context, const results::PairScore& pair, std::string_view name) {
  for (const auto& m : pair.metrics)
    if (m.name == name && m.count)
      return fmt::format(fmt::runtime(context.step_days ? " on the {} where both flows are above zero"
                                                        : " on the {} both flows are above zero"),
                         positive_records(context, pair, *m.count));
  return {};
}

namespace sections {

SectionResult overview(const SectionContext& context) {
  project_store::Project project;
  try {
    project = context.inputs.projects.load(context.project_id);
  } catch (...) {
    return logged_failure("overview", "loading the project", std::current_exception());
  }
  const auto rvi = rvi_text(context);
  const auto alignment_read = alignment_or_failure(context);
  const auto* alignment = std::get_if<data_pipeline::PeriodAlignment>(&alignment_read);

  std::vector<std::pair<std::string, std::string>> facts{{"Project", report_documents::shortened(project.name, report_documents::kShownNameCharacters)}};
  // "custom" says nothing of the model: it is what a model opened from a folder is.
  if (!project.model_type.empty() && !text::iequals_ascii(project.model_type, "custom"))
    facts.emplace_back("Model", project.model_type);
  if (project.primary_rvi) facts.emplace_back("Main input file", report_documents::isolated(*project.primary_rvi));
  if (alignment && alignment->simulation) {
    const auto& simulation = *alignment->simulation;
    // The window's end is the instant the last step closes: its day is the one before a midnight end.
    facts.emplace_back("Simulation period",
                       period(tabular::date_text(simulation.start), tabular::date_text(last_day_of(simulation))));
    facts.emplace_back("Duration", wording::days(simulation.duration_days));
  }
  std::vector<std::string_view> rvi_lines;
  if (rvi) {
    rvi_lines = text::split_lines(*rvi);
    for (const auto& d : kModelDirectives) {
      auto value = directive_value(rvi_lines, d.keyword);
      if (!value || value->empty()) continue;
      facts.emplace_back(d.label, d.keyword == ":TimeStep" ? time_step_text(*value) : plain_value(*value));
    }
  }
  const auto [subbasins, hrus] = table_sizes(context);
  if (subbasins > 0) facts.emplace_back("Subbasins", std::to_string(subbasins));
  if (hrus > 0) facts.emplace_back("HRUs", std::to_string(hrus));

  std::vector<Block> blocks;
  if (project.description && !text::trim(*project.description).empty()) blocks.push_back(Block::text(*project.description));
  blocks.push_back(Block::facts(std::move(facts)));
  if (const auto* cause = std::get_if<std::string>(&alignment_read)) blocks.push_back(failure_note("The simulation period", *cause));
  if (rvi && context.include_tables && !context.summary) {
    auto rows = process_rows(rvi_lines);
    if (!rows.empty()) blocks.push_back(Block::table({"Process", "Algorithm", "From", "To"}, std::move(rows), "Hydrological processes"));
  }
  return blocks;
}

SectionResult data(const SectionContext& context) {
  data_pipeline::PeriodAlignment alignment;
  try {
    alignment = data_pipeline::read_period_alignment(context.inputs.projects, context.project_id);
  } catch (...) {
    return logged_failure("data", "the period alignment", std::current_exception());
  }

  std::vector<Block> blocks;
  if (const auto& forcing = alignment.forcing) {
    blocks.push_back(Block::facts({
        {"Forcing file read for the period", report_documents::isolated(forcing->file)},
        // From the first record to the last, not to the end of the last record's interval.
        {"Forcing period",
         period(tabular::date_text(forcing->coverage.start), tabular::date_text(forcing->coverage.last_record()))},
        {"Forcing records", wording::count(forcing->coverage.count)},
    }));
  }
  if (auto stations = forcing_stations(context); !stations.empty())
    blocks.push_back(Block::table({"Forcing station", "Latitude", "Longitude", "Elevation (m)", "Data"}, std::move(stations),
                                  "Forcing stations"));
  if (!context.pairs.pairs.empty()) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& pair : context.pairs.pairs)
      rows.push_back({gauge_name(context, pair.subbasin_id),
                      pair_source(context, pair.model_file, pair.subbasin_id).value_or(report_documents::shown_name(pair.observed_label)),
                      wording::count(pair.observed_count), pair.simulated_label ? series_label(*pair.simulated_label) : std::string("not matched")});
    blocks.push_back(Block::table({"Gauge", "Observations", wording::records_head(context.step_minutes) + " paired", "Simulated series"}, std::move(rows),
                                  "Observed flows by gauge"));
  }
  if (context.pairs.pairs.empty() && !context.observation_files.empty()) {
    // Before any run there is nothing to pair yet, but the model already names its observations.
    std::vector<std::vector<std::string>> rows;
    for (const auto& [subbasin, file] : context.observation_files)
      rows.push_back({gauge_name(context, subbasin), report_documents::shown_name(file)});
    blocks.push_back(Block::table({"Gauge", "Observations"}, std::move(rows), "Observed flows by gauge"));
    blocks.push_back(Block::note("The days paired with simulated flow are counted once the model has run."));
  }
  if (context.pairs_failure) blocks.push_back(failure_note("The table of observed series", *context.pairs_failure));
  for (auto& note : period_notes(alignment)) blocks.push_back(Block::note(std::move(note)));
  if (blocks.empty()) return std::string("No forcing or observed data was found for this model.");
  return blocks;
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

#include "services/results/ensim_output.hpp"

#include "core/text.hpp"
#include "services/data_pipeline/ensim.hpp"
#include "services/tabular/datetime.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>

namespace tolvane::results {

namespace fs = std::filesystem;
using hydrograph_csv::Column;
using hydrograph_csv::Role;
using hydrograph_csv::Table;

namespace {

// The watershed storage columns whose CSV name differs from the EnSim one.
struct CsvName {
  std::string_view ensim;
  std::string_view csv;
};
constexpr std::array<CsvName, 6> kStorageNames{{
    {"Channel storage", "Channel Storage"},
    {"Rivulet storage", "Rivulet Storage"},
    {"Total storage", "Total"},
    {"Cum. precip", "Cum. Inputs"},
    {"Cum. outflow", "Cum. Outflow"},
    {"MB error", "MB Error"},
}};

std::string csv_name(std::string_view name) {
  for (const auto& n : kStorageNames)
    if (name == n.ensim) return std::string(n.csv);
  return std::string(name);
}

// The unit as the CSV header writes it: "mm/day" for a rate in mm/d.
std::string csv_unit(std::string_view name, std::string_view unit) {
  if (unit == "mm/d") return name == "snowfall" ? "mm/d SWE" : "mm/day";
  return std::string(unit);
}

bool is_rate(const Column& c) { return c.unit.find("/d") != std::string::npos; }

std::string_view at(const std::vector<std::string>& words, std::size_t i) {
  return i < words.size() ? std::string_view(words[i]) : std::string_view{};
}

// The first column of type "date", read as each row's stamp (a custom output's rows carry
// their own date, "2002-10-1"); the column of type "days" after it is its time count.
std::optional<std::size_t> date_column(const data_pipeline::EnsimHeader& header) {
  for (std::size_t i = 0; i < header.types.size(); ++i)
    if (text::iequals_ascii(header.types[i], "date")) return i;
  return std::nullopt;
}

bool skipped(const data_pipeline::EnsimHeader& header, std::optional<std::size_t> date, std::size_t i) {
  if (date && (i == *date || (i == *date + 1 && text::iequals_ascii(at(header.units, i), "days")))) return true;
  return false;
}

std::string stamp_of(std::string_view date_cell) {
  if (auto t = tabular::parse_datetime(date_cell)) return tabular::format_datetime(*t);
  return std::string(date_cell);
}

struct RowClock {
  tabular::DateTime start;
  std::chrono::nanoseconds step;
  std::string at(std::size_t row) const { return tabular::format_datetime(start + step * static_cast<std::int64_t>(row)); }
};

// Whether a table's first row is the state at the start time: Raven writes its rates there
// as the text "0.0", which its number writing never gives for a step's value (a zero
// rate reads "0"). Under :SuppressOutputICs the first row is the first step's, rates and all.
bool opens_with_initial_state(const Table& table, const std::vector<int>& column_of,
                              const std::vector<std::string_view>& cells) {
  bool any_rate = false;
  for (std::size_t i = 0; i < column_of.size(); ++i) {
    if (column_of[i] < 0 || !is_rate(table.columns[static_cast<std::size_t>(column_of[i])])) continue;
    if (i >= cells.size() || cells[i] != "0.0") return false;
    any_rate = true;
  }
  return any_rate;
}

}  // namespace

bool is_ensim_file(const fs::path& file) { return text::iequals_ascii(file.extension().native(), ".tb0"); }

Table parse_ensim_output(std::string_view text, std::string_view source) {
  Table table;
  const auto header = data_pipeline::read_ensim_header(text);
  if (!header || header->columns.empty()) {
    table.header_line = false;
    return table;
  }
  const auto date = date_column(*header);
  std::optional<RowClock> clock;
  if (!date && header->start_time && header->step_days)
    clock = RowClock{*header->start_time,
                     std::chrono::nanoseconds(std::llround(*header->step_days * 86400.0 * 1e9))};
  if (!date && !clock) {
    table.header_line = false;
    return table;
  }
  std::vector<int> column_of(header->columns.size(), -1);
  for (std::size_t i = 0; i < header->columns.size(); ++i) {
    if (skipped(*header, date, i)) continue;
    const std::string name = csv_name(header->columns[i]);
    const std::string unit = csv_unit(header->columns[i], at(header->units, i));
    const std::string variable = unit.empty() ? name : name + " [" + unit + "]";
    const Role role = hydrograph_csv::header_role(variable);
    std::string shown_unit = hydrograph_csv::bracket_unit(variable).value_or(role == Role::Forcing ? "mm/d" : "m³/s");
    column_of[i] = static_cast<int>(table.columns.size());
    table.columns.push_back(Column{variable, std::move(shown_unit), role, std::string(source), std::nullopt, {}});
  }
  std::size_t row = 0;
  bool initial_state = false;
  for (auto line : text::split_lines(text.substr(header->rows_offset))) {
    const auto cells = text::split_ws(line);
    if (cells.empty() || cells.front().starts_with('#') || cells.front().starts_with(':')) continue;
    if (row == 0 && clock) initial_state = opens_with_initial_state(table, column_of, cells);
    for (auto& c : table.columns) c.values.push_back(std::nan(""));
    for (std::size_t i = 0; i < cells.size() && i < column_of.size(); ++i)
      if (column_of[i] >= 0) table.columns[static_cast<std::size_t>(column_of[i])].values.back() = hydrograph_csv::cell_value(cells[i]);
    table.timestamps.push_back(date ? stamp_of(*date < cells.size() ? cells[*date] : std::string_view{}) : clock->at(row));
    ++row;
  }
  // The initial state has no step yet, so no rate (the CSV form's "---").
  table.opens_with_initial_state = initial_state;
  if (initial_state)
    for (auto& c : table.columns)
      if (is_rate(c)) c.values.front() = std::nan("");
  return table;
}

Table read_ensim_output(const fs::path& file) {
  return parse_ensim_output(hydrograph_csv::read_output_text(file), hydrograph_csv::source_label(file));
}

namespace {

// "Q_36 [m3/s]" gives "36".
std::optional<std::string> flow_subbasin(std::string_view variable) {
  const std::string_view name = text::trim(variable.substr(0, variable.rfind('[')));
  if (!name.starts_with("Q_") || name.size() == 2) return std::nullopt;
  return std::string(name.substr(2));
}

bool all_missing(const Column& c) {
  return std::all_of(c.values.begin(), c.values.end(), [](double v) { return std::isnan(v); });
}

// The subbasin ids the flow columns' values belong to, in column order: the header's own,
// unless the rows hold fewer values than the header names and the model's gauged
// subbasins among those named are exactly as many as the values.
std::vector<std::string> value_ids(const std::vector<std::string>& named, std::size_t filled,
                                   const std::vector<Subbasin>& subbasins) {
  if (filled == named.size()) return named;
  std::vector<std::string> gauged;
  for (const auto& s : subbasins)
    if (s.gauged && std::find(named.begin(), named.end(), s.id) != named.end()) gauged.push_back(s.id);
  if (gauged.size() == filled) return gauged;
  return {named.begin(), named.begin() + static_cast<std::ptrdiff_t>(filled)};
}

std::string station_name(std::string_view id, const std::vector<Subbasin>& subbasins) {
  for (const auto& s : subbasins)
    if (s.id == id && !s.name.empty()) return s.name;
  return "ID=" + std::string(id);
}

// The observed values of a subbasin on the table's rows: row t shows the observation of
// the step that ends at t, dated one model step earlier. None without an observation.
std::optional<Column> observed_column(std::string_view id, const std::string& station, const Table& table,
                                      const std::vector<ObservationSeries>& observations, std::string_view source) {
  const auto found = std::find_if(observations.begin(), observations.end(), [&](const ObservationSeries& o) {
    return o.kind == "HYDROGRAPH" && o.subbasin_id == id && o.step.count() > 0;
  });
  if (found == observations.end() || table.timestamps.size() < 2) return std::nullopt;
  const auto first = tabular::parse_datetime(table.timestamps[0]);
  const auto second = tabular::parse_datetime(table.timestamps[1]);
  if (!first || !second || *second <= *first) return std::nullopt;
  const auto step = *second - *first;
  Column c{station + " (observed) [m3/s]", "m³/s", Role::Observed, std::string(source), std::nullopt, {}};
  c.values.assign(table.timestamps.size(), std::nan(""));
  // The initial state ends no step, and Raven's CSV leaves its observation empty.
  for (std::size_t row = table.opens_with_initial_state ? 1 : 0; row < c.values.size(); ++row) {
    const auto offset = (*first + step * static_cast<std::int64_t>(row) - step) - found->start;
    if (offset.count() < 0 || offset % found->step != std::chrono::nanoseconds::zero()) continue;
    const auto k = static_cast<std::size_t>(offset / found->step);
    if (k < found->values.size()) c.values[row] = found->values[k];
  }
  return c;
}

}  // namespace

Table ensim_hydrographs_as_csv(const Table& raw, const std::vector<Subbasin>& subbasins,
                               const std::vector<ObservationSeries>& observations) {
  Table out;
  out.timestamps = raw.timestamps;
  out.opens_with_initial_state = raw.opens_with_initial_state;
  std::vector<const Column*> flows;
  std::vector<std::string> named;
  for (const auto& c : raw.columns) {
    if (auto id = flow_subbasin(c.variable)) {
      flows.push_back(&c);
      named.push_back(*id);
    } else {
      out.columns.push_back(c);
    }
  }
  std::size_t filled = flows.size();
  while (filled > 0 && all_missing(*flows[filled - 1])) --filled;
  const auto ids = value_ids(named, filled, subbasins);
  for (std::size_t i = 0; i < filled; ++i) {
    Column sim = *flows[i];
    const std::string station = station_name(ids[i], subbasins);
    sim.variable = station + " [m3/s]";
    auto observed = observed_column(ids[i], station, raw, observations, sim.source);
    out.columns.push_back(std::move(sim));
    if (observed) out.columns.push_back(std::move(*observed));
  }
  return out;
}

}  // namespace tolvane::results

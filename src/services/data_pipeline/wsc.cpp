/*
 * Turns Water Survey of Canada exports into datasets of flow (HYDROGRAPH) or level (STAGE)
 * observations. The public entry points settle the normalised column names, then choose between
 * two paths: a real-time export, known by its columns, can give both series, while any other
 * export gives one series from one value column. Both read the time axis once, check its dates and
 * attach the station and provenance. Values are taken as the file gives them, with no conversion
 * here. `names` and the table's headers must run parallel, as a position in one indexes the other.
 */
#include "services/data_pipeline/wsc.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/data_pipeline/flags.hpp"
#include "services/data_pipeline/rules.hpp"
#include "services/tabular/columns.hpp"
#include "services/tabular/number.hpp"
#include "services/tabular/series.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <unordered_set>

namespace tolvane::data_pipeline {
namespace {

// Matched as whole names when looking for the value column, whereas the level names below are
// prefixes, so "level_m" also counts as a level.
constexpr std::array<std::string_view, 5> kValueNames{"flow", "discharge", "level", "stage", "value"};
constexpr std::array<std::string_view, 4> kLevelPrefixes{"level", "stage", "gage_height", "water_level"};

bool starts_with_any(std::string_view s, std::span<const std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return s.starts_with(p); });
}

// The first column whose key is one of `names`.
template <std::size_t N>
std::optional<std::size_t> first_named(const std::vector<std::string>& keys, const std::array<std::string_view, N>& names) {
  // Column order decides, not the order of `names`: an "id" column left of "station_number" is the
  // one returned.
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (std::find(names.begin(), names.end(), keys[i]) != names.end()) return i;
  return std::nullopt;
}

// One numeric cell anywhere is enough, so a column that starts with blanks or remarks still
// qualifies.
bool holds_a_number(const tabular::Table& table, std::size_t column) {
  for (tabular::Row row : table.rows())
    if (auto cell = row.get(column); cell && tabular::parse_number(*cell)) return true;
  return false;
}

std::size_t wsc_value_column(const tabular::Table& table, const std::vector<std::string>& keys, std::size_t ts,
                         const ImportOptions& options) {
  // The user's choice comes first, unless it is the timestamp column, which cannot also be the
  // values. A choice that matches no column falls through to the known names.
  if (auto v = table.col_index(options.value_col); v && *v != ts) return *v;
  if (auto v = first_named(keys, kValueNames)) return *v;
  // The fallback column is often the station number: only take it when it holds numbers.
  const std::size_t fallback = ts != 0 ? 0 : (table.headers.size() >= 2 ? 1 : 0);
  // With dates in column 0 the candidate is column 1; with dates elsewhere it is column 0. A
  // station number such as "02GA034" is no number, so a column of them ends in the error instead
  // of an empty series.
  if (fallback < table.headers.size() && holds_a_number(table, fallback)) return fallback;
  throw AppError::bad_request(
      "No flow or level column found (looked for flow, discharge, level, stage, value). Columns: " +
      joined_headers(table));
}

// The one parameter of the rows when the export has a parameter column. An export that
// mixes flow and level rows in one value column is refused: it would make one series of
// m3/s and m.
std::optional<std::string> single_parameter(const tabular::Table& table, const std::vector<std::string>& keys) {
  static constexpr std::array<std::string_view, 2> kParameterNames{"parameter", "param"};
  auto column = first_named(keys, kParameterNames);
  if (!column) return std::nullopt;
  // Distinct values in order of first appearance, for the error text; `seen` only answers whether
  // one is new. Its views point at the table's cells, which outlive it.
  std::vector<std::string> values;
  std::unordered_set<std::string_view> seen;
  for (tabular::Row row : table.rows()) {
    auto cell = row.get(*column);
    if (!cell) continue;
    std::string_view v = text::trim(*cell);
    // Blank cells do not count as a parameter. Values are told apart letter for letter after
    // trimming.
    if (!v.empty() && seen.insert(v).second) values.emplace_back(v);
  }
  if (values.size() > 1) {
    throw AppError::bad_request("This file holds rows of several parameters (" + text::join(values, ", ") +
                                ") in its " + table.headers[*column] +
                                " column. Import flow and level from separate files.");
  }
  if (values.empty()) return std::nullopt;
  return values.front();
}

// Expects trimmed text, as single_parameter returns it; the words match in any letter case.
bool is_level_parameter(std::string_view p) {
  return text::iequals_ascii(p, "Level") || text::iequals_ascii(p, "Stage") || text::iequals_ascii(p, "Water Level") ||
         p == "2";
}

// The value column's name decides when it says level or flow; a plain "Value" column
// takes the export's parameter.
bool is_level(const std::string& value_name, const std::optional<std::string>& parameter) {
  // A column called "flow" is a flow even if the parameter says "Level". When neither the name nor
  // a parameter points to a level, the answer is false and the series becomes a flow.
  if (starts_with_any(value_name, kLevelPrefixes)) return true;
  static constexpr std::array<std::string_view, 2> kFlowPrefixes{"flow", "discharge"};
  if (starts_with_any(value_name, kFlowPrefixes)) return false;
  return parameter && is_level_parameter(*parameter);
}

// Takes an optional column so that the result of first_named can be passed straight in; no such
// column and no filled cell both give nothing.
std::optional<std::string> first_filled_of(const tabular::Table& table, std::optional<std::size_t> column) {
  if (!column) return std::nullopt;
  auto cell = first_filled(table, *column);
  return cell ? std::optional<std::string>(*cell) : std::nullopt;
}

// The days the export's symbol column ("SYM") marks B (backwater) or E (estimated): their
// values are written as given, so the user is told of them.
std::optional<std::string> symbols_note(const tabular::Table& table, const tabular::TimeAxis& axis,
                                        const std::vector<std::string>& keys, std::size_t value_column) {
  static constexpr std::array<std::string_view, 2> kSymbolNames{"sym", "symbol"};
  static constexpr FlagLetter kLetters[] = {{"B", "backwater: ice or weeds affected the water level"},
                                            {"E", "estimated by the Water Survey of Canada"}};
  // Without a symbol column there is nothing to tell and no warning is added.
  const auto column = first_named(keys, kSymbolNames);
  if (!column) return std::nullopt;
  return flags_note(table, axis, *column, table.headers[value_column], kLetters, "the Water Survey of Canada");
}

// Matches by prefix where first_named needs the whole name, so a key with something after the
// quantity, such as "discharge_cms", is found too. The leftmost match is returned.
std::optional<std::size_t> first_starting(const std::vector<std::string>& names, std::string_view prefix) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i].starts_with(prefix)) return i;
  return std::nullopt;
}

Dataset normalize_real_time(const tabular::Table& table, std::string_view file_name, const ImportOptions& options,
                            const std::vector<std::string>& names) {
  const std::size_t ts = timestamp_col_index(table, names, options.timestamp_col);
  Dataset out;
  const tabular::TimeAxis axis = tabular::read_time_axis(table, ts, clock_of(options));
  check_dates(axis.dates, table.headers[ts], out.warnings);
  // The order matters: provenance below describes the first series, so discharge is the one named
  // when both quantities have values.
  const std::pair<std::string_view, std::string_view> quantities[] = {{"discharge", "HYDROGRAPH"},
                                                                      {"water_level", "STAGE"}};
  for (const auto& [prefix, variable] : quantities) {
    const auto column = first_starting(names, prefix);
    if (!column) continue;
    // Both quantities are laid on the one axis read above, so their points share the same dates.
    std::vector<Point> points = tabular::points_on(table, axis, *column);
    // An export can have a column for a quantity the station does not measure. Skipping it keeps a
    // series without a single value out of the dataset and lets the other quantity stand alone.
    if (std::none_of(points.begin(), points.end(), [](const Point& p) { return p.value.has_value(); })) continue;
    out.series.push_back({std::string(variable), "observation", units_for(variable), table.headers[*column],
                          std::move(points)});
  }
  // Also guards the calls to front() further down, which need at least one series.
  if (out.series.empty())
    throw AppError::bad_request("The file has no discharge or water level values. Columns: " + joined_headers(table));

  static constexpr std::array<std::string_view, 3> kIdNames{"station_number", "station_id", "id"};
  Station station;
  station.station_id = first_filled_of(table, first_named(names, kIdNames));
  // No name column is looked for on this path: the identifier serves as the name, and the file
  // name when there is none.
  station.name = station.station_id.value_or(std::string(file_name));
  // The same source kind as the other path; only the provenance source "wsc_realtime" sets the two
  // apart.
  out.source_kind = std::string(kWscHistorical);
  out.source_filename = std::string(file_name);
  out.timestep = "D";
  out.provenance["source"] = "wsc_realtime";
  out.provenance["value_col"] = *out.series.front().source_column;
  out.provenance["timestamp_col"] = table.headers[ts];
  out.provenance["variable"] = out.series.front().variable;
  out.provenance["unit"] = out.series.front().unit;
  if (station.station_id) out.provenance["station_id"] = *station.station_id;
  // Moved last, since the identifier is still read for the provenance just above.
  out.station = std::move(station);
  return out;
}

}  // namespace

// "id" and "date" must match exactly, while the quantity needs only the right beginning. One of
// the two quantities is enough.
bool is_wsc_real_time(const std::vector<std::string>& names) {
  auto has = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  return has("id") && has("date") && (first_starting(names, "discharge") || first_starting(names, "water_level"));
}

// For callers without normalised names; it works them out and passes them on.
Dataset normalize_wsc(const tabular::Table& table, std::string_view file_name, const ImportOptions& options) {
  return normalize_wsc(table, tabular::normalize_cols(table.headers), file_name, options);
}

Dataset normalize_wsc(const tabular::Table& table, const std::vector<std::string>& names, std::string_view file_name,
                      const ImportOptions& options) {
  // Names that do not fit the headers would index the wrong columns, so they are dropped and
  // worked out again. This ends only because normalize_cols gives one name per header; otherwise
  // the two overloads would call each other forever.
  if (names.size() != table.headers.size()) return normalize_wsc(table, file_name, options);
  // Choosing an existing value column switches to the single-series path even for a real-time
  // export, so that just that column is imported. A choice that matches no column does not.
  if (is_wsc_real_time(names) && !table.col_index(options.value_col))
    return normalize_real_time(table, file_name, options, names);
  const std::size_t ts = timestamp_col_index(table, names, options.timestamp_col);
  const std::size_t v = wsc_value_column(table, names, ts, options);
  // single_parameter runs before is_level looks at the name, so a file mixing parameters is
  // refused even when the column name alone would settle the quantity.
  const bool level = is_level(names[v], single_parameter(table, names));
  const std::string variable = level ? "STAGE" : "HYDROGRAPH";
  const std::string unit = level ? "m" : "m3/s";

  static constexpr std::array<std::string_view, 3> kIdNames{"station_number", "station_id", "id"};
  static constexpr std::array<std::string_view, 2> kNameNames{"name", "station_name"};
  Station station;
  station.station_id = first_filled_of(table, first_named(names, kIdNames));
  // Unlike the real-time path, a missing name falls back to the file name and not to the
  // identifier.
  station.name = first_filled_of(table, first_named(names, kNameNames)).value_or(std::string(file_name));

  Dataset out;
  out.source_kind = std::string(kWscHistorical);
  out.source_filename = std::string(file_name);
  out.timestep = "D";
  // The file name's beginning, in any letter case, is the only thing that separates the two
  // sources.
  out.provenance["source"] = text::istarts_with_ascii(file_name, "hydat_") ? "hydat" : "wsc";
  out.provenance["value_col"] = table.headers[v];
  out.provenance["timestamp_col"] = table.headers[ts];
  out.provenance["variable"] = variable;
  out.provenance["unit"] = unit;
  if (station.station_id) out.provenance["station_id"] = *station.station_id;
  out.station = std::move(station);
  const tabular::TimeAxis axis = tabular::read_time_axis(table, ts, clock_of(options));
  // The header is stored as written, not in its normalised form: apply_units looks in the source
  // column for a unit in closing brackets.
  out.series.push_back({variable, "observation", unit, table.headers[v], tabular::points_on(table, axis, v)});
  check_dates(axis.dates, table.headers[ts], out.warnings);
  if (auto note = symbols_note(table, axis, names, v)) out.warnings.push_back(std::move(*note));
  return out;
}

}  // namespace tolvane::data_pipeline

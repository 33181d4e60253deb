#include "services/data_pipeline/normalize.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/data_pipeline/detect.hpp"
#include "services/data_pipeline/duplicates.hpp"
#include "services/data_pipeline/eccc.hpp"
#include "services/data_pipeline/rules.hpp"
#include "services/data_pipeline/stations.hpp"
#include "services/data_pipeline/units.hpp"
#include "services/data_pipeline/wsc.hpp"
#include "services/tabular/columns.hpp"
#include "services/tabular/datetime.hpp"
#include "services/tabular/delimited.hpp"
#include "services/tabular/series.hpp"
#include "services/tabular/upload.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

namespace tolvane::data_pipeline {
namespace {

constexpr auto kSubDailyStep = std::chrono::seconds{82'800};

struct Choice {
  std::string_view variable;
  std::string_view unit;
  std::string_view role;
};

void add_mapped_columns(const tabular::Table& table, std::size_t ts, std::size_t v,
                        const std::map<std::string, std::string>& column_map, tabular::Clock clock, Dataset& out);

Choice choice_for(std::string_view semantic_type, const std::optional<std::string>& temperature_role) {
  if (semantic_type == "flow") return {"HYDROGRAPH", "m3/s", "observation"};
  if (semantic_type == "temperature")
    return {temperature_role == "min" ? "TEMP_MIN" : "TEMP_MAX", "deg_C", "forcing"};
  if (semantic_type == "water_level") return {"STAGE", "m", "observation"};
  return {"PRECIP", "mm/d", "forcing"};
}

// "max" or "min" in any letter case, untrimmed; anything else is no role.
std::optional<std::string> temperature_role_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string lower = text::to_lower_ascii(*text);
  if (lower == "max" || lower == "min") return lower;
  return std::nullopt;
}

std::size_t value_col_index(const tabular::Table& table, const std::vector<std::string>& keys, std::size_t ts,
                            const ImportOptions& options) {
  if (auto v = table.col_index(options.value_col)) return *v;
  // Guessing among several numeric columns would import the wrong one as if it were right.
  const std::vector<std::size_t> candidates = tabular::value_candidates(table, keys, table.headers[ts]);
  if (candidates.size() > 1) {
    std::vector<std::string> names;
    for (std::size_t k = 0; k < candidates.size() && k < kNamesInASentence; ++k) names.push_back(table.headers[candidates[k]]);
    throw AppError::bad_request("Choose the value column: " + joined_names(names, candidates.size()) + ".");
  }
  if (candidates.size() == 1) return candidates.front();
  // What suggest_value_col gives when no column is a candidate.
  if (auto v = tabular::first_non_metadata_col(table, keys, table.headers[ts])) return *v;
  throw AppError::bad_request("Value column " + json_quoted(options.value_col) +
                              " not found. Columns: " + joined_headers(table));
}

// The unit and role a generic table's further column is stored with, by its Raven variable.
Choice choice_of_variable(const std::string& variable) {
  if (variable == "HYDROGRAPH") return {"HYDROGRAPH", "m3/s", "observation"};
  if (variable == "STAGE") return {"STAGE", "m", "observation"};
  if (text::istarts_with_ascii(variable, "TEMP_")) return {variable, "deg_C", "forcing"};
  return {variable, "mm/d", "forcing"};
}

// The forcing variables a generic table's further columns may be mapped to.
bool is_mappable_forcing(std::string_view variable) {
  for (std::string_view v : {"PRECIP", "RAINFALL", "SNOWFALL", "TEMP_MAX", "TEMP_MIN", "TEMP_AVE"})
    if (variable == v) return true;
  return false;
}

Dataset passthrough(std::string_view bytes, std::string_view filename) {
  Dataset out;
  out.source_kind = std::string(kExistingRaven);
  out.source_filename = std::string(filename);
  out.timestep = "D";
  out.provenance["passthrough"] = true;
  out.provenance["bytes"] = bytes.size();
  out.series.push_back({"FORCING", "forcing", "mm/d", std::string(filename), {}});
  return out;
}

// Whether `later` comes less than a sub-daily step after `earlier` (or before it). Two
// points may lie centuries apart, and their difference in nanoseconds need not fit.
template <class TimePoint>
bool within_a_sub_daily_step(TimePoint earlier, TimePoint later) {
  long long gap = 0;
  if (__builtin_sub_overflow(later.time_since_epoch().count(), earlier.time_since_epoch().count(), &gap))
    return later < earlier;
  // One time step given twice is a repeat, not a finer step.
  return gap != 0 &&
         std::chrono::duration_cast<std::chrono::nanoseconds>(typename TimePoint::duration{gap}) < kSubDailyStep;
}

// The most common step between the distinct times of a series, in seconds; 0 for none.
std::int64_t usual_step(const std::vector<Point>& points) {
  std::map<std::int64_t, std::size_t> lengths;
  for (std::size_t k = 1; k < points.size(); ++k) {
    const auto step = tabular::seconds_between(points[k - 1].time, points[k].time).count();
    if (step > 0) ++lengths[step];
  }
  std::int64_t best = 0;
  std::size_t most = 0;
  for (const auto& [step, n] : lengths)
    if (n > most) best = step, most = n;
  return best;
}

// A day made from fewer than all its records at the file's usual step is said with the
// count; one with under half of them (or a total short of any) is a gap, never a daily value.
void mark_short_days(const Series& fine, Series& daily, DailyRule rule, std::vector<std::string>& warnings) {
  constexpr std::int64_t kDay = 86'400;
  const std::int64_t step = usual_step(fine.points);
  if (step <= 0 || step >= kDay || kDay % step != 0) return;
  const std::size_t full = static_cast<std::size_t>(kDay / step);
  std::map<tabular::DateTime, std::size_t> present;
  for (const Point& p : fine.points)
    if (p.value) ++present[std::chrono::floor<std::chrono::days>(p.time)];
  std::size_t short_days = 0, gaps = 0;
  std::string first_short, first_gap;
  for (Point& day : daily.points) {
    const std::size_t n = present[day.time];
    // A total the hour left empty already made a gap is said too; a day of no record is
    // only missing.
    if (n >= full || n == 0) continue;
    const std::string said = tabular::date_text(day.time) + ", " + std::to_string(n) + " of " + std::to_string(full);
    if (n * 2 < full || rule == DailyRule::Sum) {
      day.value.reset();
      if (gaps++ == 0) first_gap = said;
    } else if (short_days++ == 0) {
      first_short = said;
    }
  }
  auto days_text = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " day" : " days"); };
  if (short_days > 0)
    warnings.push_back(daily.variable + ": " + days_text(short_days) + " made from fewer than all " +
                       std::to_string(full) + " records of a day (the first " + first_short + ").");
  if (gaps > 0)
    warnings.push_back(daily.variable + ": " + days_text(gaps) + " with " +
                       (rule == DailyRule::Sum ? "fewer than all" : "under half of the") + " " + std::to_string(full) +
                       " records of a day left as gaps, not daily values (the first " + first_gap + ").");
}

bool has_sub_daily_step(const Dataset& dataset) {
  for (const Series& s : dataset.series)
    for (std::size_t k = 1; k < s.points.size(); ++k)
      if (within_a_sub_daily_step(s.points[k - 1].time, s.points[k].time)) return true;
  return false;
}

}  // namespace

Dataset normalize_generic(const tabular::Table& table, std::string_view filename, const ImportOptions& options,
                          std::string_view source_kind) {
  return normalize_generic(table, tabular::normalize_cols(table.headers), filename, options, source_kind);
}

Dataset normalize_generic(const tabular::Table& table, const std::vector<std::string>& keys, std::string_view filename,
                          const ImportOptions& options, std::string_view source_kind) {
  if (keys.size() != table.headers.size()) return normalize_generic(table, filename, options, source_kind);
  const std::size_t ts = timestamp_col_index(table, keys, options.timestamp_col);
  const std::size_t v = value_col_index(table, keys, ts, options);
  const std::string semantic = normalize_semantic_type(options.semantic_type);
  const std::optional<std::string> role = temperature_role_of(options.temperature_role);
  const Choice choice = choice_for(semantic, role);

  tabular::DateColumn dates;
  std::vector<Point> points = tabular::timestamp_value_series(table, ts, v, &dates, clock_of(options));
  if (points.empty())
    throw AppError::bad_request("No rows with a readable date in column " + json_quoted(table.headers[ts]) + ".");

  Dataset out;
  check_dates(dates, table.headers[ts], out.warnings);
  out.source_kind = std::string(source_kind);
  out.source_filename = std::string(filename);
  out.timestep = "D";
  out.provenance["semantic_type"] = semantic;
  out.provenance["temperature_role"] = role ? json::value(*role) : json::value(nullptr);
  out.provenance["timestamp_col"] = table.headers[ts];
  out.provenance["value_col"] = table.headers[v];
  out.series.push_back({std::string(choice.variable), std::string(choice.role), std::string(choice.unit),
                        table.headers[v], std::move(points)});
  add_mapped_columns(table, ts, v, options.column_map, clock_of(options), out);
  return out;
}

namespace {

// A generic table's further columns, each as the Raven variable the user mapped it to.
void add_mapped_columns(const tabular::Table& table, std::size_t ts, std::size_t v,
                        const std::map<std::string, std::string>& column_map, tabular::Clock clock, Dataset& out) {
  if (column_map.empty()) return;
  const std::string main_role = out.series.front().role;
  const std::string main_variable = out.series.front().variable;
  json::object mapped;
  for (const auto& [header, wanted] : column_map) {
    const std::string variable = text::to_upper_ascii(text::trim(wanted));
    const auto j = table.col_index(header);
    if (!j) throw AppError::bad_request("Column " + json_quoted(header) + " not found. Columns: " + joined_headers(table));
    if (*j == v || *j == ts)
      throw AppError::bad_request("Column " + json_quoted(header) + " is mapped twice: choose it once.");
    if (main_role != "forcing" || !is_mappable_forcing(variable))
      throw AppError::bad_request("Column " + json_quoted(header) + " cannot be imported as " + json_quoted(wanted) +
                                  " beside " + main_variable +
                                  ": further columns of a table are forcing (PRECIP, RAINFALL, SNOWFALL, TEMP_MAX, "
                                  "TEMP_MIN or TEMP_AVE) beside a forcing series.");
    for (const Series& s : out.series)
      if (s.variable == variable)
        throw AppError::bad_request("Columns " + json_quoted(s.source_column.value_or("")) + " and " +
                                    json_quoted(header) + " are both mapped to " + variable + ": choose one.");
    std::vector<Point> points = tabular::timestamp_value_series(table, ts, *j, nullptr, clock);
    const Choice choice = choice_of_variable(variable);
    out.series.push_back({variable, std::string(choice.role), std::string(choice.unit), table.headers[*j],
                          std::move(points)});
    mapped[table.headers[*j]] = variable;
  }
  out.provenance["column_map"] = std::move(mapped);
}

}  // namespace

bool aggregate_sub_daily(Dataset& dataset) {
  if (!has_sub_daily_step(dataset)) return false;
  for (Series& s : dataset.series) {
    const DailyRule rule = daily_rule(s.variable);
    Series daily = s;
    daily.points = aggregate_to_daily(s.points, rule);
    mark_short_days(s, daily, rule, dataset.warnings);
    s.points = std::move(daily.points);
  }
  dataset.timestep = "D";
  return true;
}

namespace {

// A cell that spells the header: as the header was read, or before the reader told a
// repeated name apart ("Grade" under "Grade.1"). A cell starting a joined file may carry
// its byte-order mark and, after it, the quotes the reader then kept.
bool spells_header(std::string_view cell, std::string_view header) {
  if (cell.starts_with("\xEF\xBB\xBF")) {
    cell = text::trim(cell.substr(3));
    if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"') cell = cell.substr(1, cell.size() - 2);
  }
  if (cell == header) return true;
  if (!header.starts_with(cell) || header.size() < cell.size() + 2 || header[cell.size()] != '.') return false;
  const std::string_view count = header.substr(cell.size() + 1);
  return std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Files joined by hand repeat their header row where each starts: such a row is no data
// (nor a station named "Station Name"), so it is left out, and said.
std::optional<std::string> drop_repeated_headers(tabular::Table& table) {
  const std::size_t width = table.headers.size();
  if (width < 2) return std::nullopt;
  std::vector<std::size_t> repeats;
  std::vector<std::string_view> cells;
  for (std::size_t i = 0; i < table.row_count(); ++i) {
    const tabular::Row row = table.row(i);
    // The first cell alone rules out a data row without reading the rest of it.
    const auto first = row.get(0);
    if (!first || !spells_header(*first, table.headers[0])) continue;
    row.first_cells(width, cells);
    bool all = cells.size() == width;
    for (std::size_t j = 1; all && j < width; ++j) all = spells_header(cells[j], table.headers[j]);
    if (all) repeats.push_back(i);
  }
  if (repeats.empty()) return std::nullopt;
  table.drop_rows(repeats);
  const std::size_t n = repeats.size();
  return std::to_string(n) + (n == 1 ? " row repeating the header row was" : " rows repeating the header row were") +
         " left out (files joined by hand repeat it).";
}

// The upload is `bytes`; where `owner` is given, they lie in it from `begin` on and it
// may become the table's text.
Normalized normalize_upload(std::string_view bytes, std::string* owner, std::size_t begin, std::string_view filename,
                            const ImportOptions& options) {
  auto read = [&] {
    // Only the rows of the columns the normaliser reads are needed: a large file whose
    // rows hold no quote is kept as lines (its cells are read if another kind needs them).
    constexpr auto kStorage = tabular::RowStorage::LinesWhereUnquoted;
    return owner ? tabular::read_upload(std::move(*owner), begin, bytes.size(), filename, options.read_options, kStorage)
                 : tabular::read_upload(bytes, filename, options.read_options, kStorage);
  };
  // The upload is read once: detection and the normaliser share the table and the keys of
  // its header names.
  std::optional<tabular::ParsedFile> parsed;
  std::vector<std::string> keys;
  std::map<std::string, std::string> units_row;
  std::optional<std::string> repeated_headers;
  json::value profile;
  if (is_raven_file_name(filename)) {
    profile = existing_raven_profile(filename);
  } else {
    parsed = read();
    repeated_headers = drop_repeated_headers(parsed->table);
    units_row = take_units_row(parsed->table);
    keys = tabular::normalize_cols(parsed->table.headers);
    profile = detect_profile(*parsed, keys, filename);
  }

  std::string kind = std::string(kGenericCsv);
  if (options.source_kind && !options.source_kind->empty()) kind = *options.source_kind;
  else if (const json::value* detected = json::find(profile.as_object(), "source_kind"); detected && detected->is_string())
    kind = detected->as_string();

  if (kind == kExistingRaven) return {std::move(profile), passthrough(bytes, filename)};

  // A Raven file name with another kind forced was not read for detection.
  if (!parsed) {
    parsed = read();
    repeated_headers = drop_repeated_headers(parsed->table);
    units_row = take_units_row(parsed->table);
    keys = tabular::normalize_cols(parsed->table.headers);
  }
  // The generic normaliser reads two columns; the others read many columns of each row.
  if (kind != kGenericCsv && kind != kReanalysisGrid && parsed->table.by_lines()) {
    tabular::read_cells(parsed->table);
    // The rows are read again from the text, the repeated header rows with them.
    drop_repeated_headers(parsed->table);
  }
  // The rows of two stations are never one series: only the chosen station's are read.
  std::optional<OneStation> station = one_station(parsed->table, keys, kind, options.station);
  const tabular::Table& table = station ? station->table : parsed->table;
  Dataset dataset;
  if (kind == kGenericCsv) {
    dataset = normalize_generic(table, keys, filename, options, kind);
  } else if (kind == kReanalysisGrid) {
    dataset = normalize_generic(table, keys, filename, options, kind);
    dataset.provenance["source"] = "reanalysis";
  } else if (kind == kEcccStation) {
    dataset = normalize_eccc(table, keys, filename, options.column_map);
  } else if (kind == kWscHistorical) {
    dataset = normalize_wsc(table, keys, filename, options);
  } else {
    throw AppError::bad_request("Unknown source kind " + kind);
  }
  if (station) dataset.warnings.insert(dataset.warnings.begin(), std::move(station->note));
  if (repeated_headers) dataset.warnings.insert(dataset.warnings.begin(), std::move(*repeated_headers));
  // The checks of ranges below see the figures in Raven's units.
  apply_units(dataset, units_row);
  std::vector<const Series*> all;
  for (const Series& s : dataset.series) {
    check_precipitation(s);
    all.push_back(&s);
  }
  if (auto inverted = check_temperatures(all)) dataset.warnings.push_back(std::move(*inverted));
  // Only a file finer than a day is aggregated; a day given twice in a daily file is a repeat.
  if (!aggregate_sub_daily(dataset)) resolve_repeated_steps(dataset, options.duplicates);
  // How the dates were read belongs with the warnings of the read.
  if (auto* warnings = profile.as_object().if_contains("warnings"); warnings && warnings->is_array())
    for (const auto& w : dataset.warnings) warnings->as_array().emplace_back(w);
  return {std::move(profile), std::move(dataset)};
}

}  // namespace

Normalized normalize(std::string_view bytes, std::string_view filename, const ImportOptions& options) {
  return normalize_upload(bytes, nullptr, 0, filename, options);
}

Normalized normalize(std::string&& buffer, std::size_t begin, std::size_t size, std::string_view filename,
                     const ImportOptions& options) {
  const std::string_view bytes = std::string_view(buffer).substr(begin, size);
  return normalize_upload(bytes, &buffer, begin, filename, options);
}

}  // namespace tolvane::data_pipeline

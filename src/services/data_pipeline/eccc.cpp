/*
 * Turns a parsed climate station table into a Dataset of forcing series. Header names steer the
 * work: normalize_eccc first tells the hourly layout from the daily one, then walks the columns
 * once, sending metadata columns to the Station and data columns to one or more series. The
 * variable comes from the caller's column map or, failing that, from eccc_variables, which rests
 * on eccc_key. The time axis is read once and shared by the columns. Flag notes and date remarks
 * collect in the dataset's warnings.
 */
#include "services/data_pipeline/eccc.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/data_pipeline/flags.hpp"
#include "services/data_pipeline/rules.hpp"
#include "services/tabular/columns.hpp"
#include "services/tabular/number.hpp"
#include "services/tabular/series.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace tolvane::data_pipeline {
namespace {

enum class Metadata { None, Latitude, Longitude, Name, Elevation, Identifier };

Metadata metadata_role(std::string_view n) {
  if (n == "lat" || n == "latitude" || n == "latitude_y") return Metadata::Latitude;
  if (n == "lon" || n == "longitude" || n == "longitude_x") return Metadata::Longitude;
  if (n == "name" || n == "station_name") return Metadata::Name;
  if (n == "elev" || n == "elevation") return Metadata::Elevation;
  if (n == "climate_id" || n == "station_id") return Metadata::Identifier;
  return Metadata::None;
}

// eccc_key gives the first match in this order. A match must begin the name, so total_precip_mm
// can't fall to the shorter precip.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kKeys{{
    {"total_precip", "PRECIP"},
    {"max_temp", "TEMP_MAX"},
    {"min_temp", "TEMP_MIN"},
    {"mean_temp", "TEMP_AVE"},
    {"precip", "PRECIP"},
}};

std::string_view variable_of_key(std::string_view key) {
  for (const auto& [k, variable] : kKeys)
    if (k == key) return variable;
  return {};
}

// The variable ends up in Raven's :Parameters line and in file names, so it must be one
// token: a blank or a line break there would shift the columns of the block.
bool is_raven_name(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The header as written wins over its normalised form when the map holds both. The pointer is into
// column_map and lives no longer than it.
const std::string* mapped(const std::map<std::string, std::string>& column_map, const std::string& header,
                          const std::string& normalised) {
  if (auto it = column_map.find(header); it != column_map.end()) return &it->second;
  if (auto it = column_map.find(normalised); it != column_map.end()) return &it->second;
  return nullptr;
}

// A cell that is absent or doesn't read as a number clears the coordinate or elevation, and a
// later column of the same role replaces an earlier one.
void read_metadata(Station& station, Metadata role, std::optional<std::string_view> cell) {
  auto number = [&] { return cell ? tabular::parse_number(*cell) : std::nullopt; };
  switch (role) {
    case Metadata::Latitude: station.latitude = number(); break;
    case Metadata::Longitude: station.longitude = number(); break;
    case Metadata::Elevation: station.elevation = number(); break;
    case Metadata::Identifier: station.station_id = cell ? std::optional<std::string>(*cell) : std::nullopt; break;
    case Metadata::Name:
      // The name has a fallback from the file name, so an absent cell leaves it standing.
      if (cell) station.name = *cell;
      break;
    case Metadata::None: break;
  }
}

bool has_name(const std::vector<std::string>& names, std::initializer_list<std::string_view> wanted) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
    return std::find(wanted.begin(), wanted.end(), n) != wanted.end();
  });
}

bool is_hourly_temperature(std::string_view n) { return n == "temp_c" || n == "temp"; }

// Every hour from the first day's midnight to the last day's 23:00 that has no row is a
// missing value.
std::vector<Point> with_missing_hours(std::vector<Point> points) {
  using namespace std::chrono;
  // An empty series has no first or last day to fill between, and front() and back() need a point.
  if (points.empty()) return points;
  const tabular::DateTime first = floor<days>(points.front().time);
  const tabular::DateTime last = floor<days>(points.back().time) + hours(23);
  std::vector<Point> out;
  // Two calendar days span 47 hours from 00:00 to the last 23:00, so the 1 added gives 48 places.
  // Repeated hours can take more.
  out.reserve(static_cast<std::size_t>((last - first) / hours(1)) + 1);
  std::size_t i = 0;
  for (tabular::DateTime t = first; t <= last; t += hours(1)) {
    bool present = false;
    // Takes the rows that fall within the hour, so 05:30 fills the 05:00 slot under its own time
    // and repeated rows are both kept. The points must be in time order, as i moves forward only.
    while (i < points.size() && points[i].time < t + hours(1)) {
      out.push_back(points[i++]);
      present = true;
    }
    if (!present) out.push_back({t, std::nullopt});
  }
  return out;
}

// The days ECCC flags E (estimated) or T (trace) in a value's flag column ("Max Temp Flag"
// beside "Max Temp (°C)", "Precip. Amount Flag" beside "Precip. Amount (mm)"): their values
// are written as given, so the user is told of them, for a column mapped by hand too.
std::optional<std::string> eccc_flags(const tabular::Table& table, const tabular::TimeAxis& axis,
                                      const std::vector<std::string>& names, std::size_t column) {
  static constexpr FlagLetter kLetters[] = {{"E", "estimated by ECCC"},
                                            {"T", "trace: too little precipitation to measure"}};
  std::optional<std::size_t> flag;
  // The neighbour is tried first as it needs no known key: it serves columns mapped by hand and
  // precip_amount_mm, whose key would lead to precip_flag and not precip_amount_flag.
  if (column + 1 < names.size() && names[column + 1].ends_with("_flag")) flag = column + 1;
  else if (auto key = eccc_key(names[column])) {
    const auto named = std::find(names.begin(), names.end(), std::string(*key) + "_flag");
    if (named != names.end()) flag = static_cast<std::size_t>(named - names.begin());
  }
  if (!flag) return std::nullopt;
  return flags_note(table, axis, *flag, table.headers[column], kLetters, "ECCC");
}

}  // namespace

std::vector<std::string> eccc_variables(std::string_view n, bool hourly) {
  if (hourly && is_hourly_temperature(n)) return {"TEMP_MAX", "TEMP_MIN", "TEMP_AVE"};
  // eccc_key matches max_temp_flag as well as max_temp_c, so flag columns are turned away here. In
  // an hourly file just the precip_amount columns pass.
  if (auto key = eccc_key(n); key && (!hourly || n.starts_with("precip_amount")) && !n.ends_with("_flag"))
    return {std::string(variable_of_key(*key))};
  return {};
}

bool is_eccc_hourly(const std::vector<std::string>& names) {
  return has_name(names, {"date_time_lst", "date_time"}) && has_name(names, {"time_lst", "time"}) &&
         std::any_of(names.begin(), names.end(), [](const std::string& n) {
           return is_hourly_temperature(n) || n.starts_with("precip_amount");
         });
}

std::optional<std::string_view> eccc_key(std::string_view name) {
  for (const auto& entry : kKeys) {
    std::string_view key = entry.first;
    if (name.size() < key.size() || name.front() != key.front()) continue;
    // The key must end at the name's end or at an underscore: precip_amount_mm gives precip, while
    // precipitation gives nothing.
    if (name.size() == key.size() ? name == key : name[key.size()] == '_' && name.starts_with(key)) return key;
  }
  return std::nullopt;
}

Dataset normalize_eccc(const tabular::Table& table, std::string_view file_name,
                       const std::map<std::string, std::string>& column_map) {
  return normalize_eccc(table, tabular::normalize_cols(table.headers), file_name, column_map);
}

Dataset normalize_eccc(const tabular::Table& table, const std::vector<std::string>& names, std::string_view file_name,
                       const std::map<std::string, std::string>& column_map) {
  if (names.size() != table.headers.size()) return normalize_eccc(table, file_name, column_map);
  const bool hourly = is_eccc_hourly(names);
  std::size_t ts = 0;
  if (hourly) {
    // is_eccc_hourly has already found date_time or date_time_lst, so the search can't come up
    // empty.
    const auto at = std::find_if(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("date_time"); });
    ts = static_cast<std::size_t>(at - names.begin());
  } else {
    ts = timestamp_col_index(table, names, "date");
  }
  Station station;
  station.name = file_stem(file_name);
  if (station.name.empty()) station.name = "station";

  Dataset out;
  std::optional<tabular::TimeAxis> axis;
  for (std::size_t i = 0; i < table.headers.size(); ++i) {
    const std::string& header = table.headers[i];
    const std::string& normalised = names[i];
    // Metadata is settled before the column map is looked at, so a map entry for such a column has
    // no effect.
    if (Metadata role = metadata_role(normalised); role != Metadata::None) {
      read_metadata(station, role, first_filled(table, i));
      continue;
    }
    if (i == ts) continue;

    std::vector<std::string> variables;
    if (const std::string* chosen = mapped(column_map, header, normalised)) {
      if (!is_raven_name(*chosen))
        throw AppError::bad_request("Column map value " + json_quoted(*chosen) + " is not a Raven variable name.");
      variables = {*chosen};
    } else if (variables = eccc_variables(normalised, hourly); variables.empty()) {
      continue;
    }

    // Read at the first column that gives a variable, so the dates are checked, and warned of,
    // once for the table.
    if (!axis) {
      axis = tabular::read_time_axis(table, ts);
      check_dates(axis->dates, table.headers[ts], out.warnings);
    }
    std::vector<Point> points = tabular::points_on(table, *axis, i);
    // An empty column is dropped before hours are filled in and flags are noted. It gives no
    // series, and if no column has a value the function throws below.
    if (std::none_of(points.begin(), points.end(), [](const Point& p) { return p.value.has_value(); })) continue;
    if (hourly) points = with_missing_hours(std::move(points));
    if (auto note = eccc_flags(table, *axis, names, i)) out.warnings.push_back(std::move(*note));
    for (const auto& variable : variables)
      out.series.push_back({variable, "forcing", units_for(variable), header, points});
  }
  if (out.series.empty())
    throw AppError::bad_request(
        "No recognizable ECCC forcing columns found (expected Total Precip, Max Temp, Min Temp).");

  out.source_kind = std::string(kEcccStation);
  out.source_filename = std::string(file_name);
  out.timestep = "D";
  out.provenance["source"] = "eccc";
  // Read before station is moved into the dataset on the next line.
  out.provenance["station"] = station.name;
  out.station = std::move(station);
  return out;
}

}  // namespace tolvane::data_pipeline

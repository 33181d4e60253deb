/*
 * Splits a table into the stations its rows belong to and, when a file holds more than one, cuts
 * it down to the single station asked for. stations_of picks the identifier, name and coordinate
 * columns by source kind, groups row indices by station in one pass, then fills in coordinates and
 * a display label. The sentence, the JSON list and one_station's error texts are built from those
 * groups. Station rows are indices into the table they came from, so they mean nothing for another
 * table or after rows are removed.
 */
#include "services/data_pipeline/stations.hpp"

#include "core/app_error.hpp"
#include "core/decimal.hpp"
#include "core/text.hpp"
#include "services/data_pipeline/dataset.hpp"
#include "services/data_pipeline/rules.hpp"
#include "services/tabular/number.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace tolvane::data_pipeline {
namespace {

using Names = std::span<const std::string_view>;

// Compared letter for letter with `keys`, which must run parallel to the table's headers: a
// position found in one is used as a column index in the other.
constexpr std::array<std::string_view, 2> kEcccIds{"climate_id", "station_id"};
constexpr std::array<std::string_view, 3> kWscIds{"id", "station_number", "station_id"};
constexpr std::array<std::string_view, 3> kTableIds{"station_id", "climate_id", "station_number"};
constexpr std::array<std::string_view, 2> kNames{"station_name", "name"};
constexpr std::array<std::string_view, 1> kTableNames{"station_name"};
constexpr std::array<std::string_view, 3> kLatitudes{"latitude_y", "latitude", "lat"};
constexpr std::array<std::string_view, 3> kLongitudes{"longitude_x", "longitude", "lon"};

// Column positions in the table; an unset one makes cell_of give an empty text for every row.
struct Columns {
  std::optional<std::size_t> id, name, latitude, longitude;
};

// The leftmost matching column wins, not the earliest entry of `names`: with keys {"lat",
// "latitude"} the result is 0 although kLatitudes lists "latitude" first.
std::optional<std::size_t> first_of(const std::vector<std::string>& keys, Names names) {
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (std::find(names.begin(), names.end(), keys[i]) != names.end()) return i;
  return std::nullopt;
}

// Whether the first filled cell of the column is a number: a column named only "id" that
// holds numbers counts rows, where a hydrometric station number ("02GA034") has letters.
bool counts_rows(const tabular::Table& table, std::size_t column) {
  // Blank cells are passed over and the first filled one settles it, so later cells are not looked
  // at. A column without a filled cell does not count as numbers.
  for (tabular::Row row : table.rows())
    if (auto cell = row.get(column); cell && !text::trim(*cell).empty())
      return tabular::parse_number(text::trim(*cell)).has_value();
  return false;
}

// A source kind not listed here gets neither an identifier nor a name column, which makes
// stations_of return nothing.
Columns columns_of(const tabular::Table& table, const std::vector<std::string>& keys, std::string_view kind) {
  Columns c;
  if (kind == kEcccStation) {
    c.id = first_of(keys, kEcccIds);
    c.name = first_of(keys, kNames);
  } else if (kind == kWscHistorical) {
    c.id = first_of(keys, kWscIds);
    // Row numbers taken as identifiers would make each row a station of its own. Once the column
    // is dropped, grouping falls back to the name column; without one the file has no stations to
    // tell apart.
    if (c.id && keys[*c.id] == "id" && counts_rows(table, *c.id)) c.id.reset();
    c.name = first_of(keys, kNames);
  } else if (kind == kGenericCsv || kind == kReanalysisGrid) {
    c.id = first_of(keys, kTableIds);
    c.name = first_of(keys, kTableNames);
  }
  c.latitude = first_of(keys, kLatitudes);
  c.longitude = first_of(keys, kLongitudes);
  return c;
}

// A missing column, a missing cell and a blank cell come out alike as an empty text, so callers
// need only test for emptiness.
std::string_view cell_of(const tabular::Row& row, std::optional<std::size_t> column) {
  if (!column) return {};
  return text::trim(row.get(*column).value_or(std::string_view{}));
}

// "43.37", "−81.00": degrees to the hundredth, with the minus sign of running text.
std::string degrees(double value) {
  // The sign is decided after rounding: −81.004 gives "81.00" and gets its minus back, while
  // −0.001 gives "0.00", holds no other digit, and stays without one.
  const std::string text = decimal::fixed(std::fabs(value), 2);
  const bool zero = text.find_first_not_of("0.") == std::string::npos;
  return (value < 0 && !zero ? "\u2212" : "") + text;
}

// The identifier goes in the parentheses only when the name leads the label and differs from it; a
// station known by its identifier alone is not labelled with it twice. Coordinates appear as a
// pair or not at all.
std::string label_of(const StationRows& s, const std::string& id_header) {
  std::vector<std::string> about;
  if (!s.id.empty() && !s.name.empty() && s.id != s.name) about.push_back(id_header + " " + s.id);
  if (s.latitude && s.longitude) {
    about.push_back(degrees(*s.latitude));
    about.push_back(degrees(*s.longitude));
  }
  std::string label = s.name.empty() ? s.id : s.name;
  if (!about.empty()) label += " (" + text::join(about, ", ") + ")";
  return label;
}

// The station's coordinates: its first row with both filled.
void place(StationRows& s, const tabular::Table& table, const Columns& c) {
  if (!c.latitude || !c.longitude) return;
  // Latitude and longitude come from the same row, so two half-filled rows are never combined into
  // one position. With no such row both stay unset, and the label leaves them out.
  for (std::uint32_t r : s.rows) {
    const tabular::Row row = table.row(r);
    auto lat = tabular::parse_number(cell_of(row, c.latitude));
    auto lon = tabular::parse_number(cell_of(row, c.longitude));
    if (lat && lon) {
      s.latitude = lat;
      s.longitude = lon;
      return;
    }
  }
}

// The emptiness tests keep a station without an identifier or name from matching an empty choice.
bool is_chosen(const StationRows& s, std::string_view chosen) {
  return (!s.id.empty() && s.id == chosen) || (!s.name.empty() && text::iequals_ascii(s.name, chosen)) ||
         (!s.id.empty() && text::iequals_ascii(s.id, chosen));
}

// Headers are copied whole, so column positions and keys worked out for the full table still fit
// the smaller one.
tabular::Table rows_of(const tabular::Table& table, const StationRows& station) {
  tabular::Table out;
  out.headers = table.headers;
  out.reserve(station.rows.size(), station.rows.size() * table.headers.size());
  for (std::uint32_t r : station.rows) {
    const tabular::Row row = table.row(r);
    for (std::size_t j = 0; j < row.size(); ++j) out.push_cell(row[j]);
    out.end_row();
  }
  return out;
}

}  // namespace

// Rows of one station need not be adjacent. With identifiers "", A, "", B, A the result is A with
// rows 0, 1, 2 and 4, and B with row 3.
std::vector<StationRows> stations_of(const tabular::Table& table, const std::vector<std::string>& keys,
                                     std::string_view source_kind) {
  const Columns c = columns_of(table, keys, source_kind);
  if (!c.id && !c.name) return {};
  std::vector<StationRows> out;
  std::vector<std::uint32_t> before_any;  // rows naming no station before the first that does
  std::optional<std::size_t> current;
  for (std::size_t i = 0; i < table.row_count(); ++i) {
    const tabular::Row row = table.row(i);
    const std::string_view id = cell_of(row, c.id), name = cell_of(row, c.name);
    // The identifier decides whenever the row has one, and a differing name is then ignored. A row
    // with only a name matches only a station that has no identifier itself.
    const auto same = [&](const StationRows& s) { return id.empty() ? s.id.empty() && s.name == name : s.id == id; };
    // Most exports repeat one station for many rows, so the current station is tried before the
    // whole list is searched.
    if ((!id.empty() || !name.empty()) && !(current && same(out[*current]))) {
      auto found = std::find_if(out.begin(), out.end(), same);
      // Taken before the push_back: when nothing was found this is the old size, which is the
      // index the new station gets. An index also stays valid when the vector grows, where a
      // pointer or iterator would not.
      current = static_cast<std::size_t>(found - out.begin());
      if (found == out.end()) out.push_back({std::string(id), std::string(name), {}, {}, {}, {}});
    }
    if (current) out[*current].rows.push_back(static_cast<std::uint32_t>(i));
    else before_any.push_back(static_cast<std::uint32_t>(i));
  }
  if (out.empty()) return out;
  // These rows precede every row already in the first station, so putting them in front keeps its
  // rows in table order.
  out.front().rows.insert(out.front().rows.begin(), before_any.begin(), before_any.end());
  const std::string id_header = c.id ? table.headers[*c.id] : std::string();
  for (StationRows& s : out) {
    // Must come before label_of, which reads the coordinates set here.
    place(s, table, c);
    s.label = label_of(s, id_header);
  }
  return out;
}

std::string stations_sentence(const std::vector<StationRows>& stations) {
  std::vector<std::string> labels;
  // Only the labels that will be shown are gathered; the full count is passed to joined_names
  // separately.
  for (std::size_t k = 0; k < stations.size() && k < kNamesInASentence; ++k) labels.push_back(stations[k].label);
  const std::string listed =
      stations.size() <= kNamesInASentence ? text::join_words(labels, "and") : joined_names(labels, stations.size());
  return "This file holds " + std::to_string(stations.size()) + (stations.size() == 1 ? " station: " : " stations: ") +
         listed + ".";
}

json::array stations_json(const std::vector<StationRows>& stations) {
  json::array out;
  for (const StationRows& s : stations) {
    json::object o;
    o["id"] = s.id;
    o["name"] = s.name;
    // Unknown coordinates are written as null, so a reader can tell them from a real 0.
    o["latitude"] = s.latitude ? json::value(*s.latitude) : json::value(nullptr);
    o["longitude"] = s.longitude ? json::value(*s.longitude) : json::value(nullptr);
    o["label"] = s.label;
    o["rows"] = static_cast<std::uint64_t>(s.rows.size());
    out.emplace_back(std::move(o));
  }
  return out;
}

std::optional<OneStation> one_station(const tabular::Table& table, const std::vector<std::string>& keys,
                                      std::string_view source_kind, const std::optional<std::string>& chosen) {
  // A choice of blanks only counts as no choice.
  const std::string_view wanted = chosen ? text::trim(*chosen) : std::string_view{};
  const std::vector<StationRows> stations = stations_of(table, keys, source_kind);
  // A table without recognisable stations is left whole even when a station was asked for. A
  // single station asked for under another name is not let through here and ends in the "holds no
  // station" error below.
  if (stations.empty() || (stations.size() == 1 && (wanted.empty() || is_chosen(stations.front(), wanted))))
    return std::nullopt;
  if (wanted.empty())
    throw AppError::bad_request(stations_sentence(stations) + " Choose the station to import: the rows of two "
                                "stations are never one series.");
  // The first match in order of appearance is taken, so of two stations sharing a name only the
  // earlier can be reached by that name.
  const auto picked = std::find_if(stations.begin(), stations.end(), [&](const StationRows& s) { return is_chosen(s, wanted); });
  if (picked == stations.end())
    throw AppError::bad_request("This file holds no station " + json_quoted(wanted) + ". " + stations_sentence(stations));
  const std::string note = "Of the " + std::to_string(stations.size()) + " stations in this file, only " + picked->label +
                           " is imported: " + std::to_string(picked->rows.size()) + " of the file's " +
                           std::to_string(table.row_count()) + " rows.";
  return OneStation{rows_of(table, *picked), note};
}

}  // namespace tolvane::data_pipeline

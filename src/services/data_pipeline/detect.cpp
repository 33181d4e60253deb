/*
 * Classifies an upload by a chain of tests on its headers and file name, and describes the result
 * as a JSON profile. A Raven name is settled before reading; other uploads are parsed, their
 * headers normalised, and passed to profile_of_kind, where the first matching test wins: climate
 * station, hydrometric, reanalysis, then generic. The fixed texts and confidences come from
 * constant records, while columns, mappings and warnings come from the table. The last step adds
 * the station list when a file holds several. Everything is computed from the arguments, with no
 * shared state.
 */
#include "services/data_pipeline/detect.hpp"

#include "core/text.hpp"
#include "services/data_pipeline/dataset.hpp"
#include "services/data_pipeline/eccc.hpp"
#include "services/data_pipeline/rules.hpp"
#include "services/data_pipeline/stations.hpp"
#include "services/data_pipeline/wsc.hpp"
#include "services/tabular/columns.hpp"
#include "services/tabular/upload.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

namespace tolvane::data_pipeline {
namespace {

using Words = std::span<const std::string_view>;

// These column lists are compared with normalised headers by exact equality, so entries must be in
// the form tabular::normalize_cols produces.
constexpr std::array<std::string_view, 10> kEcccColumns{"date",     "lat",       "lon",       "elev",         "elevation",
                                                        "max_temp", "min_temp",  "mean_temp", "total_precip", "station_name"};
constexpr std::array<std::string_view, 3> kEcccStemWords{"weathercan", "eccc", "msc_daily"};
constexpr std::array<std::string_view, 8> kWscColumns{"date",   "flow",      "value",        "level",
                                                      "volume", "discharge", "station_name", "station_number"};
constexpr std::array<std::string_view, 2> kWscStemWords{"hydat", "wsc"};
constexpr std::array<std::string_view, 3> kTimeColumns{"timestamp", "datetime", "time"};
constexpr std::array<std::string_view, 4> kCoordinateColumns{"lat", "lon", "latitude", "longitude"};
// Stem words are searched for inside the lower-cased file stem, so they must be lower case and
// also match within longer words: "grid" is found in "gridded_2001".
constexpr std::array<std::string_view, 7> kReanalysisStemWords{"era5", "narr", "reanalysis", "chirps",
                                                               "grid", "lat",  "lon"};
constexpr std::array<std::string_view, 4> kObservationValueColumns{"q", "flow", "discharge", "streamflow"};

bool is_one_of(std::string_view s, Words words) { return std::find(words.begin(), words.end(), s) != words.end(); }

bool contains_any(std::string_view stem, Words words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return stem.find(w) != std::string_view::npos; });
}

bool any_is_one_of(const std::vector<std::string>& names, Words words) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return is_one_of(n, words); });
}

// The constant part of a profile. The members are views, so they must point at text that lives as
// long as the program, as the literals and named constants below do.
struct Fixed {
  std::string_view kind;
  double confidence;
  std::string_view label;
  std::string_view description;
  std::string_view role;
  std::string_view timestep;
};

// Confidence is a set figure per kind, not a score worked out from how many headers matched.
constexpr Fixed kRaven{kExistingRaven, 0.95, "Existing Raven file",
                       "Raven .rvt input \u2014 copied into the model folder as-is.", "forcing", "D"};
constexpr Fixed kEccc{kEcccStation, 0.9, "ECCC / weathercan station data",
                      "Canadian climate station data with daily precipitation and temperature.", "forcing", "D"};
// Same kind, label and confidence as the daily record; the description and the "H" time step are
// what differ.
constexpr Fixed kEcccHourly{kEcccStation, 0.9, "ECCC / weathercan station data",
                            "Canadian climate station data with hourly precipitation and temperature, aggregated "
                            "to days before Raven export.",
                            "forcing", "H"};
constexpr Fixed kWscRealTime{kWscHistorical, 0.88, "Water Survey Canada flow data",
                             "Real-time discharge and water level, averaged to days before Raven export.",
                             "observation", "H"};
constexpr Fixed kWsc{kWscHistorical, 0.88, "Water Survey Canada flow data",
                     "Historical streamflow observations suitable for HYDROGRAPH.", "observation", "D"};
constexpr Fixed kReanalysis{kReanalysisGrid, 0.75, "Climate reanalysis extract",
                            "Gridded or extracted reanalysis time series; confirm variable mapping.", "forcing", "H"};
constexpr Fixed kGeneric{kGenericCsv, 0.6, "Generic tabular data",
                         "Standard CSV/Excel upload; map timestamp and value columns manually.", "forcing", "D"};

// Fills the ten keys that every kind has. The role is a separate argument because a generic table
// may turn out to be an observation, unlike the role in its record. Callers add "variable_columns"
// or "stations" afterwards where they apply.
json::object profile(const Fixed& f, std::string_view role, json::array columns, json::object mappings,
                     json::value station, json::array warnings) {
  json::object o;
  o.reserve(10);
  o["source_kind"] = f.kind;
  o["confidence"] = f.confidence;
  o["label"] = f.label;
  o["description"] = f.description;
  o["suggested_role"] = role;
  o["detected_columns"] = std::move(columns);
  o["suggested_mappings"] = std::move(mappings);
  o["station"] = std::move(station);
  o["timestep"] = f.timestep;
  o["warnings"] = std::move(warnings);
  return o;
}

json::object mappings_of(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  json::object o;
  o.reserve(pairs.size());
  for (const auto& [from, to] : pairs) o[from] = to;
  return o;
}

// The first data row's cell of the first name column, else the lower-cased file stem.
std::string eccc_station_name(const tabular::Table& table, const std::vector<std::string>& normalised,
                              const std::string& stem) {
  // Only the first name column is consulted: the break ends the search even when its cell is empty
  // or the table has no rows, and the stem is used.
  for (std::size_t i = 0; i < normalised.size(); ++i) {
    if (normalised[i] != "name" && normalised[i] != "station_name") continue;
    if (table.row_count() > 0)
      if (auto cell = table.row(0).get(i); cell && !cell->empty()) return std::string(*cell);
    break;
  }
  return stem;
}

// Counts headers, not distinct meanings: one counts if it is listed itself or if its eccc_key is,
// and two headers with the same key count twice.
std::size_t eccc_column_count(const std::vector<std::string>& normalised) {
  return static_cast<std::size_t>(std::count_if(normalised.begin(), normalised.end(), [](const std::string& n) {
    if (is_one_of(n, kEcccColumns)) return true;
    auto key = eccc_key(n);
    return key && is_one_of(*key, kEcccColumns);
  }));
}

}  // namespace

bool is_raven_file_name(std::string_view file_name) {
  std::string lower = text::to_lower_ascii(file_name);
  return lower.ends_with(".rvt") || lower.ends_with(".tb0");
}

json::value existing_raven_profile(std::string_view file_name) {
  json::array warnings;
  if (text::to_lower_ascii(file_name).ends_with(".tb0"))
    warnings.emplace_back("Raven reads .rvt syntax; make sure this .tb0 uses Raven :MultiData blocks.");
  return profile(kRaven, kRaven.role, {}, {}, nullptr, std::move(warnings));
}

// Makes the keys from the headers and hands over to the overload below, which does the work.
json::value detect_profile(const tabular::ParsedFile& parsed, std::string_view file_name) {
  return detect_profile(parsed, tabular::normalize_cols(parsed.table.headers), file_name);
}

namespace {

// The tests run from the more specific kinds to the generic one, and their order matters because
// the column lists overlap: "date" and "station_name" are in both the climate and the hydrometric
// list. Moving a test changes how such files are classified. Expects one normalised name per
// header.
json::object profile_of_kind(const tabular::ParsedFile& parsed, const std::vector<std::string>& normalised,
                             std::string_view file_name) {
  const tabular::Table& table = parsed.table;
  json::array columns;
  columns.reserve(table.headers.size());
  for (const auto& h : table.headers) columns.emplace_back(h);
  const std::string stem = text::to_lower_ascii(file_stem(file_name));
  const auto ts = tabular::suggest_timestamp_col(table.headers);
  const auto val = tabular::suggest_value_col(table, normalised, ts);
  // The reader's warnings go into every outcome. The array and the columns are moved into
  // whichever profile is built, which is sound because each branch returns right after.
  json::array warnings;
  for (const auto& w : parsed.warnings) warnings.emplace_back(w);

  const bool hourly = is_eccc_hourly(normalised);
  // Any one sign is enough: hourly columns, three known columns or a word in the file name.
  // Headers date, lat and lon already make three, so such a table is taken as station data before
  // the reanalysis test sees it.
  if (hourly || eccc_column_count(normalised) >= 3 || contains_any(stem, kEcccStemWords)) {
    json::object station;
    station["name"] = eccc_station_name(table, normalised, stem);
    json::object found = profile(hourly ? kEcccHourly : kEccc, kEccc.role, std::move(columns),
                                 mappings_of({{"total_precip", "PRECIP"},
                                              {"max_temp", "TEMP_MAX"},
                                              {"min_temp", "TEMP_MIN"},
                                              {"mean_temp", "TEMP_AVE"}}),
                                 std::move(station), std::move(warnings));
    // Which column gives each variable, for the Map step to show before the file is read.
    json::object sources;
    // Runs left to right and keeps the first header that gives a variable, so a later column for
    // the same variable is not listed. The table's own header is stored, not its normalised form,
    // so it can be matched to the file.
    for (std::size_t i = 0; i < normalised.size() && i < table.headers.size(); ++i)
      for (const std::string& variable : eccc_variables(normalised[i], hourly))
        if (!sources.contains(variable)) sources[variable] = table.headers[i];
    found["variable_columns"] = std::move(sources);
    return found;
  }

  auto wsc_count = std::count_if(normalised.begin(), normalised.end(),
                                 [](const std::string& n) { return is_one_of(n, kWscColumns); });
  // Real-time exports are recognised by their own header test, so they need neither two listed
  // columns nor a word in the name. Otherwise two are enough: a plain table of date and value
  // lands here unless the climate test took it.
  const bool real_time = is_wsc_real_time(normalised);
  if (real_time || wsc_count >= 2 || contains_any(stem, kWscStemWords))
    return profile(real_time ? kWscRealTime : kWsc, kWsc.role, std::move(columns),
                   mappings_of({{"flow", "HYDROGRAPH"},
                                {"discharge", "HYDROGRAPH"},
                                {"value", "HYDROGRAPH"},
                                {"level", "STAGE"},
                                {"stage", "STAGE"}}),
                   nullptr, std::move(warnings));

  // A coordinate column counts only together with a time column; a word in the file name is enough
  // alone.
  if ((any_is_one_of(normalised, kTimeColumns) && any_is_one_of(normalised, kCoordinateColumns)) ||
      contains_any(stem, kReanalysisStemWords)) {
    warnings.emplace_back(
        "Hourly reanalysis is aggregated to daily (precipitation summed, others averaged) before Raven export.");
    return profile(kReanalysis, kReanalysis.role, std::move(columns), {}, nullptr, std::move(warnings));
  }

  // The suggestion is a header as written in the file, so it is normalised before the comparison.
  // A match changes only the suggested role; the kind stays generic.
  const bool observed = val && is_one_of(tabular::normalize_col(*val), kObservationValueColumns);
  json::object mappings;
  // Maps the file's header to the import's field name. Without a suggestion the field name stands
  // in for the header, so both mappings are present whatever the table holds.
  mappings[ts.value_or("timestamp")] = "timestamp";
  mappings[val.value_or("value")] = "value";
  return profile(kGeneric, observed ? "observation" : "forcing", std::move(columns), std::move(mappings), nullptr,
                 std::move(warnings));
}

}  // namespace

json::value detect_profile(const tabular::ParsedFile& parsed, const std::vector<std::string>& normalised,
                           std::string_view file_name) {
  // Keys that do not pair up with the headers would tie names to the wrong columns, so they are
  // dropped and made afresh from the table.
  if (normalised.size() != parsed.table.headers.size()) return detect_profile(parsed, file_name);
  json::object o = profile_of_kind(parsed, normalised, file_name);
  // A file of several stations says so first, and lists them for the user to pick one.
  const auto stations = stations_of(parsed.table, normalised, o.at("source_kind").as_string());
  // Zero or one station adds nothing, so a caller can take the presence of "stations" to mean that
  // there is a choice to make.
  if (stations.size() > 1) {
    json::array& warnings = o.at("warnings").as_array();
    warnings.insert(warnings.begin(), json::value(stations_sentence(stations)));
    o["stations"] = stations_json(stations);
  }
  return o;
}

json::value detect_profile(std::string_view bytes, std::string_view file_name, const tabular::ReadOptions& options) {
  // Tested before read_upload, so the bytes and options of a Raven file are not used at all.
  if (is_raven_file_name(file_name)) return existing_raven_profile(file_name);
  return detect_profile(tabular::read_upload(bytes, file_name, options), file_name);
}

}  // namespace tolvane::data_pipeline

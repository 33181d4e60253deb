#pragma once
// The normalised form of one imported data file: its series, each named with a Raven
// variable and unit, the station of a station export, and how the file was read.
#include "core/json.hpp"
#include "services/tabular/parsed_file.hpp"
#include "services/tabular/series.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::data_pipeline {

// The five kinds of source an upload is normalised as.
inline constexpr std::string_view kExistingRaven = "existing_raven";
inline constexpr std::string_view kEcccStation = "eccc_station";
inline constexpr std::string_view kWscHistorical = "wsc_historical";
inline constexpr std::string_view kReanalysisGrid = "reanalysis_grid";
inline constexpr std::string_view kGenericCsv = "generic_csv";

using tabular::Point;

struct Station {
  std::string name;
  std::optional<std::string> station_id;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<double> elevation;
};

struct Series {
  // A Raven variable name: "PRECIP", "TEMP_MAX", "HYDROGRAPH", ...; "FORCING" for a Raven
  // file passed through unchanged.
  std::string variable;
  // "forcing" or "observation".
  std::string role;
  // "mm/d", "deg_C", "m3/s", "m", ...
  std::string unit;
  // The table header the values came from (the file name for a passed-through file).
  std::optional<std::string> source_column;
  // Ascending in time; no value is a missing observation.
  std::vector<Point> points;
};

// Time steps a file at the model's step gives in more than one row (duplicates.hpp).
struct RepeatedSteps {
  // Steps whose rows agree, each kept once.
  std::size_t equal = 0;
  // Steps whose rows disagree, and one sentence for each of the first few.
  std::size_t differing = 0;
  std::vector<std::string> listed;
  // Steps of each variable given more than once.
  std::map<std::string, std::size_t> by_variable;
  // "first", "last" or "refuse": which row of a disagreeing step was kept (the first
  // under "refuse", for the preview; the write is refused then).
  std::string choice = "refuse";
};

struct Dataset {
  std::string source_kind;
  std::string source_filename;
  // "D" daily or "H" hourly; the normalisers always hand out "D".
  std::string timestep = "D";
  std::optional<Station> station;
  json::object provenance;
  std::vector<Series> series;
  // What the user should know of how the file was read (the order of its dates, rows
  // left out); shown beside the summary, not part of it.
  std::vector<std::string> warnings;
  RepeatedSteps repeated;

  // The summary shown before an import is prepared; it carries no point values.
  json::value to_json() const;
};

// The user's choices for normalising an upload.
struct ImportOptions {
  // Forces a source kind; absent or empty means the detected one.
  std::optional<std::string> source_kind;
  std::string timestamp_col = "timestamp";
  std::string value_col = "value";
  // Free text: precipitation, temperature, flow, water level, ...
  std::string semantic_type = "other";
  // "max" or "min" (any case) for a temperature column.
  std::optional<std::string> temperature_role;
  tabular::ReadOptions read_options;
  // Explicit column choices of a station export: header (or its normalised name) to the
  // Raven variable.
  std::map<std::string, std::string> column_map;
  // The gauge (as Raven names it) a forcing import is for; the model's first otherwise.
  std::optional<std::string> gauge;
  // The station whose rows are imported, by its identifier or name, of a file that holds
  // several.
  std::optional<std::string> station;
  // "first", "last" or "refuse" (duplicates.hpp).
  std::string duplicates = "refuse";
  // "utc" reads stamps with offsets in UTC; anything else in the file's standard offset.
  std::string clock;
};

}  // namespace tolvane::data_pipeline

#pragma once
// The stations of one upload. A station export may hold the rows of several stations one
// after the other (a climate export of two stations, a hydrometric export of two station
// numbers); their rows are never one series, so a file of several stations is imported one
// station at a time, the one the user picks.
#include "core/json.hpp"
#include "services/tabular/table.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::data_pipeline {

struct StationRows {
  std::string id;
  std::string name;
  std::optional<double> latitude;
  std::optional<double> longitude;
  // "STRATFORD WWTP (Climate ID 6148105, 43.37, −81.00)".
  std::string label;
  // The table's rows of the station, in table order.
  std::vector<std::uint32_t> rows;
};

// The stations of the table's rows in the order they first appear, told apart by the
// identifier column of the source kind (else its station-name column); a row that names
// no station goes with the station before it. Empty when the table has no such column.
std::vector<StationRows> stations_of(const tabular::Table& table, const std::vector<std::string>& keys,
                                     std::string_view source_kind);

// "This file holds 2 stations: A (Climate ID …, 43.37, −81.00) and B (…)."
std::string stations_sentence(const std::vector<StationRows>& stations);

// The stations as the source profile lists them for the user to pick one: id, name,
// latitude, longitude, label and row count of each.
json::array stations_json(const std::vector<StationRows>& stations);

struct OneStation {
  tabular::Table table;
  // "Of the 2 stations in this file, only B (…) is imported: 182 of the file's 364 rows."
  std::string note;
};

// The table of the rows of the `chosen` station (its identifier, else its name in any
// letter case), with a sentence saying which station was taken; nothing when the file
// holds one station and none other is asked for. Throws AppError (BadRequest) with the
// stations sentence when the file holds several stations and none is chosen, or when the
// chosen one is not among them.
std::optional<OneStation> one_station(const tabular::Table& table, const std::vector<std::string>& keys,
                                      std::string_view source_kind, const std::optional<std::string>& chosen);

}  // namespace tolvane::data_pipeline

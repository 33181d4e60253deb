#pragma once
// Climate station exports (one row per day, station metadata columns, daily precipitation
// and temperature columns) into Raven forcing series.
#include "services/data_pipeline/dataset.hpp"
#include "services/tabular/table.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::data_pipeline {

// The export's data-column key of a normalised header name: "total_precip", "max_temp",
// "min_temp", "mean_temp" or "precip", when the name is the key or starts with it and "_"
// ("max_temp_c", "max_temp_flag").
std::optional<std::string_view> eccc_key(std::string_view normalised_name);

// Whether the normalised header names are those of the hourly export: a "Date/Time" and a
// "Time" column (either with "(LST)") beside an hourly temperature ("Temp") or
// precipitation ("Precip. Amount") column.
bool is_eccc_hourly(const std::vector<std::string>& normalised_names);

// The forcing variables a station export's column gives by its normalised name, as
// normalize_eccc reads them ("Temp (°C)" of an hourly file gives TEMP_MAX, TEMP_MIN and
// TEMP_AVE); none for any other column.
std::vector<std::string> eccc_variables(std::string_view normalised_name, bool hourly);

// One forcing series per data column that maps to a variable and has a value; the station
// from the metadata columns. `column_map` maps a header, or its normalised name, to a
// Raven variable. Throws AppError (BadRequest) when no column gives a series, when a map
// value is not a Raven variable name, and when there is no time-stamp column. Of the
// hourly export, the hourly temperature gives TEMP_MAX, TEMP_MIN and TEMP_AVE and the
// hourly precipitation PRECIP, each hour that the file leaves out counting as missing, so
// that the daily aggregation sees the day's gaps; the days are those of the file's local
// standard time.
Dataset normalize_eccc(const tabular::Table& table, std::string_view file_name,
                       const std::map<std::string, std::string>& column_map);
// The same with the keys of the table's headers (tabular::normalize_cols) already made.
Dataset normalize_eccc(const tabular::Table& table, const std::vector<std::string>& keys, std::string_view file_name,
                       const std::map<std::string, std::string>& column_map);

}  // namespace tolvane::data_pipeline

#pragma once
// The pair of column names a request may give for one stored series, read at the level of
// the query string or JSON object that holds them.
#include "core/body.hpp"
#include "core/json.hpp"
#include "services/data_quality/stored_files.hpp"

#include <string>
#include <vector>

namespace tolvane::api::project_data {

// The fields before them, then "timestamp_col" and "value_col" with their defaults.
inline std::vector<body::Field> with_series_columns(std::vector<body::Field> fields) {
  data_quality::SeriesColumns defaults;
  fields.push_back(body::defaulted("timestamp_col", body::string(), json::value(defaults.timestamp_col)));
  fields.push_back(body::defaulted("value_col", body::string(), json::value(defaults.value_col)));
  return fields;
}

inline data_quality::SeriesColumns series_columns(const json::object& read) {
  return {std::string(read.at("timestamp_col").as_string()), std::string(read.at("value_col").as_string())};
}

}  // namespace tolvane::api::project_data

#pragma once
// The pair of column names a request may give for one stored series, read at the level of
// the query string or JSON object that holds them.
#include "core/body_shape.hpp"
#include "core/json.hpp"
#include "services/data_quality/stored_files.hpp"

#include <vector>

namespace tolvane::api::routes::project_data {

// "timestamp_col" and "value_col" with their defaults, after the members before them, read
// into the columns of S.
template <typename S>
std::vector<body::Member<S>> with_series_columns(std::vector<body::Member<S>> members,
                                                 data_quality::SeriesColumns S::*columns) {
  using data_quality::SeriesColumns;
  const SeriesColumns defaults;
  members.push_back(body::within(
      columns, body::member_or("timestamp_col", &SeriesColumns::timestamp_col, json::value(defaults.timestamp_col))));
  members.push_back(
      body::within(columns, body::member_or("value_col", &SeriesColumns::value_col, json::value(defaults.value_col))));
  return members;
}

}  // namespace tolvane::api::routes::project_data

#pragma once
// A time-stamp column and a value column of a table as a time-ordered point list.
#include "services/tabular/datetime.hpp"
#include "services/tabular/table.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tolvane::tabular {

// One observation; no value is a missing observation.
struct Point {
  DateTime time;
  std::optional<double> value;
  bool operator==(const Point&) const = default;
};

// Rows whose time stamp does not read are dropped; a value that does not read is kept as
// no value. Sorted by time, stably: equal time stamps keep their table order.
std::vector<Point> timestamp_value_series(const Table& table, std::size_t timestamp_index, std::size_t value_index);

// The readable time stamps of one column, parsed once, in the order of
// timestamp_value_series, each with the data row it came from: a table with many value
// columns reads its time column only once.
struct TimeAxis {
  std::vector<std::uint32_t> rows;
  std::vector<DateTime> times;
};
TimeAxis read_time_axis(const Table& table, std::size_t timestamp_index);

// What timestamp_value_series gives for the axis's time column and this value column.
std::vector<Point> points_on(const Table& table, const TimeAxis& axis, std::size_t value_index);

}  // namespace tolvane::tabular

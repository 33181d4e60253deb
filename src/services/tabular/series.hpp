#pragma once
// A time-stamp column and a value column of a table as a time-ordered point list.
#include "services/tabular/datetime.hpp"
#include "services/tabular/table.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::tabular {

// One observation; no value is a missing observation.
struct Point {
  DateTime time;
  std::optional<double> value;
  bool operator==(const Point&) const = default;
};

// How the time stamps of one column were read. A column of slashed dates ("a/b/yyyy") is
// read in one order for all its rows: day first when a first field is above 12, month
// first when a second field is, and otherwise the order under which more dates rise from
// one row to the next (month first on a tie).
struct DateColumn {
  DayOrder order = DayOrder::MonthFirst;
  bool slashed = false;         // some of its dates are slashed
  bool by_rise = false;         // every slashed date fitted both orders
  bool conflicting = false;     // both a first and a second field above 12
  std::size_t rows = 0;         // data rows
  std::size_t unreadable = 0;   // rows whose time stamp does not read
  std::optional<std::string> first_unreadable;  // the first such cell's text
  // Stamps that name their offset from UTC are read on one clock: the offset (minutes
  // east) their times are given in, the file's lowest (its standard time) or UTC.
  std::optional<int> clock_offset;
  bool in_utc = false;
  // Where the file's own offset changes, in row order: the first few.
  struct OffsetChange {
    int from = 0;
    int to = 0;
    DateTime at{};
  };
  std::vector<OffsetChange> offset_changes;
};
DateColumn decide_date_order(const Table& table, std::size_t timestamp_index);

// The clock stamps with offsets are read on: the file's standard offset, or UTC.
enum class Clock { FileStandard, Utc };

// Rows whose time stamp does not read are dropped (`dates`, when given, counts them); a value that does not read is kept as
// no value. Sorted by time, stably: equal time stamps keep their table order.
std::vector<Point> timestamp_value_series(const Table& table, std::size_t timestamp_index, std::size_t value_index,
                                          DateColumn* dates = nullptr, Clock clock = Clock::FileStandard);

// The readable time stamps of one column, parsed once, in the order of
// timestamp_value_series, each with the data row it came from: a table with many value
// columns reads its time column only once.
struct TimeAxis {
  std::vector<std::uint32_t> rows;
  std::vector<DateTime> times;
  DateColumn dates;
};
TimeAxis read_time_axis(const Table& table, std::size_t timestamp_index, Clock clock = Clock::FileStandard);

// What timestamp_value_series gives for the axis's time column and this value column.
std::vector<Point> points_on(const Table& table, const TimeAxis& axis, std::size_t value_index);

}  // namespace tolvane::tabular

#pragma once
// The one cell model every workbook format is read into: a sheet is a sparse list of
// typed cells (row, column, value), so that the used range, skipped rows, the header row
// and blank-row dropping are written once, and a sheet with a million empty rows costs
// nothing. String cells point into a string pool instead of holding their text.
#include "services/tabular/datetime.hpp"
#include "services/tabular/parsed_file.hpp"
#include "services/tabular/workbook/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvane::tabular::workbook {

// A number in a date or time format: days since the workbook's epoch.
struct DateSerial {
  double serial = 0;
  bool date1904 = false;
};
// An error value such as "#N/A".
struct ErrorCode {
  std::string_view code;
};
// A duration written as ISO 8601 text ("PT06H30M00S"), kept as it stands.
struct Duration {
  std::string_view text;
};

// One cell as a format reader delivers it. Texts are views into the sheet's pools.
using CellValue =
    std::variant<std::monostate, double, std::string_view, bool, DateSerial, DateTime, ErrorCode, Duration>;

// The text of one cell: integral numbers below 1e15 as integers, other numbers in the
// shortest round-trip decimal form without exponent, strings trimmed, booleans
// "true"/"false", dates through format_datetime, durations and error codes as they stand.
// Written over `out`, a string the caller reuses from cell to cell.
void write_cell(const CellValue& value, std::string& out);

// The days of a serial date in the 1900 system (with its phantom 29 February 1900) or the
// 1904 system, to the millisecond; none when outside the years a DateTime holds.
std::optional<DateTime> serial_to_datetime(double serial, bool date1904);

// A sheet's cells, in any order; rows and columns are 0-based.
class SheetCells {
 public:
  // Strings shared by every sheet of the workbook (xlsx, xlsb shared strings); they must
  // outlive this object.
  explicit SheetCells(const std::vector<std::string>* shared_strings = nullptr) : shared_(shared_strings) {}

  void add_number(std::uint32_t row, std::uint32_t col, double v) { push(row, col, Kind::Number).number = v; }
  void add_date_serial(std::uint32_t row, std::uint32_t col, double serial, bool date1904) {
    push(row, col, date1904 ? Kind::DateSerial1904 : Kind::DateSerial1900).number = serial;
  }
  void add_datetime(std::uint32_t row, std::uint32_t col, DateTime t) {
    push(row, col, Kind::DateTime).ticks = t.time_since_epoch().count();
  }
  void add_bool(std::uint32_t row, std::uint32_t col, bool v) { push(row, col, Kind::Boolean).index = v ? 1 : 0; }
  // A cell whose text is shared string `index`; an index beyond the table is an empty cell.
  void add_shared_string(std::uint32_t row, std::uint32_t col, std::uint32_t index);
  void add_string(std::uint32_t row, std::uint32_t col, std::string_view text) { add_text(row, col, Kind::String, text); }
  void add_error(std::uint32_t row, std::uint32_t col, std::string_view code) { add_text(row, col, Kind::Error, code); }
  void add_duration(std::uint32_t row, std::uint32_t col, std::string_view text) {
    add_text(row, col, Kind::Duration, text);
  }

  std::size_t size() const noexcept { return cells_.size(); }

  // Builds the table over the used range (the rectangle of the cells that hold a value):
  // `skiprows` rows dropped, the next row the header names, every later row that is not
  // blank a data row as wide as the range. A range above kMaxRangeCells throws
  // WorkbookError.
  Table to_table(std::size_t skiprows);

 private:
  enum class Kind : std::uint8_t { Number, DateSerial1900, DateSerial1904, DateTime, Boolean, String, Shared, Error, Duration };
  struct Cell {
    std::uint32_t row;
    std::uint32_t col;
    Kind kind;
    union {
      double number;
      std::int64_t ticks;
      std::uint32_t index;
    };
  };

  Cell& push(std::uint32_t row, std::uint32_t col, Kind kind) {
    Cell& c = cells_.emplace_back();
    c.row = row;
    c.col = col;
    c.kind = kind;
    return c;
  }
  void add_text(std::uint32_t row, std::uint32_t col, Kind kind, std::string_view text) {
    push(row, col, kind).index = static_cast<std::uint32_t>(own_.size());
    own_.emplace_back(text);
  }
  CellValue value(const Cell& c) const;

  const std::vector<std::string>* shared_;
  std::vector<std::string> own_;
  std::vector<Cell> cells_;
};

// The largest used range read, in cells.
inline constexpr std::uint64_t kMaxRangeCells = 50'000'000;

// "A1"-style name of a cell, for messages.
std::string cell_name(std::uint64_t row, std::uint64_t col);
// Why a used range is refused.
std::string range_too_large(std::uint64_t first_row, std::uint64_t first_col, std::uint64_t last_row,
                            std::uint64_t last_col);

}  // namespace tolvane::tabular::workbook

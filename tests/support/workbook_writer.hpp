#pragma once
// Small .xlsx and .ods workbooks made in memory with libzip, for the workbook reader's
// tests, the data import tests and the benchmarks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::testing::workbook {

struct Cell {
  enum class Kind { Empty, Number, Date, DateTime, Text, InlineText, Bool, Error };
  Kind kind = Kind::Empty;
  double number = 0;  // a number, a boolean (0/1) or a date serial (1900 system)
  std::string text;
};

inline Cell empty() { return {}; }
inline Cell num(double v) { return {Cell::Kind::Number, v, {}}; }
// A serial date in the built-in date format 14 (xlsx); an office:date-value date (ods).
inline Cell date(double serial) { return {Cell::Kind::Date, serial, {}}; }
// A serial date-time in the custom format "yyyy-mm-dd hh:mm:ss" (xlsx).
inline Cell datetime(double serial) { return {Cell::Kind::DateTime, serial, {}}; }
// A shared string (xlsx); a text cell (ods).
inline Cell text(std::string_view s) { return {Cell::Kind::Text, 0, std::string(s)}; }
inline Cell inline_text(std::string_view s) { return {Cell::Kind::InlineText, 0, std::string(s)}; }
inline Cell boolean(bool b) { return {Cell::Kind::Bool, b ? 1.0 : 0.0, {}}; }
inline Cell error(std::string_view code) { return {Cell::Kind::Error, 0, std::string(code)}; }

struct Sheet {
  std::string name;
  std::vector<std::vector<Cell>> rows;
  // Where rows[0][0] sits, 0-based.
  std::uint32_t first_row = 0;
  std::uint32_t first_col = 0;
  // ods only: repeated empty rows written after the data, as spreadsheet programs do.
  std::uint32_t trailing_empty_rows = 0;
  // xlsx only: <sheetData> content written as it stands, before the rows.
  std::string raw_sheet_data;
};

struct XlsxOptions {
  bool date1904 = false;
  // Relationship targets written as absolute paths ("/xl/worksheets/sheet1.xml").
  bool absolute_targets = false;
  // Cells written without their "r" reference (they follow the previous cell).
  bool omit_cell_refs = false;
  // A number format applied to plain numbers; its quoted "d" is no date token.
  bool quoted_number_format = false;
  // Short strings added to the shared strings after the cells' own, that no cell uses.
  std::size_t extra_shared_strings = 0;
};

std::string write_xlsx(const std::vector<Sheet>& sheets, const XlsxOptions& options = {});
std::string write_ods(const std::vector<Sheet>& sheets);

// An .xlsx with one sheet "Data" whose <sheetData> content is given as it stands, and
// the writer's styles (1 built-in date, 2 custom date-time).
std::string xlsx_from_sheet_data(std::string_view sheet_data_xml);
// An .ods whose <office:spreadsheet> content (its table:table elements) is given as it stands.
std::string ods_from_tables(std::string_view tables_xml);

// A zip archive of these entries (name, contents), deflated, or with `stored` kept as they
// are (a package built for every fuzz input then costs no compression).
std::string zip_entries(const std::vector<std::pair<std::string, std::string>>& entries, bool stored = false);

// The "A1" reference of a 0-based cell.
std::string cell_ref(std::uint32_t row, std::uint32_t col);

}  // namespace tolvane::testing::workbook

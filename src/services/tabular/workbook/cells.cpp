/*
 * Turns the typed cells of one sheet into a table of texts. Readers add cells to SheetCells in
 * their own order; to_table then sorts them, measures the used range and refuses one that is too
 * large, and only after that walks the cells once, row by row. On that walk value() rebuilds each
 * typed value and write_cell renders it into a reused string, with serial dates going through
 * serial_to_datetime.
 */
#include "services/tabular/workbook/cells.hpp"

#include "core/integer.hpp"
#include "core/runtime_stop.hpp"
#include "services/tabular/columns.hpp"
#include "services/tabular/whitespace.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace tolvane::tabular::workbook {
namespace {

using namespace std::chrono;

// std::to_chars' shortest form, with an exponent written out as zeros ("1e+20" gives
// "100000000000000000000", "1.5e-07" gives "0.00000015").
std::string shortest_decimal(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view s(buf, static_cast<std::size_t>(end - buf));
  auto e = s.find('e');
  if (e == std::string_view::npos) return std::string(s);
  const int exponent = integer::parse<int>(s.substr(e + 1), {.plus = true, .minus = true}).value_or(0);
  std::string_view mantissa = s.substr(0, e);
  std::string out;
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  // The number of digits before the decimal point, shifted below by the exponent: "1.5e-07" gives
  // digits "15" and point 1, which becomes -6, so six zeros follow "0.".
  int point = static_cast<int>(mantissa.size());
  for (std::size_t i = 0; i < mantissa.size(); ++i) {
    if (mantissa[i] == '.')
      point = static_cast<int>(i);
    else
      digits += mantissa[i];
  }
  point += exponent;
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= static_cast<int>(digits.size())) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

std::string number_text(double v) {
  // The bound keeps the cast to long long in range, and NaN and infinities must not reach it. A
  // negative zero comes out as "0".
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v));
    return std::string(buf, end);
  }
  return shortest_decimal(v);
}

// Writes into a string the caller reuses, so that a long cell text costs no allocation
// per cell.
struct CellText {
  std::string& out;
  void operator()(std::monostate) const { out.clear(); }
  void operator()(double v) const { out = number_text(v); }
  void operator()(std::string_view s) const { out.assign(detail::trim_unicode(s)); }
  void operator()(bool b) const { out = b ? "true" : "false"; }
  void operator()(DateSerial d) const {
    if (auto t = workbook::serial_to_datetime(d.serial, d.date1904))
      out = format_datetime(*t);
    else
      out = shortest_decimal(d.serial);
  }
  void operator()(DateTime t) const { out = format_datetime(t); }
  void operator()(ErrorCode e) const { out.assign(e.code); }
  void operator()(Duration d) const { out.assign(d.text); }
};

}  // namespace

void write_cell(const CellValue& value, std::string& out) { std::visit(CellText{out}, value); }

// Serial 1 in the 1900 system is 1 January 1900, counted from 31 December 1899. Serials 60 and 61
// both give 1 March 1900, as the epoch moves back a day at 61.
std::optional<DateTime> serial_to_datetime(double serial, bool date1904) {
  // Beyond about 800 years either way no date fits in a DateTime; this also keeps the
  // millisecond count below from overflowing.
  if (!std::isfinite(serial) || std::fabs(serial) > 400'000) return std::nullopt;
  // The 1900 system counts a 29 February 1900 that never was: serials below 61 are one
  // day later than the plain count from 30 December 1899 gives.
  local_days epoch = date1904 ? local_days{year{1904} / 1 / 1}
                     : serial < 61 ? local_days{year{1899} / 12 / 31}
                                   : local_days{year{1899} / 12 / 30};
  auto ms = milliseconds{std::llround(serial * 86'400'000.0)};
  local_days day = floor<days>(epoch + ms);
  // The same span of years parse_datetime gives a value for.
  constexpr std::int64_t kLastDay = std::numeric_limits<std::int64_t>::max() / (86'400LL * 1'000'000'000LL) - 1;
  auto day_number = day.time_since_epoch().count();
  // kLastDay works out at 106,750, a whole day inside the limit of 64-bit nanoseconds, so that a
  // time late on the last day still fits.
  if (day_number < -kLastDay || day_number > kLastDay) return std::nullopt;
  // Summed in milliseconds first: a serial centuries from 1970 holds more nanoseconds than
  // the epoch-relative sum does.
  return std::chrono::time_point_cast<DateTime::duration>(epoch + ms);
}

std::string range_too_large(std::uint64_t first_row, std::uint64_t first_col, std::uint64_t last_row,
                            std::uint64_t last_col) {
  const std::uint64_t cells = (last_row - first_row + 1) * (last_col - first_col + 1);
  return "the used range " + cell_name(first_row, first_col) + ":" + cell_name(last_row, last_col) +
         " is too large (" + std::to_string(cells) + " cells; at most " + std::to_string(kMaxRangeCells) +
         " can be read)";
}

std::string cell_name(std::uint64_t row, std::uint64_t col) {
  std::string letters;
  // Column letters have no zero digit, hence the c - 1 in each step. Column 27 starts as c = 28:
  // 27 % 26 = 1 gives 'B', then 27 / 26 = 1 gives 'A', so the name starts with "AB".
  for (std::uint64_t c = col + 1; c > 0; c = (c - 1) / 26)
    letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  return letters + std::to_string(row + 1);
}

void SheetCells::add_shared_string(std::uint32_t row, std::uint32_t col, std::uint32_t index) {
  // Checked here so that value() can index the shared strings directly; a dropped cell does not
  // widen the used range either.
  if (!shared_ || index >= shared_->size()) return;
  push(row, col, Kind::Shared).index = index;
}

// Views in the result point into own_ or the shared strings. Use them before another text is
// added, since growth of own_ can move its strings.
CellValue SheetCells::value(const Cell& c) const {
  switch (c.kind) {
    case Kind::Number: return c.number;
    case Kind::DateSerial1900: return DateSerial{c.number, false};
    case Kind::DateSerial1904: return DateSerial{c.number, true};
    case Kind::DateTime: return DateTime{nanoseconds{c.ticks}};
    case Kind::Boolean: return c.index != 0;
    case Kind::String: return std::string_view(own_[c.index]);
    case Kind::Shared: return std::string_view((*shared_)[c.index]);
    case Kind::Error: return ErrorCode{own_[c.index]};
    case Kind::Duration: return Duration{own_[c.index]};
  }
  return std::monostate{};
}

Table SheetCells::to_table(std::size_t skiprows) {
  Table table;
  if (cells_.empty()) return table;
  // Cells at the same place compare equal, and the stable sort keeps them in delivery order, which
  // is what lets fill_row overwrite the earlier text with the later one.
  auto by_position = [](const Cell& a, const Cell& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; };
  // Readers deliver cells in order; a later cell at the same place wins.
  if (!std::is_sorted(cells_.begin(), cells_.end(), by_position))
    std::stable_sort(cells_.begin(), cells_.end(), by_position);

  std::uint32_t first_row = cells_.front().row, last_row = cells_.back().row;
  auto [min_col, max_col] = std::minmax_element(cells_.begin(), cells_.end(),
                                                [](const Cell& a, const Cell& b) { return a.col < b.col; });
  std::uint32_t first_col = min_col->col, last_col = max_col->col;
  const std::uint64_t width = std::uint64_t{last_col} - first_col + 1;
  const std::uint64_t height = std::uint64_t{last_row} - first_row + 1;
  if (width * height > kMaxRangeCells) throw WorkbookError(range_too_large(first_row, first_col, last_row, last_col));
  check_width(static_cast<std::size_t>(width));

  // skiprows counts from the first row that holds a cell: with cells from row 4 on, skiprows 2
  // puts the header in row 6. Skipping the whole range leaves a table without headers.
  if (skiprows >= height) return table;
  const std::uint64_t header_row = first_row + skiprows;
  auto cell = cells_.begin();
  while (cell != cells_.end() && cell->row < header_row) ++cell;

  // One row of cell texts over the range's columns; gaps are empty cells.
  std::vector<std::string> texts(static_cast<std::size_t>(width));
  // Consumes cells through the shared iterator, so rows must be asked for in rising order. A row
  // without cells leaves every text empty.
  auto fill_row = [&](std::uint64_t row) {
    for (std::string& t : texts) t.clear();
    for (; cell != cells_.end() && cell->row == row; ++cell) write_cell(value(*cell), texts[cell->col - first_col]);
  };

  fill_row(header_row);
  table.headers = dedupe_columns(texts);
  // Each data row has at least one cell, so the cell count bounds the rows too: three cells spread
  // over a million rows reserve three rows.
  const auto rows_estimate = std::min<std::uint64_t>(height, cells_.size());
  table.reserve(static_cast<std::size_t>(rows_estimate), static_cast<std::size_t>(rows_estimate * width));
  runtime_stop::Steps steps;
  while (cell != cells_.end()) {
    steps.next();
    fill_row(cell->row);
    for (const std::string& t : texts) table.push_cell(t);
    table.end_row();
  }
  return table;
}

}  // namespace tolvane::tabular::workbook

// The .xls reader: any bytes give a workbook or the reader's own error, and every sheet it
// gives turns into a table that is sent as JSON.
//
// The read runs in this process, without the reading child the program starts for every
// file: a fork per input held the target to about a hundred inputs a second, and here the
// sanitizers watch the reader's checks and FreeXL directly, so whatever FreeXL does wrong on
// a file the checks let through is this target's own finding. The child and its limits are
// covered by the reader's tests.
#include "core/json.hpp"
#include "services/tabular/workbook/error.hpp"
#include "services/tabular/workbook/workbook.hpp"
#include "services/tabular/workbook/xls_check.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

namespace {

namespace workbook = tolvane::tabular::workbook;

// Every reader path is reached in sheets of a few thousand cells; a sheet near the limit
// the program reads costs the fuzzer a tenth of a second each time it is mutated.
constexpr std::size_t kCellsReadHere = std::size_t{1} << 16;

std::size_t u16(std::string_view b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | std::size_t{static_cast<unsigned char>(b[at + 1])} << 8;
}

// BLANK, NUMBER, LABEL, BOOLERR, FORMULA, RK, LABELSST, RSTRING, MULRK, MULBLANK.
bool is_cell(std::size_t type) {
  for (std::size_t cell : {0x0201, 0x0203, 0x0204, 0x0205, 0x0006, 0x027E, 0x00FD, 0x00D6, 0x00BD, 0x00BE})
    if (type == cell) return true;
  return false;
}

// The most cells a sheet of the stream may span, by its DIMENSION records and the places of
// its cells: FreeXL makes room for every one and the reader asks for every one, so a sheet of
// millions takes longer than the fuzzer's limit for one input however sound the file is.
std::size_t widest_span(std::string_view stream) {
  std::size_t rows = 0, columns = 0;
  for (std::size_t at = 0; at + 4 <= stream.size();) {
    const std::size_t type = u16(stream, at), length = u16(stream, at + 2);
    const std::string_view data = stream.substr(at + 4, std::min(length, stream.size() - at - 4));
    if (type == 0x0200 && data.size() >= 14) {
      rows = std::max(rows, u16(data, 4) | u16(data, 6) << 16);
      columns = std::max(columns, u16(data, 10));
    } else if (type == 0x0200 && data.size() >= 10) {
      rows = std::max(rows, u16(data, 2));
      columns = std::max(columns, u16(data, 6));
    } else if (is_cell(type) && data.size() >= 4) {
      const bool row_of_cells = type == 0x00BD || type == 0x00BE;
      rows = std::max(rows, u16(data, 0) + 1);
      columns = std::max(columns, u16(data, row_of_cells ? data.size() - 2 : 2) + 1);
    }
    at += 4 + length;
  }
  return rows * columns;
}

// As an upload's sheet is read: its cells into a table, the first rows of it as JSON.
void read_sheet(workbook::Workbook& book, std::size_t index) {
  try {
    (void)tolvane::json::write_compact(book.read_sheet(index).to_table(0).sample_rows(50));
  } catch (const workbook::WorkbookError&) {
  }
}

}  // namespace

// FreeXL loses a text of some damaged sheets. The program reads in a child that ends after
// every file, so such a loss never adds up there, and reading in the child this target never
// saw it: the leak check still watches everything of the program's own.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfreexl.so"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<workbook::Workbook> book;
  try {
    // A sheet of millions of cells is checked, not read: read in the child, as the program
    // reads it, it ran into the child's time limit and came back as damaged, at a third of
    // a second an input.
    if (widest_span(workbook::checked_workbook_stream(bytes)) > kCellsReadHere) return 0;
    book = workbook::open_xls_in_this_process(bytes);
  } catch (const workbook::WorkbookError&) {
    return 0;
  }
  // The first sheet, and the one an upload names when the workbook has it.
  const auto& names = book->sheet_names();
  if (names.empty()) return 0;
  read_sheet(*book, 0);
  if (auto named = std::find(names.begin(), names.end(), "Counts"); named != names.end() && named != names.begin())
    read_sheet(*book, static_cast<std::size_t>(named - names.begin()));
  return 0;
}

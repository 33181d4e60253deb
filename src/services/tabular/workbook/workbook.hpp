#pragma once
// One opened workbook of any format: its sheet names, and each sheet's cells on demand.
#include "services/tabular/workbook/cells.hpp"
#include "services/tabular/workbook/zip_archive.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::tabular::workbook {

class Workbook {
 public:
  virtual ~Workbook() = default;
  // Every sheet name, in workbook order.
  virtual const std::vector<std::string>& sheet_names() const = 0;
  // The cells of sheet `index`; throws WorkbookError when the sheet cannot be read.
  virtual SheetCells read_sheet(std::size_t index) = 0;
};

// Each opener throws WorkbookError for a damaged workbook. The bytes (and the archive)
// must outlive the workbook.
std::unique_ptr<Workbook> open_xls(std::string_view bytes);
// The same read without the child: the checks, then FreeXL in the calling process, giving
// the very stream of cells the child sends. FreeXL may still crash or run without end on a
// file the checks let through, so this is for a process that is a wall of its own (one
// whose sanitizers watch every read, as a fuzzer's do); the program reads through open_xls.
std::unique_ptr<Workbook> open_xls_in_this_process(std::string_view bytes);
// How long an .xls read may take before it counts as damaged: this base, plus two seconds
// per MiB of the file (three seconds by default; the reader's tests ask for less).
void set_xls_time_limit(std::chrono::milliseconds base);
std::unique_ptr<Workbook> open_xlsx(const ZipArchive& zip, std::string workbook_part);
std::unique_ptr<Workbook> open_xlsb(const ZipArchive& zip, std::string workbook_part);
std::unique_ptr<Workbook> open_ods(const ZipArchive& zip);

}  // namespace tolvane::tabular::workbook

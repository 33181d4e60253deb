/*
 * Turns the bytes of a spreadsheet into one parsed table. The format is detected first, the
 * matching opener builds a workbook, and one sheet of it is then read and converted. Failures to
 * open and failures to read a sheet are caught separately, so the second kind can name the sheet.
 */
#include "services/tabular/workbook/read_excel.hpp"

#include "core/app_error.hpp"
#include "services/tabular/workbook/detect.hpp"
#include "services/tabular/workbook/workbook.hpp"

#include <algorithm>

namespace tolvane::tabular::workbook {
namespace {

using workbook::WorkbookError;

// The result may still read from the archive in `detected` or from `bytes`, so both must outlive
// it.
std::unique_ptr<workbook::Workbook> open(workbook::Detected& detected, std::string_view bytes) {
  switch (detected.format) {
    case workbook::Format::Xls: return workbook::open_xls(bytes);
    case workbook::Format::Xlsx: return workbook::open_xlsx(*detected.zip, detected.workbook_part);
    case workbook::Format::Xlsb: return workbook::open_xlsb(*detected.zip, detected.workbook_part);
    case workbook::Format::Ods: return workbook::open_ods(*detected.zip);
  }
  throw WorkbookError("Cannot detect file format");
}

}  // namespace

ParsedFile read_excel(std::string_view bytes, const ReadOptions& options) {
  // Declared before the workbook, which reads from the archive it holds.
  std::optional<workbook::Detected> detected;
  std::unique_ptr<workbook::Workbook> book;
  try {
    detected = workbook::detect_format(bytes);
    if (!detected) throw WorkbookError("Cannot detect file format");
    book = open(*detected, bytes);
  } catch (const WorkbookError& e) {
    throw AppError::bad_request(std::string("Could not read Excel file: ") + e.what());
  } catch (const std::bad_alloc&) {
    throw AppError::bad_request("Could not read Excel file: there is not enough memory to read it");
  }

  const std::vector<std::string>& names = book->sheet_names();
  if (names.empty()) throw AppError::bad_request("Excel workbook has no sheets");
  std::size_t index = 0;
  if (options.sheet_name) {
    auto found = std::find(names.begin(), names.end(), *options.sheet_name);
    // An unknown name is no error: with sheets "A" and "B", asking for "B" gives 1, while "C"
    // leaves 0 and reads "A".
    if (found != names.end()) index = static_cast<std::size_t>(found - names.begin());
  }

  ParsedFile parsed;
  try {
    parsed.table = book->read_sheet(index).to_table(options.skiprows);
  } catch (const WorkbookError& e) {
    throw AppError::bad_request("Could not read sheet " + names[index] + ": " + e.what());
  } catch (const std::bad_alloc&) {
    throw AppError::bad_request("Could not read sheet " + names[index] + ": there is not enough memory to read it");
  }
  parsed.detected_encoding = "utf-8";
  parsed.sheet_names = names;
  // The sheet really read, which differs from the requested name after a fallback to the first.
  parsed.active_sheet = names[index];
  return parsed;
}

}  // namespace tolvane::tabular::workbook

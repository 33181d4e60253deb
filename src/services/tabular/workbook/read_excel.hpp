#pragma once
// Reading one sheet of a workbook (.xls, .xlsx, .xlsm, .xlsb, .ods, recognised by content)
// into the same ParsedFile that text files give.
#include "services/tabular/parsed_file.hpp"

#include <string_view>

namespace tolvane::tabular::workbook {

// Uses `sheet_name` and `skiprows` of the options. Throws AppError (BadRequest) "Could not
// read Excel file: {}", "Excel workbook has no sheets" or "Could not read sheet {}: {}".
ParsedFile read_excel(std::string_view bytes, const ReadOptions& options);

}  // namespace tolvane::tabular::workbook

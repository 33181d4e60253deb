#include "services/tabular/workbook/read_excel.hpp"

#include "core/app_error.hpp"

namespace tolvane::tabular {

// No workbook format is read yet.
ParsedFile read_excel(std::string_view, const ReadOptions&) {
  throw AppError::bad_request("Could not read Excel file: Cannot detect file format");
}

}  // namespace tolvane::tabular

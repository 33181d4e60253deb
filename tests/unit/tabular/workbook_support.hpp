#pragma once
// Helpers of the workbook reader's tests.
#include "core/app_error.hpp"
#include "services/tabular/workbook/read_excel.hpp"
#include "support/workbook_writer.hpp"
#include "table_rows.hpp"

#include <string>

namespace tolvane::tabular {

namespace wb = testing::workbook;
using Names = std::vector<std::string>;

// The message of the AppError a call throws, or "" when it throws none.
template <typename F>
std::string error_text(F&& f) {
  try {
    f();
  } catch (const AppError& e) {
    return e.text();
  }
  return "";
}

inline ParsedFile read(const std::string& bytes, ReadOptions options = {}) { return workbook::read_excel(bytes, options); }

}  // namespace tolvane::tabular

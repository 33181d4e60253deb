#pragma once
#include <stdexcept>

namespace tolvane::tabular::workbook {

// A workbook or sheet that cannot be read; the text says why and reaches the user after
// "Could not read Excel file: " or "Could not read sheet {}: ".
class WorkbookError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tolvane::tabular::workbook

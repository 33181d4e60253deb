#pragma once
#include <cstddef>
#include <stdexcept>

namespace tolvane::tabular::workbook {

// A workbook or sheet that cannot be read; the text says why and reaches the user after
// "Could not read Excel file: " or "Could not read sheet {}: ".
class WorkbookError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A part that inflates beyond the size it was read with.
class EntryTooLarge : public WorkbookError {
 public:
  using WorkbookError::WorkbookError;
};

// The shared strings are bounded as the cells are: a small file of millions of short
// strings would otherwise cost thousands of times its size. Past either bound, reading
// stops with SharedStringsTooLarge.
inline constexpr std::size_t kMaxSharedStrings = 1'000'000;
inline constexpr std::size_t kMaxSharedStringBytes = std::size_t{16} << 20;
struct SharedStringsTooLarge {};

}  // namespace tolvane::tabular::workbook

#pragma once
// "B12"-style cell references.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane::tabular::workbook {

struct CellPosition {
  std::uint32_t row;  // 0-based
  std::uint32_t col;  // 0-based
};

// None unless the text is letters then digits within the largest sheet (XFD1048576).
inline std::optional<CellPosition> parse_cell_reference(std::string_view ref) {
  std::size_t i = 0;
  std::uint32_t col = 0;
  for (; i < ref.size() && i < 4; ++i) {
    char c = ref[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    col = col * 26 + static_cast<std::uint32_t>(c - 'A' + 1);
  }
  if (i == 0 || col > 16384) return std::nullopt;
  std::uint32_t row = 0;
  std::size_t digits = 0;
  for (; i < ref.size(); ++i, ++digits) {
    char c = ref[i];
    if (c < '0' || c > '9' || digits == 7) return std::nullopt;
    row = row * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (digits == 0 || row == 0 || row > 1048576) return std::nullopt;
  return CellPosition{row - 1, col - 1};
}

}  // namespace tolvane::tabular::workbook

/*
 * Scans a number format code for a date or time letter, stepping over stretches where such letters
 * are plain text.
 */
#include "services/tabular/workbook/number_formats.hpp"

namespace tolvane::tabular::workbook {

bool is_builtin_date_format(std::uint32_t id) { return (id >= 14 && id <= 22) || (id >= 45 && id <= 47); }

bool is_date_format_code(std::string_view code) {
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    switch (c) {
      case '"': {
        auto close = code.find('"', i + 1);
        if (close == std::string_view::npos) return false;
        i = close;
        break;
      }
      case '[': {
        // "[Red]0" is no date although Red holds a d; "[h]:mm" is one through its mm.
        auto close = code.find(']', i + 1);
        if (close == std::string_view::npos) return false;
        i = close;
        break;
      }
      // An escaped character, a fill character and a space the width of one.
      case '\\':
      case '*':
      // The character after the mark is skipped as well, so "0\d" is no date.
      case '_': ++i; break;
      case 'd': case 'D': case 'm': case 'M': case 'y': case 'Y':
      case 'h': case 'H': case 's': case 'S': return true;
      default: break;
    }
  }
  return false;
}

}  // namespace tolvane::tabular::workbook

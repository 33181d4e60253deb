#pragma once
// Which cell styles of an .xlsx or .xlsb workbook show numbers as dates or times: a
// number in such a style is a serial date.
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvane::tabular::workbook {

// Built-in formats 14 to 22 and 45 to 47 are dates and times.
bool is_builtin_date_format(std::uint32_t id);
// A custom format code with a date or time token (d, m, y, h, s) outside quoted text,
// brackets and escaped characters.
bool is_date_format_code(std::string_view code);

class CellStyles {
 public:
  // Custom format codes by id, as the styles part declares them.
  void add_format(std::uint32_t id, std::string_view code) { custom_date_[id] = is_date_format_code(code); }
  // The next cell style (xf) of the workbook, in order, with its number format id.
  void add_style(std::uint32_t format_id) {
    auto custom = custom_date_.find(format_id);
    style_is_date_.push_back(custom != custom_date_.end() ? custom->second : is_builtin_date_format(format_id));
  }
  bool is_date(std::uint32_t style) const { return style < style_is_date_.size() && style_is_date_[style]; }

 private:
  std::unordered_map<std::uint32_t, bool> custom_date_;
  std::vector<bool> style_is_date_;
};

}  // namespace tolvane::tabular::workbook

#pragma once
// The data rows of a hydrograph-style CSV read into a table's columns: large texts in
// blocks at once on the blocking pool, straight into the columns.
#include "services/hydrograph_csv/hydrograph_csv.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvane::hydrograph_csv::detail {

// How the data rows are read, found once from the header.
struct RowLayout {
  // What a field holds, by position: the index of its value column, or one of these.
  static constexpr int kOther = -1, kTime = -2, kHour = -3;
  std::vector<int> kind_of;
  std::vector<char> numeric;
  std::size_t columns = 0;
  // One lookup a field: fields past the header's are kOther.
  int kind(std::size_t i) const { return i < kind_of.size() ? kind_of[i] : kOther; }
};

// Reads the header record at the start of `text` into the table's columns and the layout
// of the rows; where the rows start, or none when the header names no value column.
std::optional<std::size_t> read_header(std::string_view text, std::string_view source, Table& table, RowLayout& layout);

// Reads the rows of `body`, the text after the header record, into the table's columns
// (one per value column of the layout) and its time stamps.
void read_rows(std::string_view body, const RowLayout& layout, Table& table);

}  // namespace tolvane::hydrograph_csv::detail

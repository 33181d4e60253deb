#pragma once
// A small table from plain cell texts, built as a reader builds one (a row's cells pushed,
// then the row ended: all-blank rows are dropped).
#include "services/tabular/table.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::testing {

inline tabular::Table table_from_rows(std::vector<std::string> headers,
                                      std::initializer_list<std::initializer_list<std::string_view>> rows) {
  tabular::Table table;
  table.headers = std::move(headers);
  for (const auto& row : rows) {
    for (std::string_view cell : row) table.push_cell(cell);
    table.end_row();
  }
  return table;
}

}  // namespace tolvane::testing

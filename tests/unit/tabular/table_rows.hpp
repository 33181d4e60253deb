#pragma once
// A table's data rows as plain strings, for comparing in tests.
#include "services/tabular/table.hpp"

#include <string>
#include <vector>

namespace tolvane::tabular {

using Cells = std::vector<std::vector<std::string>>;

inline Cells rows_of(const Table& table) {
  Cells out;
  for (Row row : table.rows()) {
    auto& cells = out.emplace_back();
    for (std::size_t j = 0; j < row.size(); ++j) cells.emplace_back(row[j]);
  }
  return out;
}

}  // namespace tolvane::tabular

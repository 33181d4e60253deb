#pragma once
// A hydrograph-style CSV given as text, read into a table by the reader's own header and
// row steps (those a file's read takes): the tests' tables without a file.
#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/hydrograph_csv/rows.hpp"

#include <string_view>

namespace tolvane::testing {

// Every column gets `source`.
inline hydrograph_csv::Table parse_table(std::string_view text, std::string_view source) {
  hydrograph_csv::Table table;
  hydrograph_csv::detail::RowLayout layout;
  if (const auto body = hydrograph_csv::detail::read_header(text, source, table, layout))
    hydrograph_csv::detail::read_rows(text.substr(*body), layout, table);
  return table;
}

}  // namespace tolvane::testing

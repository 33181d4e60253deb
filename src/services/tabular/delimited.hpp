#pragma once
// Delimited text into a table. The reader works on one decoded text: lines end at LF (a
// CR before it is part of the line end), double quotes enclose fields that may hold
// delimiters, LFs and doubled quotes, rows may be short or long, blank rows are dropped,
// and cells are trimmed after reading.
#include "services/tabular/table.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::tabular {

struct SniffedDelimiter {
  // ',', ';', '\t', '|', or ' ' for whitespace splitting.
  char delimiter = ',';
  // "Could not detect a delimiter; using comma" when detection fell back to the comma.
  std::optional<std::string> warning;
};

// Chooses the delimiter from the first 20 non-blank lines from `start_line` on.
SniffedDelimiter sniff_delimiter(std::string_view text, std::size_t start_line);

// Reads `text` from line `start_line` on, its lines counted from byte `begin` (what lies
// before it is not read); the first record gives the header names. The delimiter ' '
// splits on runs of whitespace, without quoting or header de-duplication. The table keeps
// `text` as its buffer.
Table parse_delimited(std::string text, char delimiter, std::size_t start_line, std::size_t begin = 0,
                      RowStorage storage = RowStorage::Cells);

// Reads the cells of a table kept as lines, so that every row holds them; other tables
// are left as they are.
void read_cells(Table& table);

}  // namespace tolvane::tabular

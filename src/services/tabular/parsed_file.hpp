#pragma once
// What reading one upload asks for and gives back.
#include "services/tabular/table.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::tabular {

// How to read one upload; the data API fills it from the upload form's fields of the
// same names.
struct ReadOptions {
  // Workbook sheet to read; the first sheet when absent or naming no sheet.
  std::optional<std::string> sheet_name;
  // Lines (text) or sheet rows (workbook) dropped before the header.
  std::size_t skiprows = 0;
  // Only "utf-8"/"utf8" (any case) mean UTF-8; any other value means Latin-1.
  std::optional<std::string> encoding;
  // A delimiter name ("comma", "semicolon", "tab", "\t", "pipe", "space") or character;
  // absent or blank means "detect".
  std::optional<std::string> delimiter;
};

struct ParsedFile {
  Table table;
  // "utf-8" or "latin-1"; always "utf-8" for a workbook.
  std::string detected_encoding = "utf-8";
  // Warnings of decoding, then of delimiter detection; none for a workbook.
  std::vector<std::string> warnings;
  // The delimiter used, one character (" " for whitespace splitting); absent for a workbook.
  std::optional<std::string> detected_delimiter;
  // Workbook only: every sheet name in workbook order, and the sheet that was read.
  std::optional<std::vector<std::string>> sheet_names;
  std::optional<std::string> active_sheet;
};

}  // namespace tolvane::tabular

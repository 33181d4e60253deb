#pragma once
// Reading an uploaded or stored data file into a table: delimited text (UTF-8 or Latin-1,
// comma, semicolon, tab, pipe or whitespace separated) or a workbook.
#include "services/tabular/parsed_file.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::tabular {

// Uploads and stored files above this many bytes are refused.
inline constexpr std::size_t kMaxUploadBytes = 20 * 1024 * 1024;

// Throws AppError (BadRequest) for a file above kMaxUploadBytes, a text without a header
// row, or a workbook that cannot be read. Workbooks are recognised by their zip or OLE2
// signature, whatever the name, and by the extensions .xlsx, .xlsm, .xls and .ods.
// `storage` is how a delimited text's rows are kept.
ParsedFile read_upload(std::string_view bytes, std::string_view file_name, const ReadOptions& options,
                       RowStorage storage = RowStorage::Cells);
// read_upload of the `size` bytes from `begin` on in `buffer`. Where those bytes are
// UTF-8 kept as they are, the buffer itself becomes the table's text instead of a copy
// of them; `buffer` is then taken.
ParsedFile read_upload(std::string&& buffer, std::size_t begin, std::size_t size, std::string_view file_name,
                       const ReadOptions& options, RowStorage storage = RowStorage::Cells);

// A stored file of the project read with default options; only the table is kept.
// Throws AppError (Io) when the file cannot be read, else as read_upload.
Table read_path(const std::filesystem::path& path);

// --- The steps of reading a text file.

struct DecodedText {
  std::string text;
  // "utf-8" or "latin-1".
  std::string encoding;
  std::vector<std::string> warnings;
};

// Drops a UTF-8 byte-order mark; keeps valid UTF-8 as it is unless another encoding is
// asked for; reads anything else as Latin-1.
DecodedText decode(std::string_view bytes, const std::optional<std::string>& encoding);

// The number of lines before the header: `skiprows` lines, then any blank or "#" lines.
// Lines end at LF; a CR before the LF belongs to the line end.
std::size_t start_line(std::string_view text, std::size_t skiprows);

// The delimiter byte a user's delimiter text names (' ' meaning whitespace splitting), or
// nothing when it is absent or blank and the delimiter must be detected.
std::optional<char> named_delimiter(const std::optional<std::string>& delimiter);

}  // namespace tolvane::tabular

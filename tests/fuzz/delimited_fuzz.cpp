// The reader of uploaded delimited text, as the data import calls it: with the delimiter
// detected and with each explicit kind of split. A text it refuses fails with the
// program's own error; a table it reads holds valid UTF-8 throughout (Latin-1 comes out
// transcoded), so its preview is sent as JSON that reads back.
#include "core/app_error.hpp"
#include "core/json.hpp"
#include "services/tabular/upload.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void read_with(std::string_view bytes, std::optional<std::string> delimiter, std::size_t skiprows) {
  tolvane::tabular::ReadOptions options;
  options.delimiter = std::move(delimiter);
  options.skiprows = skiprows;
  tolvane::tabular::ParsedFile parsed;
  try {
    parsed = tolvane::tabular::read_upload(bytes, "upload.csv", options);
  } catch (const tolvane::AppError&) {
    return;
  }
  if (parsed.detected_encoding != "utf-8" && parsed.detected_encoding != "latin-1") std::abort();
  const auto& table = parsed.table;
  tolvane::json::array headers;
  for (const auto& h : table.headers) headers.emplace_back(h);
  (void)tolvane::json::parse(tolvane::json::write_compact(headers));
  (void)tolvane::json::parse(tolvane::json::write_compact(table.sample_rows(50)));
  for (std::size_t i = 0; i < table.row_count(); ++i) {
    auto row = table.row(i);
    tolvane::json::array cells;
    for (std::size_t j = 0; j < row.size(); ++j) cells.emplace_back(row[j]);
    (void)tolvane::json::parse(tolvane::json::write_compact(cells));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Workbook signatures go to the workbook readers, which have targets of their own.
  if (bytes.starts_with("PK") || bytes.starts_with("\xD0\xCF\x11\xE0")) return 0;
  read_with(bytes, std::nullopt, 0);
  read_with(bytes, "semicolon", 1);
  read_with(bytes, "space", 0);
  return 0;
}

// The .xlsx/.xlsm reader: the input as a whole workbook, and as one XML part of a sound
// workbook (its root element tells which: the sheet unless it is the shared strings, the
// styles or the workbook part).
#include "fuzz_workbooks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto package = tolvane::fuzz::template_entries("tests/data/workbooks/libreoffice.xlsx");
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tolvane::fuzz::read_workbook(bytes);
  if (bytes.starts_with("PK")) return 0;
  const char* part = bytes.find("<sst") != std::string_view::npos          ? "xl/sharedStrings.xml"
                     : bytes.find("<styleSheet") != std::string_view::npos ? "xl/styles.xml"
                     : bytes.find("<workbook") != std::string_view::npos   ? "xl/workbook.xml"
                                                                            : "xl/worksheets/sheet1.xml";
  tolvane::fuzz::read_workbook(tolvane::fuzz::with_part(package, part, bytes));
  return 0;
}

// The .xlsb reader: the input as a whole workbook, and as one binary part of a sound
// workbook (the first record tells which: the workbook part, the styles, else the sheet).
#include "fuzz_workbooks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto package = tolvane::fuzz::template_entries("tests/data/workbooks/npm-xlsx.xlsb");
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tolvane::fuzz::read_workbook(bytes);
  if (bytes.starts_with("PK")) return 0;
  const unsigned char first = size == 0 ? 0 : data[0];
  const char* part = first == 0x83 ? "xl/workbook.bin" : first == 0x96 ? "xl/styles.bin" : "xl/worksheets/sheet1.bin";
  tolvane::fuzz::read_workbook(tolvane::fuzz::with_part(package, part, bytes));
  return 0;
}

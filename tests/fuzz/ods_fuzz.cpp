// The .ods reader: the input as a whole workbook, and as the content part of a sound one.
#include "fuzz_workbooks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto package = tolvane::fuzz::template_entries("tests/data/workbooks/libreoffice.ods");
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tolvane::fuzz::read_workbook(bytes);
  if (!bytes.starts_with("PK")) tolvane::fuzz::read_workbook(tolvane::fuzz::with_part(package, "content.xml", bytes));
  return 0;
}

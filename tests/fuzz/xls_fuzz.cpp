// The .xls reader: any bytes give a table or the reader's own error.
#include "fuzz_workbooks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvane::fuzz::read_workbook(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

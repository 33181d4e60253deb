// The .xls reader: any bytes give a table or the reader's own error.
#include "fuzz_workbooks.hpp"
#include "services/tabular/workbook/workbook.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Below the fuzzer's one-second limit: a read the child cannot end in time is reported
  // as a damaged workbook, which is the answer wanted.
  tolvane::tabular::workbook::set_xls_time_limit(std::chrono::milliseconds(500));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvane::fuzz::read_workbook(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

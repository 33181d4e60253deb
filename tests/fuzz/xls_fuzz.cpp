// The .xls reader: any bytes give a table or the reader's own error.
#include "fuzz_workbooks.hpp"
#include "services/tabular/workbook/workbook.hpp"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // An input may be read twice (a workbook with a sheet "Counts"), so two reads must end
  // within the fuzzer's one-second limit: a read the child cannot end in time is reported
  // as a damaged workbook, which is the answer wanted.
  tolvane::tabular::workbook::set_xls_time_limit(std::chrono::milliseconds(350));
  // The reading child's crash (a sanitizer's report ends it by abort or by a failing exit)
  // is the input's finding: the report is already in the log, and the fuzzer keeps the input.
  tolvane::tabular::workbook::set_xls_child_failure_hook([](int wait_status) {
    std::fprintf(stderr, "The .xls reading child ended abnormally (wait status %d); see its report above.\n", wait_status);
    std::abort();
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvane::fuzz::read_workbook(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

// One typed cell to text, and serial dates in both date systems.
#include "services/tabular/workbook/cells.hpp"

#include <gtest/gtest.h>

namespace tolvane::tabular::workbook {
namespace {

using namespace std::chrono;

TEST(ExcelCell, Texts) {
  const DateTime noon = local_days{year{2024} / 3 / 1} + hours{12};
  const std::vector<std::pair<CellValue, std::string>> cases{
      {std::monostate{}, ""},
      {3.0, "3"},
      {-0.0, "0"},
      {-42.0, "-42"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e15, "1000000000000000"},
      {1e20, "100000000000000000000"},
      {123456789012345.6, "123456789012345.6"},
      {1.5e-7, "0.00000015"},
      {-1.25e-10, "-0.000000000125"},
      {std::string_view("  Ottawa  "), "Ottawa"},
      {true, "true"},
      {false, "false"},
      {noon, "2024-03-01 12:00:00"},
      {DateSerial{45352, false}, "2024-03-01"},
      {DateSerial{45352.75, false}, "2024-03-01 18:00:00"},
      {DateSerial{1, false}, "1900-01-01"},
      {DateSerial{59, false}, "1900-02-28"},
      {DateSerial{60, false}, "1900-03-01"},  // Excel's 29 February 1900 that never was
      {DateSerial{61, false}, "1900-03-01"},
      {DateSerial{0, true}, "1904-01-01"},
      {DateSerial{45352 - 1462, true}, "2024-03-01"},
      // A hair under a second before midnight rounds to the millisecond, not below it.
      {DateSerial{45352 + 0.99999999999, false}, "2024-03-02"},
      // Near the ends of the years a date-time holds, whose nanoseconds from the 1899
      // epoch alone would not fit.
      {DateSerial{130000, false}, "2255-12-04"},
      {DateSerial{-80000, false}, "1680-12-18"},
      {DateSerial{3e6, false}, "3000000"},  // beyond the years a date-time holds
      {DateSerial{-1e9, false}, "-1000000000"},
      {ErrorCode{"#REF!"}, "#REF!"},
      {Duration{"PT06H30M00S"}, "PT06H30M00S"},
  };
  std::string text = "left over from the cell before";
  for (const auto& [value, expected] : cases) {
    write_cell(value, text);
    EXPECT_EQ(text, expected) << expected;
  }
}

}  // namespace
}  // namespace tolvane::tabular::workbook

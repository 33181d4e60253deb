// A damaged .xls upload: the reader refuses it with its own sentence before FreeXL reads
// it, rather than as a reading child that failed.
#include "core/atomic_write.hpp"
#include "support/data_routes.hpp"
#include "support/paths.hpp"

namespace tolvane::testing {
namespace {

using DamagedWorkbook = DataRoutes;

TEST_F(DamagedWorkbook, AStringPastItsRecordIsRefusedWithTheReadersSentence) {
  const std::string found = files::read_file(std::filesystem::path(TOLVANE_TESTS_DIR) / "fuzz" / "regressions" /
                                             "xls" / "string_past_its_record.xls");
  auto r = upload("/parse-preview", {file_part("flows.xls", found)});
  EXPECT_EQ(r.status, 400) << r.body.substr(0, 300);
  EXPECT_TRUE(detail_of(r).starts_with("Could not read Excel file: the Excel 97-2003 workbook is damaged ("))
      << detail_of(r);
  EXPECT_EQ(detail_of(r).find("reading it failed"), std::string::npos) << detail_of(r);
  // A sound workbook still reads.
  auto sound = upload("/parse-preview", {file_part("flows.xls", files::read_file(std::filesystem::path(TOLVANE_TESTS_DIR) /
                                                                                 "data" / "workbooks" / "libreoffice.xls"))});
  EXPECT_EQ(sound.status, 200) << sound.body.substr(0, 300);
}

}  // namespace
}  // namespace tolvane::testing

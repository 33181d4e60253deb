// Real workbooks written by outside programs (tests/data/workbooks, see its README): each
// sheet is read and compared with the CSV file its cells came from.
#include "core/atomic_write.hpp"
#include "support/paths.hpp"
#include "services/tabular/upload.hpp"
#include "services/tabular/workbook/workbook.hpp"
#include "workbook_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tolvane::tabular {
namespace {

namespace fs = std::filesystem;

fs::path fixture(const std::string& name) { return fs::path(TOLVANE_TESTS_DIR) / "data" / "workbooks" / name; }

// The CSV's header and rows, as plain text cells.
std::pair<Names, Cells> expected(const std::string& csv) {
  Table t = read_path(fixture(csv));
  return {t.headers, rows_of(t)};
}

class WorkbookFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(WorkbookFixture, SheetsMatchTheirCsv) {
  const std::string bytes = files::read_file(fixture(GetParam()));
  ParsedFile first = read(bytes);
  EXPECT_EQ(first.sheet_names, (Names{"Flows", "Counts"}));
  EXPECT_EQ(first.active_sheet, "Flows");
  auto [headers, rows] = expected("first_sheet.csv");
  EXPECT_EQ(first.table.headers, headers);
  EXPECT_EQ(rows_of(first.table), rows);

  ReadOptions second_sheet;
  second_sheet.sheet_name = "Counts";
  ParsedFile second = read(bytes, second_sheet);
  auto [headers2, rows2] = expected("second_sheet.csv");
  EXPECT_EQ(second.table.headers, headers2);
  EXPECT_EQ(rows_of(second.table), rows2);
}

INSTANTIATE_TEST_SUITE_P(Writers, WorkbookFixture,
                         ::testing::Values("libreoffice.xlsx", "libreoffice.xls", "libreoffice.ods", "npm-xlsx.xlsx",
                                           "npm-xlsx.xlsb"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(WorkbookFixtures, LegacyWorkbookUnderAnXlsxName) {
  ParsedFile parsed = read_upload(files::read_file(fixture("libreoffice.xls")), "data.xlsx", {});
  EXPECT_EQ(parsed.active_sheet, "Flows");
  EXPECT_EQ(parsed.table.headers, (Names{"date", "flow", "station", "note"}));
}

TEST(WorkbookFixtures, LegacyWorkbookTooSmallForTheXlsReader) {
  EXPECT_EQ(error_text([] { read(files::read_file(fixture("npm-xlsx.xls"))); }),
            "Could not read Excel file: this very small Excel 97-2003 workbook is stored in a form that cannot be "
            "read; open it in a spreadsheet program, save it as .xlsx and upload that file");
}

// FreeXL reads in a child process: a read that does not end in time is stopped and the
// workbook reported as damaged, and the next read works as before.
TEST(XlsChild, AReadPastItsTimeIsStoppedAndReported) {
  const std::string bytes = files::read_file(fixture("libreoffice.xls"));
  workbook::set_xls_time_limit(std::chrono::milliseconds(-5000));
  const std::string error = error_text([&] { read(bytes); });
  workbook::set_xls_time_limit(std::chrono::milliseconds(3000));
  EXPECT_EQ(error, "Could not read Excel file: reading the Excel 97-2003 workbook took too long; it is probably damaged");
  EXPECT_EQ(read(bytes).table.row_count(), expected("first_sheet.csv").second.size());
}

}  // namespace
}  // namespace tolvane::tabular

// Real workbooks written by outside programs (tests/data/workbooks, see its README): each
// sheet is read and compared with the CSV file its cells came from.
#include "core/atomic_write.hpp"
#include "support/paths.hpp"
#include "services/tabular/upload.hpp"
#include "services/tabular/workbook/workbook.hpp"
#include "services/tabular/workbook/xls_check.hpp"
#include "workbook_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>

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
                                           "npm-xlsx.xlsb", "npm-xlsx.xls"),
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


// The .xls reader measures every record and string before FreeXL sees the file: a length
// that claims more than is there is refused with the reader's own sentence, never handed
// over (FreeXL would read past its buffers).
namespace damaged_xls {

std::uint16_t u16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
void put16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
// Where the first record of the type starts in the stream (its 4-byte header).
std::size_t record_at(const std::string& stream, std::uint16_t type) {
  for (std::size_t at = 0; at + 4 <= stream.size(); at += 4 + u16(stream, at + 2))
    if (u16(stream, at) == type) return at;
  ADD_FAILURE() << "no record " << type;
  return 0;
}
std::string stream_error(const std::string& stream) {
  return error_text([&] { read(workbook::compound_file_with("Workbook", stream)); });
}

}  // namespace damaged_xls

TEST(XlsChecks, LengthsPastTheirRecordsAreRefusedBeforeFreexlReads) {
  using namespace damaged_xls;
  const std::string file = files::read_file(fixture("libreoffice.xls"));
  const std::string stream = workbook::checked_workbook_stream(file);
  // The stream in a compound file of its own reads as the original does.
  EXPECT_EQ(rows_of(read(workbook::compound_file_with("Workbook", stream)).table), rows_of(read(file).table));

  const std::string prefix = "Could not read Excel file: the Excel 97-2003 workbook is damaged (";
  struct Case {
    std::string label;
    std::function<void(std::string&)> damage;
    std::string why;
  };
  const Case cases[] = {
      {"a shared string longer than the table",
       [](std::string& s) {
         const auto first = record_at(s, 0x00FC) + 4 + 8;
         put16(s, first, 0xFFFF);  // the first string's character count, one byte each
         s[first + 2] = 0;
       },
       "a shared string runs past its record)"},
      {"more shared strings than the table holds",
       [](std::string& s) { put16(s, record_at(s, 0x00FC) + 4 + 4, 0x7FFF); },
       "a shared string runs past its record)"},
      {"a sheet name longer than its record",
       [](std::string& s) { s[record_at(s, 0x0085) + 4 + 6] = static_cast<char>(0xFF); },
       "a text runs past the end of its record)"},
      {"a record longer than the stream",
       [](std::string& s) { put16(s, record_at(s, 0x00FC) + 2, 8000); },
       "a record runs past the end of the workbook)"},
      {"a record longer than the format allows",
       [](std::string& s) { put16(s, record_at(s, 0x0085) + 2, 9000); },
       "a record is longer than the format allows)"},
      {"a sheet that gives its size a second time, larger",
       [](std::string& s) {
         const auto at = record_at(s, 0x0200);
         std::string again = s.substr(at, 4 + u16(s, at + 2));
         put16(again, 4 + 6, 0x0040);  // the rows' end past 4 million
         s.insert(at + again.size(), again);
       },
       "a sheet gives its size twice)"},
  };
  for (const auto& c : cases) {
    std::string damaged = stream;
    c.damage(damaged);
    EXPECT_EQ(stream_error(damaged), prefix + c.why) << c.label;
  }
  // A compound file cut short, and the fuzzer's finding of a string past its record.
  EXPECT_TRUE(error_text([&] { read(file.substr(0, file.size() / 2)); }).starts_with(prefix));
  const std::string found =
      files::read_file(fs::path(TOLVANE_TESTS_DIR) / "fuzz" / "regressions" / "xls" / "string_past_its_record.xls");
  EXPECT_TRUE(error_text([&] { read(found); }).starts_with(prefix)) << error_text([&] { read(found); });
  EXPECT_NE(error_text([&] { read(found); }), prefix + "reading it failed)");
}

}  // namespace
}  // namespace tolvane::tabular

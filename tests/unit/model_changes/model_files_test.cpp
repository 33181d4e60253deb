// The line model of rewritten Raven files, the search for files of one kind, and the end of
// a time window.
#include "core/atomic_write.hpp"
#include "core/file_env.hpp"
#include "core/model_text.hpp"
#include "services/model_changes/model_files.hpp"
#include "services/model_changes/window.hpp"

#include "support/project_fixture.hpp"

#include <gtest/gtest.h>

namespace tolvane::model_changes {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

TEST(LineModel, SplitsAtLineFeedsAndWritesBackWithTheFilesOwnEnding) {
  struct Row {
    std::string text;
    std::vector<std::string> lines;
    std::string ending;
    std::string written;
  };
  for (const Row& row : std::vector<Row>{
           {"a\r\nb", {"a", "b"}, "\r\n", "a\r\nb\r\n"},
           // Each line keeps its own ending; one CRLF anywhere makes CRLF the file's ending.
           {"x\ny\r\nz\n", {"x", "y", "z"}, "\r\n", "x\ny\r\nz\n"},
           {"x\r\ny\nz", {"x", "y", "z"}, "\r\n", "x\r\ny\nz\r\n"},
           {"a\nb", {"a", "b"}, "\n", "a\nb\n"},
           // A carriage return ending the last line, with no line feed after it, is its ending.
           {"a\nb\r", {"a", "b"}, "\n", "a\nb\n"},
           {"a\r\nb\r", {"a", "b"}, "\r\n", "a\r\nb\r\n"},
           {"a\n\n", {"a", ""}, "\n", "a\n\n"},
           {"", {}, "\n", ""},
       }) {
    const TextLines parsed = split_text(row.text);
    EXPECT_EQ(parsed.lines, row.lines) << row.text;
    EXPECT_EQ(parsed.line_ending, row.ending) << row.text;
    EXPECT_EQ(parsed.text(), row.written) << row.text;
  }
}

// A rewrite of a file of mixed endings leaves every byte of the lines it does not change:
// a line changed in place keeps its ending, and a line put in ends as the line it is put
// before, or as the last line after the end.
TEST(LineModel, ChangedAndPutInLinesLeaveEveryOtherLineEndingAsItWas) {
  TextLines file = split_text("# model\n:StartDate 2000-01-01\r\n:TimeStep 1.0\n:Other\r\n");
  file.lines[1] = ":StartDate 2001-01-01";
  file.insert(2, ":Duration 3");
  file.insert(1, "# before a CRLF line");
  file.insert(99, "# after the last");
  file.lines.emplace_back("# pushed on");
  EXPECT_EQ(file.text(), "# model\n# before a CRLF line\r\n:StartDate 2001-01-01\r\n:Duration 3\n:TimeStep 1.0\n"
                         ":Other\r\n# after the last\r\n# pushed on\r\n");
  TextLines empty = split_text("");
  empty.insert(0, ":Only");
  EXPECT_EQ(empty.text(), ":Only\n");
}

TEST(LineModel, BytesThatAreNotUtf8ReadAsWindows1252AndWriteBackAsTheyWere) {
  testing::TempDir tmp;
  write_file(tmp.path() / "latin1.rvt", "# temp\xe9rature\r\n:Data\r\n");
  TextLines file = read_lines(tmp.path() / "latin1.rvt");
  EXPECT_EQ(file.encoding, text::Encoding::Windows1252);
  EXPECT_EQ(file.lines, (std::vector<std::string>{"# temp\xc3\xa9rature", ":Data"}));
  file.lines.push_back(":EndData");
  write_lines(files::env(), tmp.path() / "latin1.rvt", file);
  EXPECT_EQ(files::read_file(tmp.path() / "latin1.rvt"), "# temp\xe9rature\r\n:Data\r\n:EndData\r\n");
  // A character the file's encoding cannot hold is refused, the file left as it was.
  file.lines.push_back("# \xe2\x86\x92");
  EXPECT_EQ(testing::app_failure([&] { write_lines(files::env(), tmp.path() / "latin1.rvt", file); }).first, 400);
  EXPECT_EQ(files::read_file(tmp.path() / "latin1.rvt"), "# temp\xe9rature\r\n:Data\r\n:EndData\r\n");
  EXPECT_EQ(testing::app_failure([&] { read_lines(tmp.path() / "missing.rvt"); }).first, 500);
}

TEST(WindowEnd, AddsTheLengthRoundedToWholeSecondsOrNothingWhenUnrepresentable) {
  const auto start = tabular::parse_datetime("2000-01-01 00:00:00").value();
  auto end_of = [&](double days) { return Window{start, days}.end(); };
  EXPECT_EQ(end_of(1.5), tabular::parse_datetime("2000-01-02 12:00:00"));
  EXPECT_EQ(end_of(0.6 / 86400), tabular::parse_datetime("2000-01-01 00:00:01"));
  EXPECT_EQ(end_of(0), start);
  for (double absurd : {1e9, -1e9, std::numeric_limits<double>::infinity(), std::nan("")})
    EXPECT_FALSE(end_of(absurd)) << absurd;
}

}  // namespace
}  // namespace tolvane::model_changes

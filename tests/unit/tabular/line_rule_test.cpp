// The one rule for a carriage return at a line's end, as every line reader applies it to a
// file written on Windows: before the line feed, or ending the file, it is no part of the
// line.
#include "core/line_stream.hpp"
#include "core/text.hpp"
#include "services/tabular/lines.hpp"
#include "services/tabular/upload.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace tolvane::tabular {
namespace {

using Lines = std::vector<std::string>;

// Written as Windows writes it, the last line ended by a lone CR (as an editor that lost
// the final LF leaves it); a CR inside a line stays.
const std::string kWindowsText = "Date,Flow\r\n2020-01-01,1.5\r\n\r\n2020-01-02,2\rx\r\n2020-01-03,3\r";
const Lines kLines = {"Date,Flow", "2020-01-01,1.5", "", "2020-01-02,2\rx", "2020-01-03,3"};

Lines cursor_lines(std::string_view text) {
  Lines out;
  detail::LineCursor cursor(text);
  for (std::string_view line; cursor.next(line);) out.emplace_back(line);
  return out;
}

Lines taken_lines(std::string_view rest) {
  Lines out;
  while (!rest.empty()) out.emplace_back(text::take_line(rest));
  return out;
}

TEST(LineRule, EveryLineReaderDropsTheCarriageReturnsOfAWindowsFile) {
  EXPECT_EQ(cursor_lines(kWindowsText), kLines);
  EXPECT_EQ(taken_lines(kWindowsText), kLines);
  Lines split;
  for (auto line : text::split_lines(kWindowsText)) split.emplace_back(line);
  EXPECT_EQ(split, kLines);

  testing::TempDir dir;
  const auto path = dir.path() / "windows.csv";
  std::ofstream(path, std::ios::binary) << kWindowsText;
  Lines streamed;
  ASSERT_TRUE(files::for_each_line(path, [&](std::string_view line) {
    streamed.emplace_back(line);
    return true;
  }));
  EXPECT_EQ(streamed, kLines);
}

TEST(LineRule, AWindowsFileImportsAsTheSameFileWrittenWithLineFeeds) {
  testing::TempDir dir;
  const std::string unix_text = "a b\n1 2\n3 4";
  std::ofstream(dir.path() / "unix.txt", std::ios::binary) << unix_text;
  std::ofstream(dir.path() / "windows.txt", std::ios::binary) << "a b\r\n1 2\r\n3 4\r";
  const Table unix_table = read_path(dir.path() / "unix.txt");
  const Table windows_table = read_path(dir.path() / "windows.txt");
  EXPECT_EQ(windows_table.headers, unix_table.headers);
  ASSERT_EQ(windows_table.row_count(), unix_table.row_count());
  for (std::size_t r = 0; r < unix_table.row_count(); ++r) {
    const auto unix_row = unix_table.row(r), windows_row = windows_table.row(r);
    ASSERT_EQ(windows_row.size(), unix_row.size());
    for (std::size_t c = 0; c < unix_row.size(); ++c) EXPECT_EQ(windows_row[c], unix_row[c]);
  }
}

}  // namespace
}  // namespace tolvane::tabular

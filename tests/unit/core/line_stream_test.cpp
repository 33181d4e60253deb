// A file's lines read a chunk at a time agree with the lines of the whole text, across chunk
// ends; a line longer than the limit is cut to it, and a pipe or a folder is not read.
#include "core/atomic_write.hpp"
#include "core/line_stream.hpp"
#include "core/text.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const fs::path& path, std::size_t most = SIZE_MAX) {
  std::vector<std::string> out;
  EXPECT_TRUE(files::for_each_line(path, [&](std::string_view line) {
    out.emplace_back(line);
    return out.size() < most;
  }));
  return out;
}

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> out;
  for (auto line : text::split_lines(text)) out.emplace_back(line);
  return out;
}

TEST(LineStream, GivesTheLinesOfTheWholeTextAcrossChunkEnds) {
  testing::TempDir tmp;
  std::string long_lines;
  // Lines of every length around the 1 MiB chunk, so that some end at and across its end.
  for (std::size_t n : {1'048'575u, 1u, 1'048'574u, 0u, 3u, 700'000u, 900'000u})
    long_lines += std::string(n, 'x') + (n % 2 ? "\r\n" : "\n");
  const std::string cases[] = {
      "",
      "one",
      "one\r\ntwo\n\nthree\r",
      ":Data\n1\n2\n:EndData\n",
      long_lines,
      long_lines + "last without an end",
  };
  for (const auto& text : cases) {
    files::atomic_write(tmp.path() / "f.rvt", text);
    EXPECT_EQ(lines_of(tmp.path() / "f.rvt"), split(text)) << text.size();
  }
  // The reader stops where the caller says.
  files::atomic_write(tmp.path() / "f.rvt", "a\nb\nc\n");
  EXPECT_EQ(lines_of(tmp.path() / "f.rvt", 2), (std::vector<std::string>{"a", "b"}));
}

TEST(LineStream, CutsALineLongerThanTheLimitAndReadsOn) {
  testing::TempDir tmp;
  const std::string text = std::string(3 * files::kLongestLine + 5, 'y') + "\nafter\n";
  files::atomic_write(tmp.path() / "f.rvt", text);
  const auto lines = lines_of(tmp.path() / "f.rvt");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(files::kLongestLine, 'y'));
  EXPECT_EQ(lines[1], "after");
}

TEST(LineStream, ReadsNoPipeFolderOrMissingFile) {
  testing::TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp.path() / "pipe.rvt").c_str(), 0600), 0);
  fs::create_directories(tmp.path() / "folder.rvt");
  for (const char* name : {"pipe.rvt", "folder.rvt", "missing.rvt"})
    EXPECT_FALSE(files::for_each_line(tmp.path() / name, [](std::string_view) { return true; })) << name;
}

}  // namespace
}  // namespace tolvane

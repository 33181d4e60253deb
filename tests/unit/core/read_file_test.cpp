// Whole-file reads: every byte of a file, whatever its size or whether it tells its size.
#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

TEST(ReadFile, ReadsEveryByteOfLargeEmptyAndSizelessFiles) {
  testing::TempDir tmp;
  std::string large;
  for (int i = 0; large.size() < 3'000'000; ++i) large += std::to_string(i) + (i % 7 ? ' ' : '\n');
  large += std::string("\0\r\n", 3);
  std::ofstream(tmp.path() / "large.rvt", std::ios::binary) << large;
  EXPECT_EQ(files::read_file(tmp.path() / "large.rvt"), large);
  EXPECT_EQ(files::try_read_file(tmp.path() / "large.rvt"), large);

  std::ofstream(tmp.path() / "empty.rvt", std::ios::binary).flush();
  EXPECT_EQ(files::read_file(tmp.path() / "empty.rvt"), "");

  // Files of /proc give no size but have text.
  EXPECT_NE(files::read_file("/proc/self/status").find("VmRSS"), std::string::npos);

  EXPECT_FALSE(files::try_read_file(tmp.path() / "missing.rvt"));
  // A folder is no file to read (its stream would claim an endless size).
  fs::create_directories(tmp.path() / "folder.rvt");
  EXPECT_FALSE(files::try_read_file(tmp.path() / "folder.rvt"));
  try {
    files::read_file(tmp.path() / "folder.rvt");
    ADD_FAILURE() << "a folder was read";
  } catch (const AppError& e) {
    EXPECT_EQ(e.text(), "Is a directory (os error 21)");
  }
  try {
    files::read_file(tmp.path() / "missing.rvt");
    ADD_FAILURE() << "a missing file was read";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
  }
}

}  // namespace
}  // namespace tolvane

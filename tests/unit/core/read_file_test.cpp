// Whole-file reads: every byte of a file, whatever its size or whether it tells its size.
#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/regular_file.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <utility>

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
    EXPECT_EQ(e.text(), "Could not read folder.rvt: Is a directory.");
  }
  try {
    files::read_file(tmp.path() / "missing.rvt");
    ADD_FAILURE() << "a missing file was read";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
  }
}

// The reader that must not be given anything but a regular file: a pipe would hold it until
// a writer came, and the caller tells one file under two spellings by what it answers.
TEST(ReadFile, ARegularFileReadSaysWhichFileItIsAndNothingElseIsRead) {
  testing::TempDir tmp;
  std::ofstream(tmp.path() / "gauge.rvt", std::ios::binary) << ":Gauge a\n";
  fs::create_symlink("gauge.rvt", tmp.path() / "link.rvt");
  auto file = files::try_read_regular_file(tmp.path() / "gauge.rvt");
  auto linked = files::try_read_regular_file(tmp.path() / "link.rvt");
  ASSERT_TRUE(file && linked);
  EXPECT_EQ(file->bytes, ":Gauge a\n");
  EXPECT_EQ(linked->bytes, file->bytes);
  struct stat st {};
  ASSERT_EQ(::stat((tmp.path() / "gauge.rvt").c_str(), &st), 0);
  EXPECT_EQ(file->device, static_cast<std::uint64_t>(st.st_dev));
  EXPECT_EQ(file->inode, static_cast<std::uint64_t>(st.st_ino));
  EXPECT_EQ(std::pair(linked->device, linked->inode), std::pair(file->device, file->inode));

  std::ofstream(tmp.path() / "empty.rvt", std::ios::binary).flush();
  auto empty = files::try_read_regular_file(tmp.path() / "empty.rvt");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->bytes, "");

  fs::create_directories(tmp.path() / "folder.rvt");
  ASSERT_EQ(::mkfifo((tmp.path() / "pipe.rvt").c_str(), 0600), 0);
  fs::create_symlink("missing.rvt", tmp.path() / "dangling.rvt");
  for (const char* name : {"missing.rvt", "folder.rvt", "pipe.rvt", "dangling.rvt"})
    EXPECT_FALSE(files::try_read_regular_file(tmp.path() / name)) << name;
  EXPECT_FALSE(files::try_read_regular_file("/dev/null"));
}

}  // namespace
}  // namespace tolvane

// The backup writer: names that step past taken ones, and copies made at the same moment
// that never share a file.
#include "core/backup_file.hpp"
#include "core/app_error.hpp"
#include "../model_runner/run_helpers.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <regex>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::files {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

TEST(BackupFile, StepsPastTakenNames) {
  testing::TempDir tmp;
  write_file(tmp.path() / "model.rvp", "values\r\n");
  write_file(tmp.path() / "backups" / "model.rvp.S.bak", "older");
  const auto second = write_backup(env(), tmp.path() / "backups", "model.rvp", "S", tmp.path() / "model.rvp");
  const auto third = write_backup(env(), tmp.path() / "backups", "model.rvp", "S", tmp.path() / "model.rvp");
  EXPECT_EQ(second.filename(), "model.rvp.S-2.bak");
  EXPECT_EQ(third.filename(), "model.rvp.S-3.bak");
  EXPECT_EQ(read_file(third), "values\r\n");
  EXPECT_EQ(read_file(tmp.path() / "backups" / "model.rvp.S.bak"), "older");
  EXPECT_TRUE(std::regex_match(backup_stamp(), std::regex(R"(\d{8}-\d{6}-\d{3})")));
}

// The name is taken before the copy: a copy that fails gives it back, and no empty backup
// stands for the old values.
TEST(BackupFile, AFailedCopyLeavesNoBackup) {
  testing::TempDir tmp;
  EXPECT_THROW(write_backup(env(), tmp.path() / "backups", "model.rvp", "S", tmp.path() / "missing.rvp"), AppError);
  EXPECT_TRUE(fs::is_empty(tmp.path() / "backups"));
}

TEST(BackupFile, CopiesMadeAtOnceNeverShareAName) {
  testing::TempDir tmp;
  constexpr int kCopies = 8;
  for (int i = 0; i < kCopies; ++i) write_file(tmp.path() / ("source-" + std::to_string(i)), std::to_string(i));
  std::vector<fs::path> made(kCopies);
  std::barrier start(kCopies);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kCopies; ++i)
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        made[i] = write_backup(env(), tmp.path(), "model.rvp", "S", tmp.path() / ("source-" + std::to_string(i)));
      });
  }
  std::set<fs::path> names(made.begin(), made.end());
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kCopies));
  for (int i = 0; i < kCopies; ++i) EXPECT_EQ(read_file(made[i]), std::to_string(i)) << made[i];
}

}  // namespace
}  // namespace tolvane::files

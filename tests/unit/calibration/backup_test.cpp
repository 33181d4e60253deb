// Backups made by applying a calibration: names that step past taken ones, and copies made
// at the same moment that never share a file.
#include "../model_runner/run_helpers.hpp"
#include "services/calibration/apply.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <regex>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::calibration {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

TEST(CalibrationBackup, StepsPastTakenNames) {
  testing::TempDir tmp;
  write_file(tmp.path() / "model.rvp", "values\r\n");
  // With the unnumbered name already on disk, the first call has to move on to -2, since the plain
  // name counts as the first copy.
  write_file(tmp.path() / "backups" / "model.rvp.S.bak", "older");
  const auto second = create_backup(files::env(), tmp.path() / "backups", "model.rvp", "S", tmp.path() / "model.rvp");
  // The same stamp again: this call must step past both the older file and the -2 copy just made.
  const auto third = create_backup(files::env(), tmp.path() / "backups", "model.rvp", "S", tmp.path() / "model.rvp");
  EXPECT_EQ(second.filename(), "model.rvp.S-2.bak");
  EXPECT_EQ(third.filename(), "model.rvp.S-3.bak");
  EXPECT_EQ(read_file(third), "values\r\n");
  EXPECT_EQ(read_file(tmp.path() / "backups" / "model.rvp.S.bak"), "older");
  // The calls above pass a fixed "S" so the expected names are known; the real stamp is checked
  // only for its shape, digits grouped 8-6-3.
  EXPECT_TRUE(std::regex_match(backup_stamp(), std::regex(R"(\d{8}-\d{6}-\d{3})")));
}

TEST(CalibrationBackup, CopiesMadeAtOnceNeverShareAName) {
  testing::TempDir tmp;
  constexpr int kCopies = 8;
  // Each source holds its own index, so a copy's content tells which thread made it.
  for (int i = 0; i < kCopies; ++i) write_file(tmp.path() / ("source-" + std::to_string(i)), std::to_string(i));
  std::vector<fs::path> made(kCopies);
  // Holds every thread until all eight have arrived, so the calls overlap instead of running one
  // after another.
  std::barrier start(kCopies);
  {
    // The jthreads join when this block ends, so every slot of made is filled before it is read
    // below.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kCopies; ++i)
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        // Each thread writes only its own, already allocated element, so the vector needs no lock.
        made[i] = create_backup(files::env(), tmp.path(), "model.rvp", "S", tmp.path() / ("source-" + std::to_string(i)));
      });
  }
  std::set<fs::path> names(made.begin(), made.end());
  // The set folds equal paths together, so a shared name would leave fewer than eight.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kCopies));
  for (int i = 0; i < kCopies; ++i) EXPECT_EQ(read_file(made[i]), std::to_string(i)) << made[i];
}

}  // namespace
}  // namespace tolvane::calibration

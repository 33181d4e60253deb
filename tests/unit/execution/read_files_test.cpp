// The rule by which a run's results are of the model files as they are now: the bytes of
// the files the run read, not their stamps.
#include "services/execution/read_files.hpp"

#include "../model_runner/run_helpers.hpp"
#include "services/model_reader/model_reader.hpp"
#include "support/test_server.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace tolvane::execution {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// The cases below swap only digits of this value, so that a file of the same size holds other
// bytes.
constexpr std::string_view kRvp = ":GlobalParameter RAINSNOW_TEMP 0.15\n";

void write_model(const fs::path& dir) {
  write_file(dir / "model.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 10\n");
  write_file(dir / "model.rvp", kRvp);
  write_file(dir / "model.rvh", ":SubBasins\n:EndSubBasins\n");
  // data/flow.rvt is reached only through this redirect, so the cases also cover files that the
  // model names indirectly.
  write_file(dir / "model.rvt", ":RedirectToFile data/flow.rvt\n");
  write_file(dir / "data" / "flow.rvt", "# flows\n");
}

model_reader::Model model_of(const fs::path& dir) { return model_reader::read(dir, "model.rvi"); }

// Reduces each change to its name and whether it has a save time: true for a file that is there
// with other bytes or is new, false for one that is gone. The time itself differs from run to run
// and is not compared.
std::vector<std::pair<std::string, bool>> names(const std::vector<ChangedFile>& changed) {
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& c : changed) out.emplace_back(c.name, c.saved_at.has_value());
  return out;
}

TEST(FilesARunRead, OnlyOtherBytesAFileGoneOrAFileNewToTheRunChangeTheResults) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    std::vector<std::pair<std::string, bool>> changed;  // name, saved (else gone)
  };
  const std::vector<Case> cases{
      {"nothing", [](const fs::path&) {}, {}},
      {"the same bytes saved again", [](const fs::path& d) { write_file(d / "model.rvp", kRvp); }, {}},
      {"the same bytes copied over it from another file",
       [](const fs::path& d) {
         // The rename puts another file in place of model.rvp, with its own inode and times, yet
         // the bytes are equal and no change may be reported.
         write_file(d / "copy.rvp", kRvp);
         fs::rename(d / "copy.rvp", d / "model.rvp");
       },
       {}},
      {"other bytes of the same length",
       [](const fs::path& d) { write_file(d / "model.rvp", ":GlobalParameter RAINSNOW_TEMP 0.25\n"); },
       {{"model.rvp", true}}},
      {"a redirected file edited", [](const fs::path& d) { write_file(d / "data" / "flow.rvt", "# flows!\n"); },
       {{"data/flow.rvt", true}}},
      {"a file removed", [](const fs::path& d) { fs::remove(d / "model.rvh"); }, {{"model.rvh", false}}},
      {"a file Raven reads that was not there", [](const fs::path& d) { write_file(d / "model.rvc", "\n"); },
       {{"model.rvc", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tmp;
    write_model(tmp.path());
    // Taken before the change, as a run would keep it. A file the model could have but lacks is
    // kept too, without a fingerprint; that is how a model.rvc added later is noticed.
    const auto kept = read_files_now(model_of(tmp.path()), tmp.path() / "output");
    c.change(tmp.path());
    // The model is read again here, so the comparison is with the files as they stand after the
    // change.
    EXPECT_EQ(names(changed_since(kept, model_of(tmp.path()), tmp.path() / "output")), c.changed);
  }
}

// A version kept settled answers without reading the file; a save that sets the modified
// time back still gives the file another version, and so is read and found.
TEST(FilesARunRead, ASaveThatKeepsTheModifiedTimeIsStillFound) {
  testing::TempDir tmp;
  write_model(tmp.path());
  // Waits past the settling time, so that the files' versions are old enough to be kept as
  // settled. Without the pause the check would have to read the bytes anyway, and the shortcut
  // would go untested.
  std::this_thread::sleep_for(std::chrono::nanoseconds(files::kSettledNs) + std::chrono::milliseconds(100));
  const auto kept = read_files_now(model_of(tmp.path()), tmp.path() / "output");
  ASSERT_FALSE(kept.empty());
  for (const auto& f : kept) EXPECT_EQ(f.settled, f.fingerprint.has_value()) << f.name;  // the .rvc is not there

  struct stat before {};
  ASSERT_EQ(::stat((tmp.path() / "model.rvp").c_str(), &before), 0);
  write_file(tmp.path() / "model.rvp", ":GlobalParameter RAINSNOW_TEMP 0.35\n");
  // utimensat takes the access time first, then the modified time. The new text is also as long as
  // the old one, so size and modified time both match the kept version; the inode's change time
  // can't be set this way and still moves on.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (tmp.path() / "model.rvp").c_str(), times, 0), 0);
  EXPECT_EQ(names(changed_since(kept, model_of(tmp.path()), tmp.path() / "output")),
            (std::vector<std::pair<std::string, bool>>{{"model.rvp", true}}));
}

}  // namespace
}  // namespace tolvane::execution

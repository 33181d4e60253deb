// The file environment: what a failed copy leaves, the fault hook
// that tests reach every writer through, and the marked removal the start-up sweep finishes.
#include "store_fixture.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/environment.hpp"
#include "core/file_env.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& bytes) { write_text(p, bytes); }

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Sets TOLVANE_FILE_FAULT for the scope, as a test does for a server it starts in a child
// process.
struct Fault {
  explicit Fault(const std::string& plan) { environment::set("TOLVANE_FILE_FAULT", plan); }
  ~Fault() { environment::set("TOLVANE_FILE_FAULT", std::nullopt); }
};

TEST(FileEnv, AFailedCopyLeavesTheTargetAndNoTemporary) {
  TempDir dir;
  fs::create_directory(dir.path() / "folder");
  put(dir.path() / "to", "old");
  for (const auto& from : {dir.path() / "folder", dir.path() / "missing"}) {
    EXPECT_THROW(files::env().copy(from, dir.path() / "to"), AppError) << from;
    EXPECT_EQ(files::read_file(dir.path() / "to"), "old");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder", "to"}));
  }
}

// The plan names the operation, its count and a part of the path: only that one fails. The
// process's environment follows the plan TOLVANE_FILE_FAULT names, the way a test reaches
// a server in a child process.
TEST(FileEnv, TheFaultHookFailsTheOperationItNames) {
  TempDir dir;
  Fault fault("nospace write 2 " + dir.path().string() + "/b");
  files::env().write(dir.path() / "a", "1");
  files::env().write(dir.path() / "b", "1");
  try {
    files::env().write(dir.path() / "b", "2");
    FAIL() << "the second write of b went through";
  } catch (const AppError& e) {
    EXPECT_TRUE(e.text().starts_with("The disk is full (")) << e.text();
    EXPECT_TRUE(e.text().ends_with("): nothing was changed.")) << e.text();
  }
  files::env().write(dir.path() / "b", "3");
  EXPECT_EQ(files::read_file(dir.path() / "b"), "3");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "b"}));
}

// A plan handed to an environment counts from its making and fails only that environment's
// operations: the process's goes on unharmed.
TEST(FileEnv, APlanHandedInFailsOnlyItsOwnEnvironment) {
  TempDir dir;
  files::FaultPlanEnv faulty("io write 2 " + dir.path().string());
  faulty.write(dir.path() / "a", "1");
  files::env().write(dir.path() / "b", "1");
  EXPECT_THROW(faulty.write(dir.path() / "a", "2"), AppError);
  EXPECT_EQ(files::read_file(dir.path() / "a"), "1");
  faulty.write(dir.path() / "a", "3");
  EXPECT_EQ(files::read_file(dir.path() / "a"), "3");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "b"}));
  files::FaultPlanEnv again("nospace write 1 " + dir.path().string());
  EXPECT_THROW(again.write(dir.path() / "b", "2"), AppError);
  EXPECT_EQ(files::read_file(dir.path() / "b"), "1");
}

// A removal cut after the folder took its marked name: the folder is gone under its own
// name at once, and the sweep removes the marked one.
TEST(FileEnv, AMarkedRemovalIsFinishedByTheSweep) {
  TempDir dir;
  fs::create_directories(dir.path() / "scenario" / "files");
  put(dir.path() / "scenario" / "files" / "big.rvt", "x");
  {
    files::FaultPlanEnv faulty("io remove 1 .removing-");
    EXPECT_THROW(faulty.remove(dir.path() / "scenario"), AppError);
  }
  const auto left = names_in(dir.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(".scenario.removing-")) << left[0];
  files::remove_temporaries(dir.path(), false);
  EXPECT_TRUE(names_in(dir.path()).empty());
  // A missing path is no error; a file goes at once.
  EXPECT_NO_THROW(files::env().remove(dir.path() / "scenario"));
  put(dir.path() / "f", "x");
  files::env().remove(dir.path() / "f");
  EXPECT_TRUE(names_in(dir.path()).empty());
}


// A write through a link reaches the environment's own write, aimed at the file the link
// names, and the link stays a link.
TEST(FileEnv, AWriteThroughALinkIsTheEnvironmentsWriteOfTheFileItNames) {
  struct Watching : files::Env {
    std::vector<fs::path> written;
    void write(const fs::path& target, std::string_view bytes, files::Flush flush, unsigned mode) override {
      written.push_back(target);
      files::Env::write(target, bytes, flush, mode);
    }
  };
  TempDir dir;
  put(dir.path() / "real.rvp", "old");
  fs::create_symlink("real.rvp", dir.path() / "model.rvp");
  Watching env;
  env.write_through_link(dir.path() / "model.rvp", "new");
  env.write_through_link(dir.path() / "plain.rvi", "made");
  EXPECT_EQ(env.written, (std::vector<fs::path>{fs::canonical(dir.path() / "real.rvp"), dir.path() / "plain.rvi"}));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "model.rvp"));
  EXPECT_EQ(files::read_file(dir.path() / "model.rvp"), "new");
  EXPECT_EQ(files::read_file(dir.path() / "plain.rvi"), "made");
}

// The clean-up forms answer a failure with false, through the same fault hook.
TEST(FileEnv, TheCleanUpFormsAnswerAFailureWithFalse) {
  TempDir dir;
  fs::create_directories(dir.path() / "scratch" / "in");
  put(dir.path() / "a", "1");
  {
    files::FaultPlanEnv faulty("io remove 1 " + dir.path().string());
    EXPECT_FALSE(faulty.try_remove(dir.path() / "scratch"));
  }
  {
    files::FaultPlanEnv faulty("io rename 1 " + dir.path().string());
    EXPECT_FALSE(faulty.try_rename(dir.path() / "a", dir.path() / "b"));
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "scratch"}));
  EXPECT_FALSE(files::env().try_rename(dir.path() / "missing", dir.path() / "b"));
  EXPECT_TRUE(files::env().try_rename(dir.path() / "a", dir.path() / "b"));
  EXPECT_TRUE(files::env().try_remove(dir.path() / "scratch"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"b"}));
}

}  // namespace
}  // namespace tolvane::testing

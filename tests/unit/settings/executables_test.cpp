/*
 * Checks where the settings code looks for Raven and Ostrich and which files it accepts. The
 * EngineSearch tests point the environment variables the search reads at a temporary folder, put
 * scripts there and ask either the detect function or a SettingsStore, which puts a configured
 * path and the environment variables before the search. Finding a file and judging it are separate
 * steps: the search may return a file that executable_problem_for then refuses, and
 * executable_problem goes further and asks the program what it is.
 */
#include "helpers.hpp"
#include "support/paths.hpp"
#include "services/settings/executables.hpp"
#include "services/settings/identity.hpp"
#include "services/settings/settings_store.hpp"
#include "services/settings/document.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

namespace tolvane::settings {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using testing::write_script;

// A machine with nothing installed: every place the search looks is under a temporary folder.
class EngineSearch : public ::testing::Test {
 protected:
  fs::path at(const std::string& rel) const { return dir_.path() / rel; }
  fs::path put(const std::string& rel) { return write_script(at(rel), "echo RAVEN"); }
  // Takes folders relative to the temporary one: {"a", "b"} gives "<dir>/a:<dir>/b". The folders
  // need not exist yet.
  void use_path(const std::vector<std::string>& folders) {
    std::string value;
    for (const auto& f : folders) value += (value.empty() ? "" : ":") + at(f).string();
    path_.reset();  // restore first, so that the new one remembers the original
    path_ = std::make_unique<ScopedEnv>("PATH", value);
  }
  SettingsStore store(json::object doc = default_settings()) {
    return SettingsStore(dir_.path() / "settings.json", std::move(doc));
  }

  // Must stay the first member: the initialisers below build their values from it, and it is
  // destroyed last, after the variables are restored.
  TempDir dir_;
  ScopedEnv raven1_{"RAVEN_EXECUTABLE", std::nullopt};
  ScopedEnv raven2_{"RAVEN_EXECUTABLE_PATH", std::nullopt};
  ScopedEnv ostrich_{"OSTRICH_EXECUTABLE", std::nullopt};
  ScopedEnv pf1_{"ProgramFiles", std::nullopt};
  ScopedEnv pf2_{"ProgramFiles(x86)", std::nullopt};
  ScopedEnv pf3_{"ProgramW6432", std::nullopt};
  ScopedEnv home_{"HOME", (dir_.path() / "home").string()};
  ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
  // Held by pointer so that a test can swap the value midway. The folder it starts with is never
  // created, so PATH offers nothing.
  std::unique_ptr<ScopedEnv> path_ = std::make_unique<ScopedEnv>("PATH", (dir_.path() / "nothing").string());
};

TEST_F(EngineSearch, ConfiguredPathThenTheTwoVariablesThenTheSearch) {
  use_path({"bin"});
  auto found = put("bin/raven");
  auto s = store();
  EXPECT_EQ(s.raven_executable(), found);

  // A variable is taken as it stands, without a check that the file exists, and wins over the
  // script found on PATH. The same store gives the new answer, so the variables are read at each
  // call.
  ScopedEnv second("RAVEN_EXECUTABLE_PATH", "/second");
  EXPECT_EQ(s.raven_executable(), fs::path("/second"));
  ScopedEnv first("RAVEN_EXECUTABLE", "/first");
  EXPECT_EQ(s.raven_executable(), fs::path("/first"));
  // Blanks around a configured path are kept, which is why the message below has two spaces before
  // the name.
  s.set_raven_path(" /configured ");
  EXPECT_EQ(s.raven_executable(), fs::path(" /configured "));
  EXPECT_EQ(executable_problem_for(" /configured ", "Raven"), "Raven executable not found at  /configured ");
}

TEST_F(EngineSearch, AnEmptyRavenVariableIsTakenAnEmptyOstrichVariableIsNot) {
  // An empty value counts as set for Raven and yields an empty path, which then fails the file
  // check. For Ostrich it counts as unset, and the search that follows finds nothing here.
  ScopedEnv raven("RAVEN_EXECUTABLE", "");
  ScopedEnv ostrich("OSTRICH_EXECUTABLE", "");
  auto s = store();
  EXPECT_EQ(s.raven_executable(), fs::path(""));
  EXPECT_EQ(executable_problem_for("", "Raven"), "Raven executable not found at ");
  EXPECT_FALSE(s.ostrich_executable());
}

TEST_F(EngineSearch, PathEntriesInOrderSkippingFolders) {
  use_path({"usr-local-bin", "usr-bin"});
  put("usr-bin/raven");
  auto first = put("usr-local-bin/raven");
  EXPECT_EQ(detect_raven(), first.string());
  fs::remove(first);
  fs::create_directories(first);  // a folder called raven does not count
  EXPECT_EQ(detect_raven(), at("usr-bin/raven").string());
}

TEST_F(EngineSearch, LocalDataFolderComesBeforePath) {
  use_path({"usr-bin"});
  put("usr-bin/raven");
  auto local = put("data/Programs/Raven/raven");
  EXPECT_EQ(detect_raven(), local.string());
  // Without XDG_DATA_HOME the local data folder is in the home folder.
  ScopedEnv no_xdg("XDG_DATA_HOME", "relative/ignored");
  // A relative XDG_DATA_HOME is ignored, so the data folder used above is no longer searched and
  // home/.local/share takes its place.
  auto home_local = put("home/.local/share/Programs/RAVEN/Raven.exe");
  EXPECT_EQ(detect_raven(), home_local.string());
}

// Each step adds a place that must win over the ones already filled: first ProgramW6432 over the
// local data folder and PATH, then ProgramFiles(x86) over ProgramW6432.
TEST_F(EngineSearch, ProgramFoldersComeFirstInTheirOrder) {
  use_path({"usr-bin"});
  put("usr-bin/raven");
  put("data/Programs/RAVEN/raven");
  ScopedEnv w6432("ProgramW6432", at("w64").string());
  put("w64/Raven/raven");
  EXPECT_EQ(detect_raven(), at("w64/Raven/raven").string());
  ScopedEnv x86("ProgramFiles(x86)", at("x86").string());
  put("x86/RAVEN/Raven");
  EXPECT_EQ(detect_raven(), at("x86/RAVEN/Raven").string());
}

// The files are added from the least preferred up, so the order is raven.exe, then Raven, then
// raven.
TEST_F(EngineSearch, FileNamesInOrderWithinAFolder) {
  use_path({"bin"});
  put("bin/raven");
  put("bin/Raven");
  EXPECT_EQ(detect_raven(), at("bin/Raven").string());
  put("bin/raven.exe");
  EXPECT_EQ(detect_raven(), at("bin/raven.exe").string());
}

TEST_F(EngineSearch, LinksAreFollowedAndAFileWithoutExecuteBitIsStillFound) {
  use_path({"a", "b"});
  fs::create_directories(at("a"));
  fs::create_symlink(at("nowhere"), at("a/Raven"));  // dangling: skipped
  // This file gets no execute bit. The search takes the link to it all the same and leaves it to
  // executable_problem_for to say what is wrong.
  write_file(at("b/target"), "data");
  fs::create_symlink(at("b/target"), at("b/raven"));
  EXPECT_EQ(detect_raven(), at("b/raven").string());
  EXPECT_EQ(executable_problem_for(at("b/raven"), "Raven"), at("b/raven").string() + " is not an executable program");
}

TEST_F(EngineSearch, OstrichConfiguredThenVariableThenSearchNextToRaven) {
  auto raven = put("engines/Raven");
  auto ostrich = write_script(at("engines/Ostrich"), "true");
  auto s = store();
  s.set_raven_path(raven.string());
  // Nothing on PATH or in the install places holds an Ostrich, so this one can only come from the
  // folder of the configured Raven.
  EXPECT_EQ(s.ostrich_executable(), ostrich);
  ScopedEnv env("OSTRICH_EXECUTABLE", "/env/Ostrich");
  EXPECT_EQ(s.ostrich_executable(), fs::path("/env/Ostrich"));
  s.set_ostrich_path("/configured/Ostrich");
  EXPECT_EQ(s.ostrich_executable(), fs::path("/configured/Ostrich"));
}

TEST(ExecutableChecks, FileChecksSayWhatIsWrong) {
  TempDir dir;
  auto plain = write_script(dir.path() / "plain", "true", 0644);
  // Only the group may execute this file. That is enough for the file check, which does not ask
  // whether the current user could run it.
  auto group_only = write_script(dir.path() / "group", "true", 0610);
  struct Case {
    std::string path;
    std::string name;
    std::optional<std::string> problem;
  };
  std::vector<Case> cases{
      {(dir.path() / "missing").string(), "Raven", "Raven executable not found at " + (dir.path() / "missing").string()},
      {dir.path().string(), "Ostrich", "Ostrich executable not found at " + dir.path().string()},
      {plain.string(), "Raven", plain.string() + " is not an executable program"},
      {group_only.string(), "Raven", std::nullopt},
      {TOLVANE_STAND_IN_RAVEN, "Raven", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(executable_problem_for(c.path, c.name), c.problem) << c.path;
}

TEST(ExecutableChecks, TheFullCheckRefusesOnlyProgramsThatAnswerLikeSomethingElse) {
  TempDir dir;
  auto shell_like = write_script(dir.path() / "hello", "echo hello");
  auto foreign = dir.path() / "foreign";
  // The bytes begin like a Linux program but nothing loadable follows, so the system cannot start
  // it. The literal is split after \x7f because the E of ELF would otherwise be read as a further
  // hex digit.
  write_file(foreign, std::string("\x7f" "ELF\x02\x01\x01 not for this machine", 27));
  ::chmod(foreign.c_str(), 0755);
  EXPECT_EQ(executable_problem(shell_like.string()), std::string(kNotRavenMessage));
  // A program that cannot be started gives no answer, and no answer is not a reason to refuse it.
  // The script above did answer, with something that is not Raven.
  EXPECT_EQ(executable_problem(foreign.string()), std::nullopt);
  EXPECT_EQ(executable_problem(TOLVANE_STAND_IN_RAVEN), std::nullopt);
  EXPECT_EQ(executable_problem((dir.path() / "none").string()),
            "Raven executable not found at " + (dir.path() / "none").string());
}

}  // namespace
}  // namespace tolvane::settings

/*
 * Checks how the environment for engine programs is derived from the program's own when that runs
 * from an application image. engine_env_overrides lists the edits, apply_env_edits carries out
 * such a list, and engine_environment gives the finished entries. An edit without a value removes
 * its variable.
 */
#include "services/model_runner/env.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tolvane::model_runner {
namespace {

using testing::ScopedEnv;

// Sorting by name keeps the comparison independent of the order in which the environment is read.
std::vector<EnvEdit> sorted(std::vector<EnvEdit> edits) {
  std::sort(edits.begin(), edits.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return edits;
}

TEST(EngineEnvironment, NothingChangesOutsideAnApplicationImage) {
  ScopedEnv owd("OWD", "/home/u");
  {
    ScopedEnv appdir("APPDIR", std::nullopt);
    EXPECT_TRUE(engine_env_overrides().empty());
  }
  // An empty APPDIR counts as no image, so OWD is left alone although it is set.
  ScopedEnv appdir("APPDIR", "");
  EXPECT_TRUE(engine_env_overrides().empty());
}

TEST(EngineEnvironment, TheImagesVariablesAndSearchPathEntriesAreDropped) {
  ScopedEnv appdir("APPDIR", "/tmp/.mount_abc");
  ScopedEnv appimage("APPIMAGE", "/home/u/Tolvane.AppImage");
  ScopedEnv argv0("ARGV0", "Tolvane.AppImage");
  ScopedEnv owd("OWD", "/home/u");
  // Of the five entries two stay. The first and last lie in the image folder, the empty one is
  // dropped, and /tmp/.mount_abcdef/bin stays because it shares only the first letters of the
  // folder's name.
  ScopedEnv path("PATH", "/tmp/.mount_abc/usr/bin:/usr/bin::/tmp/.mount_abcdef/bin:/tmp/.mount_abc");
  ScopedEnv lib("LD_LIBRARY_PATH", "/tmp/.mount_abc/usr/lib:/tmp/.mount_abc/usr/lib64/");
  // The folder is only mentioned inside a longer text, so the edit sets the same value again.
  // TOLVANE_OTHER does not mention it and gets no edit.
  ScopedEnv mentions("TOLVANE_NOTE", "see /tmp/.mount_abc/readme");
  ScopedEnv other("TOLVANE_OTHER", "/usr/lib");
  auto edits = sorted(engine_env_overrides());
  std::vector<EnvEdit> expected{
      {"APPDIR", std::nullopt},
      {"APPIMAGE", std::nullopt},
      {"ARGV0", std::nullopt},
      {"LD_LIBRARY_PATH", std::nullopt},
      {"OWD", std::nullopt},
      {"PATH", "/usr/bin:/tmp/.mount_abcdef/bin"},
      {"TOLVANE_NOTE", "see /tmp/.mount_abc/readme"},
  };
  EXPECT_EQ(edits, expected);

  auto env = engine_environment();
  auto has = [&](const std::string& entry) { return std::find(env.begin(), env.end(), entry) != env.end(); };
  EXPECT_TRUE(has("PATH=/usr/bin:/tmp/.mount_abcdef/bin"));
  EXPECT_TRUE(has("TOLVANE_OTHER=/usr/lib"));
  for (const auto& e : env) EXPECT_FALSE(e.starts_with("APPIMAGE=") || e.starts_with("LD_LIBRARY_PATH=")) << e;
}

TEST(EngineEnvironment, EditsApplyInOrder) {
  std::vector<std::string> env{"A=1", "B=2", "C=3"};
  // A is replaced in its place, D is added and then removed again, and B and C are edited once
  // each, which leaves A=9 and C=5.
  auto out = apply_env_edits(env, {{"B", std::nullopt}, {"A", "9"}, {"D", "4"}, {"D", std::nullopt}, {"C", "5"}});
  EXPECT_EQ(out, (std::vector<std::string>{"A=9", "C=5"}));
}

}  // namespace
}  // namespace tolvane::model_runner

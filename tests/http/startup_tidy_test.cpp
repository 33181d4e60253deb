// What a killed writer leaves behind: the temporary files of the atomic write, in the
// folders the program writes, are gone after the next start; other files stay.
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

void plant(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << "half-written";
}

TEST(StartupTidy, TemporariesOfKilledWritersAreRemovedAtStart) {
  TempDir store;
  fs::path workspace;
  std::string id;
  {
    TestServer first({.env = {{"RAVEN_PROJECT_STORE_DIR", store.path().string()}}});
    auto r = first.post_json("/api/projects", R"({"name":"Tidy","model_type":"custom"})");
    ASSERT_EQ(r.status, 201) << r.body;
    id = std::string(r.json().at("id").as_string());
    workspace = std::string(r.json().at("workspace_path").as_string());
  }
  const fs::path record = store.path() / "registry" / id;
  const std::vector<fs::path> leftovers = {
      record / ".metadata.json.tmp-0a1b2c3d",
      record / "calibrations" / ".0f3e.json.tmp-deadbeef",
      workspace / ".raven-project.json.tmp-12345678",
      workspace / "data" / ".round3.csv.tmp-9abcdef0",
      workspace / "input" / ".model.rvt.tmp-00000000",
      workspace / "output" / ".Hydrographs.csv.tmp-ffffffff",
      store.path() / ".settings.json.tmp-a0a0a0a0",
  };
  // Names of the same look that the atomic write never makes, and the user's own files.
  const std::vector<fs::path> kept = {
      workspace / "data" / "round3.csv.tmp-9abcdef0",  // no leading dot
      workspace / "data" / ".round3.csv.tmp-9ABCDEF0",  // not lower-case hex
      workspace / "data" / ".round3.csv.tmp-9abcdef",   // seven digits
      workspace / "input" / "notes.tmp",
      workspace / "other" / ".x.csv.tmp-12345678",      // a folder the program does not write
  };
  for (const auto& f : leftovers) plant(f);
  for (const auto& f : kept) plant(f);

  TestServer second({.env = {{"RAVEN_PROJECT_STORE_DIR", store.path().string()}}});
  ASSERT_EQ(second.get("/api/projects/" + id).status, 200);
  for (const auto& f : leftovers) EXPECT_FALSE(fs::exists(f)) << f;
  for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
}

}  // namespace
}  // namespace tolvane::testing

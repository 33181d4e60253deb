/*
 * Writes small model folders and checks which parameter values snapshot_parameters takes from
 * them. The project record, or else the folder's .rvi, decides which .rvp is read, and its values
 * come back in the order of the file. A missing or unreadable .rvp gives an empty snapshot instead
 * of an error. Repeated calls on one store show that a rewritten file is read anew.
 */
#include "services/execution/snapshot.hpp"

#include "../model_runner/run_helpers.hpp"
#include "services/project_store/project_store.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

namespace tolvane::execution {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// The snapshot fields the tests compare. Values are compared exactly, which holds as both sides
// come from the same decimal text.
struct Row {
  std::string key, name;
  // Empty for a global parameter, whose key is then just its name; a table value has the key
  // NAME::CLASS, such as POROSITY::TOPSOIL.
  std::optional<std::string> class_name;
  double value;
  bool operator==(const Row&) const = default;
};

std::vector<Row> rows(const std::vector<ParameterSnapshot>& snapshots) {
  std::vector<Row> out;
  for (const auto& s : snapshots) out.push_back({s.key, s.name, s.class_name, s.value});
  return out;
}

TEST(SnapshotParameters, TableClassesAndGlobalValuesInDocumentOrder) {
  testing::TempDir tmp;
  project_store::ProjectStore store(tmp.path() / "store");
  const auto ws = tmp.path() / "model";
  write_file(ws / "model.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 10\n");
  // The global value stands before the table and the classes are not in alphabetical order, so
  // sorting by key or name would show up in the comparison.
  write_file(ws / "model.rvp", ":GlobalParameter RAINSNOW_TEMP 0.15\n"
                               ":SoilParameterList\n"
                               "  :Parameters, POROSITY\n"
                               "  :Units, none\n"
                               "  TOPSOIL, 0.4\n"
                               "  SLOW_RES, 0.3\n"
                               "  FAST_RES, 0.2\n"
                               ":EndSoilParameterList\n");
  write_file(ws / "aaa.rvp", ":GlobalParameter OTHER 1.0\n");  // not the .rvp of model.rvi
  auto project = store.open_folder(ws.string());

  auto snapshot = snapshot_parameters(store, project.id, ws);
  EXPECT_EQ(rows(snapshot), (std::vector<Row>{{"RAINSNOW_TEMP", "RAINSNOW_TEMP", std::nullopt, 0.15},
                                              {"POROSITY::TOPSOIL", "POROSITY", "TOPSOIL", 0.4},
                                              {"POROSITY::SLOW_RES", "POROSITY", "SLOW_RES", 0.3},
                                              {"POROSITY::FAST_RES", "POROSITY", "FAST_RES", 0.2}}));

  // Without a project record the folder's model.rvi names the .rvp.
  EXPECT_EQ(rows(snapshot_parameters(store, "unknown", ws)), rows(snapshot));

  fs::remove(ws / "model.rvp");
  // This one goes too, so that no .rvp is left in the folder that could be picked up instead.
  fs::remove(ws / "aaa.rvp");
  EXPECT_TRUE(snapshot_parameters(store, project.id, ws).empty());
  // The byte 0xff never occurs in valid UTF-8.
  write_file(ws / "model.rvp", "bad \xff bytes");
  EXPECT_TRUE(snapshot_parameters(store, project.id, ws).empty());
}

// A run reuses the snapshot of an .rvp unchanged since the last run; any rewrite, even
// one of the same size at once after a read, is read anew.
TEST(SnapshotParameters, RewrittenFilesAreReadAgainAndUnchangedOnesGiveTheSame) {
  testing::TempDir tmp;
  project_store::ProjectStore store(tmp.path() / "store");
  const auto ws = tmp.path() / "model";
  write_file(ws / "model.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 10\n");
  write_file(ws / "model.rvp", ":GlobalParameter RAINSNOW_TEMP 0.15\n");
  auto project = store.open_folder(ws.string());
  // This first call reads the file, so that the rewrites below meet a store that has already seen
  // an earlier version.
  EXPECT_EQ(rows(snapshot_parameters(store, project.id, ws)),
            (std::vector<Row>{{"RAINSNOW_TEMP", "RAINSNOW_TEMP", std::nullopt, 0.15}}));
  for (const char* value : {"0.25", "0.35"}) {
    // Each value has four characters, so the size stays the same, and the write follows the last
    // read at once: neither the size nor a coarse time stamp would be enough to tell the versions
    // apart.
    write_file(ws / "model.rvp", std::string(":GlobalParameter RAINSNOW_TEMP ") + value + "\n");
    EXPECT_EQ(rows(snapshot_parameters(store, project.id, ws)),
              (std::vector<Row>{{"RAINSNOW_TEMP", "RAINSNOW_TEMP", std::nullopt, std::stod(value)}}));
  }
  // A file left alone for a while (the fixture's) gives the same snapshot run after run.
  if (auto fixtures = testing::fixtures_dir()) {
    const auto model = *fixtures / "raven-models" / "Salmon_HBV";
    // The id has no project record, so the .rvp is found through the folder alone.
    const auto first = rows(snapshot_parameters(store, "no-such-project", model));
    // Two empty snapshots would also be equal, so the comparison below means something only if
    // values were found.
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(rows(snapshot_parameters(store, "no-such-project", model)), first);
  }
}

}  // namespace
}  // namespace tolvane::execution

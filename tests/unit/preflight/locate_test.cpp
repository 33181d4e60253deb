/*
 * Builds a small model tree in a temporary folder before each LocateTest case and checks how
 * preflight::locate resolves references against two base folders: the kind of match, the path
 * found and the name on disk. The tree holds names in mixed case, a folder named like a file and a
 * file outside the model, so the expectations rely on a case-sensitive file system. The last two
 * tests need no files: they pin the issue built by case_mismatch and the label that file_label
 * gives a path.
 */
#include "services/preflight/locate.hpp"

#include "core/json.hpp"
#include "model_files.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

using namespace tolvane;
using preflight::Located;
using preflight_test::write_file;
using tolvane::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Turns a kind into a word so that a failed comparison prints "exact" against "missing" instead of
// a bare enum value.
const char* kind_name(Located::Kind k) {
  switch (k) {
    case Located::Kind::Exact:
      return "exact";
    case Located::Kind::CaseMismatch:
      return "case";
    case Located::Kind::Missing:
      return "missing";
  }
  // Reached only by a value outside the three enumerators. With no default case, compilers can
  // warn when a new kind is left out of the switch.
  return "?";
}

class LocateTest : public ::testing::Test {
 protected:
  // GoogleTest runs this for each test on a fresh fixture, so a file one test adds is not there
  // for the next. The files are empty because only their names and places matter here.
  void SetUp() override {
    write_file(model() / "model.rvt", "");
    write_file(model() / "Data_Obs" / "flow.rvt", "");
    write_file(model() / "data" / "Gauge.RVT", "");
    write_file(model() / "sub" / "basin.rvh", "");
    write_file(model() / "sub" / "local.rvt", "");
    write_file(dir.path() / "outside.rvt", "");
    // A directory with a file's name: references to it must come out Missing although the name
    // exists.
    fs::create_directories(model() / "folder.rvt");
  }
  fs::path model() const { return dir.path() / "model"; }
  TempDir dir;
};

TEST_F(LocateTest, ResolvesReferencesTheWayRavenOpensThem) {
  struct Case {
    const char* reference;
    Located::Kind kind;
    const char* on_disk;    // relative to the model folder; "" when missing
    const char* disk_name;  // the name reported for a case mismatch
  };
  // With data_obs/flow.rvt only the folder differs, so Data_Obs is reported; in Sub/Basin.rvh both
  // parts differ and the later one, basin.rvh, is. Backslashes and doubled slashes count as one
  // separator. The last rows are Missing because they go through a file, name a folder or end in a
  // slash.
  const Case cases[] = {
      {"model.rvt", Located::Kind::Exact, "model.rvt", ""},
      {"./model.rvt", Located::Kind::Exact, "model.rvt", ""},
      {"Model.rvt", Located::Kind::CaseMismatch, "model.rvt", "model.rvt"},
      {"Data_Obs/flow.rvt", Located::Kind::Exact, "Data_Obs/flow.rvt", ""},
      {"data_obs/flow.rvt", Located::Kind::CaseMismatch, "Data_Obs/flow.rvt", "Data_Obs"},
      // The last component whose case differs is the one named.
      {"DATA/gauge.rvt", Located::Kind::CaseMismatch, "data/Gauge.RVT", "Gauge.RVT"},
      {"Sub/Basin.rvh", Located::Kind::CaseMismatch, "sub/basin.rvh", "basin.rvh"},
      {"Data_Obs\\flow.rvt", Located::Kind::Exact, "Data_Obs/flow.rvt", ""},
      {"sub/../model.rvt", Located::Kind::Exact, "model.rvt", ""},
      {"../outside.rvt", Located::Kind::Exact, "../outside.rvt", ""},
      {"sub//basin.rvh", Located::Kind::Exact, "sub/basin.rvh", ""},
      {"nothing.rvt", Located::Kind::Missing, "", ""},
      {"nowhere/flow.rvt", Located::Kind::Missing, "", ""},
      {"model.rvt/flow.rvt", Located::Kind::Missing, "", ""},
      {"folder.rvt", Located::Kind::Missing, "", ""},
      {"sub/", Located::Kind::Missing, "", ""},
      {"model.rvt/", Located::Kind::Missing, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    // The same folder serves as both bases, so the second one cannot change a result here.
    Located found = preflight::locate(model(), model(), c.reference);
    EXPECT_STREQ(kind_name(found.kind), kind_name(c.kind));
    if (c.kind != Located::Kind::Missing) {
      // Both sides are normalised as text: for ../outside.rvt the expected model/../outside.rvt
      // collapses to outside.rvt beside the model folder.
      EXPECT_EQ(found.path.lexically_normal(), (model() / c.on_disk).lexically_normal());
    }
    EXPECT_EQ(found.disk_name, c.disk_name);
  }
}

TEST_F(LocateTest, AbsoluteReferencesAreTakenAsTheyStand) {
  std::string outside = (dir.path() / "outside.rvt").string();
  Located found = preflight::locate(model(), model(), outside);
  EXPECT_EQ(found.kind, Located::Kind::Exact);
  EXPECT_EQ(found.path, fs::path(outside));

  // No case-insensitive search for an absolute path.
  std::string upper = (dir.path() / "OUTSIDE.rvt").string();
  EXPECT_EQ(preflight::locate(model(), model(), upper).kind, Located::Kind::Missing);
  // An existing folder is Missing for an absolute reference too.
  EXPECT_EQ(preflight::locate(model(), model(), (model() / "folder.rvt").string()).kind, Located::Kind::Missing);
}

// "..", as the system takes it, leaves the folder a link leads to: a model folder reached
// through a link finds the folder beside the one it lies in, not beside the link.
TEST_F(LocateTest, ParentOfALinkedModelFolderIsTheParentOfItsTarget) {
  fs::create_directories(dir.path() / "projects");
  fs::create_directory_symlink(model(), dir.path() / "projects" / "linked");
  // Collapsing "linked/.." as text would lead to projects/outside.rvt, which does not exist, so an
  // Exact result shows that the link was followed first.
  Located found = preflight::locate(dir.path() / "projects" / "linked", dir.path() / "projects" / "linked",
                                    "../outside.rvt");
  EXPECT_EQ(found.kind, Located::Kind::Exact);
  // The path is expected with links resolved, hence canonical, which also covers a temporary
  // folder that itself lies behind a link.
  EXPECT_EQ(found.path, fs::canonical(dir.path() / "outside.rvt"));
}

TEST_F(LocateTest, SecondBaseIsTriedAndAnExactHitWinsOverACaseMismatch) {
  fs::path sub = model() / "sub";
  // Only in the folder of the referring file.
  Located local = preflight::locate(model(), sub, "local.rvt");
  EXPECT_EQ(local.kind, Located::Kind::Exact);
  EXPECT_EQ(local.path, sub / "local.rvt");

  // A case mismatch under the model folder, an exact name in the second base.
  write_file(sub / "MODEL.RVT", "");
  Located exact_second = preflight::locate(model(), sub, "MODEL.RVT");
  EXPECT_EQ(exact_second.kind, Located::Kind::Exact);
  EXPECT_EQ(exact_second.path, sub / "MODEL.RVT");

  // Mismatches at both bases: the first base's wins.
  Located first = preflight::locate(model(), sub, "Model.Rvt");
  // Model.Rvt differs in case from model.rvt in the model folder and from the MODEL.RVT written
  // above in sub, so this check depends on that earlier write.
  EXPECT_EQ(first.kind, Located::Kind::CaseMismatch);
  EXPECT_EQ(first.path, model() / "model.rvt");

  // A trailing separator on a base folder changes nothing.
  Located trailing = preflight::locate(model().string() + "/", sub, "sub/../model.rvt");
  EXPECT_EQ(trailing.kind, Located::Kind::Exact);
  // Compared without normalising, so "sub/.." must already be gone from the returned path.
  EXPECT_EQ(trailing.path, model() / "model.rvt");
}

TEST(CaseMismatchIssue, HasTheFixedWordingAndKeyOrder) {
  json::array issues;
  preflight::case_mismatch(issues, "Sub/Basin.rvh", "basin.rvh", "model.rvi", 12);
  preflight::case_mismatch(issues, "model.rvh", "Model.rvh", "model.rvh", std::nullopt);
  ASSERT_EQ(issues.size(), 2u);
  // Comparing the whole text fixes the order of the keys as well as their values.
  EXPECT_EQ(
      json::write_compact(issues[0]),
      R"({"severity":"error","category":"files","message":"Sub/Basin.rvh is named basin.rvh on disk (letter case )"
      R"(differs). Raven can't find it on Linux.","file":"model.rvi","line":12,"suggestion":"Rename the file or )"
      R"(fix the reference so the case matches exactly."})");
  // Without a line number the key stays in the object and holds null.
  EXPECT_TRUE(issues[1].as_object().at("line").is_null());
}

TEST(FileLabel, IsRelativeInsideTheModelFolderAndWholeOutside) {
  fs::path model = "/home/user/models/Salmon";
  EXPECT_EQ(preflight::file_label(model, model / "data_obs" / "flow.rvt"), "data_obs/flow.rvt");
  EXPECT_EQ(preflight::file_label(model.string() + "/", model / "a.rvt"), "a.rvt");
  EXPECT_EQ(preflight::file_label(model, model / "sub" / ".." / "a.rvt"), "a.rvt");
  EXPECT_EQ(preflight::file_label(model, "/home/user/shared/met.rvt"), "/home/user/shared/met.rvt");
  // SalmonOld begins with the same characters as Salmon but is another folder, so a plain string
  // prefix test would wrongly shorten this path.
  EXPECT_EQ(preflight::file_label(model, "/home/user/models/SalmonOld/a.rvt"), "/home/user/models/SalmonOld/a.rvt");
  EXPECT_EQ(preflight::file_label(model, model / "back\\slash.rvt"), "back/slash.rvt");
  // The lone byte E9 is not valid UTF-8 and becomes U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(preflight::file_label(model, model / "caf\xE9.rvt"), "caf\xEF\xBF\xBD.rvt");
}

}  // namespace

// Land use: class buckets, the plan of percentage changes, and rewrites of HRU rows in
// hand-made .rvh files and in a copy of the Nith model.
#include "services/model_changes/land_use/land_use.hpp"
#include "core/file_env.hpp"

#include "core/atomic_write.hpp"
#include "services/model_changes/model_files.hpp"
#include "support/project_fixture.hpp"
#include "support/small_raven_model.hpp"

#include <gtest/gtest.h>

namespace tolvane::model_changes::land_use {
namespace {

namespace fs = std::filesystem;
using testing::app_failure;
using testing::write_file;

// Checks land-use changes from class names up to the bytes written to .rvh files. Class names are
// sorted into buckets, a plan turns percentages into new classes for HRU indexes, and
// apply_land_use rewrites the land-use and vegetation tokens of the matching rows. The plan is
// tested alone with plain lists, the rewriting on a small model in a temporary folder and on a
// copy of Nith. Explicit changes come before percentages, so a percentage sees the classes that
// the explicit changes left. Refusals are checked together with the file text, which has to stay
// as it was.
json::object land_use_object(std::string_view text) { return json::parse(text).as_object(); }

// Matching ignores letter case and finds a keyword inside a longer name, so the order of the
// buckets settles names with two keywords: URBAN_PARK_GRASS is urban, not grass, and
// WETLAND_FOREST is forest, not water. Blank and empty names fall to "other".
TEST(LandUseBucket, KeywordsInTableOrder) {
  for (auto [name, bucket] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"URBAN", "urban"},           {"builtup", "urban"},      {"City_Core", "urban"},
           {"URBAN_PARK_GRASS", "urban"}, {"WETLAND_FOREST", "forest"}, {"conifers", "forest"},
           {"AGRI1", "agriculture"},     {"Cropland", "agriculture"}, {"PASTURE", "grass"},
           {"open_land", "grass"},       {"RANGELAND", "grass"},    {"WETLAND", "water"},
           {"lake", "water"},            {"ROCK", "other"},         {"  ", "other"},
           {"", "other"},
       })
    EXPECT_EQ(land_use_bucket(name), bucket) << name;
  // Vegetation has one more bucket, "bare", tried before the others: IMPERVIOUS_URBAN is bare
  // although it also contains an urban keyword.
  for (auto [name, bucket] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"NO_VEG", "bare"}, {"noveg", "bare"}, {"BARE_SOIL", "bare"}, {"NONE", "bare"},
           {"IMPERVIOUS_URBAN", "bare"}, {"URBAN1", "urban"}, {"CROP1", "agriculture"}, {"FOREST1", "forest"},
       })
    EXPECT_EQ(vegetation_bucket(name), bucket) << name;
}

// One row of the plan table. The classes are those of the HRUs in row order, and the first part of
// an assignment is an index into them. "defined" holds the classes of the model's class table, and
// "unmet" pairs a step with the kind of class it lacked.
struct PlanCase {
  std::string what;
  std::vector<std::string> classes;
  std::string percent;
  std::vector<std::string> defined;
  std::vector<std::pair<std::size_t, std::string>> assignments;
  std::vector<std::pair<std::string, std::string>> unmet;
};

// A step moves floor(eligible * percent / 100) HRUs, at least 1 and at most all that are eligible,
// taken from the front. With 25 forest HRUs and 10 percent that is floor(2.5) = 2; with 5 it is
// floor(0.5) = 0, raised to 1.
TEST(PlanLandUse, TableOfPlans) {
  const auto many = [](std::size_t n, const std::string& c) { return std::vector<std::string>(n, c); };
  // Ten forest HRUs for the case with two steps: urbanization at 20 percent takes 2, then
  // deforestation at 50 percent takes half of the 8 left, the indexes 2 to 5.
  std::vector<std::string> forest_then_grass = many(10, "FOREST");
  // A target may come from the defined classes or from those in use, which is why some cases
  // define none and still find one. A step without a target is reported as unmet even where no HRU
  // is eligible, while a step with a target and no eligible HRU passes silently. Steps run as
  // urbanization, agriculture, then forest, whatever the order of the JSON keys.
  for (const PlanCase& c : std::vector<PlanCase>{
           {"floor 0 raised to 1", many(5, "FOREST"), R"({"urbanization":10})", {"URBAN"}, {{0, "URBAN"}}, {}},
           {"floor of 2.5", many(25, "FOREST"), R"({"urbanization":10})", {"URBAN"}, {{0, "URBAN"}, {1, "URBAN"}}, {}},
           {"100 moves all", many(3, "AGRI"), R"({"urbanization":100})", {"URBAN"},
            {{0, "URBAN"}, {1, "URBAN"}, {2, "URBAN"}}, {}},
           {"more than 100 moves all", many(2, "AGRI"), R"({"urbanization":"150"})", {"URBAN"},
            {{0, "URBAN"}, {1, "URBAN"}}, {}},
           {"a text as written", many(2, "AGRI"), R"({"urbanization":" 50"})", {"URBAN"}, {}, {}},
           {"urban is not eligible", {"URBAN", "ROCK", "URBAN"}, R"({"urbanization":50})", {}, {{1, "URBAN"}}, {}},
           {"steps in order: urbanization takes first", forest_then_grass,
            R"({"deforestation":50,"urbanization":20})", {"URBAN", "GRASS"},
            {{0, "URBAN"}, {1, "URBAN"}, {2, "GRASS"}, {3, "GRASS"}, {4, "GRASS"}, {5, "GRASS"}}, {}},
           {"agriculture from forest and grass", {"GRASS", "FOREST", "URBAN"}, R"({"agriculture":100})", {"CROP"},
            {{0, "CROP"}, {1, "CROP"}}, {}},
           {"de-urbanization prefers grass", {"URBAN", "URBAN", "FOREST", "MEADOW"}, R"({"urbanization":-50})", {},
            {{0, "MEADOW"}}, {}},
           {"de-urbanization else forest", {"URBAN", "URBAN", "FOREST"}, R"({"urbanization":-100})", {},
            {{0, "FOREST"}, {1, "FOREST"}}, {}},
           {"reforestation from grass and agriculture", {"GRASS", "AGRI", "FOREST", "URBAN"},
            R"({"deforestation":-50})", {}, {{0, "FOREST"}}, {}},
           {"agriculture reduction", {"CROP", "CROP", "FOREST"}, R"({"agriculture":-100})", {"PASTURE"},
            {{0, "PASTURE"}, {1, "PASTURE"}}, {}},
           {"first target by byte order", many(1, "FOREST"), R"({"urbanization":100})", {"URBAN_LOW", "URBAN_HIGH"},
            {{0, "URBAN_HIGH"}}, {}},
           {"byte order puts capitals first", many(1, "FOREST"), R"({"urbanization":100})", {"town", "URBAN"},
            {{0, "URBAN"}}, {}},
           {"no grass even without forest", {"URBAN"}, R"({"deforestation":30})", {"URBAN", "CROP"}, {},
            {{"deforestation", "grass/open"}}},
           {"every unmet step, in order", {"ROCK"}, R"({"agriculture":10,"urbanization":10,"deforestation":-5})", {},
            {}, {{"urbanization", "urban"}, {"agriculture", "agriculture"}, {"reforestation", "forest"}}},
           {"no target for de-urbanization", {"URBAN"}, R"({"urbanization":-10})", {},
            {}, {{"de-urbanization", "grass or forest"}}},
           {"nothing eligible", {"URBAN"}, R"({"urbanization":10,"deforestation":10})", {"GRASS"}, {}, {}},
           // Classes in elevation bands: an HRU keeps its band where the model has the class.
           {"deforestation keeps the band", {"FOREST_1", "FOREST_2", "FOREST_3", "OPEN_1"}, R"({"deforestation":100})",
            {"OPEN_1", "OPEN_2", "OPEN_3"}, {{0, "OPEN_1"}, {1, "OPEN_2"}, {2, "OPEN_3"}}, {}},
           {"urbanization keeps the band", {"FOREST2", "OPEN3", "FOREST9"}, R"({"urbanization":100})",
            {"URBAN1", "URBAN2", "URBAN3"}, {{0, "URBAN2"}, {1, "URBAN3"}, {2, "URBAN1"}}, {}},
           {"bands by word", {"FOREST_LOW", "FOREST_HIGH"}, R"({"deforestation":100})", {"OPEN_HIGH", "OPEN_LOW"},
            {{0, "OPEN_LOW"}, {1, "OPEN_HIGH"}}, {}},
           {"de-urbanization: grass of the band, else the first grass before forest", {"URBAN_2", "URBAN_3"},
            R"({"urbanization":-100})", {"GRASS_2", "GRASS_9", "FOREST_3"}, {{0, "GRASS_2"}, {1, "GRASS_2"}}, {}},
           {"a cover word is no band", {"URBAN_PARK_GRASS"}, R"({"urbanization":-100})", {"MEADOW", "OPEN_GRASS"},
            {{0, "MEADOW"}}, {}},
       }) {
    // No heights are passed, so these cases rest on bands in the names and on byte order.
    const LandUsePlan plan = plan_land_use_reassignments(c.classes, land_use_object(c.percent), c.defined);
    EXPECT_EQ(plan.assignments, c.assignments) << c.what;
    // An unmet step does not throw here; apply_land_use turns it into the refusal that later tests
    // check.
    EXPECT_EQ(plan.unmet, c.unmet) << c.what;
  }
}

// Classes the model pairs by elevation without a shared name: a forest HRU takes the open
// class the model uses nearest its own height; a band in the names still comes first.
TEST(PlanLandUse, WithoutBandsTheClassUsedNearestInHeight) {
  // Indexes 0 and 1 are the grass classes in use, and 2 to 4 are the forest HRUs to be moved.
  const std::vector<std::string> classes = {"VALLEY_MEADOW", "ALPINE_MEADOW", "FOREST", "FOREST", "FOREST"};
  // One height for each HRU, by the same index. The HRU at 400 is 100 from the valley class and
  // 1400 from the alpine one; the HRU at 1500 is 1200 and 300 away, so it goes to the alpine
  // class.
  const std::vector<std::optional<double>> heights = {300, 1800, 400, 1500, std::nullopt};
  const LandUsePlan plan =
      plan_land_use_reassignments(classes, land_use_object(R"({"deforestation":100})"), {}, heights);
  // The HRU of unknown height takes the first grass class in byte order.
  EXPECT_EQ(plan.assignments, (std::vector<std::pair<std::size_t, std::string>>{
                                  {2, "VALLEY_MEADOW"}, {3, "ALPINE_MEADOW"}, {4, "ALPINE_MEADOW"}}));
  // One grass class in use is no pairing: the rule of byte order holds.
  const LandUsePlan one = plan_land_use_reassignments({"VALLEY_MEADOW", "FOREST"},
                                                      land_use_object(R"({"deforestation":100})"), {"ALPINE_MEADOW"},
                                                      {300, 1800});
  // VALLEY_MEADOW is the one grass class in use, so heights are not consulted and ALPINE_MEADOW,
  // first in byte order, is taken although no HRU uses it yet.
  EXPECT_EQ(one.assignments, (std::vector<std::pair<std::size_t, std::string>>{{1, "ALPINE_MEADOW"}}));
  // Names in bands win over heights.
  const LandUsePlan banded = plan_land_use_reassignments({"OPEN_1", "OPEN_2", "FOREST_1"},
                                                         land_use_object(R"({"deforestation":100})"), {},
                                                         {300, 1800, 1700});
  // By height the forest HRU at 1700 would take OPEN_2, used at 1800. Its band 1 leads to OPEN_1
  // instead.
  EXPECT_EQ(banded.assignments, (std::vector<std::pair<std::size_t, std::string>>{{2, "OPEN_1"}}));
}

// ---- rewrites of a hand-made model ------------------------------------------------------

constexpr std::string_view kClassesRvp =
    ":LandUseClasses\n"
    "  :Attributes, IMPERM, FOREST_COV\n"
    "  :Units, frac, frac\n"
    "  FOREST, 0, 1\n"
    "  URBAN, 1, 0\n"
    "  GRASS, 0, 0\n"
    ":EndLandUseClasses\n"
    ":VegetationClasses\n"
    "  :Attributes, MAX_HT\n"
    "  :Units, m\n"
    "  TREES, 20\n"
    "  NO_VEG, 0\n"
    "  PASTURE_VEG, 1\n"
    ":EndVegetationClasses\n";

// The rows are uneven on purpose: two spellings of forest, extra blanks after commas, and a
// trailing comment that contains FOREST. A rewrite by plain text search would damage that comment.
// Land use is the 7th column of a row and vegetation the 8th.
constexpr std::string_view kHrus =
    "# HRUs of the test model\n"
    ":SubBasins\n"
    "  1, upper, -1, NONE, _AUTO, 1\n"
    ":EndSubBasins\n"
    ":HRUs\n"
    "  :Attributes ID AREA LAND_USE_CLASS VEG_CLASS   # Raven reads the rows by position\n"
    "  :Units none km2 none none\n"
    "  1, 10.0, 300, 45.0, -75.0, 1, Forest, TREES, SOIL, [NONE], [NONE], 0, 0  # north slope, FOREST\n"
    "  2,  5.0, 310, 45.0, -75.0, 1, FOREST, TREES, SOIL, [NONE], [NONE], 0, 0\n"
    "  3,  2.0, 320, 45.0, -75.0, 1, GRASS,  PASTURE_VEG, SOIL, [NONE], [NONE], 0, 0 # meadow\n"
    ":EndHRUs\n";

// An HRU row with every column Raven reads, in its order.
std::string hru(std::string_view id, std::string_view elevation, std::string_view land_use, std::string_view vegetation) {
  // Columns are parted by blanks here, where the table above uses commas, so both separators are
  // covered.
  return "  " + std::string(id) + " 1.0 " + std::string(elevation) + " 45.0 -75.0 1 " + std::string(land_use) + " " +
         std::string(vegetation) + " SOIL [NONE] [NONE] 0 0\n";
}

// Gives each test its own small model folder. tmp_ has to stay the first member: model_ is
// initialized from its path and rvh_ from model_, and members are initialized in the order they
// are declared.
class LandUse : public ::testing::Test {
 protected:
  testing::TempDir tmp_;
  fs::path model_ = tmp_.path();
  fs::path rvh_ = model_ / "model.rvh";

  void SetUp() override {
    write_file(model_ / "model.rvp", kClassesRvp);
    // The table is stored with CRLF line ends, so expected texts have to go through crlf as well
    // before they are compared.
    write_file(rvh_, testing::crlf(kHrus));
  }
  // Reads the folder again on each call, so files changed or removed by a test, and rows rewritten
  // by an earlier call, are what the next call sees.
  LandUseCounts apply(std::string_view changes, std::string_view percent = "{}") const {
    return apply_land_use(files::env(), model_reader::read_folder(model_, std::nullopt), land_use_object(changes),
                          land_use_object(percent));
  }
  std::string rvh() const { return files::read_file(rvh_); }
};

TEST_F(LandUse, DefinedClassesInFileOrder) {
  // A table opened in another letter case is one Raven does not read.
  write_file(model_ / "sub" / "more.rvp",
             ":LandUseClasses\n  LAKE, 0, 0\n  # none\n:EndLandUseClasses\n:landuseclasses\n  WETLAND, 0, 0\n"
             ":EndLandUseClasses\n");
  // No redirect leads to this file, so ICE must not show up among the defined classes.
  write_file(model_ / "old.rvp", ":LandUseClasses\n  ICE, 0, 0\n:EndLandUseClasses\n");  // named by no file
  write_file(model_ / "model.rvp", std::string(kClassesRvp) + "\n:RedirectToFile sub/more.rvp\n");
  const model_reader::Model model = model_reader::read_folder(model_, std::nullopt);
  // LAKE comes last because the redirect stands at the end of model.rvp. The comment row, the
  // :Attributes and :Units rows and the miscased table with WETLAND add no class.
  EXPECT_EQ(defined_classes(model, ":LandUseClasses", ":EndLandUseClasses"),
            (std::vector<std::string>{"FOREST", "URBAN", "GRASS", "LAKE"}));
  EXPECT_EQ(defined_classes(model, ":VegetationClasses", ":EndVegetationClasses"),
            (std::vector<std::string>{"TREES", "NO_VEG", "PASTURE_VEG"}));
}

TEST_F(LandUse, ExplicitChangeRewritesTwoTokensOfACrlfFileWithComments) {
  // The key "forest" matches both Forest and FOREST. The two numbers count the rows whose land use
  // and whose vegetation changed.
  EXPECT_EQ(apply(R"({"forest":"URBAN"})"), (LandUseCounts{2, 2}));
  // URBAN takes the first candidate of the urban, then the bare vegetation bucket.
  std::string expected(kHrus);
  // 13 is the length of "Forest, TREES". The search respects letter case, so this line finds the
  // first row and the next one the second, and the comment on the first row is left alone.
  expected.replace(expected.find("Forest, TREES"), 13, "URBAN, NO_VEG");
  expected.replace(expected.find("FOREST, TREES"), 13, "URBAN, NO_VEG");
  EXPECT_EQ(rvh(), testing::crlf(expected));
}

TEST_F(LandUse, OnlyATextThatDiffersByteForByteCounts) {
  // Replacing a class by itself counts nothing, and a new class that is not a text, here 7, is
  // passed over without a refusal.
  EXPECT_EQ(apply(R"({"GRASS":"GRASS","FOREST":7})"), (LandUseCounts{0, 0}));
  EXPECT_EQ(rvh(), testing::crlf(kHrus));
  // A change of letter case counts; the grass vegetation it would take is already there.
  EXPECT_EQ(apply(R"({"grass":"Grass"})"), (LandUseCounts{1, 0}));
  // The two blanks after the comma are still there: the token is exchanged and the spacing around
  // it kept.
  EXPECT_NE(rvh().find("  3,  2.0, 320, 45.0, -75.0, 1, Grass,  PASTURE_VEG, SOIL,"), std::string::npos);
}

TEST_F(LandUse, ANewClassMustBeDefinedWhenTheModelDefinesClasses) {
  // The classes in the message stand in the order of the file, not sorted.
  EXPECT_EQ(app_failure([&] { apply(R"({"FOREST":"CITY"})"); }),
            std::make_pair(400, std::string("Land-use class CITY isn't defined in the model's :LandUseClasses "
                                            "(FOREST, URBAN, GRASS).")));
  EXPECT_EQ(rvh(), testing::crlf(kHrus));
  fs::remove(model_ / "model.rvp");
  // With the .rvp gone there is no list to check against, so the same change goes through.
  EXPECT_EQ(apply(R"({"FOREST":"CITY"})"), (LandUseCounts{2, 2}));
}

// Raven ignores a miscased class table opening and stops at its rows (checked with Raven
// 4.12): the change is refused with the line named, and nothing is written.
TEST_F(LandUse, AClassTableRavenDoesNotReadRefusesTheChange) {
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {":LandUseClasses", ":landuseclasses"}, {":VegetationClasses", ":VEGETATIONCLASSES"}}) {
    std::string rvp(kClassesRvp);
    rvp.replace(rvp.find(from), from.size(), to);
    write_file(model_ / "model.rvp", rvp);
    EXPECT_EQ(app_failure([&] { apply(R"({"forest":"URBAN"})"); }).second,
              "Raven does not know " + to + " on line " + (to == ":landuseclasses" ? "1" : "8") +
                  " of model.rvp: it reads commands only in their own letter case, so it ignores the line. Write " +
                  from + ".");
    EXPECT_EQ(rvh(), testing::crlf(kHrus));
  }
}

TEST_F(LandUse, AClassThatWouldShiftTheColumnsIsRefused) {
  // Also without defined classes, where nothing else would check the text.
  fs::remove(model_ / "model.rvp");
  // Each name would break the row: blanks, commas and line breaks split it, # starts a comment, a
  // leading colon reads as a command, and an empty name removes a column. The NUL case passes its
  // length, since the text would otherwise end at the NUL.
  for (const std::string& name : std::vector<std::string>{"NEW CLASS", "A,B", "X#1", ":URBAN", "", " URBAN", "TAB\tBED", "LINE\nBREAK",
                           std::string("NUL\0X", 5), "\u00a0URBAN"}) {
    // The change for GRASS is valid by itself. It is there to show that one bad name stops the
    // whole request before a row is written.
    const json::object changes{{"GRASS", "URBAN"}, {"FOREST", name}};
    EXPECT_EQ(app_failure([&] { apply_land_use(files::env(), model_reader::read_folder(model_, std::nullopt), changes, {}); }),
              std::make_pair(400, "Land-use class \u201c" + name +
                                      "\u201d can't be written into the .rvh: use one word without blanks or commas."))
        << name;
  }
  EXPECT_EQ(rvh(), testing::crlf(kHrus));
  // Hyphen, underscore and digits are allowed in a name.
  EXPECT_EQ(apply(R"({"FOREST":"Mixed-Wood_2"})"), (LandUseCounts{2, 0}));
}

// HRU 3 goes from GRASS to FOREST and back to GRASS. The counts compare the final row with the
// original, so it adds nothing and the result is 2 and 2, not 3 or more.
TEST_F(LandUse, PercentagesAfterExplicitChanges) {
  // The explicit change makes HRU 3 forest; deforestation 100 then moves all three forest
  // HRUs to grass, replacing the explicit URBAN of none and the GRASS of HRU 3.
  EXPECT_EQ(apply(R"({"GRASS":"FOREST"})", R"({"deforestation":100})"), (LandUseCounts{2, 2}));
  std::string expected(kHrus);
  expected.replace(expected.find("Forest, TREES"), 13, "GRASS, PASTURE_VEG");
  expected.replace(expected.find("FOREST, TREES"), 13, "GRASS, PASTURE_VEG");
  EXPECT_EQ(rvh(), testing::crlf(expected));
}

// A banded model: each forest band turns into the open class of its own band, with the
// vegetation of that band, and the counts say which class each old class became.
TEST_F(LandUse, BandedClassesKeepTheirBandsAndTheChangesAreListed) {
  // No name is shared between forest and open classes, so the number at the end is what links
  // FOREST_2 to OPEN_2 and CONIFER_2 to GRASS_2.
  write_file(model_ / "model.rvp",
             ":LandUseClasses\n  FOREST_1, 0, 1\n  FOREST_2, 0, 1\n  OPEN_1, 0.6, 0\n  OPEN_2, 0.3, 0\n"
             ":EndLandUseClasses\n:VegetationClasses\n  CONIFER_1, 20\n  CONIFER_2, 15\n  GRASS_1, 1\n  GRASS_2, 1\n"
             ":EndVegetationClasses\n");
  write_file(rvh_, ":HRUs\n  :Attributes AREA ELEVATION LAND_USE_CLASS VEG_CLASS\n" + hru("1", "300", "FOREST_1", "CONIFER_1") +
                       hru("2", "900", "FOREST_2", "CONIFER_2") + hru("3", "920", "FOREST_2", "CONIFER_2") +
                       hru("4", "310", "OPEN_1", "GRASS_1") + ":EndHRUs\n");
  const LandUseCounts counts = apply("{}", R"({"deforestation":100})");
  // This comparison covers the two counts alone; the list of changes has to be checked separately.
  EXPECT_EQ(counts, (LandUseCounts{3, 3}));
  // Rows with the same old and new class are gathered into one entry: HRUs 2 and 3 give FOREST_2
  // to OPEN_2 with a count of 2.
  EXPECT_EQ(counts.changes,
            (std::vector<ClassChange>{{"FOREST_1", "OPEN_1", 1}, {"FOREST_2", "OPEN_2", 2}}));
  EXPECT_EQ(rvh(), ":HRUs\n  :Attributes AREA ELEVATION LAND_USE_CLASS VEG_CLASS\n" + hru("1", "300", "OPEN_1", "GRASS_1") +
                       hru("2", "900", "OPEN_2", "GRASS_2") + hru("3", "920", "OPEN_2", "GRASS_2") +
                       hru("4", "310", "OPEN_1", "GRASS_1") + ":EndHRUs\n");
}

TEST_F(LandUse, TheMissingClassMessageNamesTheDefinedClasses) {
  // The rows still use GRASS, but the message lists just the classes that the table defines.
  write_file(model_ / "model.rvp", ":LandUseClasses\n  FOREST, 0, 1\n:EndLandUseClasses\n");
  EXPECT_EQ(app_failure([&] { apply("{}", R"({"urbanization":5})"); }),
            std::make_pair(400, std::string("This model has no urban land-use class, so urbanization can't be "
                                            "applied. Add one to :LandUseClasses (with its parameters) in the .rvp "
                                            "first. Defined classes: FOREST.")));
  // Without a class table the list of names becomes "none found", though a row uses FOREST.
  fs::remove(model_ / "model.rvp");
  write_file(rvh_, ":HRUs\n:Attributes AREA LAND_USE_CLASS\n" + hru("1", "300", "FOREST", "TREES") + ":EndHRUs\n");
  EXPECT_EQ(app_failure([&] { apply("{}", R"({"urbanization":5})"); }).second,
            "This model has no urban land-use class, so urbanization can't be applied. Add one to :LandUseClasses "
            "(with its parameters) in the .rvp first. Defined classes: none found.");
}

// Raven places an HRU row's columns by position, whatever :Attributes says (checked with
// Raven 4.12: the names reordered, renamed or with ID first leave every output the same).
TEST_F(LandUse, RowsArePlacedByPositionWhateverTheAttributesSay) {
  fs::remove(model_ / "model.rvp");
  // Six columns, so there is no 7th to read. The row has to be skipped and kept as it is.
  const std::string short_row = "  2 1.0 300 45.0 -75.0 1\n";  // too short to have a land use
  // Builds the file with the land use of the rows inside tables as parameters: "first" for HRU 1,
  // "last" for HRUs 4 and 5. HRU 3 stands after :EndHRUs and keeps FOREST. Vegetation is FOREST
  // throughout, so a rewrite that followed the swapped names in :Attributes would change the wrong
  // column and show in the comparison.
  const auto table = [&](std::string_view first, std::string_view last) {
    return ":HRUs\n"
           "  :Attributes ELEVATION AREA LONGITUDE LATITUDE BASIN_ID VEG_CLASS LAND_USE_CLASS\n" +
           hru("1", "300", first, "FOREST") + short_row + ":EndHRUs\n" + hru("3", "300", "FOREST", "FOREST") +
           ":HRUs\n  :Attributes LAND_USE_CLASS\n" + hru("4", "310", last, "FOREST") +
           "  :Attributes A B C D E F G H I J K L\n" + hru("5", "320", last, "FOREST") + ":EndHRUs\n";
  };
  write_file(rvh_, table("FOREST", "FOREST"));
  // Three rows change, HRUs 1, 4 and 5. A second :Attributes line inside a table does not alter
  // how the rows after it are read.
  EXPECT_EQ(apply(R"({"FOREST":"CROP"})"), (LandUseCounts{3, 0}));
  EXPECT_EQ(files::read_file(rvh_), table("CROP", "CROP"));  // the row between the tables is none
}

// ---- the Nith model ----------------------------------------------------------------------

std::optional<fs::path> nith_copy(const fs::path& into) {
  // Returns nothing where the shared fixtures are not present, and the callers then skip instead
  // of failing.
  const auto fixtures = testing::fixtures_dir();
  if (!fixtures || !fs::is_directory(*fixtures / "raven-models" / "Nith")) return std::nullopt;
  fs::copy(*fixtures / "raven-models" / "Nith", into, fs::copy_options::recursive);
  // A copied file takes over the permissions of its source, so a read-only fixture would give a
  // copy that the rewrite could not open for writing.
  for (const auto& e : fs::recursive_directory_iterator(into))
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  return into;
}

TEST(LandUseOnNith, UrbanizationTenMovesTheFirstThreeEligibleRows) {
  testing::TempDir tmp;
  const auto model = nith_copy(tmp.path() / "Nith");
  if (!model) GTEST_SKIP() << "shared fixture model Nith not found beside the checkout (../shared/fixtures)";
  const TextLines before = read_lines(*model / "Nith.rvh");
  const std::string before_text = files::read_file(*model / "Nith.rvh");
  // This and the next check make sure the model really mixes CRLF and LF line ends. Without that
  // mix the comparison at the end would prove less than it claims.
  ASSERT_NE(before_text.find("\r\n"), std::string::npos);
  ASSERT_NE(before_text.find("AllHRUs\n"), std::string::npos);  // an LF line among CRLF ones

  // 30 HRUs are AGRI1, AGRI2 or FOREST1; floor(10 % of 30) = 3, the first three rows.
  EXPECT_EQ(apply_land_use(files::env(), model_reader::read_folder(*model, std::nullopt), {}, land_use_object(R"({"urbanization":10})")), (LandUseCounts{3, 3}));

  // Just the two class tokens differ in each pair. The blanks between them are not adjusted to the
  // new lengths, so the columns after a shorter name move left, as in the third row.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"  1   160.8 388 43.6  -80.84  30 AGRI1   CROP1   SOILPROFC [NONE]  [NONE]  0.71  176",
       "  1   160.8 388 43.6  -80.84  30 URBAN   URBAN1   SOILPROFC [NONE]  [NONE]  0.71  176"},
      {"  2   29.1  386 43.6  -80.82  30 AGRI1   CROP1   SOILPROFD [NONE]  [NONE]  0.52  179",
       "  2   29.1  386 43.6  -80.82  30 URBAN   URBAN1   SOILPROFD [NONE]  [NONE]  0.52  179"},
      {"  3   13.6  391 43.59 -80.83  30 FOREST1 FOREST1 SOILPROFC [NONE]  [NONE]  1.24  208",
       "  3   13.6  391 43.59 -80.83  30 URBAN URBAN1 SOILPROFC [NONE]  [NONE]  1.24  208"},
  };
  // The expected file is built from the lines read before the change, so the three rows are the
  // only difference allowed.
  TextLines expected = before;
  for (const auto& [was, now] : rows) {
    auto at = std::find(expected.lines.begin(), expected.lines.end(), was);
    // Stops the test when a row is not found, since the next line writes through the iterator.
    ASSERT_NE(at, expected.lines.end()) << was;
    *at = now;
  }
  // Every other byte stays, the LF line among the CRLF ones too.
  const std::string expected_text = expected.text();
  EXPECT_NE(expected_text.find("AllHRUs\n"), std::string::npos);
  EXPECT_EQ(files::read_file(*model / "Nith.rvh"), expected_text);
  EXPECT_EQ(std::count(expected_text.begin(), expected_text.end(), '\n'),
            std::count(before_text.begin(), before_text.end(), '\n'));
}

TEST(LandUseOnNith, DeforestationNeedsAGrassClass) {
  testing::TempDir tmp;
  const auto model = nith_copy(tmp.path() / "Nith");
  if (!model) GTEST_SKIP() << "shared fixture model Nith not found beside the checkout (../shared/fixtures)";
  const std::string before = files::read_file(*model / "Nith.rvh");
  // WETLAND belongs to the water bucket, so none of the six defined classes can serve as grass or
  // open land.
  EXPECT_EQ(app_failure([&] { apply_land_use(files::env(), model_reader::read_folder(*model, std::nullopt), {}, land_use_object(R"({"deforestation":30})")); }),
            std::make_pair(400, std::string("This model has no grass/open land-use class, so deforestation can't be "
                                            "applied. Add one to :LandUseClasses (with its parameters) in the .rvp "
                                            "first. Defined classes: AGRI1, AGRI2, FOREST1, URBAN, WATER, WETLAND.")));
  // The refusal has to come before any writing, so the file is compared byte for byte.
  EXPECT_EQ(files::read_file(*model / "Nith.rvh"), before);
}

}  // namespace
}  // namespace tolvane::model_changes::land_use

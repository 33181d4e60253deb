// The import's wiring of a forcing file into the main .rvt, through the real server: the
// gauge's linked files are those Raven opens, and a model with a line Raven cannot read as
// written is refused with that line named and nothing written.
#include "support/data_routes.hpp"
#include "support/folder_contents.hpp"
#include "support/project_fixture.hpp"
#include "support/sample_exports.hpp"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using ImportWiring = DataRoutes;

constexpr std::string_view kClimateExport = "en_climate_daily_ON_6105976_P1D.csv";

std::string gauge_linking(std::string_view name) {
  return ":Gauge Ottawa\n  :Latitude 45.38\n  :Longitude -75.72\n  :Elevation 79\n  :RedirectToFile " +
         std::string(name) + "\n:EndGauge\n";
}

const std::string kOldPrecip =
    ":MultiData\n 2021-03-01 00:00:00 1.0 2\n :Parameters PRECIP\n :Units mm/d\n 1\n 2\n:EndMultiData\n";

// Raven takes the rest of the line as the name, blanks kept: the old precipitation file is
// read, and the imported one takes its place.
TEST_F(ImportWiring, AGaugesFileNamedWithABlankIsReadAndReplaced) {
  write_file(model_dir() / "old data/old precip.rvt", kOldPrecip);
  write_file(model_dir() / "model.rvt", gauge_linking("old data/old precip.rvt"));
  auto r = upload("/prepare-raven-input", {file_part(std::string(kClimateExport), climate_daily("\xC2\xB0"))});
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(r.json().at("success"), true) << r.body;
  const std::string rvt = files::read_file(model_dir() / "model.rvt");
  EXPECT_EQ(rvt.find("old precip.rvt"), std::string::npos) << rvt;
  EXPECT_NE(rvt.find(":RedirectToFile OTTAWA_CDA_forcing.rvt"), std::string::npos) << rvt;
  EXPECT_EQ(files::read_file(model_dir() / "old data/old precip.rvt"), kOldPrecip);
}

// An LF .rvt with one CRLF line, as an edit on another system leaves it: the import's
// rewrite keeps every line's own ending, and a line it puts in ends as the line it is put
// before, or the last line.
TEST_F(ImportWiring, TheMainRvtKeepsEachLinesOwnEnding) {
  write_file(model_dir() / "old.rvt", kOldPrecip);
  write_file(model_dir() / "model.rvt", "# basin\r\n" + gauge_linking("old.rvt"));
  auto replaced = upload("/prepare-raven-input", {file_part(std::string(kClimateExport), climate_daily("\xC2\xB0"))});
  ASSERT_EQ(replaced.status, 200) << replaced.body;
  ASSERT_EQ(replaced.json().at("success"), true) << replaced.body;
  EXPECT_EQ(files::read_file(model_dir() / "model.rvt"),
            "# basin\r\n" + gauge_linking("OTTAWA_CDA_forcing.rvt"));

  // A model without a gauge is given one after its last line.
  fs::remove_all(model_dir());
  write_file(model_dir() / "model.rvt", "# basin\r\n# no gauge yet\n");
  auto added = upload("/prepare-raven-input", {file_part(std::string(kClimateExport), climate_daily("\xC2\xB0"))});
  ASSERT_EQ(added.status, 200) << added.body;
  ASSERT_EQ(added.json().at("success"), true) << added.body;
  const std::string rvt = files::read_file(model_dir() / "model.rvt");
  EXPECT_TRUE(rvt.starts_with("# basin\r\n# no gauge yet\n:Gauge OTTAWA_CDA\n")) << rvt;
  EXPECT_EQ(rvt.find('\r', 8), std::string::npos) << rvt;

  // An observation file is linked after the last line.
  write_file(model_dir() / "model.rvt", "# basin\r\n# observations\n");
  auto observed = upload("/prepare-raven-input", {file_part("flow.csv", daily_flow_csv(5)), text_part("subbasin_id", "1")});
  ASSERT_EQ(observed.status, 200) << observed.body;
  EXPECT_EQ(files::read_file(model_dir() / "model.rvt"),
            "# basin\r\n# observations\n:RedirectToFile observed_hydrograph_1.rvt\n");
}

// Each name Raven cannot open, and each line it does not read, as the model reader tells them.
TEST_F(ImportWiring, AModelWithALineRavenCannotReadIsRefusedWithNothingWritten) {
  struct Case {
    const char* what;
    std::string rvt;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"a glued #", gauge_linking("old_precip.rvt#daily"),
       "Cannot find file old_precip.rvt#daily, named by :RedirectToFile on line 5 of model.rvt: Raven reads \"#\" as "
       "part of a name unless a blank stands before it. Put a blank before \"#\" to start a comment."},
      {"letter case", gauge_linking("OLD_PRECIP.rvt"),
       "Cannot find file OLD_PRECIP.rvt, named by :RedirectToFile on line 5 of model.rvt: the file on disk is named "
       "old_precip.rvt, and Raven on Linux needs the letter case to match. Rename the file or write old_precip.rvt."},
      {"a lower-case command", ":gauge Ottawa\n  :Latitude 45.38\n:EndGauge\n",
       "Raven does not know :gauge on line 1 of model.rvt: it reads commands only in their own letter case, so it "
       "ignores the line. Write :Gauge."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(model_dir());
    write_file(model_dir() / "old_precip.rvt", kOldPrecip);
    write_file(model_dir() / "model.rvt", c.rvt);
    const auto before = files_under(workspace_);
    auto r = upload("/prepare-raven-input", {file_part(std::string(kClimateExport), climate_daily("\xC2\xB0"))});
    expect_detail(r, 400, c.refusal);
    EXPECT_EQ(files_under(workspace_), before);
  }
}

}  // namespace
}  // namespace tolvane::testing

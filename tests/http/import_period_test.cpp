// An import that takes the place of a gauge's old data and covers less of the model's run than
// they did, through the real server on a copy of the Nith model (2002-10-01 for 730 days; its
// Stratford gauge reads Stratford.rvt, four years from 2002-10-01): the write plan says both
// periods and where Raven would stop, the write is refused with nothing changed until the
// user confirms it, and then it replaces.
#include "support/data_routes.hpp"
#include "support/folder_contents.hpp"
#include "support/project_fixture.hpp"

#include <cstdio>

namespace tolvane::testing {
namespace {

using ImportPeriod = DataRoutes;

constexpr std::string_view kGauge = "Stratford WWTP EC Climate Station";

// Daily precipitation and temperatures from 2002-10-01 to 2003-03-31.
std::string half_year() {
  std::string text = "Date,Precip (mm),Tmax (C),Tmin (C)\n";
  const int lengths[] = {31, 30, 31, 31, 28, 31};
  int i = 0;
  for (int m = 0; m < 6; ++m)
    for (int d = 1; d <= lengths[m]; ++d, ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "%04d-%02d-%02d,%.1f,%.1f,%.1f\n", m < 3 ? 2002 : 2003, (m + 9) % 12 + 1, d,
                    (i * 1.7) - 5 * (i / 3), 8.0 - i % 9, -2.0 - i % 5);
      text += line;
    }
  return text;
}

std::vector<FormPart> import_parts(bool confirmed) {
  std::vector<FormPart> parts{file_part("stratford_half_year.csv", half_year()),
                              text_part("source_kind", "generic_csv"),
                              text_part("timestamp_col", "Date"),
                              text_part("value_col", "Precip (mm)"),
                              text_part("semantic_type", "precipitation"),
                              text_part("column_map_json", R"j({"Tmax (C)":"TEMP_MAX","Tmin (C)":"TEMP_MIN"})j"),
                              text_part("gauge", std::string(kGauge))};
  if (confirmed) parts.push_back(text_part("replace_shorter", "true"));
  return parts;
}

TEST_F(ImportPeriod, AShorterFileReplacesAGaugesDataOnlyOnceTheUserConfirms) {
  TOLVANE_REQUIRE_FIXTURES();
  use_fixture_model("Nith");
  const std::string sentence =
      "Stratford.rvt now covers 2002-10-01 to 2006-09-30; the new file ends 2003-03-31, so Raven would not start: it "
      "would have no forcing from 2003-04-01 to 2004-09-29 (548 days), and the model's run ends on 2004-09-29.";

  auto preview = upload("/normalize-preview", import_parts(false));
  ASSERT_EQ(preview.status, 200) << preview.body;
  EXPECT_EQ(preview.json().at("write_plan").at("shorter_period"), json::value(sentence)) << preview.body;

  const auto before = files_under(workspace_);
  auto refused = upload("/prepare-raven-input", import_parts(false));
  ASSERT_EQ(refused.status, 200) << refused.body;
  EXPECT_EQ(refused.json().at("success"), false) << refused.body;
  EXPECT_EQ(refused.json().at("shorter_period"), json::value(sentence)) << refused.body;
  EXPECT_EQ(std::string(refused.json().at("message").as_string()).rfind(sentence, 0), 0u) << refused.body;
  EXPECT_EQ(files_under(workspace_), before);

  auto written = upload("/prepare-raven-input", import_parts(true));
  ASSERT_EQ(written.status, 200) << written.body;
  ASSERT_EQ(written.json().at("success"), true) << written.body;
  const std::string rvt = files::read_file(model_dir() / "Nith.rvt");
  EXPECT_EQ(rvt.find(":RedirectToFile Stratford.rvt"), std::string::npos) << rvt;
  EXPECT_NE(rvt.find(":RedirectToFile stratford_half_year_forcing.rvt"), std::string::npos) << rvt;
}

}  // namespace
}  // namespace tolvane::testing

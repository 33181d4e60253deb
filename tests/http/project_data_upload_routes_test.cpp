// The five upload routes with export-shaped files: their answers key by key, what the two
// writing routes leave on disk, and that an upload's name never leads a write elsewhere.
#include "support/data_routes.hpp"
#include "support/workbook_writer.hpp"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using UploadRoutes = DataRoutes;

using Keys = std::vector<std::string>;

// The import test expects exactly three records from this export, so changing its rows changes
// that count too.
const std::string kFlow(kHydrometricDaily);

// Keys is a vector, so comparing it with keys_of checks the order of the answer's keys as well as
// their names.
TEST_F(UploadRoutes, ParsePreviewShowsFiftyRowsOfATextTable) {
  // 120 rows lie well past the cap on the sample: sample_rows stops at 50 while row_count still
  // counts the whole table.
  auto r = upload("/parse-preview", {file_part("flow.csv", daily_flow_csv(120))});
  ASSERT_EQ(r.status, 200) << r.body;
  auto v = r.json();
  EXPECT_EQ(keys_of(v), (Keys{"columns", "sample_rows", "row_count", "detected_encoding", "detected_delimiter",
                              "sheet_names", "active_sheet", "suggested_timestamp_col", "suggested_value_col",
                              "warnings"}));
  EXPECT_EQ(v.at("sample_rows").as_array().size(), 50u);
  EXPECT_EQ(v.at("row_count").to_number<int>(), 120);
  EXPECT_EQ(v.at("detected_delimiter"), ",");
  // A text table has no sheets. Both keys stay in the answer with null, so a client can read them
  // without first testing for them.
  EXPECT_TRUE(v.at("sheet_names").is_null());
  EXPECT_TRUE(v.at("active_sheet").is_null());
  EXPECT_EQ(v.at("suggested_timestamp_col"), "date");
  EXPECT_EQ(v.at("suggested_value_col"), "flow");

  // A cell of blanks alone becomes null, and " 3.5 " is trimmed and read as a number. The second
  // row stops after "x", so its missing last cell is null instead of shifting or dropping the row.
  auto cells = upload("/parse-preview", {file_part("c.csv", "date,a,b\n2020-01-01,   , 3.5 \n2020-01-02,x\n")}).json();
  EXPECT_EQ(json::write_compact(cells.at("sample_rows")),
            R"([{"date":"2020-01-01","a":null,"b":3.5},{"date":"2020-01-02","a":"x","b":null}])");
}

TEST_F(UploadRoutes, ParsePreviewOfAWorkbookNamesItsSheets) {
  using namespace workbook;
  // The sheet asked for is the second one, so an answer that fell back on the first sheet would
  // show "Notes" and its single cell.
  std::string book = write_xlsx({{"Notes", {{text("read me")}}},
                                 {"Flows", {{text("date"), text("flow")}, {date(43831), num(1.5)}}}});
  auto r = upload("/parse-preview", {file_part("flows.xlsx", book), text_part("sheet_name", "Flows")});
  ASSERT_EQ(r.status, 200) << r.body;
  auto v = r.json();
  EXPECT_EQ(json::write_compact(v.at("sheet_names")), R"(["Notes","Flows"])");
  EXPECT_EQ(v.at("active_sheet"), "Flows");
  // A workbook has no delimiter, the mirror of the null sheet keys a text table gets.
  EXPECT_TRUE(v.at("detected_delimiter").is_null());
  EXPECT_EQ(json::write_compact(v.at("columns")), R"(["date","flow"])");
}

TEST_F(UploadRoutes, DetectAndNormalizeAnswerTheirKeysOnly) {
  // The argument is the degree sign in UTF-8, the two bytes C2 B0.
  auto detected = upload("/detect-source", {file_part("en_climate_daily_ON_6105976_P1D.csv", climate_daily("\xC2\xB0"))});
  ASSERT_EQ(detected.status, 200) << detected.body;
  EXPECT_EQ(keys_of(detected.json()), (Keys{"project_id", "profile"}));
  EXPECT_EQ(detected.json().at("project_id"), json::value(id_));
  EXPECT_EQ(detected.json().at("profile").at("source_kind"), "eccc_station");

  auto normalized = upload("/normalize-preview", {file_part("05BB001_daily.csv", kFlow)});
  ASSERT_EQ(normalized.status, 200) << normalized.body;
  auto v = normalized.json();
  EXPECT_EQ(keys_of(v), (Keys{"project_id", "profile", "dataset", "continuity", "write_plan"}));
  // Observations change no gauge.
  EXPECT_EQ(json::write_compact(v.at("write_plan")), R"({"gauges":[],"warnings":[],"error":null,"gauge_names":[],"doubts":[]})");
  // The profile and the dataset both carry the source kind, and the two must agree.
  EXPECT_EQ(v.at("profile").at("source_kind"), v.at("dataset").at("source_kind"));
  EXPECT_TRUE(v.at("continuity").as_object().contains("series_reports"));
  // A preview may not store the upload. The data folder may be missing or present, but if it is
  // there it must be empty.
  EXPECT_FALSE(fs::exists(data_dir()) && !fs::is_empty(data_dir()));
}

TEST_F(UploadRoutes, ImportStoresTheSeriesWithItsProvenance) {
  // The column names are those of the export's own header, sent by the caller instead of being
  // suggested by the server.
  auto r = upload("/import", {file_part("05BB001_daily.csv", kFlow), text_part("timestamp_col", "Date"),
                              text_part("value_col", "Value"), text_part("semantic_type", "flow")});
  ASSERT_EQ(r.status, 200) << r.body;
  auto v = r.json();
  EXPECT_EQ(keys_of(v), (Keys{"project_id", "status", "message", "records_imported", "saved_filename", "semantic_type",
                              "raven_column", "provenance_path", "quality_report"}));
  EXPECT_EQ(v.at("records_imported").to_number<int>(), 3);
  EXPECT_TRUE(fs::exists(data_dir() / "05BB001_daily.csv"));
  // The answer gives the provenance path relative to the workspace, so it is joined to the
  // workspace before the look on disk.
  EXPECT_TRUE(fs::exists(workspace_ / std::string(v.at("provenance_path").as_string())));
}

TEST_F(UploadRoutes, PrepareRavenInputWritesTheModelFilesAndNamesTheProjectOnce) {
  auto r = upload("/prepare-raven-input", {file_part("05BB001_daily.csv", kFlow)});
  ASSERT_EQ(r.status, 200) << r.body;
  auto v = r.json();
  EXPECT_EQ(v.at("success"), true) << r.body;
  EXPECT_EQ(keys_of(v).back(), "project_id");
  EXPECT_EQ(v.at("project_id"), json::value(id_));
  std::size_t mentions = 0;
  // The count is taken on the raw body because a parsed object holds one value per key and would
  // hide a key written twice. Each search restarts one character after the last hit, so the loop
  // moves on and ends at npos.
  for (std::size_t at = r.body.find("\"project_id\""); at != std::string::npos; at = r.body.find("\"project_id\"", at + 1))
    ++mentions;
  EXPECT_EQ(mentions, 1u);
  // The default subbasin is 1.
  for (const auto& artifact : v.at("artifacts").as_array())
    EXPECT_TRUE(fs::exists(model_dir() / std::string(artifact.as_string()))) << artifact;
  EXPECT_TRUE(fs::exists(model_dir() / "observed_hydrograph_1.rvt"));
  // The table is kept in the data folder, while the artifacts checked above are paths inside the
  // model folder.
  EXPECT_TRUE(fs::exists(data_dir() / std::string(v.at("csv_file").as_string())));
}

TEST_F(UploadRoutes, PrepareRavenInputFillsForcingGapsUnlessTurnedOff) {
  const auto climate = climate_daily("\xC2\xB0");
  // With filling off the gap stays, and the answer is still status 200: the failure is told by
  // "success" in the body, not by the HTTP status. The second request sends the same bytes without
  // the field, which shows that filling is on by default.
  auto off = upload("/prepare-raven-input", {file_part("en_climate_daily_ON_6105976_P1D.csv", climate),
                                             text_part("apply_infill", "false")});
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_EQ(off.json().at("success"), false);
  auto on = upload("/prepare-raven-input", {file_part("en_climate_daily_ON_6105976_P1D.csv", climate)});
  ASSERT_EQ(on.status, 200) << on.body;
  EXPECT_EQ(on.json().at("success"), true) << on.body;
  EXPECT_FALSE(on.json().at("infill_audit").as_array().empty());
}

TEST_F(UploadRoutes, TheCatalogSaysHowAnImportFilledEachStoredSeriesGaps) {
  // The map names a method for TEMP_MAX alone, and the catalog must later report that same method
  // for the stored series.
  auto r = upload("/prepare-raven-input", {file_part("en_climate_daily_ON_6105976_P1D.csv", climate_daily("\xC2\xB0")),
                                           text_part("infill_methods_json", R"({"TEMP_MAX":"nearest"})")});
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(r.json().at("success"), true) << r.body;
  auto catalog = get("/catalog");
  ASSERT_EQ(catalog.status, 200) << catalog.body;
  const json::value listing = catalog.json();
  // Keyed by Raven column. An entry without filled_gaps is stored as "none", so a listed series
  // without gaps differs from one the catalog does not list, which operator[] below would give as
  // an empty text.
  std::map<std::string, std::string> filled;
  for (const auto& entry : listing.at("files").as_array()) {
    const auto& e = entry.as_object();
    // Catalog entries that carry no Raven column are passed over.
    if (e.contains("raven_column"))
      filled[std::string(e.at("raven_column").as_string())] =
          e.contains("filled_gaps") ? json::write_compact(e.at("filled_gaps")) : "none";
  }
  // The maximum temperature's one blank day was filled from its nearest; the total precipitation had no gap.
  EXPECT_EQ(filled["TEMP_MAX"], R"({"method":"nearest","rows":1})");
  EXPECT_EQ(filled["PRECIP"], "none");
}

TEST_F(UploadRoutes, UploadNamesNeverLeadOutsideTheProject) {
  // The folder that holds the workspace. Its entries are counted before and after, so a stray file
  // or folder left there under another name is noticed too.
  const fs::path outside = workspace_.parent_path();
  auto before = std::distance(fs::directory_iterator(outside), fs::directory_iterator());

  // A file already in Raven's format: it is passed through and must land byte for byte, under the
  // last part of its name alone.
  const std::string rvt = ":ObservationData HYDROGRAPH 1 m3/s\n2020-01-01 00:00:00 1.0 2\n1.0\n2.0\n:EndObservationData\n";
  auto raven = upload("/prepare-raven-input", {file_part("../../x.rvt", rvt)});
  ASSERT_EQ(raven.status, 200) << raven.body;
  EXPECT_EQ(raven.json().at("passthrough"), true);
  EXPECT_EQ(read_text(model_dir() / "x.rvt"), rvt);

  // On Linux a backslash is an ordinary character in a file name, so this spelling stays one long
  // name unless the server itself treats it as a separator. The stored name must be just x.csv.
  auto imported = upload("/import", {file_part("..\\..\\x.csv", daily_flow_csv(3)), text_part("timestamp_col", "date"),
                                     text_part("value_col", "flow")});
  ASSERT_EQ(imported.status, 200) << imported.body;
  EXPECT_TRUE(fs::exists(data_dir() / "x.csv"));

  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), before);
  EXPECT_FALSE(fs::exists(outside / "x.rvt"));
  // One level higher still, in case the name climbed further than the folder counted above.
  EXPECT_FALSE(fs::exists(outside.parent_path() / "x.rvt"));
  EXPECT_FALSE(fs::exists(outside / "x.csv"));
}

}  // namespace
}  // namespace tolvane::testing

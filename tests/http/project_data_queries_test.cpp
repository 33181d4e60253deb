// The read-only routes over stored files: catalogue, file list, provenance, and the
// preview, series and quality figures of one file, with their query strings.
#include "support/data_routes.hpp"

namespace tolvane::testing {
namespace {

using QueryRoutes = DataRoutes;
using Keys = std::vector<std::string>;

// 34 characters are exactly "Failed to deserialize query string"; the reason that follows is cut
// off.
std::string plain_text_start(const HttpResponse& r) { return r.body.substr(0, 34); }

// Mostly the shape of the answers is checked, by their keys in order; only the file list is
// compared whole.
TEST_F(QueryRoutes, ProjectLevelRoutesAnswerTheServices) {
  store_data_file("rain.csv", "timestamp,value\n2020-01-01,1\n2020-01-02,0\n");
  auto catalog = get("/catalog");
  ASSERT_EQ(catalog.status, 200) << catalog.body;
  EXPECT_EQ(keys_of(catalog.json()), (Keys{"project_id", "model_dir", "files"}));
  EXPECT_EQ(json::write_compact(get("/files").json()), R"({"files":["rain.csv"]})");
  auto provenance = get("/provenance");
  ASSERT_EQ(provenance.status, 200) << provenance.body;
  EXPECT_EQ(keys_of(provenance.json()), (Keys{"project_id", "count", "entries"}));
}

TEST_F(QueryRoutes, AlignmentAndReadinessOfARealModel) {
  TOLVANE_REQUIRE_FIXTURES();
  use_fixture_model("Irondequoit");

  auto alignment = get("/period-alignment");
  ASSERT_EQ(alignment.status, 200) << alignment.body;
  auto a = alignment.json();
  EXPECT_EQ(keys_of(a), (Keys{"project_id", "status", "aligned", "simulation", "forcing", "issues", "warnings"}));
  EXPECT_EQ(a.at("status"), "aligned") << alignment.body;
  EXPECT_EQ(a.at("forcing").at("file"), "IrondequoitGauge.rvt");
  EXPECT_EQ(a.at("forcing").at("records").to_number<int>(), 4749);
  EXPECT_EQ(a.at("simulation").at("start"), "2000-01-01 00:00:00");

  // Stored after the alignment was asked for. The readiness answer must still carry the same
  // alignment, so a file in the data folder does not change what is read from the model.
  store_data_file("rain.csv", "timestamp,value\n2020-01-01,1\n");
  auto readiness = get("/raven-readiness");
  ASSERT_EQ(readiness.status, 200) << readiness.body;
  auto r = readiness.json();
  EXPECT_EQ(keys_of(r), (Keys{"project_id", "pipeline_entries", "catalog", "period_alignment"}));
  EXPECT_EQ(json::write_compact(r.at("period_alignment")), json::write_compact(a));
  // Only rain.csv is listed: the model's own files do not count as catalogue entries.
  EXPECT_EQ(r.at("catalog").at("files").as_array().size(), 1u) << readiness.body;
}

TEST_F(QueryRoutes, PreviewRowCountsAreClamped) {
  // 150 rows are more than the cap of 100, so the largest case is cut by the clamp and not by the
  // end of the file.
  store_data_file("flow.csv", daily_flow_csv(150));
  // Without `rows` the preview has 10. Numbers outside 1 to 100 are moved to the nearer end, so 0
  // gives 1 and 100000 gives 100, and an unknown parameter is ignored.
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 10}, {"&rows=0", 1}, {"&rows=25", 25}, {"&rows=100000", 100}, {"&unknown=1", 10}};
  for (const auto& [extra, rows] : cases) {
    auto r = get("/preview?file_name=flow.csv" + extra);
    ASSERT_EQ(r.status, 200) << extra << ": " << r.body;
    EXPECT_EQ(r.json().as_array().size(), rows) << extra;
  }
  // Values that are not a single whole number of zero or more are refused, not clamped. The empty
  // entry stands for a request with no file_name at all, which fails in the same reader.
  for (std::string bad : {"&rows=-1", "&rows=", "&rows=2.5", "&rows=1&rows=2", ""}) {
    auto r = get(bad.empty() ? "/preview" : "/preview?file_name=flow.csv" + bad);
    EXPECT_EQ(r.status, 400) << bad;
    // This refusal is plain text, unlike the JSON detail the routes give for their own errors.
    EXPECT_EQ(plain_text_start(r), "Failed to deserialize query string") << bad << ": " << r.body;
  }
  // A file with a header but no rows is a valid, empty preview, not an error.
  store_data_file("header.csv", "timestamp,value\n");
  EXPECT_EQ(get("/preview?file_name=header.csv").body, "[]");
}

TEST_F(QueryRoutes, PreviewCellsAndFileLookup) {
  // Covers blanks around a number, empty cells, and a last row with fewer cells than the header.
  // Empty and absent cells both come back as null, so each row keeps all its keys.
  store_data_file("cells.csv", "timestamp,value,code\n2020-01-01, 12.5 ,-1.2345\n2020-01-02,,\n2020-01-03\n");
  EXPECT_EQ(get("/preview?file_name=cells.csv").body,
            R"([{"timestamp":"2020-01-01","value":12.5,"code":"-1.2345"},)"
            R"({"timestamp":"2020-01-02","value":null,"code":null},{"timestamp":"2020-01-03","value":null,"code":null}])");
  // The data folder wins over the model folder.
  store_data_file("both.csv", "a\n1\n");
  write_file(model_dir() / "both.csv", "b\n2\n");
  EXPECT_EQ(get("/preview?file_name=both.csv").body, R"([{"a":1.0}])");
  // Found only in the model folder, so the lookup must go on there when the data folder has no
  // such file.
  write_file(model_dir() / "only model.csv", "b\n2\n");
  EXPECT_EQ(get("/preview?file_name=only%20model.csv").body, R"([{"b":2.0}])");
  // "+" is a blank; a name holding "+" must be sent escaped.
  EXPECT_EQ(get("/preview?file_name=only+model.csv").body, R"([{"b":2.0}])");
  store_data_file("a+b.csv", "c\n3\n");
  EXPECT_EQ(get("/preview?file_name=a%2Bb.csv").body, R"([{"c":3.0}])");
  // The file a+b.csv exists, but the name is decoded to "a b.csv" before the lookup, and the
  // message shows the decoded name.
  expect_detail(get("/preview?file_name=a+b.csv"), 404, "Data file a b.csv not found");
}

TEST_F(QueryRoutes, InvalidNamesAreRefusedBeforeTheProjectIsLookedUp) {
  // Two dots are refused anywhere in the name, even in a..b.csv, which has no separator. An empty
  // name gets the same answer. For a valid name the missing project would give 404 instead.
  for (std::string name : {"", "..%2Fx.csv", "a%2Fb.csv", "a%5Cb.csv", "a..b.csv"})
    for (std::string route : {"/preview", "/timeseries", "/quality/metrics"})
      expect_detail(get(route + "?file_name=" + name, "ghost"), 400,
                    "Invalid filename: directory components are not allowed.");
}

TEST_F(QueryRoutes, OversizedStoredFilesAreRefused) {
  std::string big = "timestamp,value\n";
  // Padding with line ends takes the file one byte past the limit. It is stored directly because
  // an upload of this size would be refused with 413; reading it back gives 400.
  big.resize(kFilePartLimit + 1, '\n');
  store_data_file("big.csv", big);
  for (std::string route : {"/preview", "/timeseries", "/quality/metrics"})
    expect_detail(get(route + "?file_name=big.csv"), 400, "File exceeds maximum size of 20 MB");
}

TEST_F(QueryRoutes, SeriesRoutesReadTheNamedColumns) {
  // The header's capitals differ from the default names "timestamp" and "value", so a match must
  // ignore case.
  store_data_file("s.csv", "Timestamp,VALUE,other\n2020-01-01,1.5,7\n2020-01-02 06:00,,8\n");
  auto ts = get("/timeseries?file_name=s.csv");
  ASSERT_EQ(ts.status, 200) << ts.body;
  // The series is named as the column was asked for, "value", not as the header spells it. A date
  // without a time stays a bare date, one with a time gains seconds, and the empty cell keeps its
  // row as null.
  EXPECT_EQ(ts.body, R"({"timestamps":["2020-01-01","2020-01-02 06:00:00"],"values":[1.5,null],"variable":"value"})");
  auto other = get("/timeseries?file_name=s.csv&value_col=other").json();
  EXPECT_EQ(other.at("variable"), "other");
  // The list of columns keeps the header's own spelling.
  expect_detail(get("/timeseries?file_name=s.csv&value_col=nope"), 400,
                "Column 'nope' not found. Available columns: Timestamp, VALUE, other.");
  auto metrics = get("/quality/metrics?file_name=s.csv");
  ASSERT_EQ(metrics.status, 200) << metrics.body;
  EXPECT_EQ(keys_of(metrics.json()), (Keys{"file_name", "total_records", "missing_count", "missing_percent", "outliers",
                                           "outlier_count", "gaps", "statistics", "recommendations"}));
  // The only row has no readable date, so nothing is left to return and both routes refuse the
  // file instead of answering with an empty series.
  store_data_file("dates.csv", "timestamp,value\nsoon,1\n");
  for (std::string route : {"/timeseries", "/quality/metrics"})
    expect_detail(get(route + "?file_name=dates.csv"), 400, "No rows with a readable timestamp.");
}

}  // namespace
}  // namespace tolvane::testing

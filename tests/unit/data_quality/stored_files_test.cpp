// The one-step import and the services on stored data files, on real project stores.
#include "services/data_quality/stored_files.hpp"
#include "support/project_fixture.hpp"
#include "support/workbook_writer.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace tolvane;
using namespace tolvane::data_quality;
using tolvane::testing::app_failure;
using tolvane::testing::write_file;
namespace fs = std::filesystem;
namespace wb = tolvane::testing::workbook;

namespace {

// Binary mode keeps line ends as stored, which the exact comparisons with "\n" rely on. A file
// that can't be opened reads as an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Adds the path of the project's workspace to the fixture, so tests can look at the files on disk
// beside the answers of the services.
class StoredFiles : public tolvane::testing::ProjectFixture {
 protected:
  fs::path workspace() const { return store_.workspace(id_); }
};

TEST_F(StoredFiles, ImportsAWorkbookUnderItsOwnStem) {
  // Serial 44256 is 2021-03-01, and adding 6.5/24 makes it 06:30 that day. The last row has a date
  // but an empty value, which must be kept as a missing record and not dropped.
  const std::string xlsx = wb::write_xlsx({{"S",
                                            {{wb::text("Date"), wb::text("Flow")},
                                             {wb::date(44256), wb::num(2.0)},
                                             {wb::datetime(44256.0 + 6.5 / 24), wb::num(0.1)},
                                             {wb::date(44257), wb::num(1e-7)},
                                             {wb::date(44258), wb::empty()}}}});
  data_pipeline::ImportOptions options;
  // Both column names differ in case from the headers Date and Flow and must still be found.
  options.timestamp_col = "date";
  options.value_col = "FLOW";
  options.semantic_type = "Discharge";
  // The Windows folder part must be dropped whatever the platform, leaving the stem Bow River for
  // both the data file and its provenance record.
  const json::object first = import_file(store_, id_, "C:\\data\\Bow River.xlsx", xlsx, options);
  EXPECT_EQ(first.at("saved_filename"), "Bow River.csv");
  EXPECT_EQ(first.at("provenance_path"), "data/Bow River.provenance.json");
  EXPECT_EQ(first.at("records_imported"), 4);
  EXPECT_EQ(first.at("semantic_type"), "flow");
  EXPECT_EQ(first.at("raven_column"), "HYDROGRAPH");
  EXPECT_EQ(first.at("quality_report").at("total_records"), 4);
  EXPECT_EQ(first.at("quality_report").at("missing_records"), 1);
  // Midnight is written as a date alone and other times in full. 1e-7 is written without an
  // exponent, and the empty cell leaves nothing after the comma.
  EXPECT_EQ(read_text(workspace() / "data" / "Bow River.csv"),
            "timestamp,value\n2021-03-01,2\n2021-03-01 06:30:00,0.1\n2021-03-02,0.0000001\n2021-03-03,\n");
  const json::object record = json::parse(read_text(workspace() / "data" / "Bow River.provenance.json")).as_object();
  EXPECT_EQ(record.at("source"), "wizard");
  EXPECT_EQ(record.at("file"), "data/Bow River.csv");

  // A second identical import replaces both files and answers the same.
  write_file(workspace() / "data" / "Bow River.csv", "stale");
  // With the data file overwritten and the record removed, the checks below can pass only if the
  // second import writes both again. An equal answer also means the saved name stays the same when
  // the file already exists.
  fs::remove(workspace() / "data" / "Bow River.provenance.json");
  EXPECT_EQ(import_file(store_, id_, "C:\\data\\Bow River.xlsx", xlsx, options), first);
  EXPECT_TRUE(fs::exists(workspace() / "data" / "Bow River.provenance.json"));
  EXPECT_NE(read_text(workspace() / "data" / "Bow River.csv"), "stale");
}

TEST_F(StoredFiles, ImportNamesAndRefusals) {
  // Only the last extension is cut, so rain.2020.csv keeps its year, and a leading dot does not
  // start an extension. Names that leave no usable stem, such as x/, fall back to data.
  EXPECT_EQ(import_stem("a:b.csv"), "data");
  EXPECT_EQ(import_stem("dir/.data"), ".data");
  EXPECT_EQ(import_stem("x/"), "data");
  EXPECT_EQ(import_stem("rain.2020.csv"), "rain.2020");
  data_pipeline::ImportOptions options;
  const std::string csv = "timestamp,value\n2021-01-01,1\n";
  EXPECT_EQ(import_file(store_, id_, "a:b.csv", csv, options).at("saved_filename"), "data.csv");
  EXPECT_TRUE(fs::exists(workspace() / "data" / "data.csv"));
  options.value_col = "flow";
  EXPECT_EQ(app_failure([&] { import_file(store_, id_, "c.csv", csv, options); }),
            std::make_pair(400, std::string("Column 'flow' not found. Available columns: timestamp, value.")));
  // The column must be valid again, or the refusal for the unknown column could hide the one for
  // unreadable timestamps.
  options.value_col = "value";
  EXPECT_EQ(app_failure([&] { import_file(store_, id_, "c.csv", "timestamp,value\nlater,1\n", options); }),
            std::make_pair(400, std::string("No rows with a readable timestamp.")));
  // Neither refused import may leave a data file behind.
  EXPECT_FALSE(fs::exists(workspace() / "data" / "c.csv"));
}

TEST_F(StoredFiles, TimeseriesAnswersTheRequestedColumnText) {
  // The rows are out of order and the header differs in case from the default names. The answer is
  // sorted by time, turns the blank value into null, and names the variable "value" instead of the
  // header's "Value".
  write_file(workspace() / "data" / "q.csv", "TIMESTAMP,Value\n2021-01-02,\n2021-01-01,1.5\n");
  const json::object ts = timeseries(store_, id_, "q.csv", {});
  EXPECT_EQ(ts, (json::object{{"timestamps", json::array{"2021-01-01", "2021-01-02"}},
                              {"values", json::array{1.5, nullptr}},
                              {"variable", "value"}}));
  EXPECT_EQ(app_failure([&] { timeseries(store_, id_, "../q.csv", {}); }).first, 400);
}

TEST_F(StoredFiles, QualityCheckKeepsOutliersFirstAndCutsAt200) {
  using namespace std::chrono;
  // The series is built to give more issues than the report holds: 150 outliers and 80 gaps make
  // 230. Outliers are 15 percent of the rows, so the quartiles stay at 1 and 2 and each 1000 lies
  // far outside.
  std::string text = "timestamp,value\n";
  sys_days day = year{2000} / 1 / 1;
  for (int i = 0; i < 1000; ++i) {
    // The date moves before the row is written, so row 0 is 2000-01-02, row 9 is 2000-01-11 and
    // row 10, after a three-day step, is 2000-01-14.
    day += days{i > 0 && i % 10 == 0 && i <= 800 ? 3 : 1};  // 80 gaps of three days
    const bool outlier = i % 6 == 0 && i < 900;              // 150 outliers
    const year_month_day ymd{day};
    char line[48];
    std::snprintf(line, sizeof line, "%04d-%02u-%02u,%d\n", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), outlier ? 1000 : 1 + i % 2);
    text += line;
  }
  write_file(workspace() / "data" / "q.csv", text);
  const json::object metrics = quality_metrics(store_, id_, "q.csv", {});
  // The metrics list all 150 outliers and 80 gaps; the cut at 200 applies to the issues of the
  // quality check.
  EXPECT_EQ(metrics.at("outlier_count"), 150);
  EXPECT_EQ(metrics.at("outliers").as_array().size(), 150u);
  EXPECT_EQ(metrics.at("gaps").as_array().size(), 80u);
  EXPECT_EQ(metrics.at("missing_percent"), 0.0);

  const json::object check = quality_check(store_, id_, "q.csv", {});
  EXPECT_EQ(check.at("status"), "success");
  EXPECT_EQ(check.at("message"), "Quality check complete");
  const json::object& report = check.at("report").as_object();
  EXPECT_EQ(report.at("suspect_records"), 0);
  const json::array& issues = report.at("issues").as_array();
  ASSERT_EQ(issues.size(), 200u);
  // Outliers fill places 0 to 149, so the cut falls on the gaps: 50 of the 80 remain, starting at
  // place 150.
  EXPECT_EQ(issues[149].at("flag"), "outlier");
  EXPECT_EQ(issues[149].at("value"), 1000.0);
  EXPECT_EQ(issues[149].at("message"), "Value is outside the interquartile range fences.");
  const json::object& gap = issues[150].as_object();
  EXPECT_EQ(gap.at("flag"), "gap");
  EXPECT_TRUE(gap.at("value").is_null());
  // A gap is dated by its start, and its end is taken from the first gap in the metrics, so both
  // services must list the gaps in the same order.
  const std::string start(gap.at("timestamp").as_string());
  const std::string end(metrics.at("gaps").at(0).at("end").as_string());
  EXPECT_EQ(gap.at("message").as_string(), "Time gap from \"" + start + "\" to \"" + end + "\"");
  EXPECT_EQ(gap.at("severity"), "warning");
}

}  // namespace

/*
 * Checks diagnose, which reads a run's output folder and reports on flows, water balance,
 * non-finite numbers, Raven's log and scores, and also the parts it can be tested by:
 * scan_storage, non_finite_columns and hydrograph_checks. Small builders write tables in Raven's
 * layout, a test puts them in the output folder, and diagnose is called again after each change.
 * The findings list gathers the program's own errors and warnings and Raven's first error line,
 * while info texts stay apart from it. The checked object tells a check that passed from one that
 * had no file to read, so a false flag elsewhere must be read together with it.
 */
#include "services/diagnostics/post_run.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"

#include "support/project_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using diagnostics::diagnose;
using diagnostics::Findings;

// Compact text pins the number, order and wording of a list in one comparison, and shows the whole
// list when it fails.
std::string texts(const json::value& list) { return json::write_compact(list); }

// A hydrograph file with one simulated column of the given cells (one row each).
// As Raven writes it: the first row is the initial state ("---" for its precipitation),
// unless `initial_state` is false, as under :SuppressOutputICs.
std::string hydrographs_with(const std::vector<std::string>& cells, const std::string& header = "Sub1 [m3/s]",
                             bool initial_state = true) {
  std::string text = "time,date,hour,precip [mm/day]," + header + "\n";
  // The day is the row number plus one, padded below ten: row 8 gives 2001-01-09 and row 9 gives
  // 2001-01-10. The dates hold for up to 31 cells.
  for (std::size_t i = 0; i < cells.size(); ++i)
    text += std::to_string(i) + ",2001-01-" + (i < 9 ? "0" : "") + std::to_string(i + 1) + ",00:00:00.00," +
            (i == 0 && initial_state ? "---," : "0,") + cells[i] + "\n";
  return text;
}

// Each row string carries the cells for the columns named in the header, separated by commas. The
// day has a fixed leading zero, so at most nine rows give valid dates.
std::string storage_with(const std::string& header, const std::vector<std::string>& rows) {
  std::string text = "time [d],date,hour," + header + "\n";
  for (std::size_t i = 0; i < rows.size(); ++i)
    text += std::to_string(i) + ",2001-01-0" + std::to_string(i + 1) + ",00:00:00.00," + rows[i] + "\n";
  return text;
}

class Diagnosis : public ProjectFixture {
 protected:
  void SetUp() override {
    // Tests start from a folder that exists and is empty. It is made again after the removal
    // because an absent folder would be a different case from one without files.
    fs::remove_all(output());
    fs::create_directories(output());
  }
};

TEST_F(Diagnosis, EmptyOutputFolder) {
  // Having no output is itself an error, so the counts are one and not zero. Values that could not
  // be worked out are null, flags stay false, and the last object says that nothing was read.
  auto d = diagnose(store_, id_);
  EXPECT_EQ(
      json::write_compact(d),
      R"({"status":"errors","error_count":1,"warning_count":0,"info":[],)"
      R"("tolvane_qa":{"error_count":1,"warning_count":0,"errors":["No hydrograph output was found. Run the model first."],"warnings":[]},)"
      R"("raven_log":null,)"
      R"("hydrograph_analysis":{"has_negative_flows":false,"has_nan_values":false,"extreme_ratio":null,"zero_flow_days":null,"constant_flow_periods":0},)"
      R"("water_balance_analysis":{"has_negative_storage":false,"storage_dips":[],"balance_error":null},)"
      R"("numerical_stability":{"has_non_finite_values":false},"performance_metrics":{},)"
      R"("storage_analysis":{"min_storage":null,"max_storage":null,"avg_storage":null},)"
      R"("findings":["No hydrograph output was found. Run the model first."],"summary":"1 errors, 0 warnings",)"
      R"("checked":{"run_failed":false,"hydrographs":false,"storage":false,"numbers":false}})");
}

// A run that stopped at its start leaves only Raven's log: the output checks had nothing to
// read, which is not the same as passing.
TEST_F(Diagnosis, AFailedRunLeavesTheOutputChecksUnchecked) {
  // Three lines start with ERROR, which gives the count of 3 below. No table is written, so
  // run_failed is the one member of checked that is true.
  write_output("Raven_errors.txt",
               "ERROR    : USE_DATA is specified as the means of generating PET, but no data is provided at gauge "
               "Gauge1\nERROR    : GenerateGaugeWeights: no gauges present with the following data: PET\n"
               "ERROR    : Errors found in input data. See Raven_errors.txt for details\n");
  auto d = diagnose(store_, id_);
  EXPECT_EQ(json::write_compact(d.at("checked")),
            R"({"run_failed":true,"hydrographs":false,"storage":false,"numbers":false})");
  EXPECT_EQ(d.at("raven_log").at("error_count"), 3);
  // The same folder, now with a table and without the log. Reading the hydrographs also turns on
  // the numbers check, while storage stays false because no storage table exists.
  write_output("Hydrographs.csv", hydrographs_with({"1.0", "2.0", "3.0"}));
  fs::remove(output() / "Raven_errors.txt");
  EXPECT_EQ(json::write_compact(diagnose(store_, id_).at("checked")),
            R"({"run_failed":false,"hydrographs":true,"storage":false,"numbers":true})");
}

TEST_F(Diagnosis, NegativeFlow) {
  write_output("Hydrographs.csv", hydrographs_with({"1.0", "2.0", "-0.00123", "3.0"}));
  auto d = diagnose(store_, id_);
  EXPECT_EQ(d.at("status"), "errors");
  // The minimum is given to four decimals: -0.00123 becomes -0.0012.
  EXPECT_EQ(texts(d.at("findings")), R"j(["Sub1 [m3/s]: negative flow (minimum -0.0012)"])j");
  EXPECT_EQ(d.at("hydrograph_analysis").at("has_negative_flows"), true);
  EXPECT_EQ(d.at("summary"), "1 errors, 0 warnings");
  // Rounding just below zero is no fault.
  write_output("Hydrographs.csv", hydrographs_with({"1.0", "2.0", "-0.0000000005", "3.0"}));
  // The value is -5e-10, within the tolerance, so neither the finding nor the error count may
  // appear.
  d = diagnose(store_, id_);
  EXPECT_EQ(d.at("status"), "ok");
  EXPECT_EQ(texts(d.at("findings")), "[]");
  EXPECT_EQ(d.at("summary"), "0 errors, 0 warnings");
}

TEST_F(Diagnosis, NegativeStorageAndMassBalanceError) {
  // A sound hydrograph table keeps the "No hydrograph output" error away, so what is left comes
  // from the storage table alone.
  write_output("Hydrographs.csv", hydrographs_with({"1.0", "2.0", "3.0"}));
  write_output(
      "WatershedStorage.csv",
      storage_with("rainfall [mm/day],Channel Storage [mm],Soil Water[0] [mm],Glacier Ice [mm], Total [mm], "
                   "Cum. Inputs [mm], Cum. Outflow [mm], MB Error [mm]",
                   {"---,0,10,0,100,0,0,0.2", "1,-0.3,-1.25,-380,110,-5,-5,-1.5", "2,0.1,3,-400,120,1,1,0.7"}));
  // Soil Water[0] goes 10, -1.25, 3 and is reported at its lowest. The mass-balance column goes
  // 0.2, -1.5, 0.7 and counts by size without sign, hence 1.5. The totals 100, 110 and 120 give
  // the average of 110.
  auto d = diagnose(store_, id_);
  EXPECT_EQ(d.at("status"), "warnings");
  EXPECT_EQ(d.at("error_count").as_uint64(), 0u);
  // Channel noise of -0.3 mm and glacier ice are not overdrawn stores, though the channel's
  // dip is said; cumulative columns and the mass-balance column are no stores at all.
  EXPECT_EQ(
      texts(d.at("findings")),
      R"j(["Negative storage in Soil Water[0] [mm] (minimum -1.250 mm)","Mass-balance error reaches 1.500 mm"])j");
  // Both texts are warnings of the program's own checks, so the two lists must be equal, order
  // included.
  EXPECT_EQ(texts(d.at("findings")), texts(d.at("tolvane_qa").at("warnings")));
  EXPECT_EQ(json::write_compact(d.at("water_balance_analysis")),
            R"({"has_negative_storage":true,"storage_dips":[{"store":"Channel Storage [mm]","minimum":-0.3}],"balance_error":1.5})");
  EXPECT_EQ(json::write_compact(d.at("storage_analysis")),
            R"({"min_storage":100.0,"max_storage":120.0,"avg_storage":110.0})");
}

// A model that writes EnSim output gets its water balance checked from the storage table's
// MB error column, as a CSV-output model does: the table is there, so nothing asks to add it.
TEST_F(Diagnosis, TheEnsimStorageTableIsCheckedAsTheCsvIs) {
  write_output("Hydrographs.csv", hydrographs_with({"1.0", "2.0", "3.0"}));
  // Holds the same numbers as the CSV test above, so the same results are expected. There is no
  // date column: the start time and the step stand in the header lines, and names and units stand
  // on lines of their own.
  write_output("run1_WatershedStorage.tb0",
               ":FileType tb0 ASCII EnSim 1.0\n"
               ":Format         Instantaneous\n"
               ":StartTime 2001-01-01 00:00:00.00\n"
               ":DeltaT 24:00:00.00\n"
               "  :ColumnName rainfall \"Channel storage\" \"Soil Water[0]\" \"Total storage\" \"Cum. precip\" "
               "\"Cum. outflow\" \"MB error\"\n"
               "  :ColumnUnits mm/d mm mm mm mm mm mm\n"
               ":EndHeader\n"
               " 0.0 0 10 100 0 0 0.2\n"
               " 1 -0.3 -1.25 110 -5 -5 -1.5\n"
               " 2 0.1 3 120 1 1 0.7\n");
  auto d = diagnose(store_, id_);
  // True although no storage CSV is in the folder.
  EXPECT_EQ(d.at("checked").at("storage"), true);
  // The table's "Channel storage" in mm is reported as "Channel Storage [mm]", the CSV spelling,
  // so a reader of the answer need not know which format the model wrote.
  EXPECT_EQ(json::write_compact(d.at("water_balance_analysis")),
            R"({"has_negative_storage":true,"storage_dips":[{"store":"Channel Storage [mm]","minimum":-0.3}],"balance_error":1.5})");
  EXPECT_EQ(texts(d.at("findings")),
            R"j(["Negative storage in Soil Water[0] [mm] (minimum -1.250 mm)","Mass-balance error reaches 1.500 mm"])j");
  EXPECT_EQ(json::write_compact(d.at("storage_analysis")),
            R"({"min_storage":100.0,"max_storage":120.0,"avg_storage":110.0})");
}

TEST(StorageScan, ColumnsAndThresholds) {
  TempDir tmp;
  // Every call overwrites the same file, so each scan sees just the text it was given.
  auto scan_of = [&](const std::string& text) {
    write_file(tmp.path() / "s.csv", text);
    return diagnostics::scan_storage(tmp.path() / "s.csv");
  };
  // The total column is found despite its spaces and capitals, and the cell "x" is passed over,
  // leaving 5. Rainfall is a rate in mm/d and no store, so its -9 is ignored. Snow reaches
  // -0.0000005, which is within the tolerance, and then -2. The mass-balance column holds 1.0 and
  // -1.0, so its largest size is 1.0; the -7 belongs to a second such column.
  auto scan = scan_of(
      "date,  TOTAL [MM]  ,Rainfall [mm/d],Snow [mm],MB Error [mm],mb error 2 [mm]\n"
      "# a comment line\n"
      "2001-01-01,5,-9,-0.0000005,1.0,-7\n"
      "2001-01-02,x,,-2,-1.0,\n");
  // Stops the test here when the scan is empty, because the next lines dereference it.
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->totals, std::vector<double>{5.0});
  ASSERT_EQ(scan->negative_stores.size(), 1u);
  EXPECT_EQ(scan->negative_stores[0].first, "Snow [mm]");
  EXPECT_EQ(scan->negative_stores[0].second, -2.0);
  EXPECT_EQ(scan->largest_mass_balance_error, 1.0);  // only the first mb column counts

  // A file that is not there gives no scan at all. A table without usable cells gives a scan with
  // empty members, as the next case shows; callers can tell the two apart.
  EXPECT_FALSE(diagnostics::scan_storage(tmp.path() / "missing.csv"));
  scan = scan_of("date,Total [mm]\n2001-01-01,\n");
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan->totals.empty());
  // Without a mass-balance column the value is absent rather than zero, since zero would claim a
  // perfect balance.
  EXPECT_FALSE(scan->largest_mass_balance_error);
}

TEST_F(Diagnosis, FixtureRuns) {
  TOLVANE_REQUIRE_FIXTURES();
  struct Case {
    const char* run;
    const char* findings;
  };
  // Salmon_HBV holds glacier ice down to hundreds of mm below zero and channel storage a
  // little below zero, both normal for Raven; its example parameters leave the river dry
  // on most days.
  const Case cases[] = {
      {"Irondequoit", R"j(["Negative storage in Soil Water[3] [mm] (minimum -157.461 mm)"])j"},
      {"Nith", R"j(["Negative storage in Soil Water[1] [mm] (minimum -4.927 mm)"])j"},
      {"Salmon_GR4J", "[]"},
      // Of the run's 20,819 days: the initial state's row is no step.
      {"Salmon_HBV", R"(["hbv [m3/s]: zero flow on 13217 of 20819 steps"])"},
  };
  // Salmon_HBV has to stay last: the scores checked after the loop are those of the run the loop
  // left behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    use_run(c.run);
    auto d = diagnose(store_, id_);
    EXPECT_EQ(texts(d.at("findings")), c.findings);
    EXPECT_EQ(d.at("error_count").as_uint64(), 0u);
    EXPECT_EQ(d.at("numerical_stability").at("has_non_finite_values"), false);
    EXPECT_EQ(d.at("hydrograph_analysis").at("has_negative_flows"), false);
    // These would be null without a storage table, so a floating-point number shows that the table
    // was found and read.
    EXPECT_TRUE(d.at("storage_analysis").at("min_storage").is_double());
    EXPECT_TRUE(d.at("water_balance_analysis").at("balance_error").is_double());
    // The logs of these runs hold warnings and advisories but no error line.
    EXPECT_EQ(d.at("raven_log").at("first_error"), nullptr);
  }
  // The last run scored: the run's own metrics in the order of the metric list.
  auto d = diagnose(store_, id_);
  // Refers into d, which must therefore outlive it.
  const auto& metrics = d.at("performance_metrics").as_object();
  ASSERT_FALSE(metrics.empty());
  EXPECT_EQ(metrics.begin()->key(), "NSE");
  // The tolerance is half a unit of the sixth decimal, the precision the expected score is written
  // with.
  EXPECT_NEAR(metrics.at("NSE").as_double(), 0.608339, 5e-7);
}

TEST_F(Diagnosis, RavenLog) {
  // Good flows give no finding, so whatever appears below comes from the log.
  write_output("Hydrographs.csv", hydrographs_with({"1.0", "2.0", "3.0"}));
  struct Case {
    const char* log;
    // The text "null" is expected when the log holds nothing to report, as with debug lines alone.
    const char* raven_log;  // compact JSON
    const char* findings;
  };
  // The first log has three lines of no known class, one warning and two errors. All of them are
  // in the summary, but just the first error is quoted as a finding, and a warning alone gives
  // none. The error text is trimmed and otherwise kept as written, lower case included.
  const Case cases[] = {
      {"a\nb\nc\nWARNING : w\nERROR : first\nERROR : second\n",
       R"({"message":"Raven_errors.txt: 2 errors, 1 warning, 3 messages","error_count":2,"warning_count":1,"advisory_count":0,"first_error":"ERROR : first"})",
       R"(["Raven: ERROR : first"])"},
      {"WARNING : only\n",
       R"({"message":"Raven_errors.txt: 1 warning","error_count":0,"warning_count":1,"advisory_count":0,"first_error":null})",
       "[]"},
      {"  \terror: lower case\n",
       R"({"message":"Raven_errors.txt: 1 error","error_count":1,"warning_count":0,"advisory_count":0,"first_error":"error: lower case"})",
       R"(["Raven: error: lower case"])"},
      {"DEBUG : a\nDEBUG : b\n", "null", "[]"},
      // Raven echoes a Latin-1 file name as it is; the log is read with U+FFFD in its place.
      {"ERROR : Montr\xe9" "al.rvt\n",
       R"({"message":"Raven_errors.txt: 1 error","error_count":1,"warning_count":0,"advisory_count":0,)"
       R"("first_error":"ERROR : Montr�al.rvt"})",
       R"(["Raven: ERROR : Montr�al.rvt"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    write_output("Raven_errors.txt", c.log);
    auto d = diagnose(store_, id_);
    EXPECT_EQ(json::write_compact(d.at("raven_log")), c.raven_log);
    EXPECT_EQ(texts(d.at("findings")), c.findings);
  }
}

TEST_F(Diagnosis, RavenScoresWhenHydrographOutputIsOff) {
  // The whole-run row of the hydrograph is put last on purpose. Taking the first row would give
  // 0.1, and taking the first name that ends in _ALL would give the reservoir's 0.2.
  write_output("Diagnostics.csv",
               "observed_data_series,filename,DIAG_NASH_SUTCLIFFE,DIAG_RMSE,\n"
               "HYDROGRAPH_CAL[1],/x.rvt,0.1,1.0,\n"
               "RESERVOIR_ALL[1],/x.rvt,0.2,2.0,\n"
               "HYDROGRAPH_ALL[1],/x.rvt,0.3,3.0,\n");
  auto d = diagnose(store_, id_);
  // With scores at hand the absent hydrographs are a matter of settings, so they go to info and
  // not to the errors.
  EXPECT_EQ(d.at("status"), "ok");
  EXPECT_EQ(texts(d.at("info")),
            R"(["No hydrographs: hydrograph output is turned off, so scores come from Raven's Diagnostics.csv."])");
  EXPECT_EQ(texts(d.at("findings")), "[]");
  EXPECT_EQ(json::write_compact(d.at("performance_metrics")), R"({"NSE":0.3,"RMSE":3.0})");
  // Without a whole-run row, the first row.
  write_output("Diagnostics.csv",
               "observed_data_series,filename,DIAG_NASH_SUTCLIFFE,\nHYDROGRAPH_CAL[1],/x.rvt,0.1,\n"
               "HYDROGRAPH_VAL[1],/x.rvt,0.2,\n");
  EXPECT_EQ(json::write_compact(diagnose(store_, id_).at("performance_metrics")), R"({"NSE":0.1})");
}

TEST_F(Diagnosis, NonFiniteCells) {
  // Q1 has three values that are not numbers, in rows 0 to 2. The series check skips the first row
  // and says 2, while the table check counts the whole column and says 3. The one -inf of Q2
  // counts in both. The spaces around "Q1 [m3/s]" are cut in the texts.
  write_output("Hydrographs.csv",
               "time,date,hour, Q1 [m3/s] ,Q2 [m3/s]\n0,2001-01-01,0,NaN,1\n1,2001-01-02,0,nan,-inf\n"
               "2,2001-01-03,0,-nan(ind),2\n3,2001-01-04,0,1,3\n");
  // "1.#INF", like "-nan(ind)" above, is how the Microsoft C runtime prints such a value; both
  // must be recognised.
  write_output("run1_WatershedStorage.csv", "date,Snow [mm]\n2001-01-01,1.#INF\n");
  auto d = diagnose(store_, id_);
  // The series texts come first, then one text per column of each table, with "value" or "values"
  // as the count asks.
  EXPECT_EQ(texts(d.at("tolvane_qa").at("errors")),
            R"(["Q1 [m3/s]: 2 missing/NaN values after the first step",)"
            R"("Q2 [m3/s]: 1 missing/NaN values after the first step",)"
            R"("Hydrographs.csv: 3 infinite or not-a-number values in Q1 [m3/s]",)"
            R"("Hydrographs.csv: 1 infinite or not-a-number value in Q2 [m3/s]",)"
            R"("run1_WatershedStorage.csv: 1 infinite or not-a-number value in Snow [mm]"])");
  EXPECT_EQ(d.at("numerical_stability").at("has_non_finite_values"), true);
}

TEST(NonFiniteColumns, CountedPerValueColumnOfTheTable) {
  TempDir tmp;
  fs::path file = tmp.path() / "h.csv";
  // Column a holds nan, inf and a quoted nan, then a finite number: three. Column b has a blank, a
  // "---" and a 1, so it is not listed. In column c the text "x" is not counted, but 1e999 is too
  // large for a double and becomes infinite: one. The row holding just "inf" is short, and its
  // absent cells count for nothing.
  write_file(file,
             "date,a, b ,c\n#nan,nan,nan\n2000-01-01,nan,  ,x,nan\n2000-01-02,inf\n2000-01-03,\"nan\",1\n"
             "2000-01-04,-1.2345,---,1e999\n");
  auto columns = diagnostics::non_finite_columns(hydrograph_csv::read_output_table(file));
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].header, "a");
  EXPECT_EQ(columns[0].count, 3u);  // the comment, the extra field and Raven's blank do not count
  EXPECT_EQ(columns[1].header, "c");
  EXPECT_EQ(columns[1].count, 1u);
  // An empty file is read as a table without columns and must not fail.
  write_file(file, "");
  EXPECT_TRUE(diagnostics::non_finite_columns(hydrograph_csv::read_output_table(file)).empty());
}

TEST(HydrographChecks, SeriesTexts) {
  TempDir tmp;
  struct Case {
    std::string file;
    const char* errors;
    const char* warnings;
    // zero_flow_days is null when no step is zero and a number otherwise, even where the share is
    // too small for a warning.
    const char* analysis;
  };
  // Shorthand for the usual table, whose first row is the initial state.
  auto sim = [](const std::vector<std::string>& cells) { return hydrographs_with(cells); };
  // extreme_ratio is peak over median, taken over every value, the first row included: 2, 2, 2500
  // gives 2500 / 2 = 1250. With an even count the median is the upper of the two middle values: 1
  // and 2 give 2 / 2 = 1.0, and 0,0,1,1,2,3,4,5,6,7 gives 7 / 3. The counts of zero steps and
  // missing values leave the initial state out.
  const Case cases[] = {
      // Only the first step missing: no text.
      {sim({"", "1", "2", "3"}), "[]", "[]",
       R"({"has_negative_flows":false,"has_nan_values":false,"extreme_ratio":1.5,"zero_flow_days":null,"constant_flow_periods":0})"},
      {sim({"", "1", "", "2"}), R"(["Sub1 [m3/s]: 1 missing/NaN values after the first step"])", "[]",
       R"({"has_negative_flows":false,"has_nan_values":true,"extreme_ratio":1.0,"zero_flow_days":null,"constant_flow_periods":0})"},
      // The initial state and nine steps, one of them zero: 1 is not above 0.2 x 9.
      {sim({"0", "0", "1", "1", "2", "3", "4", "5", "6", "7"}), "[]", "[]",
       R"({"has_negative_flows":false,"has_nan_values":false,"extreme_ratio":2.3333333333333335,"zero_flow_days":1,"constant_flow_periods":0})"},
      // Counted over the run's steps, never the initial state.
      {sim({"0", "0", "0", "0", "2", "3", "4", "5", "6", "7"}), "[]", R"(["Sub1 [m3/s]: zero flow on 3 of 9 steps"])",
       R"({"has_negative_flows":false,"has_nan_values":false,"extreme_ratio":2.3333333333333335,"zero_flow_days":3,"constant_flow_periods":0})"},
      // Under :SuppressOutputICs the first row is a step of its own.
      {hydrographs_with({"0", "0", "0", "0", "2", "3", "4", "5", "6", "7"}, "Sub1 [m3/s]", false), "[]",
       R"(["Sub1 [m3/s]: zero flow on 4 of 10 steps"])",
       R"({"has_negative_flows":false,"has_nan_values":false,"extreme_ratio":2.3333333333333335,"zero_flow_days":4,"constant_flow_periods":0})"},
      {sim({"2", "2", "2500"}), "[]", R"(["Sub1 [m3/s]: peak is 1250× the median flow"])",
       R"({"has_negative_flows":false,"has_nan_values":false,"extreme_ratio":1250.0,"zero_flow_days":null,"constant_flow_periods":0})"},
      // Observed series: a flat line is reported, a large peak only raises the ratio.
      {"date,Obs (observed) [m3/s],Sub1 [m3/s],precip [mm/day]\n2001-01-01,5,1,\n2001-01-02,5,2,-1\n2001-01-03,5,3,\n",
       "[]", R"(["Obs (observed) [m3/s]: constant flow for the whole run"])",
       R"({"has_negative_flows":false,"has_nan_values":false,"extreme_ratio":1.5,"zero_flow_days":null,"constant_flow_periods":1})"},
      {"date,Obs (observed) [m3/s],Sub1 [m3/s]\n2001-01-01,1,1\n2001-01-02,1,2\n2001-01-03,5000,3\n", "[]", "[]",
       R"({"has_negative_flows":false,"has_nan_values":false,"extreme_ratio":5000.0,"zero_flow_days":null,"constant_flow_periods":0})"},
      // A median of zero gives no ratio.
      {sim({"0", "0", "0", "9"}), "[]", R"(["Sub1 [m3/s]: zero flow on 2 of 3 steps"])",
       R"({"has_negative_flows":false,"has_nan_values":false,"extreme_ratio":null,"zero_flow_days":2,"constant_flow_periods":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Removes the case before, so the folder holds this case's table alone; write_file then has to
    // bring the folder back.
    fs::remove_all(tmp.path() / "out");
    write_file(tmp.path() / "out" / "Hydrographs.csv", c.file);
    // New for each case, because hydrograph_checks reports into it and texts of an earlier case
    // would mix in.
    Findings f;
    auto result =
        diagnostics::hydrograph_checks(diagnostics::OutputFiles::of(tmp.path() / "out"), diagnostics::MissingHydrographs::NotRun, f);
    json::array errors, warnings;
    for (auto& e : f.errors) errors.emplace_back(e);
    for (auto& w : f.warnings) warnings.emplace_back(w);
    EXPECT_EQ(json::write_compact(errors), c.errors);
    EXPECT_EQ(json::write_compact(warnings), c.warnings);
    EXPECT_EQ(json::write_compact(result.to_json()), c.analysis);
    EXPECT_TRUE(f.info.empty());
  }
}

TEST_F(Diagnosis, ErrorsOfTheProjectStoreOnly) {
  EXPECT_EQ(app_failure([&] { diagnose(store_, "unknown"); }), std::make_pair(404, std::string("Project not found")));
  // Unreadable output files are findings, not failures.
  write_output("Hydrographs.csv", "time,Sub1 [m3/s]\x01\n\xff\n");
  write_output("WatershedStorage.csv", "\xff");
  // Both files hold bytes that are no text. The hydrographs are treated as if there were none, and
  // the unreadable storage table adds no finding of its own.
  auto d = diagnose(store_, id_);
  EXPECT_EQ(texts(d.at("findings")), R"(["No hydrograph output was found. Run the model first."])");
}

}  // namespace
}  // namespace tolvane::testing

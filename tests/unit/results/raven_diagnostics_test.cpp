/*
 * Checks the path from the text of Raven's diagnostics CSV to what a user sees. raven_diagnostics
 * turns the text into JSON rows of series, kind, period, subbasin, file and metrics;
 * diagnostics_rows picks and orders the rows of one period; diagnostic_label words a row. Most
 * tests build their CSV inline and share no state, while the last reads files from the fixtures
 * folder. Metrics are compared as compact JSON, so key order and number format count too.
 */
#include "services/results/raven_diagnostics.hpp"

#include "core/atomic_write.hpp"
#include "support/json_fields.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

namespace tolvane::results {
namespace {

using tolvane::testing::str;

TEST(RavenDiagnostics, SeriesNamesGiveKindPeriodAndSubbasin) {
  struct Case {
    const char* series;
    const char* kind;
    const char* period;
    const char* subbasin;
  };
  // A series name splits into kind, period and subbasin. HYDROGRAPH_VAL_B[1] has no declared
  // period at its end, so the last underscore splits it into HYDROGRAPH_VAL and B, while
  // RESERVOIR_NETINFLOW and water_level stay whole despite their underscores. A name without a
  // period gets ALL, and one without brackets an empty subbasin.
  const Case cases[] = {
      {"HYDROGRAPH[36]", "HYDROGRAPH", "ALL", "36"},
      {"HYDROGRAPH_CALIBRATION[36]", "HYDROGRAPH", "CALIBRATION", "36"},
      {"RESERVOIR_STAGE_VALIDATION[2]", "RESERVOIR_STAGE", "VALIDATION", "2"},
      {"water_level[7]", "water_level", "ALL", "7"},
      {"RESERVOIR_NETINFLOW", "RESERVOIR_NETINFLOW", "ALL", ""},
      {"MYSERIES", "MYSERIES", "ALL", ""},
      {"_ALL", "_ALL", "ALL", ""},
      {"HYDROGRAPH_[1]]", "HYDROGRAPH", "", "1"},
      // A declared period with an underscore of its own is matched whole.
      {"HYDROGRAPH_CAL_A[1]", "HYDROGRAPH", "CAL_A", "1"},
      {"hydrograph_cal_a[1]", "hydrograph", "cal_a", "1"},
      {"HYDROGRAPH_VAL_B[1]", "HYDROGRAPH_VAL", "B", "1"},
  };
  std::string text = "observed_data_series,filename,DIAG_NASH_SUTCLIFFE,\n";
  for (const auto& c : cases) text += std::string(c.series) + ",obs.rvt,0.5,\n";
  auto rows = raven_diagnostics(text, {"CAL_A", "CAL"});
  // The loop indexes cases by row number, so a lost or extra row has to stop the test here.
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(str(rows[i], "series"), cases[i].series);
    EXPECT_EQ(str(rows[i], "kind"), cases[i].kind) << cases[i].series;
    EXPECT_EQ(str(rows[i], "period"), cases[i].period) << cases[i].series;
    EXPECT_EQ(str(rows[i], "subbasin_id"), cases[i].subbasin) << cases[i].series;
    EXPECT_EQ(str(rows[i], "file"), "obs.rvt");
  }
}

TEST(RavenDiagnostics, ScoreColumnsAndCells) {
  // Blank lines are passed over before the header and between rows, and the row with an empty
  // series name is dropped, which leaves three rows.
  auto rows = raven_diagnostics(
      "\n  \nseries,file,DIAG_NASH_SUTCLIFFE,DIAG_RMSE,DIAG_PCT_BIAS,DIAG_KLING_GUPTA,DIAG_LOG_NASH,DIAG_R2,"
      "DIAG_SPEARMAN,diag_rmse,OTHER\r\n"
      "HYDROGRAPH[1],f,nan,inf,,word,1e-3,+0.5,0.25,7,8\r\n"
      "\r\n"
      ",f,1\n"
      "HYDROGRAPH[2]\n"
      "HYDROGRAPH[3],f,0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9,1.0,1.1\n");
  ASSERT_EQ(rows.size(), 3u);
  // Of the first row's cells nan, inf, the empty one and "word" give no metric. The columns
  // diag_rmse and OTHER give none either, as only the upper-case DIAG_ prefix marks a score.
  // SPEARMAN has no known description but is still listed.
  EXPECT_EQ(json::write_compact(rows[0].at("metrics")),
            R"([{"name":"LOG_NSE","value":0.001,"description":"Nash–Sutcliffe efficiency of log flows","source":"raven"},)"
            R"({"name":"R2","value":0.5,"description":"Coefficient of determination","source":"raven"},)"
            R"({"name":"SPEARMAN","value":0.25,"description":"","source":"raven"}])");
  EXPECT_EQ(str(rows[1], "file"), "");
  EXPECT_TRUE(rows[1].at("metrics").as_array().empty());
  // Cells past the header give nothing.
  EXPECT_EQ(rows[2].at("metrics").as_array().size(), 7u);
  // Known scores are renamed: the column DIAG_NASH_SUTCLIFFE comes out as NSE.
  EXPECT_EQ(json::write_compact(rows[2].at("metrics").as_array()[0]),
            R"({"name":"NSE","value":0.1,"description":"Nash–Sutcliffe efficiency","source":"raven"})");
  EXPECT_EQ(rows[2].at("metrics").as_array()[3].at("description").as_string(), "Kling–Gupta efficiency");

  EXPECT_TRUE(raven_diagnostics("").empty());
  EXPECT_TRUE(raven_diagnostics("\n \n").empty());
  EXPECT_TRUE(raven_diagnostics("a,b,DIAG_RMSE\n").empty());
}

TEST(RavenDiagnostics, RavensNoScoreValueIsNoScore) {
  // Raven writes -1e+99 for the metrics of a period outside the simulated window.
  auto rows = raven_diagnostics(
      "observed_data_series,filename,DIAG_NASH_SUTCLIFFE,DIAG_RMSE,DIAG_PCT_BIAS,\n"
      "HYDROGRAPH_ALL[1],obs.rvt,0.534673,26.1138,-1e+98,\n"
      "HYDROGRAPH_LATE[1],obs.rvt,-1e+99,-1e+99,-1E+99,\n",
      {"LATE"});
  ASSERT_EQ(rows.size(), 2u);
  // -1e+98 still counts as a score, so large negative values are not dropped as a group.
  EXPECT_EQ(rows[0].at("metrics").as_array().size(), 3u);
  EXPECT_EQ(str(rows[1], "period"), "LATE");
  EXPECT_TRUE(rows[1].at("metrics").as_array().empty());
}

TEST(RavenDiagnostics, RowsOfOnePeriodHydrographFirst) {
  auto rows = raven_diagnostics(
      "s,f,DIAG_RMSE\n"
      "WATER_LEVEL_CALIBRATION[1],a,1\n"
      "HYDROGRAPH_CALIBRATION[2],b,2\n"
      "Hydrograph_CALIBRATION[3],c,3\n"
      "HYDROGRAPH_CALIBRATION[4],d,4\n"
      "HYDROGRAPH[5],e,5\n");
  // Joins the one-letter file names, so that one string shows both which rows were selected and
  // their order.
  auto files = [](const json::array& selected) {
    std::string out;
    for (const auto& r : selected) out += str(r, "file");
    return out;
  };
  // Rows b and d come first as HYDROGRAPH, then a and c in file order. Row c shows that the kind
  // is compared with its letter case, while the period asked for is not.
  EXPECT_EQ(files(diagnostics_rows(rows, std::string_view("calibration"))), "bdac");
  EXPECT_EQ(files(diagnostics_rows(rows, std::string_view("All"))), "e");
  // Without a period the ALL rows are selected, here the one series name that has no period part.
  EXPECT_EQ(files(diagnostics_rows(rows, std::nullopt)), "e");
  EXPECT_EQ(files(diagnostics_rows(rows, std::string_view("VAL"))), "");
  // A period that is a number or absent matches nothing and must not throw.
  json::array odd{json::object{{"period", 5}}, json::object{}};
  EXPECT_TRUE(diagnostics_rows(odd, std::nullopt).empty());
}

TEST(RavenDiagnostics, Labels) {
  EXPECT_EQ(diagnostic_label({{"kind", "HYDROGRAPH"}, {"subbasin_id", "36"}}), "Hydrograph, subbasin 36");
  EXPECT_EQ(diagnostic_label({{"kind", "RESERVOIR_NETINFLOW"}, {"subbasin_id", ""}}), "Reservoir net inflow");
  EXPECT_EQ(diagnostic_label({{"kind", "STREAM_TEMPERATURE"}, {"subbasin_id", ""}}), "Stream temperature");
  EXPECT_EQ(diagnostic_label({}), "Series");
  // Fields of the wrong type count as absent, so the number 4 adds no subbasin to the label.
  EXPECT_EQ(diagnostic_label({{"kind", 3}, {"subbasin_id", 4}}), "Series");
}

TEST(RavenDiagnostics, RealFilesWithTrailingCommas) {
  // Must come before fixtures_dir() is dereferenced on the next line.
  TOLVANE_REQUIRE_FIXTURES();
  auto out = *testing::fixtures_dir() / "raven-output";
  auto hbv = raven_diagnostics(files::read_file(out / "Salmon_HBV/Diagnostics.csv"));
  ASSERT_EQ(hbv.size(), 1u);
  EXPECT_EQ(str(hbv[0], "kind"), "HYDROGRAPH");
  EXPECT_EQ(str(hbv[0], "period"), "ALL");
  EXPECT_EQ(str(hbv[0], "subbasin_id"), "1");
  EXPECT_TRUE(str(hbv[0], "file").ends_with("Salmon-River-Near-Prince-George_Qobs_daily.rvt"));
  EXPECT_EQ(json::write_compact(hbv[0].at("metrics")),
            R"([{"name":"NSE","value":0.608339,"description":"Nash–Sutcliffe efficiency","source":"raven"},)"
            R"({"name":"RMSE","value":29.435,"description":"Root mean square error","source":"raven"}])");

  auto nith = raven_diagnostics(files::read_file(out / "Nith/run1_Diagnostics.csv"));
  ASSERT_EQ(nith.size(), 2u);
  EXPECT_EQ(str(nith[1], "subbasin_id"), "43");
  EXPECT_EQ(nith[1].at("metrics").as_array()[0].at("value").as_double(), 0.345288);
}

}  // namespace
}  // namespace tolvane::results

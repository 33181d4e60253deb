/*
 * Checks the way from the bytes of an import to a Dataset of named series with units, a role, a
 * station and provenance. normalize returns the detected profile together with the dataset, and
 * the kind, whether detected or forced through the options, decides how the table is read. Some
 * tests skip detection and hand a ready table to normalize_eccc or normalize_wsc. Series with
 * steps that are too short are brought to days, which aggregate_sub_daily does in place on a
 * Dataset. Provenance is often compared as compact JSON, so its key order counts as well.
 */
#include "services/data_pipeline/eccc.hpp"
#include "services/data_pipeline/normalize.hpp"
#include "services/data_pipeline/wsc.hpp"
#include "core/json.hpp"
#include "import_samples.hpp"
#include "support/sample_exports.hpp"

#include "core/app_error.hpp"
#include "support/small_table.hpp"

#include <gtest/gtest.h>

namespace tolvane::data_pipeline {
namespace {

using testing::climate_daily;
using Values = std::vector<std::optional<double>>;

// Leaves source_kind and temperature_role as ImportOptions sets them. A test that needs a certain
// kind or a daily maximum or minimum sets those fields on the result.
ImportOptions options_with(std::string timestamp_col, std::string value_col, std::string semantic_type = "other") {
  ImportOptions o;
  o.timestamp_col = std::move(timestamp_col);
  o.value_col = std::move(value_col);
  o.semantic_type = std::move(semantic_type);
  return o;
}

TEST(Normalize, TurnsAClimateExportIntoFourForcingSeriesWithItsStation) {
  // The header variants and the Latin-1 copy normalise alike.
  for (std::string degree : {"\xC2\xB0", "", "\xB0"}) {
    auto [profile, d] = normalize(climate_daily(degree), "en_climate_daily_ON_6105976_2021_P1D.csv", {});
    SCOPED_TRACE(degree);
    EXPECT_EQ(profile.as_object().at("source_kind"), "eccc_station");
    EXPECT_EQ(d.source_kind, "eccc_station");
    EXPECT_EQ(d.timestep, "D");
    ASSERT_EQ(d.series.size(), 4u);  // the flag columns hold no numbers and are dropped
    // Source columns are kept as decoded text, so the single Latin-1 byte B0 must come back as the
    // UTF-8 pair C2 B0. The other two spellings stay as they were.
    const std::string c = degree == "\xB0" ? "\xC2\xB0" : degree;
    const std::pair<std::string, std::string> expected[] = {{"TEMP_MAX", "Max Temp (" + c + "C)"},
                                                            {"TEMP_MIN", "Min Temp (" + c + "C)"},
                                                            {"TEMP_AVE", "Mean Temp (" + c + "C)"},
                                                            {"PRECIP", "Total Precip (mm)"}};
    // The series are checked by index, so their order is fixed too: the three temperatures first,
    // then precipitation.
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(d.series[i].variable, expected[i].first);
      EXPECT_EQ(d.series[i].source_column, expected[i].second);
      EXPECT_EQ(d.series[i].role, "forcing");
      EXPECT_EQ(d.series[i].unit, i < 3 ? "deg_C" : "mm/d");
    }
    // A day without a reading keeps its point with no value, so the series stays three points long
    // and its days still line up with the other series.
    EXPECT_EQ(values_of(d.series[0].points), (Values{2.5, std::nullopt, 4.1}));
    EXPECT_EQ(values_of(d.series[3].points), (Values{0.0, 0.2, 3.4}));
    EXPECT_EQ(d.series[3].points[2].time, at(2021, 3, 3));
    ASSERT_TRUE(d.station.has_value());
    EXPECT_EQ(d.station->name, "OTTAWA CDA");
    EXPECT_EQ(d.station->station_id, "6105976");
    EXPECT_EQ(d.station->latitude, 45.38);
    EXPECT_EQ(d.station->longitude, -75.72);
    EXPECT_FALSE(d.station->elevation.has_value());
    EXPECT_EQ(d.provenance.at("source"), "eccc");
    EXPECT_EQ(d.provenance.at("station"), "OTTAWA CDA");
    // Each column's unit, as its header names it, read as Raven's own.
    const auto& units = d.provenance.at("source_units").as_array();
    ASSERT_EQ(units.size(), 4u);
    // The note quotes the header as it was spelled, but the unit it was read in has the degree
    // sign in every pass, even where the header has none.
    EXPECT_EQ(std::string(units[0].at("note").as_string()), "Max Temp (" + c + "C) read in \u00b0C");
    EXPECT_EQ(units[3].at("note"), "Total Precip (mm) read in mm");
  }
}

TEST(Normalize, ReadsTraceAndMissingCellsOfAStationExportAsNoValue) {
  // The file has no station column, so the name eccc_42.csv has to do two jobs: mark it as a
  // station export and give the station its name, without the extension.
  auto [profile, d] = normalize("Date,Total Precip (mm),Rain (mm)\n2021-03-01,T,1\n2021-03-02,M,2\n2021-03-03,1.2,3\n",
                                "eccc_42.csv", {});
  ASSERT_EQ(d.series.size(), 1u);  // Rain (mm) has no export key and no map entry
  EXPECT_EQ(values_of(d.series[0].points), (Values{std::nullopt, std::nullopt, 1.2}));
  EXPECT_EQ(d.station->name, "eccc_42");
}

// ECCC's flags E (estimated) and T (trace) stand beside values that are written as given:
// the read says how many days of each column carry them, from which day.
TEST(NormalizeEccc, SaysTheDaysFlaggedEstimatedOrTrace) {
  // The flags cover the edge cases. Under Max Temp, E and a lower-case e both count and M does
  // not, which gives 2 days from 2002-11-10. Under Total Precip, the blank and the empty flag are
  // passed over, which gives 2 days from 2002-11-09. Min Temp has no flag column and gets no
  // warning.
  auto table = testing::table_from_rows(
      {"Date/Time", "Max Temp (\u00b0C)", "Max Temp Flag", "Total Precip (mm)", "Total Precip Flag", "Min Temp (\u00b0C)"},
      {{"2002-11-09", "9.5", "", "0.0", "T", "1"},
       {"2002-11-10", "10", "E", "0.0", "T", "2"},
       {"2002-11-11", "", "M", "1.2", " ", "3"},
       {"2002-11-12", "11.5", "e", "3.4", "", "4"}});
  const auto d = normalize_eccc(table, "GLEN_ALLAN.csv", {});
  EXPECT_EQ(d.warnings, (std::vector<std::string>{
                            "Max Temp (\u00b0C): 2 days flagged E (estimated by ECCC, the first 2002-11-10); their "
                            "values are written as ECCC gives them.",
                            "Total Precip (mm): 2 days flagged T (trace: too little precipitation to measure, the "
                            "first 2002-11-09); their values are written as ECCC gives them."}));
}

// A trace on rain is named also where the column was mapped by hand: its flag column is the
// one beside it.
TEST(NormalizeEccc, SaysTheTraceFlagsOfARainColumnMappedByHand) {
  // A single flagged day takes the singular wording, with "on" in place of "the first".
  auto daily = testing::table_from_rows({"Date/Time", "Total Rain (mm)", "Total Rain Flag"},
                                         {{"2002-11-09", "0.0", "T"}, {"2002-11-10", "2.0", ""}});
  EXPECT_EQ(normalize_eccc(daily, "GLEN_ALLAN.csv", {{"Total Rain (mm)", "RAINFALL"}}).warnings,
            (std::vector<std::string>{"Total Rain (mm): 1 day flagged T (trace: too little precipitation to measure, "
                                      "on 2002-11-09); its value is written as ECCC gives it."}));
}

TEST(NormalizeEccc, TakesTheColumnMapByHeaderThenByNormalisedName) {
  auto table = testing::table_from_rows({"Date", "Rain (mm)", "Snow", "Latitude", "Latitude"},
                                         {{"2021-03-01", "1", "2", "45", ""}});
  // "Rain (mm)" matches its header exactly, while "snow" matches the header Snow only once that is
  // normalised. The entry for latitude must have no effect, which is why two series are expected
  // from three entries.
  auto d = normalize_eccc(table, "", {{"Rain (mm)", "RAINFALL"}, {"snow", "SNOWFALL"}, {"latitude", "PRECIP"}});
  ASSERT_EQ(d.series.size(), 2u);
  EXPECT_EQ(d.series[0].variable, "RAINFALL");
  EXPECT_EQ(d.series[0].unit, "mm/d");
  EXPECT_EQ(d.series[1].variable, "SNOWFALL");
  // A later latitude column overrides the first, also when it is empty; metadata never
  // becomes a series.
  EXPECT_FALSE(d.station->latitude.has_value());
  // With neither a station column nor a file name to draw on, the name falls back to a fixed word.
  EXPECT_EQ(d.station->name, "station");
}

TEST(Normalize, TurnsAHydrometricExportIntoOneObservedFlowSeries) {
  auto [profile, d] = normalize(testing::kHydrometricDaily, "05BB001_Q.csv", {});
  EXPECT_EQ(d.source_kind, "wsc_historical");
  ASSERT_EQ(d.series.size(), 1u);
  EXPECT_EQ(d.series[0].variable, "HYDROGRAPH");
  EXPECT_EQ(d.series[0].unit, "m3/s");
  EXPECT_EQ(d.series[0].role, "observation");
  EXPECT_EQ(values_of(d.series[0].points), (Values{12.5, 12.9, 13.1}));
  EXPECT_EQ(d.station->station_id, "05BB001");
  // A hydrometric station takes the whole file name, extension included, where a climate station
  // takes only the stem.
  EXPECT_EQ(d.station->name, "05BB001_Q.csv");
  // No options were given, so value_col and timestamp_col show the columns the reader chose
  // itself. The header "Value" names no unit, hence the null in "from" and the note that m³/s was
  // assumed.
  EXPECT_EQ(json::write_compact(d.provenance),
            R"({"source":"wsc","value_col":"Value","timestamp_col":"Date","variable":"HYDROGRAPH","unit":"m3/s",)"
            R"("station_id":"05BB001","source_units":[{"column":"Value","from":null,"to":"m³/s",)"
            R"("note":"Value: no unit given: read as m³/s"}]})");

  auto hydat = normalize(hydat_daily("1"), "HYDAT_05BB001.csv", {}).dataset;
  EXPECT_EQ(hydat.provenance.at("source"), "hydat");
  EXPECT_EQ(hydat.series[0].variable, "HYDROGRAPH");
  // The same bytes under another name give the source wsc, so here the file name and not the
  // column layout tells the two sources apart.
  EXPECT_EQ(normalize(hydat_daily("1"), "hydat.csv", {}).dataset.provenance.at("source"), "wsc");
}

// In the archive's shape PARAM 2 means a level and 1 a flow; other exports spell the parameter out
// or name it in the value column's header.
TEST(Normalize, ReadsTheLevelOfAHydrometricExportFromItsParameterOrColumnName) {
  struct {
    std::string bytes;
    std::string variable;
  } cases[] = {
      {hydat_daily("2"), "STAGE"},
      {hydat_daily("1"), "HYDROGRAPH"},
      {"STATION_NUMBER,Date,Parameter,Value\n05BB001,2021-03-01,Level,1.2\n05BB001,2021-03-02,Level,1.3\n", "STAGE"},
      {"STATION_NUMBER,Date,Parameter,Value\n05BB001,2021-03-01,water level,1.2\n", "STAGE"},
      {"Date,Stage (m)\n2021-03-01,1.2\n", "STAGE"},
      {"Date,Discharge (m3/s)\n2021-03-01,1.2\n", "HYDROGRAPH"},
      // The column's own name wins over a parameter that contradicts it.
      {"Date,Parameter,Flow\n2021-03-01,Level,1.2\n", "HYDROGRAPH"},
  };
  for (const auto& c : cases) {
    ImportOptions o;
    // Forcing the kind keeps detection out of the test: each header reaches the hydrometric reader
    // whatever the detector would make of it.
    o.source_kind = "wsc_historical";
    auto d = normalize(c.bytes, "flow.csv", o).dataset;
    EXPECT_EQ(d.series[0].variable, c.variable) << c.bytes;
    // The unit has to follow the variable, or a level would be labelled as a flow.
    EXPECT_EQ(d.series[0].unit, c.variable == "STAGE" ? "m" : "m3/s");
  }
}

TEST(NormalizeWsc, FallsBackOntoANumericColumnOnly) {
  // A value_col option naming the level column selects it.
  auto table = testing::table_from_rows({"ID", "PARAM", "Date", "Water Level"}, {{"05BB001", "2", "2021-03-01", "1.5"}});
  // The table has no column called timestamp, and the read must still succeed with the Date column
  // there.
  auto o = options_with("timestamp", "Water Level");
  EXPECT_EQ(normalize_wsc(table, "x.csv", o).series[0].variable, "STAGE");
  // One column of compact dates is both the time stamps and the values.
  auto dates = testing::table_from_rows({"Date"}, {{"20210301"}, {"20210302"}});
  auto d = normalize_wsc(dates, "x.csv", {});
  // The cells parse both ways: 20210301 is the date 2021-03-01 and also the number 20210301.0.
  EXPECT_EQ(values_of(d.series[0].points), (Values{20210301.0, 20210302.0}));
  // Without an id column the key is left out of the provenance, not written as null.
  EXPECT_FALSE(d.provenance.contains("station_id"));
}

TEST(Normalize, AggregatesAnHourlyReanalysisExtractToDays) {
  auto [profile, d] = normalize(hourly_reanalysis(48), "extract.csv", options_with("time", "tp", "precipitation"));
  // The profile describes the file as it came, in hours; the dataset's own timestep, checked
  // below, is D because its points have been summed to days.
  EXPECT_EQ(profile.as_object().at("timestep"), "H");
  EXPECT_EQ(d.source_kind, "reanalysis_grid");
  EXPECT_EQ(d.timestep, "D");
  ASSERT_EQ(d.series.size(), 1u);
  EXPECT_EQ(d.series[0].variable, "PRECIP");
  ASSERT_EQ(d.series[0].points.size(), 2u);
  // Hours 24 to 47 hold 0, 1 and 2 mm eight times over, so the second day sums to 8 * 3 = 24 mm.
  // The cells are in metres (0.001, 0.002), so a missed conversion would give 0.024. The
  // comparison is exact.
  EXPECT_EQ(d.series[0].points[1], (tabular::Point{at(2021, 3, 2), 24.0}));
  EXPECT_EQ(json::write_compact(d.provenance),
            R"({"semantic_type":"precipitation","temperature_role":null,"timestamp_col":"time","value_col":"tp",)"
            R"("source":"reanalysis","source_units":[{"column":"tp","from":"m","to":"mm",)"
            R"("note":"tp (ERA5, m) converted from m to mm"}]})");
}

TEST(Normalize, KeepsTheDailyMaximumOfHourlyMaximumTemperatures) {
  auto o = options_with("time", "temperature", "temperature");
  // The role is accepted in upper case and recorded in lower case, as the provenance check below
  // shows.
  o.temperature_role = "MAX";
  auto d = normalize(hourly_reanalysis(24, "temperature"), "extract.csv", o).dataset;
  EXPECT_EQ(d.series[0].variable, "TEMP_MAX");
  // The hourly values run 0, 1, 2 over and over, so the maximum 2, the minimum 0 and the mean 1
  // all differ and a wrong choice of aggregate cannot pass.
  EXPECT_EQ(values_of(d.series[0].points), (Values{2.0}));
  EXPECT_EQ(d.provenance.at("temperature_role"), "max");
  o.temperature_role = "min";
  EXPECT_EQ(values_of(normalize(hourly_reanalysis(24, "temperature"), "extract.csv", o).dataset.series[0].points),
            (Values{0.0}));
}

TEST(Normalize, ReadsAGenericTableAsOneSeriesOfItsSemanticType) {
  const std::string bytes = "timestamp,value\n2021-03-01,1.5\n2021-03-02,\n2021-03-03,2\n";
  auto [profile, d] = normalize(bytes, "series.csv", {});
  EXPECT_EQ(d.source_kind, "generic_csv");
  EXPECT_EQ(d.series[0].variable, "PRECIP");
  EXPECT_EQ(d.series[0].unit, "mm/d");
  EXPECT_EQ(values_of(d.series[0].points), (Values{1.5, std::nullopt, 2.0}));
  // A semantic type must match exactly: "water level" with a space is not known and falls back to
  // PRECIP, the same variable that the default options give above, while "water_level" gives
  // STAGE.
  std::pair<std::string, std::string> kinds[] = {
      {"flow", "HYDROGRAPH"}, {"water level", "PRECIP"}, {"water_level", "STAGE"}, {"tmax", "TEMP_MAX"}};
  for (const auto& [semantic, variable] : kinds)
    EXPECT_EQ(normalize(bytes, "series.csv", options_with("timestamp", "value", semantic)).dataset.series[0].variable,
              variable);
  // Without the named value column the suggested one is taken.
  auto o = options_with("Date", "flow");
  o.source_kind = "generic_csv";
  auto suggested = normalize("Date,Note,Level\n2021-03-01,a,1\n", "s.csv", o).dataset;
  EXPECT_EQ(suggested.series[0].source_column, "Level");
}

TEST(Normalize, AGenericTableMapsItsFurtherColumnsInOnePass) {
  const std::string bytes = "Date,Precip (mm),Tmax (C),Tmin (C)\n2021-03-01,1.5,8,-2\n2021-03-02,0,9,-3\n";
  // The value column and its semantic type describe the main series; column_map then adds one
  // series for each further column.
  auto o = options_with("Date", "Tmax (C)", "temperature");
  o.source_kind = "generic_csv";
  o.temperature_role = "max";
  // The target "precip" is in lower case on purpose: the series and the provenance must both show
  // it as PRECIP.
  o.column_map = {{"Precip (mm)", "precip"}, {"Tmin (C)", "TEMP_MIN"}};
  const auto d = normalize(bytes, "weather.csv", o).dataset;
  ASSERT_EQ(d.series.size(), 3u);
  std::vector<std::string> read;
  // Joins variable, unit and source column into one string per series, so a single comparison
  // covers all three and the order. The value column comes first, although Precip (mm) stands
  // before it in the table.
  for (const auto& s : d.series) read.push_back(s.variable + " " + s.unit + " " + s.source_column.value_or(""));
  EXPECT_EQ(read, (std::vector<std::string>{"TEMP_MAX deg_C Tmax (C)", "PRECIP mm/d Precip (mm)", "TEMP_MIN deg_C Tmin (C)"}));
  EXPECT_EQ(values_of(d.series[2].points), (Values{-2.0, -3.0}));
  EXPECT_EQ(json::write_compact(d.provenance.at("column_map")), R"x({"Precip (mm)":"PRECIP","Tmin (C)":"TEMP_MIN"})x");

  // What cannot be read that way is refused with the column's name.
  const auto refused = [&](std::map<std::string, std::string> map, std::string semantic = "temperature") {
    auto bad = o;
    bad.semantic_type = std::move(semantic);
    bad.column_map = std::move(map);
    try {
      normalize(bytes, "weather.csv", bad);
    } catch (const AppError& e) {
      return e.text();
    }
    return std::string();
  };
  // rfind with position 0 tests only the start of the message, leaving the rest of its wording
  // free.
  EXPECT_EQ(refused({{"Rain", "PRECIP"}}).rfind("Column \"Rain\" not found.", 0), 0u);
  // Tmax (C) is already the value column, so an entry in the map uses it a second time.
  EXPECT_EQ(refused({{"Tmax (C)", "TEMP_MIN"}}), "Column \"Tmax (C)\" is mapped twice: choose it once.");
  // Here the columns differ but the target clashes: the temperature role max already makes Tmax
  // (C) the TEMP_MAX series.
  EXPECT_EQ(refused({{"Tmin (C)", "TEMP_MAX"}}),
            "Columns \"Tmax (C)\" and \"Tmin (C)\" are both mapped to TEMP_MAX: choose one.");
  // A flow cannot stand beside a forcing series. The check after this one turns it round, with a
  // flow as the main series and a temperature in the map.
  EXPECT_NE(refused({{"Tmin (C)", "HYDROGRAPH"}}).find("cannot be imported as \"HYDROGRAPH\" beside TEMP_MAX"),
            std::string::npos);
  EXPECT_NE(refused({{"Tmin (C)", "TEMP_MIN"}}, "flow").find("cannot be imported"), std::string::npos);
}

TEST(Normalize, PassesARavenFileThroughUnread) {
  const std::string bytes = ":MultiData\n:EndMultiData\n";
  auto [profile, d] = normalize(bytes, "Forcing.rvt", {});
  EXPECT_EQ(profile.as_object().at("source_kind"), "existing_raven");
  EXPECT_EQ(json::write_compact(d.provenance), R"({"passthrough":true,"bytes":)" + std::to_string(bytes.size()) + "}");
  ASSERT_EQ(d.series.size(), 1u);
  EXPECT_EQ(d.series[0].variable, "FORCING");
  EXPECT_EQ(d.series[0].source_column, "Forcing.rvt");
  EXPECT_TRUE(d.series[0].points.empty());
  EXPECT_FALSE(d.station.has_value());
  // Another kind forced on a Raven file name reads it as a table.
  ImportOptions o;
  o.source_kind = "generic_csv";
  auto forced = normalize("timestamp,value\n2021-03-01,1\n", "obs.rvt", o);
  // The profile still reports what was detected; source_kind in the options changes only how the
  // dataset is read.
  EXPECT_EQ(forced.profile.as_object().at("source_kind"), "existing_raven");
  EXPECT_EQ(forced.dataset.series[0].points.size(), 1u);
}

// The first point's time shows which path was taken: it keeps 12:00 when the rows are left alone
// and moves to midnight when they are aggregated. From 12:00 to 11:00 the next day is exactly 23
// hours, and 10:59 is one minute short of that.
TEST(Normalize, AggregatesOnlyWhenAStepIsShorterThanTwentyThreeHours) {
  const std::string base = "timestamp,value\n2021-03-01 12:00,1\n";
  auto d = normalize(base + "2021-03-02 11:00,2\n", "s.csv", {}).dataset;
  EXPECT_EQ(d.series[0].points[0].time, at(2021, 3, 1, 12));  // 23 hours: left as read
  d = normalize(base + "2021-03-02 10:59,2\n", "s.csv", {}).dataset;
  EXPECT_EQ(d.series[0].points[0].time, at(2021, 3, 1));
}

TEST(AggregateSubDaily, ReplacesEverySeriesOnceOneIsSubDaily) {
  Dataset d;
  d.timestep = "H";
  // These points are 24 hours apart and would not call for aggregation by themselves.
  d.series.push_back({"TEMP_AVE", "forcing", "deg_C", {}, {{at(2021, 3, 1, 12), 1.0}, {at(2021, 3, 2, 12), 2.0}}});
  // The step of 22 hours 59 minutes is just under the limit and sets off the aggregation of both
  // series.
  d.series.push_back({"PRECIP", "forcing", "mm/d", {}, {{at(2021, 3, 1, 0), 1.0}, {at(2021, 3, 1, 22, 59), 2.0}}});
  aggregate_sub_daily(d);
  EXPECT_EQ(d.timestep, "D");
  // The temperature keeps its value but moves from noon to the start of its day, so both series
  // end up stamped alike. Precipitation is summed, 1 + 2 = 3.
  EXPECT_EQ(d.series[0].points[0], (tabular::Point{at(2021, 3, 1), 1.0}));
  EXPECT_EQ(d.series[1].points, (std::vector<tabular::Point>{{at(2021, 3, 1), 3.0}}));
}

}  // namespace
}  // namespace tolvane::data_pipeline

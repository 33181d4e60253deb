/*
 * Checks how EnSim tb0 text becomes a table with the column names, units and time stamps of
 * Raven's CSV form. The path has two stages: parse_ensim_output reads header and rows by
 * themselves, then ensim_hydrographs_as_csv takes that table with the subbasins and observation
 * series, names the flow columns and sets observed ones beside them. Storage and custom outputs go
 * through the first stage alone. NaN stands for a cell without a value, so such cells are checked
 * with isnan, not by equality.
 */
#include "services/results/ensim_output.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tolvane::results {
namespace {

using namespace std::chrono;
using hydrograph_csv::Role;

// The head of what Raven 4.12 writes for a two-gauge model with :WriteEnsimFormat: every
// subbasin named, only the gauged ones' values in the rows.
constexpr const char* kHydrographs =
    "#########################################################################\n"
    ":FileType tb0 ASCII EnSim 1.0\n"
    "#\n"
    ":Application   Raven\n"
    ":RunName              run1\n"
    ":Format         PeriodEnding\n"
    ":StartTime 2002-10-01 00:00:00.00\n"
    ":DeltaT 24:00:00.00\n"
    "#\n"
    ":ColumnMetaData\n"
    "  :ColumnName precip Q_30 Q_36 Q_39 Q_43\n"
    "  :ColumnUnits mm/d m3/s m3/s m3/s m3/s\n"
    "  :ColumnType float float float float float\n"
    "  :ColumnFormat 1 1 1 1 1\n"
    ":EndColumnMetaData\n"
    ":EndHeader\n"
    " 0.0 5.96354 11.2505\n"
    " 3.46869 11.4031 17.3026\n"
    " 1.18918 29.2801 52.0522\n";

// Makes owned strings of the stamps, so that a whole column of them compares with a literal vector
// in one check.
std::vector<std::string> stamps(const hydrograph_csv::Table& t) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < t.timestamps.size(); ++i) out.emplace_back(t.timestamps[i]);
  return out;
}

// The last member marks the gauged subbasins, and it decides which names the row values belong to.
// The header names four flows but a row holds two, so the second number is Q_36 and the third
// Q_43. Subbasin 43 has an empty name on purpose, to reach the "ID=43" fallback.
const std::vector<Subbasin> kSubbasins{
    {"30", "Sub30", "36", false}, {"36", "Sub36", "39", true}, {"39", "Sub39", "43", false}, {"43", "", "-1", true}};

TEST(EnsimOutput, HydrographsReadAsTheirCsvFormWithTheModelsObservations) {
  const auto raw = parse_ensim_output(kHydrographs, "run1_Hydrographs.tb0");
  // header_line stays unset for text that is no table, so the test stops here rather than go on
  // with an empty one.
  ASSERT_TRUE(raw.header_line);
  // The first row is stamped with :StartTime itself and each later one :DeltaT further on: 24
  // hours from 2002-10-01 give 10-02, then 10-03. Midnight stamps are written as bare dates.
  ASSERT_EQ(stamps(raw), (std::vector<std::string>{"2002-10-01", "2002-10-02", "2002-10-03"}));
  // One observation series for subbasin 36 starting on the first day: row t shows the
  // observation of the step that ends at t.
  const ObservationSeries observed{"HYDROGRAPH", "36",
                                   tabular::DateTime{local_days{year{2002} / October / 1}},
                                   duration_cast<nanoseconds>(days{1}),
                                   {4.5, std::nan(""), 7.25}};
  const auto table = ensim_hydrographs_as_csv(raw, kSubbasins, {observed});
  std::vector<std::string> names;
  for (const auto& c : table.columns) names.push_back(c.variable);
  // The observed column follows directly after the simulated one of its subbasin. Subbasins 30 and
  // 39 are not gauged and get no column, though the header names them.
  EXPECT_EQ(names, (std::vector<std::string>{"precip [mm/day]", "Sub36 [m3/s]", "Sub36 (observed) [m3/s]",
                                             "ID=43 [m3/s]"}));
  ASSERT_EQ(table.columns.size(), 4u);
  EXPECT_EQ(table.columns[0].role, Role::Forcing);
  EXPECT_TRUE(std::isnan(table.columns[0].values[0])) << "a rate has no value at time 0, as the CSV's ---";
  EXPECT_DOUBLE_EQ(table.columns[0].values[1], 3.46869);
  EXPECT_EQ(table.columns[1].role, Role::Simulated);
  EXPECT_EQ(table.columns[1].values, (std::vector<double>{5.96354, 11.4031, 29.2801}));
  EXPECT_EQ(table.columns[2].role, Role::Observed);
  // Observation i covers the step from day i to day i+1 and shows on the row that ends it. So 4.5,
  // the value for 10-01, stands on row 10-02, the NaN on row 10-03, and 7.25 would need a row
  // 10-04, which the table does not have.
  EXPECT_TRUE(std::isnan(table.columns[2].values[0]));
  EXPECT_DOUBLE_EQ(table.columns[2].values[1], 4.5);
  EXPECT_TRUE(std::isnan(table.columns[2].values[2]));
  EXPECT_EQ(table.columns[3].values, (std::vector<double>{11.2505, 17.3026, 52.0522}));
}

// Raven's CSV of the same run: the initial-state row has no rate and no observation (the
// step before it is outside the run, even where the observations reach back to it); under
// :SuppressOutputICs the first row is the first step's, its rate and observation kept, a
// zero rate ("0") among them.
TEST(EnsimOutput, TheFirstRowIsTheInitialStateOnlyWhereRavenWroteOne) {
  const std::string head =
      ":FileType tb0 ASCII EnSim 1.0\n:Format PeriodEnding\n:DeltaT 24:00:00.00\n"
      "  :ColumnName precip Q_36\n  :ColumnUnits mm/d m3/s\n:EndHeader\n";
  struct Case {
    const char* name;
    std::string text;
    double first_precip;  // NaN: none
    double first_observed;
  };
  const double none = std::nan("");
  // The first and third cases both open with a precipitation equal to zero, but one is written
  // "0.0" and the other "0". The first must lose its rate and observation while the third keeps
  // both, so the two cannot be told apart by the parsed number alone.
  const Case cases[] = {
      {"initial state", ":StartTime 2002-10-02 00:00:00.00\n" + head + " 0.0 5.9\n 3.4 11.4\n", none, none},
      {"first step", ":StartTime 2002-10-02 00:00:00.00\n" + head + " 3.4 11.4\n 1.1 29.2\n", 3.4, 4.5},
      {"first step without rain", ":StartTime 2002-10-02 00:00:00.00\n" + head + " 0 11.4\n 1.1 29.2\n", 0.0, 4.5},
  };
  // Observations from the day before the table's first row.
  const ObservationSeries observed{"HYDROGRAPH", "36", tabular::DateTime{local_days{year{2002} / October / 1}},
                                   duration_cast<nanoseconds>(days{1}), {4.5, 6.0, 7.25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto table = ensim_hydrographs_as_csv(parse_ensim_output(c.text, "run1_Hydrographs.tb0"),
                                                {{"36", "Sub36", "-1", true}}, {observed});
    ASSERT_EQ(table.columns.size(), 3u);
    ASSERT_EQ(table.timestamps[0], "2002-10-02");
    // NaN is unequal even to itself, so an expected "none" has to be matched through isnan.
    const auto same = [](double got, double want) { return std::isnan(want) ? std::isnan(got) : got == want; };
    EXPECT_TRUE(same(table.columns[0].values[0], c.first_precip)) << table.columns[0].values[0];
    EXPECT_TRUE(same(table.columns[2].values[0], c.first_observed)) << table.columns[2].values[0];
    // The second row is alike in each case: it ends the step from 10-02 to 10-03 and so shows 6.0,
    // the second observation. Only the first row depends on whether an initial state was written.
    EXPECT_DOUBLE_EQ(table.columns[2].values[1], 6.0);
  }
}

// Quoted names hold spaces and must stay one column each. Some names change beyond their units, as
// "Total storage" to "Total" and "Cum. precip" to "Cum. Inputs", and the same unit mm/d is written
// differently for rainfall and snowfall.
TEST(EnsimOutput, StorageNamesAndUnitsAreThoseOfTheCsvForm) {
  const auto table = parse_ensim_output(
      ":FileType tb0 ASCII EnSim 1.0\n"
      ":Format         Instantaneous\n"
      ":StartTime 1954-01-01 00:00:00.00\n"
      ":DeltaT 24:00:00.00\n"
      "  :ColumnName rainfall snowfall \"Channel storage\" \"Soil Water[0]\" \"Total storage\" \"Cum. precip\" "
      "\"Cum. outflow\" \"MB error\"\n"
      "  :ColumnUnits mm/d mm/d mm mm mm mm mm mm\n"
      ":EndHeader\n"
      " 0.0 0.0 0 0.50657 0.50657 0 0 0\n"
      " 0 6.82627 -0.0101633 0.362848 7.29776 6.82627 0.0350838 -8.88178e-16\n",
      "WatershedStorage.tb0");
  std::vector<std::string> names;
  for (const auto& c : table.columns) names.push_back(c.variable);
  EXPECT_EQ(names, (std::vector<std::string>{"rainfall [mm/day]", "snowfall [mm/d SWE]", "Channel Storage [mm]",
                                             "Soil Water[0] [mm]", "Total [mm]", "Cum. Inputs [mm]",
                                             "Cum. Outflow [mm]", "MB Error [mm]"}));
  ASSERT_EQ(table.timestamps.size(), 2u);
  EXPECT_EQ(table.timestamps[1], "1954-01-02");
  // In the initial-state row only the rates are blanked. Snowfall is a rate and reads as NaN,
  // while the total storage is a state and keeps its 0.50657.
  EXPECT_TRUE(std::isnan(table.columns[1].values[0]));
  EXPECT_DOUBLE_EQ(table.columns[4].values[0], 0.50657);
}

// This header has neither :StartTime nor :DeltaT, so the stamps can come only from the rows. The
// Date and time columns are used up and leave two value columns, and "2002-10-1" is padded to
// "2002-10-01". The first row's 0 stays a value here, unlike a rate at an initial state.
TEST(EnsimOutput, ACustomOutputDatesItsRowsByItsOwnDateColumn) {
  const auto table = parse_ensim_output(
      ":FileType tb0 ASCII EnSim 1.0\n"
      ":Format PeriodStarting\n"
      "  :ColumnName Date time HRU_1_mean HRU_2_mean\n"
      "  :ColumnUnits date days mm mm\n"
      "  :ColumnType date float float float\n"
      "#\n"
      ":EndHeader\n"
      "2002-10-1 1 0 0.5 \n"
      "2002-10-2 2 1.25 0 \n",
      "run1_SNOW_Daily_Average_ByHRU.tb0");
  ASSERT_EQ(table.columns.size(), 2u);
  EXPECT_EQ(table.columns[0].variable, "HRU_1_mean [mm]");
  EXPECT_EQ(stamps(table), (std::vector<std::string>{"2002-10-01", "2002-10-02"}));
  EXPECT_EQ(table.columns[0].values, (std::vector<double>{0, 1.25}));
}

// The three texts are empty, an EnSim header that never reaches :EndHeader, and a CSV. Each must
// give an empty table rather than a failure or half-read columns.
TEST(EnsimOutput, TextWithoutAHeaderEndIsNoTable) {
  for (const char* text : {"", ":FileType tb0\n:ColumnName a b\n 1 2\n", "time,date\n0,2000-01-01\n"}) {
    SCOPED_TRACE(text);
    const auto table = parse_ensim_output(text, "x.tb0");
    EXPECT_FALSE(table.header_line);
    EXPECT_TRUE(table.columns.empty());
  }
}

}  // namespace
}  // namespace tolvane::results

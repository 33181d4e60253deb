/*
 * Checks how the rows of one table are divided among stations, and how a single station is then
 * taken out for import. The first test runs the split over small tables and compares the number of
 * rows per station. The second goes through one_station and pins its refusals, the rows it returns
 * and the note that comes with them. Column keys are made by normalize_cols from the headers of
 * the same table, so the two must be passed together.
 */
#include "services/data_pipeline/stations.hpp"

#include "core/app_error.hpp"
#include "services/data_pipeline/dataset.hpp"
#include "services/tabular/columns.hpp"
#include "support/error_text.hpp"
#include "support/small_table.hpp"

#include <gtest/gtest.h>

namespace tolvane::data_pipeline {
namespace {

using tabular::Table;
using testing::error_of;

// Gives the station sizes in the order stations_of returns them, so a case pins grouping and order
// at once. A table whose stations can't be told apart gives an empty list, not one entry holding
// all the rows.
std::vector<std::size_t> row_counts(const Table& table, std::string_view kind) {
  std::vector<std::size_t> out;
  for (const auto& s : stations_of(table, tabular::normalize_cols(table.headers), kind)) out.push_back(s.rows.size());
  return out;
}

// Which columns tell stations apart, by the kind of source.
TEST(Stations, AreToldApartByTheColumnsOfTheSourceKind) {
  struct Case {
    const char* what;
    Table table;
    std::string_view kind;
    std::vector<std::size_t> rows;
  };
  // An empty expected list means the column was not taken as a station identifier. For
  // kWscHistorical, ID splits the table with 02GA034 and 02GA010 but not with 1 and 2.
  const Case cases[] = {
      {"climate IDs, a row naming none going with the one before",
       testing::table_from_rows({"Station Name", "Climate ID", "Date/Time", "Total Precip (mm)"},
                        {{"A", "1", "2002-10-01", "1"}, {"", "", "2002-10-02", "2"}, {"B", "2", "2002-10-01", "3"}}),
       kEcccStation, {2, 1}},
      {"one climate ID under two names is one station",
       testing::table_from_rows({"Station Name", "Climate ID", "Date/Time"}, {{"A", "1", "2002-10-01"}, {"A 2", "1", "2002-10-02"}}),
       kEcccStation, {2}},
      {"station names alone", testing::table_from_rows({"Station Name", "Date"}, {{"A", "2002-10-01"}, {"B", "2002-10-01"}}),
       kEcccStation, {1, 1}},
      {"hydrometric station numbers", testing::table_from_rows({"ID", "Date", "Value"}, {{"02GA034", "2002-10-01", "1"}, {"02GA010", "2002-10-01", "2"}}),
       kWscHistorical, {1, 1}},
      {"an ID column of row numbers", testing::table_from_rows({"ID", "Date", "Flow"}, {{"1", "2002-10-01", "1"}, {"2", "2002-10-02", "2"}}),
       kWscHistorical, {}},
      {"a generic table's station ID", testing::table_from_rows({"Station ID", "Date", "Rain"}, {{"X", "2002-10-01", "1"}, {"Y", "2002-10-01", "2"}}),
       kGenericCsv, {1, 1}},
      {"a generic table's id", testing::table_from_rows({"id", "Date", "Rain"}, {{"X", "2002-10-01", "1"}, {"Y", "2002-10-01", "2"}}),
       kGenericCsv, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(row_counts(c.table, c.kind), c.rows);
  }
}

TEST(Stations, OneIsTakenByItsIdentifierOrName) {
  const Table table = testing::table_from_rows({"Station Name", "Climate ID", "Latitude (y)", "Longitude (x)", "Date/Time"},
                                       {{"A", "1", "43.371", "-81.004", "2002-10-01"},
                                        {"B", "2", "", "", "2002-10-01"},
                                        {"B", "2", "43.684", "-80.7103", "2002-10-02"}});
  const auto keys = tabular::normalize_cols(table.headers);
  // B's first row has blank coordinates, so 43.684 and -80.7103 must be found in its later row.
  // They are shown rounded to two decimals, with U+2212 as the minus sign.
  const std::string sentence = "This file holds 2 stations: A (Climate ID 1, 43.37, \u221281.00) and B (Climate ID 2, "
                               "43.68, \u221280.71).";
  EXPECT_EQ(error_of([&] { one_station(table, keys, kEcccStation, std::nullopt); }),
            sentence + " Choose the station to import: the rows of two stations are never one series.");
  EXPECT_EQ(error_of([&] { one_station(table, keys, kEcccStation, "C"); }), "This file holds no station \"C\". " + sentence);
  // The identifier and the name lead to the same station; the name matches despite its case and
  // outer spaces.
  for (const std::string chosen : {"2", " b "}) {
    const auto b = one_station(table, keys, kEcccStation, chosen);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->table.row_count(), 2u);
    EXPECT_EQ(b->table.row(1)[4], "2002-10-02");
    EXPECT_EQ(b->note, "Of the 2 stations in this file, only B (Climate ID 2, 43.68, \u221280.71) is imported: 2 of the "
                       "file's 3 rows.");
  }
  // With one station there is nothing to split off, so the result is empty with or without a
  // choice.
  const Table one = testing::table_from_rows({"Station Name", "Date"}, {{"A", "2002-10-01"}});
  EXPECT_FALSE(one_station(one, tabular::normalize_cols(one.headers), kEcccStation, std::nullopt));
  EXPECT_FALSE(one_station(one, tabular::normalize_cols(one.headers), kEcccStation, "a"));
}

}  // namespace
}  // namespace tolvane::data_pipeline

// An EnSim table read as the data view reads it: its header dates the rows and names the
// columns, and a header that dates nothing gives no table.
#include "services/data_pipeline/ensim.hpp"

#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::data_pipeline;

namespace {

constexpr std::string_view kTable =
    ":FileType tb0  ASCII  EnSim 1.0\r\n"
    "# a comment line\r\n"
    ":ColumnMetaData\r\n"
    "  :ColumnName PRECIP TEMP_MAX\r\n"
    "  :ColumnUnits mm/d C\r\n"
    ":EndColumnMetaData\r\n"
    ":StartTime 2000/01/02 00:00:00.000\r\n"
    ":DeltaT 24:00:00.000\r\n"
    ":Format PeriodEnding\r\n"
    ":EndHeader\r\n"
    "1.5 10.0\r\n"
    "\r\n"
    "0.0 11.5 7\r\n";

TEST(EnsimTable, RowsAreStampedAtTheStartOfTheirIntervalUnderTheirColumnNames) {
  const auto table = ensim_as_table(kTable);
  ASSERT_TRUE(table);
  // A row wider than the names gets a column of its own.
  EXPECT_EQ(table->headers, (std::vector<std::string>{"timestamp", "PRECIP", "TEMP_MAX", "column_3"}));
  ASSERT_EQ(table->row_count(), 2u);
  EXPECT_EQ(json::write_compact(table->sample_rows(2)),
            R"([{"timestamp":"2000-01-01","PRECIP":1.5,"TEMP_MAX":10.0,"column_3":null},)"
            R"({"timestamp":"2000-01-02","PRECIP":0.0,"TEMP_MAX":11.5,"column_3":7.0}])");
  const auto header = read_ensim_table(kTable);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->units, (std::vector<std::string>{"mm/d", "C"}));
}

TEST(EnsimTable, AHeaderThatDatesNoRowGivesNoTable) {
  for (std::string_view text : {":ColumnName A\n:DeltaT 24:00:00\n:EndHeader\n1\n",
                                ":ColumnName A\n:StartTime 2000/01/01 00:00:00\n:EndHeader\n1\n",
                                ":ColumnName A\n:StartTime 2000/01/01 00:00:00\n:DeltaT 24:00:00\n1\n",
                                "Date,Value\n2000-01-01,1\n"})
    EXPECT_FALSE(ensim_as_table(text)) << text;
}

}  // namespace

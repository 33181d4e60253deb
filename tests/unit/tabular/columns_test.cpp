#include "services/tabular/columns.hpp"
#include "support/small_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::tabular {
namespace {

using Names = std::vector<std::string>;

TEST(NormalizeCol, GivesTheComparisonKeyOfAHeaderName) {
  struct {
    const char* name;
    const char* key;
  } cases[] = {
      {"Max Temp (°C)", "max_temp_c"},
      {"Max Temp (C)", "max_temp_c"},
      {"Max Temp (Â°C)", "max_temp_c"},  // the degree sign of a UTF-8 file read as Latin-1
      {"max temp c", "max_temp_c"},
      {"  Date/Time ", "date_time"},
      {"Débit (m³/s)", "d_bit_m_s"},
      {"(%)", ""},
      {"", ""},
      {"__Flow__", "flow"},
      {"Total Precip (mm)", "total_precip_mm"},
      {"\xE2\x84\xAA" "elvin", "kelvin"},  // KELVIN SIGN lowers to an ASCII k
      {"STATION_NUMBER", "station_number"},
      {"Q1\xC2\xA0(m3/s)", "q1_m3_s"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_col(c.name), c.key) << c.name;
}

TEST(DedupeColumns, NumbersRepeatsAndNamesEmptyHeaders) {
  EXPECT_EQ(dedupe_columns({"x", "x", "", "y"}), (Names{"x", "x.1", "Unnamed: 2", "y"}));
  EXPECT_EQ(dedupe_columns({"Flow", "Flow", "Flow"}), (Names{"Flow", "Flow.1", "Flow.2"}));
  // Generated names are not counted: a later header equal to one stays as it is.
  EXPECT_EQ(dedupe_columns({"a", "a", "a.1"}), (Names{"a", "a.1", "a.1"}));
  EXPECT_EQ(dedupe_columns({"", ""}), (Names{"Unnamed: 0", "Unnamed: 1"}));
  EXPECT_EQ(dedupe_columns({}), Names{});
  EXPECT_EQ(dedupe_columns({"Date", "date", "Flow"}), (Names{"Date", "date", "Flow"}));
  // Wide headers: distinct names stay, and a repeat or a blank far along is still found.
  Names wide;
  for (int i = 0; i < 40; ++i) wide.push_back("c" + std::to_string(i));
  EXPECT_EQ(dedupe_columns(wide), wide);
  Names repeated = wide, expected = wide;
  repeated[39] = expected[39] = "c3";
  expected[39] += ".1";
  repeated.push_back("");
  expected.push_back("Unnamed: 40");
  EXPECT_EQ(dedupe_columns(repeated), expected);
  Names first_and_last{"x"};
  for (int i = 0; i < 30; ++i) first_and_last.push_back("m" + std::to_string(i));
  first_and_last.push_back("x");
  EXPECT_EQ(dedupe_columns(first_and_last).back(), "x.1");
}

TEST(IsMetadataColumn, KnowsCoordinatesStationsAndPartsOfTheDate) {
  struct {
    const char* key;
    bool metadata;
  } cases[] = {
      {"id", true},           {"id_x", false},       {"name", true},          {"name_2", false},
      {"lat", true},          {"lat_y", true},       {"latitude", true},      {"latitudes", false},
      {"long", true},         {"long_x", false},     {"longitude_x", true},   {"lon", true},
      {"elev_m", true},       {"elevation", true},   {"altitude_ft", true},   {"station_name", true},
      {"stationx", false},    {"climate_id", true},  {"climate_id_2", true},  {"climate_idx", false},
      {"climate", false},     {"stn_id", true},      {"stn", false},          {"doy", true},
      {"doy_1", false},       {"time_lst", true},    {"timestamp", false},    {"minute", true},
      {"minute_x", false},    {"day", true},         {"days", false},         {"hour_of_day", true},
      {"year_month", true},   {"value", false},      {"", false},             {"flow", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_metadata_column(c.key), c.metadata) << c.key;
}

TEST(SuggestTimestampCol, TakesTheLeftmostDateLikeHeader) {
  struct {
    Names headers;
    std::optional<std::string> expected;
  } cases[] = {
      {{"Station", "Date", "Value"}, "Date"},
      {{"Flow", "Observation Time"}, "Observation Time"},
      {{"x", "T", "y"}, "T"},
      {{"x", "TS", "y"}, "TS"},
      {{"x", "ts1", "y"}, std::nullopt},
      {{"x", " t"}, std::nullopt},
      {{"Holiday", "Flow"}, "Holiday"},
      {{"Year", "Date"}, "Year"},
      {{"t", "Date"}, "Date"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(suggest_timestamp_col(c.headers), c.expected);
}

TEST(SuggestValueCol, TakesTheFirstMostlyNumericColumnBesideTheTimeStamps) {
  Table numbers = testing::table_from_rows({"Date", "Code", "Flow"}, {{"2024-01-01", "A", "1.5"}, {"2024-01-02", "B", "2"}});
  EXPECT_EQ(suggest_value_col(numbers, "Date"), "Flow");
  Table texts = testing::table_from_rows({"Date", "Code", "Flow"}, {{"2024-01-01", "A", "x"}, {"2024-01-02", "B", "y"}});
  EXPECT_EQ(suggest_value_col(texts, "Date"), "Code");
  // Three rows need one numeric cell.
  Table sparse = testing::table_from_rows({"Date", "Note", "Flow"},
                                  {{"2024-01-01", "a", ""}, {"2024-01-02", "b", "3"}, {"2024-01-03", "c", "n/a"}});
  EXPECT_EQ(suggest_value_col(sparse, "Date"), "Flow");
  // A short row counts as not numeric.
  Table short_rows = testing::table_from_rows({"Date", "Note", "Flow"}, {{"2024-01-01", "a"}, {"2024-01-02", "b"}});
  EXPECT_EQ(suggest_value_col(short_rows, "Date"), "Note");
  // Without a time-stamp column the first column may be chosen.
  EXPECT_EQ(suggest_value_col(numbers, std::nullopt), "Flow");
  Table only_date = testing::table_from_rows({"Date"}, {{"2024-01-01"}});
  EXPECT_EQ(suggest_value_col(only_date, "Date"), std::nullopt);
  Table no_rows = testing::table_from_rows({"Date", "Flow"}, {});
  EXPECT_EQ(suggest_value_col(no_rows, "Date"), "Flow");
  EXPECT_EQ(suggest_value_col(Table{}, std::nullopt), std::nullopt);
}

TEST(SuggestValueCol, NeedsHalfOfTheFirstFiftyRows) {
  Table t;
  t.headers = {"Date", "Mixed", "Flow"};
  // Mixed is numeric in 24 of the first 50 rows and in every later row; Flow in 25.
  for (int i = 0; i < 80; ++i) {
    t.push_cell("2024-01-01");
    t.push_cell(i < 50 && i % 50 >= 24 ? "x" : "1");
    t.push_cell(i < 25 ? "2" : "-");
    t.end_row();
  }
  EXPECT_EQ(suggest_value_col(t, "Date"), "Flow");
}

// A hydrometric download's parameter code (1 on every row) is no value column while another
// column varies; a column is one number only when every row of the file says so.
TEST(SuggestValueCol, PassesOverAColumnOfOneCodeOnEveryRow) {
  Table flow;
  flow.headers = {"ID", "PARAM", "Date", "Value", "SYM"};
  for (int i = 0; i < 80; ++i) {
    for (const std::string& cell : {std::string("02GA034"), std::string("1"), "2003-01-" + std::to_string(i % 28 + 1),
                                    i % 30 == 7 ? std::string() : std::to_string(10 + i % 7) + ".5", std::string("B")})
      flow.push_cell(cell);
    flow.end_row();
  }
  EXPECT_EQ(suggest_value_col(flow, "Date"), "Value");
  // A code that changes after the first fifty rows still counts as values.
  Table later = testing::table_from_rows({"Date", "Code", "Flow"}, {});
  for (int i = 0; i < 60; ++i) {
    later.push_cell("2024-01-01");
    later.push_cell(i < 55 ? "1" : "2");
    later.push_cell(std::to_string(i));
    later.end_row();
  }
  EXPECT_EQ(suggest_value_col(later, "Date"), "Code");
  // Zeros are a dry spell, not a code; and where every candidate is a code the first stays.
  Table dry = testing::table_from_rows({"Date", "Snow", "Rain"}, {{"2024-07-01", "0", "2.5"}, {"2024-07-02", "0", "0"}});
  EXPECT_EQ(suggest_value_col(dry, "Date"), "Snow");
  Table codes = testing::table_from_rows({"Date", "A", "B"}, {{"2024-01-01", "1", "2"}, {"2024-01-02", "1", "2"}});
  EXPECT_EQ(suggest_value_col(codes, "Date"), "A");
}

TEST(ColIndex, MatchesExactlyFirstThenIgnoringAsciiCase) {
  Table t = testing::table_from_rows({"flow", "Flow", "Ünit"}, {});
  EXPECT_EQ(t.col_index("Flow"), 1u);
  EXPECT_EQ(t.col_index("FLOW"), 0u);
  EXPECT_EQ(t.col_index("Ünit"), 2u);
  EXPECT_EQ(t.col_index("üNIT"), std::nullopt);
  EXPECT_EQ(t.col_index(" flow"), std::nullopt);
}

}  // namespace
}  // namespace tolvane::tabular

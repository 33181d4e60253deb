/*
 * Checks how a time column and a value column of a table become points in time order. Small tables
 * written out by hand pin the treatment of equal times, missing values and short rows. A long
 * generated text goes through parse_delimited, and its points are compared with a plain reading of
 * one stamp at a time in the order the column settled on. The last test holds points_on, which
 * reuses one time axis for several value columns, to the result of timestamp_value_series.
 */
#include "services/tabular/series.hpp"

#include "services/tabular/delimited.hpp"
#include "support/small_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace tolvane::tabular {
namespace {

using namespace std::chrono;

// Midnight at the start of the day, in local time without a zone.
DateTime day_of(year_month_day d) { return DateTime{local_days{d}}; }

// A row stays when only its value fails to read and goes when its time stamp does: "n/a" leaves no
// point although its value is 9, while "x", an empty cell and a row ending after the date each
// give a point without a value.
TEST(TimestampValueSeries, SortsStablyAndKeepsMissingValues) {
  Table t = testing::table_from_rows({"Date", "Flow"}, {{"2024-01-03", "3"},
                                                {"2024-01-01", "1"},
                                                {"n/a", "9"},
                                                {"2024-01-02", ""},
                                                {"2024-01-01", "-1.2345"},
                                                {"2024-01-02 12:00", "x"},
                                                {"2024-01-04"}});
  // The two rows of 1 January keep their table order, so 1.0 comes before the missing value that
  // "-1.2345" reads as.
  std::vector<Point> expected{{day_of(2024y / 1 / 1), 1.0},
                              {day_of(2024y / 1 / 1), std::nullopt},
                              {day_of(2024y / 1 / 2), std::nullopt},
                              {day_of(2024y / 1 / 2) + 12h, std::nullopt},
                              {day_of(2024y / 1 / 3), 3.0},
                              {day_of(2024y / 1 / 4), std::nullopt}};
  EXPECT_EQ(timestamp_value_series(t, 0, 1), expected);
}

TEST(TimestampValueSeries, DropsRowsTooShortForTheTimeStamp) {
  Table t = testing::table_from_rows({"Flow", "Date"}, {{"1", "2024-01-01"}, {"2"}, {"3", "2024-01-02"}});
  std::vector<Point> expected{{day_of(2024y / 1 / 1), 1.0}, {day_of(2024y / 1 / 2), 3.0}};
  EXPECT_EQ(timestamp_value_series(t, 1, 0), expected);
  EXPECT_TRUE(timestamp_value_series(Table{}, 0, 1).empty());
}

// A long column is read in blocks, and the order of its slashed dates only shows in the
// whole column: a row far down decides it for every row above, in any block.
TEST(TimestampValueSeries, ReadsALongColumnOfSlashedDatesInTheOrderTheWholeColumnShows) {
  constexpr int kRows = 40'000;  // several blocks
  // Dates whose two first fields never pass 12, so that each fits both orders; month
  // first, they rise a day at a time.
  auto ambiguous = [](int i) {
    char text[48];
    // Row 11 is 01/12/1900, row 12 is 02/01/1900 and row 144 is 01/01/1901. Read day first, row 12
    // would fall back from 1 December to 2 January, so only month first rises throughout. The last
    // row falls in 2177, the year the replaced last stamps use.
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", 1 + i / 12 % 12, 1 + i % 12, 1900 + i / 144);
    return std::string(text);
  };
  struct Case {
    std::string name;
    std::vector<std::pair<int, std::string>> replaced;  // row, stamp
    DayOrder order;
    // True when no field above 12 settles the order and the rise of the dates has to.
    bool by_rise;
    // True when fields above 12 occur in both places, so that neither order reads every stamp.
    // With 12/13/1950 and 13/01/2177 month first is kept, and the second stamp counts as
    // unreadable.
    bool conflicting;
    std::size_t unreadable;
  };
  const Case cases[] = {
      {"a first field above 12 in the last row", {{kRows - 1, "25/06/2177"}}, DayOrder::DayFirst, false, false, 0},
      {"a second field above 12 in the last row", {{kRows - 1, "06/25/2177"}}, DayOrder::MonthFirst, false, false, 0},
      {"fields above 12 in both places, in different blocks, with ISO dates between",
       {{5, "2001-02-03"}, {20'000, "2001-02-04 06:00"}, {12'000, "12/13/1950"}, {kRows - 2, "13/01/2177"}},
       DayOrder::MonthFirst, false, true, 1},
      {"every date fits both: the rise decides", {}, DayOrder::MonthFirst, true, false, 0},
      {"day first, with rows that do not read", {{3, "n/a"}, {17'000, "31/02/1990"}, {kRows - 1, "30/12/2177"}},
       DayOrder::DayFirst, false, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> stamps;
    for (int i = 0; i < kRows; ++i) stamps.push_back(ambiguous(i));
    for (const auto& [row, stamp] : c.replaced) stamps[static_cast<std::size_t>(row)] = stamp;
    std::string text = "date,value\n";
    // The value is the row's own number, so each point shows which row it came from.
    for (int i = 0; i < kRows; ++i) text += stamps[static_cast<std::size_t>(i)] + "," + std::to_string(i) + "\n";
    const Table t = parse_delimited(text, ',', 0);
    ASSERT_EQ(t.row_count(), static_cast<std::size_t>(kRows));

    DateColumn dates;
    const std::vector<Point> points = timestamp_value_series(t, 0, 1, &dates);
    // Deciding the order alone must agree with the order found while reading the series.
    const DateColumn decided = decide_date_order(t, 0);
    EXPECT_EQ(dates.order, c.order);
    EXPECT_EQ(decided.order, c.order);
    EXPECT_TRUE(dates.slashed);
    EXPECT_EQ(dates.by_rise, c.by_rise);
    EXPECT_EQ(dates.conflicting, c.conflicting);
    EXPECT_EQ(dates.rows, static_cast<std::size_t>(kRows));
    EXPECT_EQ(dates.unreadable, c.unreadable);
    // Every row as read alone in the decided order, then put in time order.
    std::vector<Point> expected;
    std::optional<std::string> first_unreadable;
    for (int i = 0; i < kRows; ++i) {
      const std::string& stamp = stamps[static_cast<std::size_t>(i)];
      if (auto time = parse_datetime(stamp, c.order)) expected.push_back({*time, static_cast<double>(i)});
      else if (!first_unreadable) first_unreadable = stamp;
    }
    // Stability matters here: the ISO date 2001-02-03 in row 5 equals 02/03/2001 in row 14,558
    // read month first, and row 5 must stay ahead.
    std::stable_sort(expected.begin(), expected.end(), [](const Point& a, const Point& b) { return a.time < b.time; });
    EXPECT_EQ(dates.first_unreadable, first_unreadable);
    ASSERT_EQ(points.size(), expected.size());
    EXPECT_TRUE(points == expected);
  }
}

TEST(PointsOn, GivesEveryValueColumnWhatTheSeriesGivesFromOneTimeAxis) {
  Table t = testing::table_from_rows({"Date", "A", "B"}, {{"2024-01-03", "3", "30"},
                                                  {"2024-01-01", "1"},
                                                  {"bad", "7", "70"},
                                                  {"2024-01-01", "2", "x"},
                                                  {"2024-01-02", "", "20"}});
  TimeAxis axis = read_time_axis(t, 0);
  // Row numbers in time order: rows 1 and 3 share a date and keep their order, and row 2 is left
  // out because "bad" is no date.
  EXPECT_EQ(axis.rows, (std::vector<std::uint32_t>{1, 3, 4, 0}));
  // No row reaches column 5, and row 1 ends before column 2; both ways of reading must still
  // agree.
  for (std::size_t column : {1u, 2u, 5u}) EXPECT_EQ(points_on(t, axis, column), timestamp_value_series(t, 0, column));
}

}  // namespace
}  // namespace tolvane::tabular

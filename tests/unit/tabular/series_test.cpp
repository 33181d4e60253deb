#include "services/tabular/series.hpp"

#include <gtest/gtest.h>

namespace tolvane::tabular {
namespace {

using namespace std::chrono;

DateTime day_of(year_month_day d) { return DateTime{local_days{d}}; }

TEST(TimestampValueSeries, SortsStablyAndKeepsMissingValues) {
  Table t = Table::from_rows({"Date", "Flow"}, {{"2024-01-03", "3"},
                                                {"2024-01-01", "1"},
                                                {"n/a", "9"},
                                                {"2024-01-02", ""},
                                                {"2024-01-01", "-1.2345"},
                                                {"2024-01-02 12:00", "x"},
                                                {"2024-01-04"}});
  std::vector<Point> expected{{day_of(2024y / 1 / 1), 1.0},
                              {day_of(2024y / 1 / 1), std::nullopt},
                              {day_of(2024y / 1 / 2), std::nullopt},
                              {day_of(2024y / 1 / 2) + 12h, std::nullopt},
                              {day_of(2024y / 1 / 3), 3.0},
                              {day_of(2024y / 1 / 4), std::nullopt}};
  EXPECT_EQ(timestamp_value_series(t, 0, 1), expected);
}

TEST(TimestampValueSeries, DropsRowsTooShortForTheTimeStamp) {
  Table t = Table::from_rows({"Flow", "Date"}, {{"1", "2024-01-01"}, {"2"}, {"3", "2024-01-02"}});
  std::vector<Point> expected{{day_of(2024y / 1 / 1), 1.0}, {day_of(2024y / 1 / 2), 3.0}};
  EXPECT_EQ(timestamp_value_series(t, 1, 0), expected);
  EXPECT_TRUE(timestamp_value_series(Table{}, 0, 1).empty());
}

TEST(PointsOn, GivesEveryValueColumnWhatTheSeriesGivesFromOneTimeAxis) {
  Table t = Table::from_rows({"Date", "A", "B"}, {{"2024-01-03", "3", "30"},
                                                  {"2024-01-01", "1"},
                                                  {"bad", "7", "70"},
                                                  {"2024-01-01", "2", "x"},
                                                  {"2024-01-02", "", "20"}});
  TimeAxis axis = read_time_axis(t, 0);
  EXPECT_EQ(axis.rows, (std::vector<std::uint32_t>{1, 3, 4, 0}));
  for (std::size_t column : {1u, 2u, 5u}) EXPECT_EQ(points_on(t, axis, column), timestamp_value_series(t, 0, column));
}

}  // namespace
}  // namespace tolvane::tabular

#include "services/tabular/datetime.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tolvane::tabular {
namespace {

using namespace std::chrono;

DateTime at(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0, long ns = 0) {
  return DateTime{local_days{year{y} / month{m} / day{d}}} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{ns};
}

struct Case {
  std::string text;
  std::optional<DateTime> expected;
};

class ParseDatetime : public ::testing::TestWithParam<Case> {};

TEST_P(ParseDatetime, ReadsTheAcceptedForms) {
  const auto& c = GetParam();
  EXPECT_EQ(parse_datetime(c.text), c.expected) << '"' << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ParseDatetime,
    ::testing::Values(
        // ISO 8601 with zone suffixes: the offset is dropped, not applied.
        Case{"2024-01-15T10:30:00Z", at(2024, 1, 15, 10, 30)}, Case{"2024-01-15T10:30:00+02:00", at(2024, 1, 15, 10, 30)},
        Case{"2024-01-15 10:30:00-05:00", at(2024, 1, 15, 10, 30)}, Case{"2024-01-15T10:30", at(2024, 1, 15, 10, 30)},
        Case{"2024-01-15T10:30:00+0200", std::nullopt}, Case{"2024-01-15ZZ", at(2024, 1, 15)},
        // Fractions of a second: nine digits count, more are read and ignored.
        Case{"2000-01-01 12:00:00.5", at(2000, 1, 1, 12, 0, 0, 500000000)},
        Case{"2000-01-01 00:00:00.1234567891", at(2000, 1, 1, 0, 0, 0, 123456789)},
        Case{"2000-01-01 00:00:00.", std::nullopt},
        // Slashed, US and compact dates.
        Case{"2024/01/15 14:00", at(2024, 1, 15, 14)}, Case{"2024/01/15 14:00:05.25", at(2024, 1, 15, 14, 0, 5, 250000000)},
        Case{"01/15/2024 14:00:00", at(2024, 1, 15, 14)}, Case{"01/15/2024 14:00:00.5", std::nullopt},
        Case{"01/15/2024 14:00", at(2024, 1, 15, 14)}, Case{"01/02/2024", at(2024, 1, 2)},
        Case{"15/01/2024", std::nullopt}, Case{"2024-01-15", at(2024, 1, 15)}, Case{"2024/01/15", at(2024, 1, 15)},
        Case{"20240115", at(2024, 1, 15)},
        // Month abbreviations in any case; full month names do not read.
        Case{"15-jan-2024", at(2024, 1, 15)}, Case{"15-JAN-2024", at(2024, 1, 15)}, Case{"15-January-2024", std::nullopt},
        // One-digit fields, whitespace runs and whitespace before numbers.
        Case{"2024-1-5 7:05", at(2024, 1, 5, 7, 5)}, Case{"2024-01-15  10:30", at(2024, 1, 15, 10, 30)},
        Case{"2024-01-1510:30", at(2024, 1, 15, 10, 30)}, Case{"  \"2024-01-15 10:30:00\"  ", at(2024, 1, 15, 10, 30)},
        Case{"1954-01-01  0:00:00", at(1954, 1, 1)},
        // Impossible dates and times, and nothing at all.
        // Years beyond the 64-bit nanosecond range have no value instead of a wrapped one.
        Case{"1678-01-01", at(1678, 1, 1)}, Case{"2261-12-31 23:59:59", at(2261, 12, 31, 23, 59, 59)},
        Case{"9999-12-31", std::nullopt}, Case{"0001-01-01", std::nullopt}, Case{"1600-01-01", std::nullopt},
        Case{"2023-02-29", std::nullopt}, Case{"2024-02-29", at(2024, 2, 29)}, Case{"2024-01-15 24:00", std::nullopt},
        Case{"2024-01-15 10:60", std::nullopt}, Case{"2024-01-15 10:30:60", std::nullopt}, Case{"Z", std::nullopt},
        Case{"", std::nullopt}, Case{"   ", std::nullopt}, Case{"abc", std::nullopt}, Case{"2024-01-15 x", std::nullopt},
        // Only the first upper-case T is a separator.
        Case{"2024-01-15t10:30", std::nullopt}));

// The fixed-width forms are read by a fast path; over generated stamps of those widths,
// valid and not, it must give exactly what the pattern walk gives.
TEST(ParseDatetime, FastPathAgreesWithThePatternWalk) {
  std::mt19937 rng(20240115);
  auto pick = [&](std::string_view chars) { return chars[std::uniform_int_distribution<std::size_t>(0, chars.size() - 1)(rng)]; };
  auto two = [&](int hi) {
    int v = std::uniform_int_distribution<int>(0, hi)(rng);
    return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
  };
  std::size_t read = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string s = std::to_string(std::uniform_int_distribution<int>(1600, 2300)(rng)) + "-" + two(13) + "-" + two(32);
    const int width = i % 3;
    if (width > 0) s += pick(" T") + two(25) + ":" + two(61);
    if (width > 1) s += ":" + two(61);
    // Now and then one byte is replaced, so that near misses reach both readers.
    if (i % 7 == 0) s[std::uniform_int_distribution<std::size_t>(0, s.size() - 1)(rng)] = pick("0123456789 -:/Tx");
    auto fast = parse_datetime(s);
    ASSERT_EQ(fast, detail::parse_datetime_by_patterns(s)) << '"' << s << '"';
    read += fast.has_value();
  }
  EXPECT_GT(read, 50000u);
}

// A column reader keeps the last day it read; over columns of hourly stamps, some days
// repeated, some broken near the date or the time, it must give exactly what
// parse_datetime gives for each text, in either day order.
TEST(ColumnDateReader, AgreesWithParseDatetimeRowByRow) {
  std::mt19937 rng(20240116);
  auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  auto two = [](int v) { return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)}; };
  const std::string fixed[] = {"2024-02-29", "2023-02-29", "2024-13-01", "1677-12-31", "2261-12-31", "1999-12-31"};
  for (DayOrder order : {DayOrder::MonthFirst, DayOrder::DayFirst}) {
    ColumnDateReader reader(order);
    std::size_t read = 0;
    for (int i = 0; i < 100000; ++i) {
      std::string s = fixed[i / 24 % 6];
      switch (below(10)) {
        case 0: s += "T" + two(below(26)) + ":" + two(below(62)); break;
        case 1: s += " " + two(below(26)) + ":" + two(below(62)) + ":" + two(below(62)); break;
        case 2: s = "03/04/2021 " + two(below(24)) + ":00"; break;
        case 3: s += ""; break;
        default: s += " " + two(i % 24) + ":00:00";
      }
      if (below(9) == 0) s[static_cast<std::size_t>(below(static_cast<int>(s.size())))] = "0123456789 -:/Tx"[below(16)];
      if (below(50) == 0) s += "Z";
      const auto got = reader.read(s);
      ASSERT_EQ(got, parse_datetime(s, order)) << '"' << s << '"';
      read += got.has_value();
    }
    EXPECT_GT(read, 40000u);
  }
}

// A column of days, read a month at a time: every day of every month, the days that no
// month has, and the months at the ends of the years a date-time holds.
TEST(ColumnDateReader, AgreesWithParseDatetimeOnAColumnOfDays) {
  std::mt19937 rng(20240117);
  auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  auto day_text = [](int y, int m, int d) {
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
    return std::string(text);
  };
  std::vector<std::string> column;
  // Every day number from 00 to 32 of each month of a few years with both kinds of February.
  for (int y : {1899, 1900, 2000, 2023, 2024})
    for (int m = 1; m <= 12; ++m)
      for (int d = 0; d <= 32; ++d) column.push_back(day_text(y, m, d));
  // The last months a date-time holds, and the first.
  for (int d = 0; d <= 31; ++d) column.push_back(day_text(2262, 4, d));
  for (int d = 0; d <= 31; ++d) column.push_back(day_text(1677, 9, d));
  // A month read, then its days spoiled one byte at a time, or written otherwise.
  const std::string spoiled[] = {"2024-02-1x", "2024-02- 1", "2024-02-1 ", "2024-02/15", "2024-0215", "2024-02-15Z",
                                 "\"2024-02-15\"", "2024-02-15T00:00", "2024-02-+1", "2024-02-\xC2\xA0"};
  column.push_back("2024-02-10");
  for (const std::string& s : spoiled) column.push_back(s);
  for (int i = 0; i < 20000; ++i) {
    std::string s = day_text(2000 + below(3), 1 + below(12), below(33));
    if (below(20) == 0) s[static_cast<std::size_t>(8 + below(2))] = "0123456789 -:/Tx"[below(16)];
    column.push_back(s);
  }
  for (DayOrder order : {DayOrder::MonthFirst, DayOrder::DayFirst}) {
    ColumnDateReader reader(order);
    for (const std::string& s : column) ASSERT_EQ(reader.read(s), parse_datetime(s, order)) << '"' << s << '"';
  }
}

TEST(FormatDatetime, WritesTheDateAloneAtMidnightElseTheTimeWithSeconds) {
  struct {
    DateTime t;
    const char* text;
  } cases[] = {
      {at(2024, 3, 1), "2024-03-01"},
      {at(2024, 3, 1, 6, 30), "2024-03-01 06:30:00"},
      // Fractions are not written, but they are not midnight either.
      {at(2024, 3, 1, 0, 0, 0, 500000000), "2024-03-01 00:00:00"},
      {at(2024, 12, 31, 23, 59, 59, 999999999), "2024-12-31 23:59:59"},
      {at(1700, 1, 2), "1700-01-02"},
      {at(2261, 12, 31, 1), "2261-12-31 01:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_datetime(c.t), c.text);
}

TEST(FormatDatetime, ReadsBackLessTheFraction) {
  for (DateTime t : {at(1678, 1, 1), at(1954, 7, 4, 13, 5, 9), at(2000, 2, 29, 23, 59, 59, 250), at(2261, 12, 31)})
    EXPECT_EQ(parse_datetime(format_datetime(t)), floor<seconds>(t)) << format_datetime(t);
}

TEST(DatetimeText, WritesTheTimeOfDayAlwaysMidnightIncluded) {
  struct {
    DateTime t;
    char between;
    const char* text;
  } cases[] = {
      {at(2021, 3, 1), ' ', "2021-03-01 00:00:00"},
      {at(2021, 3, 1, 7, 5, 9), 'T', "2021-03-01T07:05:09"},
      // Dropped, not rounded: the last instant of a year stays in it.
      {at(2024, 12, 31, 23, 59, 59, 999999999), ' ', "2024-12-31 23:59:59"},
      // The ends of the years a DateTime holds (none before 1000 can occur).
      {at(1678, 1, 1), ' ', "1678-01-01 00:00:00"},
      {at(2261, 12, 31, 23), 'T', "2261-12-31T23:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(datetime_text(c.t, c.between), c.text);
}

TEST(DatetimeText, HourlyStepsCrossMidnightIntoTheNextDay) {
  const DateTime start = at(2000, 2, 28, 22);
  const char* expected[] = {"2000-02-28 22:00:00", "2000-02-28 23:00:00", "2000-02-29 00:00:00",
                            "2000-02-29 01:00:00"};
  for (int k = 0; k < 4; ++k) {
    const DateTime t = start + hours{k};
    EXPECT_EQ(datetime_text(t), expected[k]);
    EXPECT_EQ(parse_datetime(datetime_text(t)), t) << expected[k];
  }
}

TEST(CalendarDate, DropsTheTimeOfDay) {
  EXPECT_EQ(calendar_date(at(2001, 10, 1, 23, 59, 59)), year{2001} / month{10} / day{1});
  EXPECT_EQ(calendar_date(at(1969, 12, 31, 12)), year{1969} / month{12} / day{31});
}

TEST(DateText, WritesYearFirstAndReadsTheYearFirstFormsOnly) {
  EXPECT_EQ(date_text(year{2001} / month{2} / day{3}), "2001-02-03");
  EXPECT_EQ(date_text(year{987} / month{12} / day{31}), "0987-12-31");
  EXPECT_EQ(date_text(at(2004, 2, 29, 23, 59, 59)), "2004-02-29");
  struct {
    std::string_view text;
    std::optional<year_month_day> day;
  } cases[] = {
      {"2001-02-03", year{2001} / month{2} / day{3}},
      {"2001-2-3", year{2001} / month{2} / day{3}},
      {"2001-01-01T06:00:00Z", year{2001} / month{1} / day{1}},
      {"2001-02-01 12:00", year{2001} / month{2} / day{1}},
      {"2001-02-30", std::nullopt},       // no such day
      {"01/02/2001", std::nullopt},       // which day is it?
      {"1 May 2001", std::nullopt},
      {"20010203", std::nullopt},
      {"2001-01-0\xc3\xa9x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_date(c.text), c.day) << c.text;
  for (int y : {1900, 2000, 2023, 2100}) {
    const year_month_day d = year{y} / month{3} / day{1};
    EXPECT_EQ(parse_date(date_text(d)), d);
  }
}

}  // namespace
}  // namespace tolvane::tabular

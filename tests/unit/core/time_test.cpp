/*
 * Checks how moments held in nanoseconds become text: full timestamps, dates and minutes for
 * reading, and stamps of digits and hyphens. The cases include both sides of 1970 and the far ends
 * of the range, where the count is negative or close to overflowing. Timestamps with an automatic
 * fraction are also parsed back to the same moment.
 */
#include "core/time.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tolvane {
namespace {

using namespace std::chrono;

// Builds a moment from a day and the time since its midnight. The midnight itself must fit in
// 64-bit nanoseconds: that of 1677-09-21 is already too early, so the cases start on the 22nd.
timefmt::TimePoint at(sys_days day, nanoseconds since_midnight) {
  return time_point_cast<nanoseconds>(day) + since_midnight;
}

TEST(TimeFormat, DatesTimesAndFractionsAsWritten) {
  struct Case {
    timefmt::TimePoint tp;
    timefmt::Offset offset;
    timefmt::Fraction fraction;
    const char* text;
  };
  const Case cases[] = {
      {at(year{1970} / 1 / 1, 0ns), timefmt::Offset::Z, timefmt::Fraction::Auto, "1970-01-01T00:00:00Z"},
      {at(year{2024} / 2 / 29, 23h + 59min + 59s + 123ms), timefmt::Offset::Z, timefmt::Fraction::Auto,
       "2024-02-29T23:59:59.123Z"},
      {at(year{1954} / 1 / 1, 6h + 5min + 4s + 7us), timefmt::Offset::Numeric, timefmt::Fraction::Auto,
       "1954-01-01T06:05:04.000007+00:00"},
      {at(year{2026} / 12 / 17, 14h + 1ns), timefmt::Offset::Z, timefmt::Fraction::Millis, "2026-12-17T14:00:00.000Z"},
      // The ends of what a time point in nanoseconds holds.
      {at(year{2262} / 4 / 11, 23h + 47min + 16s), timefmt::Offset::Z, timefmt::Fraction::Seconds,
       "2262-04-11T23:47:16Z"},
      {at(year{1677} / 9 / 22, 1h), timefmt::Offset::Z, timefmt::Fraction::Seconds, "1677-09-22T01:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(timefmt::format(c.tp, c.offset, c.fraction), c.text);
    auto back = timefmt::parse(c.text);
    // Only the automatic fraction keeps every digit needed. The case of 14h + 1ns in milliseconds
    // is written as .000 and would read back one nanosecond early.
    if (c.fraction == timefmt::Fraction::Auto) {
      ASSERT_TRUE(back) << c.text;
      EXPECT_EQ(*back, c.tp) << c.text;
    }
  }
}

// The date, the minute and the second are those the moment falls in: never rounded up to the next, and
// before 1970 not pulled toward it.
TEST(TimeFormat, DateAndMinuteOfAMoment) {
  struct Case {
    timefmt::TimePoint tp;
    const char* date;
    const char* minute;
    const char* second;
  };
  // The moment 1969-12-31 23:59:30 is 30 seconds before zero; division that cuts toward zero would
  // put it in 1970.
  const Case cases[] = {
      {at(year{2026} / 5 / 4, 9h + 12min + 59s + 999ms), "2026-05-04", "2026-05-04 09:12 UTC", "2026-05-04 09:12:59 UTC"},
      {at(year{2024} / 12 / 31, 23h + 59min + 59s + 999999999ns), "2024-12-31", "2024-12-31 23:59 UTC",
       "2024-12-31 23:59:59 UTC"},
      {at(year{1969} / 12 / 31, 23h + 59min + 30s), "1969-12-31", "1969-12-31 23:59 UTC", "1969-12-31 23:59:30 UTC"},
      {at(year{1954} / 1 / 1, 0ns), "1954-01-01", "1954-01-01 00:00 UTC", "1954-01-01 00:00:00 UTC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(timefmt::date_utc(c.tp), c.date) << c.minute;
    EXPECT_EQ(timefmt::minute_utc(c.tp), c.minute);
    EXPECT_EQ(timefmt::second_utc(c.tp), c.second);
  }
}

TEST(FileStamp, DigitsAndHyphensWithTheFractionAsked) {
  struct Case {
    timefmt::TimePoint tp;
    timefmt::Fraction fraction;
    const char* text;
  };
  const Case cases[] = {
      {at(year{2026} / 3 / 14, 8h + 15min + 30s + 250ms), timefmt::Fraction::Millis, "20260314-081530-250"},
      // Padded on the left, cut on the right: never rounded up into the next second.
      {at(year{2026} / 3 / 14, 7ms + 999us), timefmt::Fraction::Millis, "20260314-000000-007"},
      {at(year{1999} / 12 / 31, 23h + 59min + 59s + 999999999ns), timefmt::Fraction::Millis, "19991231-235959-999"},
      {at(year{2026} / 3 / 14, 8h + 15min + 30s + 123456789ns), timefmt::Fraction::Nanos,
       "20260314-081530-123456789"},
      {at(year{2026} / 3 / 14, 8h + 1ns), timefmt::Fraction::Nanos, "20260314-080000-000000001"},
      {at(year{1970} / 1 / 1, 0ns), timefmt::Fraction::Seconds, "19700101-000000"},
      {at(year{1677} / 9 / 22, 1h + 5ms), timefmt::Fraction::Millis, "16770922-010000-005"},
  };
  // In the 1677 case the count is negative, yet the fraction must still run forward from the start
  // of its second, giving 005 and not 995.
  for (const auto& c : cases) EXPECT_EQ(timefmt::file_stamp(c.tp, c.fraction), c.text);
}

}  // namespace
}  // namespace tolvane

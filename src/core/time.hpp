#pragma once
// UTC date-times written in RFC 3339, in the two forms the state files use, and the stamp
// in file names.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::timefmt {

using Clock = std::chrono::system_clock;
using TimePoint = std::chrono::time_point<Clock, std::chrono::nanoseconds>;

enum class Offset { Z, Numeric };  // "...Z" or "...+00:00"

// Fraction digits: Auto writes 0, 3, 6 or 9 digits, as few as keep the value exact.
enum class Fraction { Auto, Seconds, Millis, Micros, Nanos };

TimePoint now();
std::string format(TimePoint tp, Offset offset, Fraction fraction = Fraction::Auto);
std::string now_rfc3339(Offset offset, Fraction fraction = Fraction::Auto);
// The UTC calendar date of the moment, "YYYY-MM-DD".
std::string date_utc(TimePoint tp);
// The moment to the minute as people read it, "YYYY-MM-DD HH:MM UTC".
std::string minute_utc(TimePoint tp);
// The moment to the second, "YYYY-MM-DD HH:MM:SS UTC": two saves a minute apart, or one
// in the minute of a run, still read in their order.
std::string second_utc(TimePoint tp);
// "20260314-081530", then "-250" or "-123456789" as `fraction` asks: the UTC stamp in the
// names of backups and set-aside files, digits and hyphens only, so that names sort by time.
std::string file_stamp(TimePoint tp, Fraction fraction);
// The years a TimePoint holds whole (nanoseconds from 1970 run out in 1677 and 2262, a day
// of offset to spare): a date-time outside them is not read.
inline constexpr int kFirstYear = 1678;
inline constexpr int kLastYear = 2261;
constexpr bool representable_year(int year) { return year >= kFirstYear && year <= kLastYear; }
// Reads an RFC 3339 date-time with any offset (or "Z"); nullopt when it is not one, or when
// its year is not representable.
std::optional<TimePoint> parse(std::string_view text);
// Today's date in the local time zone, "%Y-%m-%d".
std::string local_date_today();
// Now in local time, formatted with strftime.
std::string local_now(const char* strftime_format);

}  // namespace tolvane::timefmt

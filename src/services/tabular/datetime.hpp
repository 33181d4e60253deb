#pragma once
// The lenient reader of the time stamps found in imported tables and in Raven output:
// ISO 8601 with or without a zone suffix, slashed and US month/day dates, compact dates
// and day-month-name dates. It answers "no value" instead of failing. And the writer of
// the time stamps put into tables.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::tabular {

// A calendar date and a time of day to the nanosecond, without a time zone; it holds the
// years 1678 to 2261 (64-bit nanoseconds).
using DateTime = std::chrono::local_time<std::chrono::nanoseconds>;

// The whole seconds from `from` to `to`. Each is cut to its second first: two stamps
// centuries apart differ by more nanoseconds than 64 bits hold, but never by too many seconds.
inline std::chrono::seconds seconds_between(DateTime from, DateTime to) {
  return std::chrono::floor<std::chrono::seconds>(to) - std::chrono::floor<std::chrono::seconds>(from);
}

// No value when the text matches none of the accepted forms, names an impossible date
// or time, or a year outside those DateTime holds. A trailing "Z" and a "+hh:mm"/"-hh:mm" offset are dropped, not applied.
std::optional<DateTime> parse_datetime(std::string_view text);

// The offset from UTC a time stamp names, in minutes east: a trailing "Z" is 0, a trailing
// "+hh:mm"/"-hh:mm" (where parse_datetime drops it) its value; nothing when it names none.
std::optional<int> stamp_offset_minutes(std::string_view text);

// "+00:00", "−05:00" (a minus sign, as sentences write it).
std::string offset_text(int minutes);

// The order of the two first fields of a slashed date "a/b/yyyy", decided once for a whole
// column (see series.hpp): 01/03/2021 is 3 January month first, 1 March day first.
enum class DayOrder { MonthFirst, DayFirst };

// parse_datetime, with a slashed date read in the given order.
std::optional<DateTime> parse_datetime(std::string_view text, DayOrder order);

// parse_datetime(text, order) for the stamps of one column, read in row order. A column
// of "YYYY-MM-DD hh:mm[:ss]" stamps repeats each day for all its hours: the last day read
// is kept, and a stamp of that day has only its time of day read. A column of "YYYY-MM-DD"
// days repeats each month for all its days: the last month read is kept, and a day of it
// has only its day of the month read. Same answers as parse_datetime on every text.
class ColumnDateReader {
 public:
  explicit ColumnDateReader(DayOrder order) : order_(order) {}
  std::optional<DateTime> read(std::string_view text);

 private:
  void keep_month(std::string_view text, DateTime day);

  DayOrder order_;
  bool has_day_ = false;
  char day_text_[10] = {};
  DateTime day_{};
  bool has_month_ = false;
  char month_text_[8] = {};  // "YYYY-MM-"
  DateTime month_start_{};
  int month_days_ = 0;
};

// The first two fields and the year of a slashed date ("a/b/yyyy", then nothing or a time
// after a blank or "T"), quotes and blanks around it ignored; nothing for any other text.
struct SlashedDate {
  int first = 0;
  int second = 0;
  int year = 0;
};
std::optional<SlashedDate> slashed_date(std::string_view text);

// "%Y-%m-%d" at exact midnight, else "%Y-%m-%d %H:%M:%S"; fractions of a second are not
// written. The text reads back with parse_datetime.
std::string format_datetime(DateTime t);
// "%Y-%m-%d %H:%M:%S" always, midnight included (Raven's stamps), or with 'T' between the
// date and the time; fractions of a second are dropped, not rounded.
std::string datetime_text(DateTime t, char between = ' ');

namespace detail {
// parse_datetime without its fast path for the fixed-width forms: every text through the
// pattern walk. The two must agree on every text.
std::optional<DateTime> parse_datetime_by_patterns(std::string_view text);
}  // namespace detail

// The calendar date of a date-time.
std::chrono::year_month_day calendar_date(DateTime t);

// The one date text, "YYYY-MM-DD" (a four-digit year), and its reader: the calendar date a
// year-first text ("YYYY-MM-DD", with any time parse_datetime reads after it) names by
// parse_datetime's rules, the time of day dropped; nothing when it names none.
std::string date_text(std::chrono::year_month_day day);
inline std::string date_text(DateTime t) { return date_text(calendar_date(t)); }
std::optional<std::chrono::year_month_day> parse_date(std::string_view text);

}  // namespace tolvane::tabular

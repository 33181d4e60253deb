#include "core/time.hpp"

#include "core/integer.hpp"

#include <date/date.h>

#include <ctime>
#include <locale>
#include <sstream>

#include <fmt/format.h>

namespace tolvane::timefmt {

namespace {

// The calendar fields of a second.
struct Fields {
  int year;
  unsigned month, day;
  int hours, minutes, seconds;
};

Fields fields_of(std::chrono::sys_seconds secs) {
  using namespace std::chrono;
  const auto day = floor<days>(secs);
  const year_month_day ymd(day);
  const hh_mm_ss hms(secs - day);
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
          static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
          static_cast<int>(hms.seconds().count())};
}

// "YYYY-MM-DDTHH:MM:SS". Written directly for the years of four digits: every view of a
// run formats its times, and the stream formatting took more than the rest of the view.
std::string date_and_time(std::chrono::sys_seconds secs) {
  const Fields f = fields_of(secs);
  if (f.year < 0 || f.year > 9999) return date::format("%Y-%m-%dT%H:%M:%S", secs);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", f.year, f.month, f.day, f.hours, f.minutes, f.seconds);
}

// The digits of the fraction `fraction` asks for, of `nanos` past the second.
int fraction_digits(long long nanos, Fraction fraction) {
  switch (fraction) {
    case Fraction::Seconds: return 0;
    case Fraction::Millis: return 3;
    case Fraction::Micros: return 6;
    case Fraction::Nanos: return 9;
    case Fraction::Auto: break;
  }
  if (nanos == 0) return 0;
  if (nanos % 1000000 == 0) return 3;
  if (nanos % 1000 == 0) return 6;
  return 9;
}

void append_fraction(std::string& out, char mark, long long nanos, int digits) {
  if (digits == 0) return;
  out += mark;
  out += fmt::format("{:09}", nanos).substr(0, static_cast<std::size_t>(digits));
}

}  // namespace

TimePoint now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(Clock::now()); }

std::string format(TimePoint tp, Offset offset, Fraction fraction) {
  using namespace std::chrono;
  auto secs = floor<seconds>(tp);
  auto nanos = duration_cast<nanoseconds>(tp - secs).count();
  std::string out = date_and_time(secs);
  append_fraction(out, '.', nanos, fraction_digits(nanos, fraction));
  out += offset == Offset::Z ? "Z" : "+00:00";
  return out;
}

std::string now_rfc3339(Offset offset, Fraction fraction) { return format(now(), offset, fraction); }

std::string date_utc(TimePoint tp) { return date::format("%Y-%m-%d", std::chrono::floor<std::chrono::days>(tp)); }

std::string minute_utc(TimePoint tp) {
  return date::format("%Y-%m-%d %H:%M UTC", std::chrono::floor<std::chrono::minutes>(tp));
}

std::string second_utc(TimePoint tp) {
  return date::format("%Y-%m-%d %H:%M:%S UTC", std::chrono::floor<std::chrono::seconds>(tp));
}

std::string file_stamp(TimePoint tp, Fraction fraction) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(tp);
  const auto nanos = static_cast<long long>(duration_cast<nanoseconds>(tp - secs).count());
  const Fields f = fields_of(secs);
  std::string out =
      fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", f.year, f.month, f.day, f.hours, f.minutes, f.seconds);
  append_fraction(out, '-', nanos, fraction_digits(nanos, fraction));
  return out;
}

std::optional<TimePoint> parse(std::string_view text) {
  std::string s(text);
  if (s.size() < 20) return std::nullopt;
  if (s[10] == 't' || s[10] == ' ') s[10] = 'T';
  // A year past the clock's range would overflow inside the conversion.
  const auto year = integer::parse<int>(std::string_view(s).substr(0, 4));
  if (!year || s[4] != '-' || !representable_year(*year)) return std::nullopt;
  // The fields have their fixed widths: the parser would take a longer run of digits, or
  // what follows a missing one, as one number of seconds, whose conversion to nanoseconds
  // can overflow.
  constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
  for (std::size_t i = 0; i < shape.size(); ++i)
    if (shape[i] == 'd' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != shape[i]) return std::nullopt;
  if (s[19] >= '0' && s[19] <= '9') return std::nullopt;
  std::istringstream in(s);
  in.imbue(std::locale::classic());
  date::sys_time<std::chrono::nanoseconds> tp;
  std::string rest;
  in >> date::parse("%Y-%m-%dT%H:%M:%S", tp);
  if (in.fail()) return std::nullopt;
  std::getline(in, rest);
  if (rest == "Z" || rest == "z") return tp;
  if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':') return std::nullopt;
  const auto hh = integer::parse<int>(std::string_view(rest).substr(1, 2));
  const auto mm = integer::parse<int>(std::string_view(rest).substr(4, 2));
  if (!hh || !mm) return std::nullopt;
  const int sign = rest[0] == '+' ? 1 : -1;
  return tp - sign * (std::chrono::hours(*hh) + std::chrono::minutes(*mm));
}

std::string local_now(const char* strftime_format) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[128];
  std::size_t n = std::strftime(buf, sizeof buf, strftime_format, &tm);
  return std::string(buf, n);
}

std::string local_date_today() { return local_now("%Y-%m-%d"); }

}  // namespace tolvane::timefmt

#include "services/tabular/datetime.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <limits>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>

namespace tolvane::tabular {
namespace {

using namespace std::chrono;

// The fields a pattern fills; absent ones stay at their defaults (midnight).
struct Fields {
  std::int64_t year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int64_t nanos = 0;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

void skip_spaces(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && is_space(s[pos])) ++pos;
}

// One to `max_digits` digits, after any whitespace.
bool read_digits(std::string_view s, std::size_t& pos, std::size_t max_digits, std::int64_t& out) {
  skip_spaces(s, pos);
  std::size_t start = pos;
  std::int64_t v = 0;
  while (pos < s.size() && pos - start < max_digits && is_digit(s[pos])) v = v * 10 + (s[pos++] - '0');
  if (pos == start) return false;
  out = v;
  return true;
}

// Up to four digits, or any number of them after a sign.
bool read_year(std::string_view s, std::size_t& pos, std::int64_t& out) {
  skip_spaces(s, pos);
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    bool negative = s[pos] == '-';
    ++pos;
    if (!read_digits(s, pos, 9, out)) return false;
    if (negative) out = -out;
    return true;
  }
  return read_digits(s, pos, 4, out);
}

bool read_small(std::string_view s, std::size_t& pos, int& out) {
  std::int64_t v = 0;
  if (!read_digits(s, pos, 2, v)) return false;
  out = static_cast<int>(v);
  return true;
}

// An optional full stop with at least one digit; nine digits count, later ones are read.
bool read_fraction(std::string_view s, std::size_t& pos, std::int64_t& nanos) {
  if (pos >= s.size() || s[pos] != '.') return true;
  std::size_t start = ++pos;
  std::int64_t v = 0;
  std::size_t counted = 0;
  while (pos < s.size() && is_digit(s[pos])) {
    if (counted < 9) {
      v = v * 10 + (s[pos] - '0');
      ++counted;
    }
    ++pos;
  }
  if (pos == start) return false;
  while (counted++ < 9) v *= 10;
  nanos = v;
  return true;
}

bool read_month_abbreviation(std::string_view s, std::size_t& pos, int& month) {
  static constexpr std::array<std::string_view, 12> kMonths{"jan", "feb", "mar", "apr", "may", "jun",
                                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  if (pos + 3 > s.size()) return false;
  char word[3];
  for (int i = 0; i < 3; ++i) word[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[pos + i])));
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (std::string_view(word, 3) == kMonths[i]) {
      month = static_cast<int>(i) + 1;
      pos += 3;
      return true;
    }
  }
  return false;
}

// Matches the whole text against a pattern of %Y %m %d %H %M %S %.f %b, blanks (any run of
// whitespace, also none) and literal characters.
bool match(std::string_view s, std::string_view pattern, Fields& f) {
  std::size_t pos = 0;
  for (std::size_t p = 0; p < pattern.size(); ++p) {
    char c = pattern[p];
    if (c == ' ') {
      skip_spaces(s, pos);
      continue;
    }
    if (c != '%') {
      if (pos >= s.size() || s[pos] != c) return false;
      ++pos;
      continue;
    }
    char field = pattern[++p];
    bool ok = true;
    switch (field) {
      case 'Y': ok = read_year(s, pos, f.year); break;
      case 'm': ok = read_small(s, pos, f.month); break;
      case 'd': ok = read_small(s, pos, f.day); break;
      case 'H': ok = read_small(s, pos, f.hour); break;
      case 'M': ok = read_small(s, pos, f.minute); break;
      case 'S': ok = read_small(s, pos, f.second); break;
      case 'b': ok = read_month_abbreviation(s, pos, f.month); break;
      case '.':
        ++p;  // "%.f"
        ok = read_fraction(s, pos, f.nanos);
        break;
      default: return false;
    }
    if (!ok) return false;
  }
  return pos == s.size();
}

std::optional<DateTime> to_datetime(const Fields& f) {
  if (f.year < -32767 || f.year > 32767) return std::nullopt;
  year_month_day ymd{year{static_cast<int>(f.year)}, month{static_cast<unsigned>(f.month)},
                     day{static_cast<unsigned>(f.day)}};
  if (f.month < 1 || f.day < 1 || !ymd.ok()) return std::nullopt;
  if (f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  // Nanoseconds in 64 bits span the years 1677 to 2262; a date outside them would wrap
  // around into a wrong one, so it has no value.
  constexpr std::int64_t kLastDay = std::numeric_limits<std::int64_t>::max() / (86'400LL * 1'000'000'000LL) - 1;
  auto day_number = local_days{ymd}.time_since_epoch().count();
  if (day_number < -kLastDay || day_number > kLastDay) return std::nullopt;
  return DateTime{local_days{ymd}} + hours{f.hour} + minutes{f.minute} + seconds{f.second} + nanoseconds{f.nanos};
}

// Quotes, "Z" suffixes, the "T" separator and a "+hh:mm" offset removed, written to out
// (a time stamp is short: a stack buffer, a longer text spills to `spill`).
std::string_view normalised(std::string_view raw, std::array<char, 64>& out, std::string& spill) {
  std::string_view s = text::trim(raw);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  while (!s.empty() && s.back() == 'Z') s.remove_suffix(1);
  char* buf = out.data();
  if (s.size() > out.size()) {
    spill.assign(s);
    buf = spill.data();
  } else {
    std::copy(s.begin(), s.end(), buf);
  }
  std::string_view view(buf, s.size());
  if (auto t = view.find('T'); t != std::string_view::npos) buf[t] = ' ';
  // An offset is the last "+" or "-", six bytes from the end: only that place is looked at.
  if (view.size() >= 17) {
    std::size_t sign = view.size() - 6;
    bool last_sign = (view[sign] == '+' || view[sign] == '-') &&
                     std::none_of(view.begin() + static_cast<std::ptrdiff_t>(sign) + 1, view.end(),
                                  [](char c) { return c == '+' || c == '-'; });
    if (last_sign && view[sign + 3] == ':') view = view.substr(0, sign);
  }
  return view;
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM" and "YYYY-MM-DD HH:MM:SS" (or with "T"), the forms
// most exports write, read without the pattern walk; they give what the patterns give.
// Anything else, also a date of this shape that does not exist, is left to the patterns.
std::optional<DateTime> read_fixed_iso(std::string_view s) {
  if (s.size() != 10 && s.size() != 16 && s.size() != 19) return std::nullopt;
  bool ok = true;
  auto digits = [&](std::size_t pos, std::size_t n) {
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      ok = ok && is_digit(s[i]);
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  Fields f;
  f.year = digits(0, 4);
  f.month = digits(5, 2);
  f.day = digits(8, 2);
  ok = ok && s[4] == '-' && s[7] == '-';
  if (s.size() >= 16) {
    f.hour = digits(11, 2);
    f.minute = digits(14, 2);
    ok = ok && (s[10] == ' ' || s[10] == 'T') && s[13] == ':';
  }
  if (s.size() == 19) {
    f.second = digits(17, 2);
    ok = ok && s[16] == ':';
  }
  return ok ? to_datetime(f) : std::nullopt;
}

constexpr std::array<std::string_view, 11> kPatterns{
    "%Y-%m-%d %H:%M:%S%.f", "%Y-%m-%d %H:%M", "%Y/%m/%d %H:%M:%S%.f", "%Y/%m/%d %H:%M",
    "%m/%d/%Y %H:%M:%S",    "%m/%d/%Y %H:%M", "%Y-%m-%d",            "%Y/%m/%d",
    "%m/%d/%Y",             "%Y%m%d",         "%d-%b-%Y",
};

}  // namespace

std::optional<DateTime> detail::parse_datetime_by_patterns(std::string_view text) {
  std::array<char, 64> buffer;
  std::string spill;
  std::string_view s = normalised(text, buffer, spill);
  if (s.empty()) return std::nullopt;
  for (std::string_view pattern : kPatterns) {
    Fields f;
    if (!match(s, pattern, f)) continue;
    // Fields that form no real date or time of day leave the text to the next pattern.
    if (auto t = to_datetime(f)) return t;
  }
  return std::nullopt;
}

std::optional<DateTime> parse_datetime(std::string_view text) {
  if (auto t = read_fixed_iso(text)) return t;
  return detail::parse_datetime_by_patterns(text);
}

std::optional<int> stamp_offset_minutes(std::string_view text) {
  std::string_view s = text::trim(text);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  if (!s.empty() && s.back() == 'Z') return 0;
  if (s.size() < 17) return std::nullopt;
  const std::size_t sign = s.size() - 6;
  if (s[sign] != '+' && s[sign] != '-') return std::nullopt;
  if (!is_digit(s[sign + 1]) || !is_digit(s[sign + 2]) || s[sign + 3] != ':' || !is_digit(s[sign + 4]) ||
      !is_digit(s[sign + 5]))
    return std::nullopt;
  // A date's own "-" (a bare "YYYY-MM-DD") is no offset: an offset follows a time of day.
  if (s.substr(0, sign).find(':') == std::string_view::npos) return std::nullopt;
  const int minutes = ((s[sign + 1] - '0') * 10 + (s[sign + 2] - '0')) * 60 + (s[sign + 4] - '0') * 10 + (s[sign + 5] - '0');
  return s[sign] == '-' ? -minutes : minutes;
}

std::string offset_text(int minutes) {
  const int whole = minutes < 0 ? -minutes : minutes;
  return fmt::format("{}{:02}:{:02}", minutes < 0 ? "\u2212" : "+", whole / 60, whole % 60);
}

std::optional<SlashedDate> slashed_date(std::string_view text) {
  std::string_view s = text::trim(text);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  std::size_t pos = 0;
  auto field = [&](std::size_t max_digits, int& out) {
    std::size_t start = pos;
    int v = 0;
    while (pos < s.size() && pos - start < max_digits && is_digit(s[pos])) v = v * 10 + (s[pos++] - '0');
    out = v;
    return pos > start;
  };
  SlashedDate d;
  if (!field(2, d.first) || pos >= s.size() || s[pos++] != '/') return std::nullopt;
  if (!field(2, d.second) || pos >= s.size() || s[pos++] != '/') return std::nullopt;
  const std::size_t year_at = pos;
  if (!field(4, d.year) || pos - year_at != 4) return std::nullopt;
  if (pos < s.size() && !is_space(s[pos]) && s[pos] != 'T' && s[pos] != '"') return std::nullopt;
  return d;
}

std::optional<DateTime> parse_datetime(std::string_view text, DayOrder order) {
  if (order == DayOrder::MonthFirst) return parse_datetime(text);
  // Day first: the two fields change places, and the usual patterns read the result.
  std::string_view s = text::trim(text);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  const std::size_t a = s.find('/');
  const std::size_t b = a == std::string_view::npos ? a : s.find('/', a + 1);
  if (b == std::string_view::npos || !slashed_date(s)) return parse_datetime(text);
  std::string swapped;
  swapped.reserve(s.size());
  swapped.append(s.substr(a + 1, b - a - 1)).append("/").append(s.substr(0, a)).append(s.substr(b));
  return parse_datetime(swapped);
}

void ColumnDateReader::keep_month(std::string_view text, DateTime day) {
  const year_month_day ymd = calendar_date(day);
  // Well inside the years DateTime holds, every day of the month reads.
  if (ymd.year() < year{1700} || ymd.year() > year{2200}) return;
  std::memcpy(month_text_, text.data(), sizeof month_text_);
  month_start_ = DateTime{local_days{ymd.year() / ymd.month() / 1}};
  month_days_ = static_cast<int>(static_cast<unsigned>(year_month_day_last{ymd.year(), month_day_last{ymd.month()}}.day()));
  has_month_ = true;
}

std::optional<DateTime> ColumnDateReader::read(std::string_view text) {
  // A day of the month last read: what read_fixed_iso reads there.
  if (text.size() == 10 && has_month_ && std::memcmp(text.data(), month_text_, sizeof month_text_) == 0 &&
      is_digit(text[8]) && is_digit(text[9])) {
    const int day = (text[8] - '0') * 10 + (text[9] - '0');
    if (day >= 1 && day <= month_days_) return month_start_ + days{day - 1};
  }
  // The fixed forms' time of day after a known day: what read_fixed_iso reads there.
  const bool fixed_width = text.size() == 16 || text.size() == 19;
  if (has_day_ && fixed_width && std::memcmp(text.data(), day_text_, sizeof day_text_) == 0) {
    bool ok = (text[10] == ' ' || text[10] == 'T') && text[13] == ':' && (text.size() == 16 || text[16] == ':');
    auto two = [&](std::size_t pos) {
      ok = ok && is_digit(text[pos]) && is_digit(text[pos + 1]);
      return (text[pos] - '0') * 10 + (text[pos + 1] - '0');
    };
    const int hour = two(11), minute = two(14), second = text.size() == 19 ? two(17) : 0;
    if (ok && hour <= 23 && minute <= 59 && second <= 59) return day_ + hours{hour} + minutes{minute} + seconds{second};
  }
  std::optional<DateTime> t = parse_datetime(text, order_);
  if (t && text.size() == 10)
    if (auto day = read_fixed_iso(text)) keep_month(text, *day);
  // The day kept is the one its ten bytes name in the fixed form.
  if (t && fixed_width)
    if (auto day = read_fixed_iso(text.substr(0, 10))) {
      std::memcpy(day_text_, text.data(), sizeof day_text_);
      day_ = *day;
      has_day_ = true;
    }
  return t;
}

std::string format_datetime(DateTime t) {
  const local_days day = floor<days>(t);
  return t == DateTime{day} ? date_text(year_month_day{day}) : datetime_text(t);
}

std::string datetime_text(DateTime t, char between) {
  const local_days day = floor<days>(t);
  const hh_mm_ss<seconds> clock{floor<seconds>(t - day)};
  return date_text(year_month_day{day}) + fmt::format("{}{:02}:{:02}:{:02}", between, clock.hours().count(),
                                                      clock.minutes().count(), clock.seconds().count());
}

std::chrono::year_month_day calendar_date(DateTime t) { return std::chrono::year_month_day{floor<days>(t)}; }

std::string date_text(year_month_day day) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()));
}

std::optional<year_month_day> parse_date(std::string_view text) {
  // Only the year-first form: a slashed date's day order is a guess, a month name a
  // language.
  const auto iso = [](std::string_view s) {
    return s.size() > 4 && s[4] == '-' && std::all_of(s.begin(), s.begin() + 4, [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!iso(text)) return std::nullopt;
  const auto t = parse_datetime(text);
  if (!t) return std::nullopt;
  return calendar_date(*t);
}

}  // namespace tolvane::tabular

#include "services/tabular/datetime.hpp"

#include "core/text.hpp"

#include <array>
#include <cstdio>
#include <cstdint>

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
bool read_number(std::string_view s, std::size_t& pos, std::size_t max_digits, std::int64_t& out) {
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
    if (!read_number(s, pos, 9, out)) return false;
    if (negative) out = -out;
    return true;
  }
  return read_number(s, pos, 4, out);
}

bool read_small(std::string_view s, std::size_t& pos, int& out) {
  std::int64_t v = 0;
  if (!read_number(s, pos, 2, v)) return false;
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
  std::string word = text::to_lower_ascii(s.substr(pos, 3));
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (word == kMonths[i]) {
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
  return DateTime{local_days{ymd}} + hours{f.hour} + minutes{f.minute} + seconds{f.second} + nanoseconds{f.nanos};
}

// Quotes, "Z" suffixes, the "T" separator and a "+hh:mm" offset removed.
std::string normalised(std::string_view raw) {
  std::string_view s = text::trim(raw);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  while (!s.empty() && s.back() == 'Z') s.remove_suffix(1);
  std::string out(s);
  if (auto t = out.find('T'); t != std::string::npos) out[t] = ' ';
  auto sign = out.find_last_of("+-");
  if (sign != std::string::npos && sign >= 11 && out.size() - sign == 6 && out[sign + 3] == ':') out.resize(sign);
  return out;
}

constexpr std::array<std::string_view, 11> kPatterns{
    "%Y-%m-%d %H:%M:%S%.f", "%Y-%m-%d %H:%M", "%Y/%m/%d %H:%M:%S%.f", "%Y/%m/%d %H:%M",
    "%m/%d/%Y %H:%M:%S",    "%m/%d/%Y %H:%M", "%Y-%m-%d",            "%Y/%m/%d",
    "%m/%d/%Y",             "%Y%m%d",         "%d-%b-%Y",
};

}  // namespace

std::optional<DateTime> parse_datetime(std::string_view text) {
  std::string s = normalised(text);
  if (s.empty()) return std::nullopt;
  for (std::string_view pattern : kPatterns) {
    Fields f;
    if (!match(s, pattern, f)) continue;
    // Fields that form no real date or time of day leave the text to the next pattern.
    if (auto t = to_datetime(f)) return t;
  }
  return std::nullopt;
}

std::string format_datetime(DateTime t) {
  local_days day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> clock{t - day};
  int y = static_cast<int>(ymd.year());
  // Years outside 0..9999 carry a sign, so that they stay apart from four-digit years.
  const char* year_format = y < 0 ? "-%04d" : y > 9999 ? "+%04d" : "%04d";
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, year_format, y < 0 ? -y : y);
  n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "-%02u-%02u", static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
  if (t != DateTime{day})
    n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), " %02d:%02d:%02d",
                       static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                       static_cast<int>(clock.seconds().count()));
  return std::string(buf, static_cast<std::size_t>(n));
}

std::chrono::year_month_day calendar_date(DateTime t) { return std::chrono::year_month_day{floor<days>(t)}; }

}  // namespace tolvane::tabular

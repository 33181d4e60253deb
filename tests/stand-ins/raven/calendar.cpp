/*
 * Converts date and time text to whole-second instants and spans and back, on the std::chrono
 * calendar. Parsing splits text with integer_pieces, whose empty result for a bad piece fails the
 * callers' checks on the number of pieces, so they return nullopt. The other functions cut an
 * instant down to its day first and work from there.
 */
#include "calendar.hpp"

#include "text.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace stand_in {

using namespace std::chrono;

namespace {

std::vector<int> integer_pieces(std::string_view text, char separator) {
  std::vector<int> pieces;
  while (true) {
    auto cut = text.find(separator);
    auto piece = text.substr(0, cut);
    auto value = number(piece);
    // The bound keeps the cast to int in range; a fraction such as "1.5" is refused as well.
    if (!value || *value != std::floor(*value) || std::abs(*value) > 100000) return {};
    pieces.push_back(static_cast<int>(*value));
    if (cut == std::string_view::npos) return pieces;
    text.remove_prefix(cut + 1);
  }
}

}  // namespace

std::optional<Instant> parse_instant(std::string_view date, std::string_view time) {
  auto ymd_pieces = integer_pieces(date, '-');
  if (ymd_pieces.size() != 3) return std::nullopt;
  year_month_day ymd{year{ymd_pieces[0]}, month{static_cast<unsigned>(ymd_pieces[1])},
                     day{static_cast<unsigned>(ymd_pieces[2])}};
  // Refuses days the calendar lacks, such as 2001-02-29.
  if (!ymd.ok()) return std::nullopt;
  Instant t = sys_days{ymd};
  if (time.empty()) return t;
  auto dot = time.find('.');
  // Fractions of a second are dropped: "00:00:00.00" is split as "00:00:00".
  auto hms = integer_pieces(time.substr(0, dot), ':');
  if (hms.empty() || hms.size() > 3) return std::nullopt;
  // Missing minutes and seconds count as zero, so "6:30" becomes 6, 30, 0.
  hms.resize(3, 0);
  return t + hours{hms[0]} + minutes{hms[1]} + seconds{hms[2]};
}

std::optional<Span> parse_span(std::string_view text) {
  if (text.find(':') != std::string_view::npos) {
    auto hms = integer_pieces(text.substr(0, text.find('.')), ':');
    if (hms.size() != 3) return std::nullopt;
    return hours{hms[0]} + minutes{hms[1]} + seconds{hms[2]};
  }
  auto value = number(text);
  if (!value || *value < 0 || *value > 1e6) return std::nullopt;
  // Days become seconds, rounded to the nearest: "0.25" gives 21600.
  return Span{std::llround(*value * 86400.0)};
}

std::string date_text(Instant t) {
  year_month_day ymd{floor<days>(t)};
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return out;
}

std::string hour_text(Instant t) {
  hh_mm_ss hms{t - floor<days>(t)};
  char out[16];
  std::snprintf(out, sizeof out, "%02d:%02d:%02d.00", static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return out;
}

double in_days(Span s) { return static_cast<double>(s.count()) / 86400.0; }

bool first_of_month(Instant t) {
  return year_month_day{floor<std::chrono::days>(t)}.day() == day{1};
}

unsigned month_of(Instant t) { return static_cast<unsigned>(year_month_day{floor<std::chrono::days>(t)}.month()); }

double day_of_year(Instant t) {
  auto d = floor<std::chrono::days>(t);
  year_month_day ymd{d};
  // The count starts at zero: 1 January gives 0 and 1 February 31.
  sys_days jan1{ymd.year() / January / 1};
  return static_cast<double>((d - jan1).count());
}

}  // namespace stand_in

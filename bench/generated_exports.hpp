/*
 * Builds three CSV texts in memory, each a header followed by one row per hour or day of a shared
 * date range. Calendar fields come from the running date and the varying measurements from
 * arithmetic on a row counter, with no clock or random source, so repeated calls return identical
 * text. The three generators do not call one another.
 */
#pragma once
// Deterministic files in real export shapes for the import benchmarks: 50 years of hourly
// reanalysis rows (time,lat,lon,tp), 50 years of a daily ten-column table and 50 years of a
// daily climate station export with all 31 quoted columns.
#include <chrono>
#include <cstdio>
#include <string>

namespace tolvane::bench {

using namespace std::chrono;

inline constexpr int kYears = 50;
inline const sys_days kStart = year{1971} / 1 / 1;
// Exclusive end: the last day written is 2020-12-31, and 13 leap days bring the range to 18263
// days, or 438312 hourly rows.
inline const sys_days kEnd = year{1971 + kYears} / 1 / 1;

inline std::string hourly_reanalysis() {
  std::string text = "time,lat,lon,tp\n";
  // snprintf cuts a row that outgrows this buffer, newline included, which would join it to the
  // next row.
  char line[96];
  const auto hours_total = duration_cast<hours>(kEnd - kStart).count();
  for (long h = 0; h < hours_total; ++h) {
    sys_seconds t = kStart + hours{h};
    year_month_day ymd{floor<days>(t)};
    auto hh = duration_cast<hours>(t - floor<days>(t)).count();
    // Stays within 0 to 0.0096: h = 8 gives 0.0008, while h = 97 gives 0 because 97 % 97 is 0.
    double tp = (h % 7 == 0) ? 0.0 : 0.0001 * static_cast<double>(h % 97);
    std::snprintf(line, sizeof line, "%04d-%02u-%02u %02ld:00:00,45.5,-75.75,%.6f\n", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<long>(hh), tp);
    text += line;
  }
  return text;
}

// 50 years of a daily table of ten plain columns, as a spreadsheet or a station network
// exports it.
inline std::string daily_table() {
  std::string text = "date,tmax,tmin,tmean,precip,rain,snow,snow_depth,wind,rh\n";
  char line[160];
  int i = 0;
  for (sys_days d = kStart; d < kEnd; d += days{1}, ++i) {
    year_month_day ymd{d};
    // A ramp that climbs from -5.0 to about 24.9 over 365 rows, then drops back. Leap days shift
    // it against the calendar: 1973-01-01 has i = 731, so it is already at step 1.
    const double tmax = 10.0 + 15.0 * ((i % 365) / 182.5 - 1.0);
    std::snprintf(line, sizeof line, "%04d-%02u-%02u,%.1f,%.1f,%.1f,%.1f,%.1f,%.1f,%d,%.1f,%d\n",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  tmax, tmax - 9.0, tmax - 4.5, (i % 5) * 1.3, (i % 5) * 1.1, (i % 7) * 0.2, i % 40,
                  3.0 + (i % 13) * 0.7, 40 + i % 55);
    text += line;
  }
  return text;
}

inline std::string climate_daily() {
  // Each literal is split before the C because a hex escape takes in every hex digit that follows,
  // and C is one.
  std::string text =
      "\"Longitude (x)\",\"Latitude (y)\",\"Station Name\",\"Climate ID\",\"Date/Time\",\"Year\",\"Month\",\"Day\","
      "\"Data Quality\",\"Max Temp (\xC2\xB0" "C)\",\"Max Temp Flag\",\"Min Temp (\xC2\xB0" "C)\",\"Min Temp Flag\","
      "\"Mean Temp (\xC2\xB0" "C)\",\"Mean Temp Flag\",\"Heat Deg Days (\xC2\xB0" "C)\",\"Heat Deg Days Flag\","
      "\"Cool Deg Days (\xC2\xB0" "C)\",\"Cool Deg Days Flag\",\"Total Rain (mm)\",\"Total Rain Flag\","
      "\"Total Snow (cm)\",\"Total Snow Flag\",\"Total Precip (mm)\",\"Total Precip Flag\",\"Snow on Grnd (cm)\","
      "\"Snow on Grnd Flag\",\"Dir of Max Gust (10s deg)\",\"Dir of Max Gust Flag\",\"Spd of Max Gust (km/h)\","
      "\"Spd of Max Gust Flag\"\n";
  char line[512];
  int i = 0;
  for (sys_days d = kStart; d < kEnd; d += days{1}, ++i) {
    year_month_day ymd{d};
    const bool missing = i % 31 == 0;
    double tmax = 10.0 + 15.0 * ((i % 365) / 182.5 - 1.0);
    // Keeping five characters cuts rather than rounds: -4.917808 at i = 1 becomes -4.91.
    std::string max_temp = missing ? "" : std::to_string(tmax).substr(0, 5);
    // Some fields are irregular on purpose of their format: gust speed alternates between the text
    // <31 and the number 44, and T goes in the snow flag column.
    std::snprintf(line, sizeof line,
                  "\"-75.72\",\"45.38\",\"OTTAWA CDA\",\"6105976\",\"%04d-%02u-%02u\",\"%04d\",\"%02u\",\"%02u\",\"\","
                  "\"%s\",\"%s\",\"%.1f\",\"\",\"%.1f\",\"\",\"%.1f\",\"\",\"0.0\",\"\",\"%.1f\",\"\",\"0.0\",\"%s\","
                  "\"%.1f\",\"\",\"%d\",\"\",\"%d\",\"\",\"%s\",\"\"\n",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  max_temp.c_str(), missing ? "M" : "", tmax - 9.0, tmax - 4.5, 18.0 - (tmax - 4.5),
                  (i % 5) * 1.3, i % 11 == 0 ? "T" : "", (i % 5) * 1.3, i % 40, 20 + i % 17,
                  i % 3 == 0 ? "<31" : "44");
    text += line;
  }
  return text;
}

}  // namespace tolvane::bench

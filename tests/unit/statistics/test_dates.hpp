#pragma once
// Date texts for building test series, written with the standard calendar.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace stats_test {

// `days` consecutive dates written year-month-day, from year-month-day on.
inline std::vector<std::string> daily(int year, unsigned month, unsigned day, int days) {
  using namespace std::chrono;
  std::vector<std::string> out;
  sys_days start{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
  for (int d = 0; d < days; ++d) {
    year_month_day ymd{start + std::chrono::days{d}};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    out.emplace_back(buf);
  }
  return out;
}

}  // namespace stats_test

/*
 * Builds the climate and hourly tables as rows of typed cells and hands each finished sheet to the
 * workbook writer, returning its result as a string. The date range comes from the CSV generators,
 * but the value formulas are repeated here, so a change to one must be made in both to keep the
 * data alike. Days become serial numbers, with the hour as a fraction of a day.
 */
#pragma once
// The generated exports of generated_exports.hpp as .xlsx workbooks with date-formatted
// serials: the 50-year daily climate station export with all 31 columns and the 50 years
// of hourly reanalysis rows (time,lat,lon,tp).
#include "generated_exports.hpp"
#include "support/workbook_writer.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace tolvane::bench {

namespace wb = tolvane::testing::workbook;

// The 1900-system serial of a day.
inline double serial(sys_days d) { return static_cast<double>((d - sys_days{year{1899} / 12 / 30}).count()); }

inline std::string climate_daily_xlsx() {
  const std::vector<std::string> names{
      "Longitude (x)", "Latitude (y)", "Station Name", "Climate ID", "Date/Time", "Year", "Month", "Day",
      "Data Quality", "Max Temp (\u00B0C)", "Max Temp Flag", "Min Temp (\u00B0C)", "Min Temp Flag",
      "Mean Temp (\u00B0C)", "Mean Temp Flag", "Heat Deg Days (\u00B0C)", "Heat Deg Days Flag",
      "Cool Deg Days (\u00B0C)", "Cool Deg Days Flag", "Total Rain (mm)", "Total Rain Flag", "Total Snow (cm)",
      "Total Snow Flag", "Total Precip (mm)", "Total Precip Flag", "Snow on Grnd (cm)", "Snow on Grnd Flag",
      "Dir of Max Gust (10s deg)", "Dir of Max Gust Flag", "Spd of Max Gust (km/h)", "Spd of Max Gust Flag"};
  wb::Sheet sheet{"Climate", {}};
  // The reference is used up before any further row is added, as growing the rows could move them
  // and leave it dangling.
  auto& header = sheet.rows.emplace_back();
  for (const std::string& n : names) header.push_back(wb::text(n));
  int i = 0;
  for (sys_days d = kStart; d < kEnd; d += days{1}, ++i) {
    year_month_day ymd{d};
    const bool missing = i % 31 == 0;
    const double tmax = 10.0 + 15.0 * ((i % 365) / 182.5 - 1.0);
    // Cells are matched to the names by position, so blank ones must stay in place to keep all 31
    // columns aligned. Numbers go in unrounded, where the CSV cuts or rounds them: at i = 1 the
    // maximum is about -4.917808, not -4.91.
    sheet.rows.push_back({wb::num(-75.72), wb::num(45.38), wb::text("OTTAWA CDA"), wb::text("6105976"),
                          wb::date(serial(d)), wb::num(static_cast<int>(ymd.year())),
                          wb::num(static_cast<unsigned>(ymd.month())), wb::num(static_cast<unsigned>(ymd.day())),
                          wb::empty(), missing ? wb::empty() : wb::num(tmax), missing ? wb::text("M") : wb::empty(),
                          wb::num(tmax - 9.0), wb::empty(), wb::num(tmax - 4.5), wb::empty(),
                          wb::num(18.0 - (tmax - 4.5)), wb::empty(), wb::num(0), wb::empty(), wb::num((i % 5) * 1.3),
                          wb::empty(), wb::num(0), i % 11 == 0 ? wb::text("T") : wb::empty(), wb::num((i % 5) * 1.3),
                          wb::empty(), wb::num(i % 40), wb::empty(), wb::num(20 + i % 17), wb::empty(),
                          i % 3 == 0 ? wb::text("<31") : wb::num(44), wb::empty()});
  }
  return wb::write_xlsx({sheet});
}

inline std::string hourly_reanalysis_xlsx() {
  wb::Sheet sheet{"tp", {{wb::text("time"), wb::text("lat"), wb::text("lon"), wb::text("tp")}}};
  const auto hours_total = duration_cast<hours>(kEnd - kStart).count();
  const double first = serial(kStart);
  // The extra one is the header: 438313 rows in all, which fits the 1048576 that an .xlsx sheet
  // can hold.
  sheet.rows.reserve(static_cast<std::size_t>(hours_total) + 1);
  for (long h = 0; h < hours_total; ++h) {
    double tp = (h % 7 == 0) ? 0.0 : 0.0001 * static_cast<double>(h % 97);
    // Each time is computed from the first serial, not by adding 1/24 repeatedly, so rounding
    // errors do not build up. With first = 25934, h = 6 gives 25934.25, 06:00 on 1971-01-01.
    sheet.rows.push_back({wb::datetime(first + static_cast<double>(h) / 24.0), wb::num(45.5), wb::num(-75.75),
                          wb::num(tp)});
  }
  return wb::write_xlsx({sheet});
}

}  // namespace tolvane::bench

#pragma once
// Helpers and small files of the import tests.
#include "support/error_text.hpp"
#include "services/tabular/series.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::data_pipeline {

using testing::error_of;

inline tabular::DateTime at(int y, unsigned m, unsigned d, int h = 0, int mi = 0) {
  using namespace std::chrono;
  return tabular::DateTime{local_days{year{y} / month{m} / day{d}}} + hours{h} + minutes{mi};
}

inline std::vector<std::optional<double>> values_of(const std::vector<tabular::Point>& points) {
  std::vector<std::optional<double>> out;
  for (const auto& p : points) out.push_back(p.value);
  return out;
}

// The hydrometric export in the archive's own shape: ID, PARAM (1 flow, 2 level), Date,
// Value, SYM.
inline std::string hydat_daily(std::string_view param) {
  std::string p(param);
  return "ID,PARAM,Date,Value,SYM\n05BB001," + p + ",2021-03-01,12.5,\n05BB001," + p + ",2021-03-02,12.9,B\n";
}

// Hourly rows of a reanalysis extract over whole days from 2021-03-01: hour h gives h % 3 mm
// in ERA5's tp (written in its metres of water), or h % 3 in another column.
inline std::string hourly_reanalysis(int hours_total, const std::string& column = "tp") {
  std::string text = "time,lat,lon," + column + "\n";
  const char* format = column == "tp" ? "2021-03-%02d %02d:00:00,45.5,-75.75,0.00%d\n" : "2021-03-%02d %02d:00:00,45.5,-75.75,%d\n";
  for (int h = 0; h < hours_total; ++h) {
    char line[64];
    std::snprintf(line, sizeof line, format, 1 + h / 24, h % 24, h % 3);
    text += line;
  }
  return text;
}

}  // namespace tolvane::data_pipeline

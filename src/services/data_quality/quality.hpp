#pragma once
// The quality verdict on one time series: missing values, outliers by the interquartile
// fences, gaps in the time axis, repeated time stamps, descriptive statistics and advice.
#include "core/json.hpp"
#include "services/tabular/series.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace tolvane::data_quality {

struct Quality {
  // The descriptive panel of the present values, with "completeness" (percent) appended.
  json::object statistics;
  // Positions in the point list (absent values counted) of the values outside the fences.
  std::vector<std::size_t> outliers;
  // {"start", "end", "days"} per step longer than one and a half median steps.
  std::vector<json::object> gaps;
  std::vector<std::string> recommendations;
  std::size_t total_records = 0;
  std::size_t missing_records = 0;
  // Neighbouring points less than one whole second apart.
  std::size_t duplicate_records = 0;

  // The points in the order given (callers pass them in time order).
  static Quality inspect(const std::vector<tabular::Point>& points);
  // The summary shown to users; the outlier positions and gaps themselves are left out.
  json::object report() const;
};

}  // namespace tolvane::data_quality

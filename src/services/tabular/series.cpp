#include "services/tabular/series.hpp"

#include "services/tabular/number.hpp"

#include <algorithm>

namespace tolvane::tabular {

std::vector<Point> timestamp_value_series(const Table& table, std::size_t timestamp_index, std::size_t value_index) {
  std::vector<Point> points;
  points.reserve(table.row_count());
  for (Row row : table.rows()) {
    auto stamp = row.get(timestamp_index);
    if (!stamp) continue;
    auto time = parse_datetime(*stamp);
    if (!time) continue;
    auto value = row.get(value_index);
    points.push_back({*time, value ? parse_number(*value) : std::nullopt});
  }
  // Exports are mostly in time order already: sort only when they are not.
  auto earlier = [](const Point& a, const Point& b) { return a.time < b.time; };
  if (!std::is_sorted(points.begin(), points.end(), earlier)) std::stable_sort(points.begin(), points.end(), earlier);
  return points;
}

}  // namespace tolvane::tabular

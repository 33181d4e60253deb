#include "services/tabular/series.hpp"

#include "services/tabular/huge_pages.hpp"
#include "services/tabular/number.hpp"

#include <algorithm>
#include <numeric>

namespace tolvane::tabular {

TimeAxis read_time_axis(const Table& table, std::size_t timestamp_index) {
  TimeAxis axis;
  detail::reserve_large(axis.rows, table.row_count());
  detail::reserve_large(axis.times, table.row_count());
  for (std::size_t i = 0; i < table.row_count(); ++i) {
    auto stamp = table.row(i).get(timestamp_index);
    if (!stamp) continue;
    auto time = parse_datetime(*stamp);
    if (!time) continue;
    axis.rows.push_back(static_cast<std::uint32_t>(i));
    axis.times.push_back(*time);
  }
  // Exports are mostly in time order already: sort only when they are not.
  if (std::is_sorted(axis.times.begin(), axis.times.end())) return axis;
  std::vector<std::size_t> order(axis.times.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return axis.times[a] < axis.times[b]; });
  TimeAxis sorted;
  sorted.rows.reserve(order.size());
  sorted.times.reserve(order.size());
  for (std::size_t k : order) {
    sorted.rows.push_back(axis.rows[k]);
    sorted.times.push_back(axis.times[k]);
  }
  return sorted;
}

std::vector<Point> points_on(const Table& table, const TimeAxis& axis, std::size_t value_index) {
  std::vector<Point> points;
  detail::reserve_large(points, axis.rows.size());
  for (std::size_t k = 0; k < axis.rows.size(); ++k) {
    auto value = table.row(axis.rows[k]).get(value_index);
    points.push_back({axis.times[k], value ? parse_number(*value) : std::nullopt});
  }
  return points;
}

// One column needs no axis: the points are built as the rows are read, which keeps a large
// file from holding the axis and the points at once.
std::vector<Point> timestamp_value_series(const Table& table, std::size_t timestamp_index, std::size_t value_index) {
  std::vector<Point> points;
  detail::reserve_large(points, table.row_count());
  for (Row row : table.rows()) {
    auto stamp = row.get(timestamp_index);
    if (!stamp) continue;
    auto time = parse_datetime(*stamp);
    if (!time) continue;
    auto value = row.get(value_index);
    points.push_back({*time, value ? parse_number(*value) : std::nullopt});
  }
  auto earlier = [](const Point& a, const Point& b) { return a.time < b.time; };
  if (!std::is_sorted(points.begin(), points.end(), earlier)) std::stable_sort(points.begin(), points.end(), earlier);
  return points;
}

}  // namespace tolvane::tabular

#include "services/tabular/series.hpp"

#include "core/memory/huge_pages.hpp"
#include "core/parallel.hpp"
#include "core/runtime_stop.hpp"
#include "core/text.hpp"
#include "services/tabular/number.hpp"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <unordered_map>

namespace tolvane::tabular {

namespace {

void count_unreadable(DateColumn& dates, std::optional<std::string_view> stamp) {
  if (dates.unreadable++ == 0) dates.first_unreadable = std::string(stamp.value_or(""));
}

// The day number of a date, or nothing when it is no real date.
std::optional<std::int64_t> day_number(int y, int m, int d) {
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                        std::chrono::day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days{ymd}.time_since_epoch().count();
}

// How many steps between neighbouring dates have the most common length: dates that rise
// steadily (each day, each hour of a day) have nearly all their steps of one length.
std::size_t steady_steps(const std::vector<std::int64_t>& days) {
  std::unordered_map<std::int64_t, std::size_t> lengths;
  std::size_t best = 0;
  for (std::size_t i = 1; i < days.size(); ++i) {
    const std::int64_t step = days[i] - days[i - 1];
    if (step > 0) best = std::max(best, ++lengths[step]);
  }
  return best;
}

// What the slashed dates of a column say about their order, gathered row by row; the
// evidence of consecutive pieces of a column adds up to that of the whole column.
struct OrderEvidence {
  bool slashed = false, day_first = false, month_first = false;
  // The dates under both orders, for a column whose every date fits both.
  std::vector<std::int64_t> month_day, day_month;

  void see(std::string_view cell) {
    // Only a digit then "/" within the first bytes can start a slashed date: most cells
    // are passed over here, on every row of a large column.
    const bool slash = (cell.size() > 1 && cell[1] == '/') || (cell.size() > 2 && cell[2] == '/') ||
                       (cell.size() > 3 && cell[3] == '/');
    if (slash) see_slashed(cell);
  }
  void see_slashed(std::string_view cell) {
    auto d = slashed_date(cell);
    if (!d) return;
    slashed = true;
    day_first = day_first || d->first > 12;
    month_first = month_first || d->second > 12;
    if (day_first || month_first) return;
    if (auto n = day_number(d->year, d->first, d->second)) month_day.push_back(*n);
    if (auto n = day_number(d->year, d->second, d->first)) day_month.push_back(*n);
  }
  // The dates under both orders count only while no field above 12 has been seen
  // anywhere, so a later piece's dates may simply follow.
  void add(OrderEvidence&& later) {
    slashed = slashed || later.slashed;
    day_first = day_first || later.day_first;
    month_first = month_first || later.month_first;
    month_day.insert(month_day.end(), later.month_day.begin(), later.month_day.end());
    day_month.insert(day_month.end(), later.day_month.begin(), later.day_month.end());
  }
  DateColumn decide(std::size_t rows) const {
    DateColumn out;
    out.rows = rows;
    out.slashed = slashed;
    out.conflicting = day_first && month_first;
    if (day_first && !month_first) out.order = DayOrder::DayFirst;
    if (slashed && !day_first && !month_first) {
      out.by_rise = true;
      if (steady_steps(day_month) > steady_steps(month_day)) out.order = DayOrder::DayFirst;
    }
    return out;
  }
};

constexpr std::size_t kOffsetChangesKept = 4;

// Brings the axis's times to one clock where its stamps name their offsets: the lowest
// offset of the file (daylight time only ever adds to it) or UTC.
void to_one_clock(const Table& table, std::size_t timestamp_index, TimeAxis& axis, Clock clock) {
  std::vector<int> offsets(axis.rows.size());
  std::optional<int> lowest;
  for (std::size_t k = 0; k < axis.rows.size(); ++k) {
    const auto stamp = table.row(axis.rows[k]).get(timestamp_index);
    const auto offset = stamp ? stamp_offset_minutes(*stamp) : std::nullopt;
    // A column that names its offset on some rows only is read as it stands.
    if (!offset) return;
    offsets[k] = *offset;
    lowest = lowest ? std::min(*lowest, *offset) : *offset;
  }
  if (!lowest) return;
  const int reference = clock == Clock::Utc ? 0 : *lowest;
  DateColumn& dates = axis.dates;
  dates.clock_offset = reference;
  dates.in_utc = clock == Clock::Utc;
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    if (k > 0 && offsets[k] != offsets[k - 1] && dates.offset_changes.size() < kOffsetChangesKept)
      dates.offset_changes.push_back({offsets[k - 1], offsets[k], axis.times[k]});
    axis.times[k] += std::chrono::minutes{reference - offsets[k]};
  }
}

// Whether the column's first stamps name an offset: only then is it read through the axis,
// which brings them to one clock.
bool names_offsets(const Table& table, std::size_t timestamp_index) {
  constexpr std::size_t kLooked = 20;
  for (std::size_t i = 0; i < table.row_count() && i < kLooked; ++i)
    if (auto stamp = table.row(i).get(timestamp_index); stamp && !text::trim(*stamp).empty())
      return stamp_offset_minutes(*stamp).has_value();
  return false;
}

}  // namespace

DateColumn decide_date_order(const Table& table, std::size_t timestamp_index) {
  OrderEvidence evidence;
  for (Row row : table.rows())
    if (auto stamp = row.get(timestamp_index)) evidence.see(*stamp);
  return evidence.decide(table.row_count());
}

TimeAxis read_time_axis(const Table& table, std::size_t timestamp_index, Clock clock) {
  TimeAxis axis;
  axis.dates = decide_date_order(table, timestamp_index);
  memory::reserve_large(axis.rows, table.row_count());
  memory::reserve_large(axis.times, table.row_count());
  ColumnDateReader stamps(axis.dates.order);
  for (std::size_t i = 0; i < table.row_count(); ++i) {
    auto stamp = table.row(i).get(timestamp_index);
    auto time = stamp ? stamps.read(*stamp) : std::nullopt;
    if (!time) {
      count_unreadable(axis.dates, stamp);
      continue;
    }
    axis.rows.push_back(static_cast<std::uint32_t>(i));
    axis.times.push_back(*time);
  }
  to_one_clock(table, timestamp_index, axis, clock);
  // Exports are mostly in time order already: sort only when they are not.
  if (std::is_sorted(axis.times.begin(), axis.times.end())) return axis;
  std::vector<std::size_t> order(axis.times.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return axis.times[a] < axis.times[b]; });
  TimeAxis sorted;
  sorted.dates = std::move(axis.dates);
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
  memory::reserve_large(points, axis.rows.size());
  for (std::size_t k = 0; k < axis.rows.size(); ++k) {
    auto value = table.row(axis.rows[k]).get(value_index);
    points.push_back({axis.times[k], value ? parse_number(*value) : std::nullopt});
  }
  return points;
}

// One column needs no axis: the points are built as the rows are read, which keeps a large
// file from holding the axis and the points at once.
// Rows a block of a large table holds when its points are read on the cores.
constexpr std::size_t kBlockRows = 1u << 13;
// Below this many rows the points are read on this thread alone: a step handed to the
// pool can wait milliseconds for a core, longer than these rows take to read.
constexpr std::size_t kParallelRows = std::size_t{1} << 16;

std::vector<Point> timestamp_value_series(const Table& table, std::size_t timestamp_index, std::size_t value_index,
                                          DateColumn* report, Clock clock) {
  if (names_offsets(table, timestamp_index)) {
    TimeAxis axis = read_time_axis(table, timestamp_index, clock);
    if (report) *report = axis.dates;
    return points_on(table, axis, value_index);
  }
  const std::size_t rows = table.row_count();
  // As many blocks as the rows fill, shared by the cores: a core taken away on a busy
  // machine holds up the read by one small block only.
  const std::size_t blocks = rows < kParallelRows ? 1 : rows / kBlockRows;
  // Each block writes the points of its rows where those rows are, counting its
  // unreadable dates; only a block after one that dropped rows then moves down.
  std::vector<Point> points;
  memory::reserve_to_fill(points, rows);
  points.resize(rows);
  std::vector<std::size_t> kept(blocks);
  std::vector<DateColumn> counts(blocks);
  std::vector<OrderEvidence> evidence(blocks);
  auto first_row = [&](std::size_t b) { return rows / blocks * b; };
  // The order of slashed dates is only known once the whole column has been seen: the
  // first reading takes them month first and gathers the evidence on the way, and only a
  // column found to be day first is read again.
  DayOrder order = DayOrder::MonthFirst;
  bool gather = true;
  auto read_block = [&](std::size_t b) {
    const std::size_t last = b + 1 == blocks ? rows : first_row(b + 1);
    runtime_stop::check();
    Point* out = points.data() + first_row(b);
    ColumnDateReader stamps(order);
    counts[b] = {};
    for (std::size_t i = first_row(b); i < last; ++i) {
      const auto [stamp, value] = table.row(i).get_two(timestamp_index, value_index);
      if (stamp && gather) evidence[b].see(*stamp);
      auto time = stamp ? stamps.read(*stamp) : std::nullopt;
      if (!time) {
        count_unreadable(counts[b], stamp);
        continue;
      }
      *out++ = {*time, value ? parse_number(*value) : std::nullopt};
    }
    kept[b] = static_cast<std::size_t>(out - (points.data() + first_row(b)));
  };
  // A table of one block is read here, without handing the work to the pool.
  auto read_all = [&] {
    if (blocks == 1) read_block(0);
    else parallel::for_each_index(blocks, read_block);
  };
  read_all();
  for (std::size_t b = 1; b < blocks; ++b) evidence.front().add(std::move(evidence[b]));
  DateColumn dates = evidence.front().decide(rows);
  if (dates.order != order) {
    order = dates.order;
    gather = false;
    read_all();
  }
  for (const DateColumn& c : counts) {
    if (c.unreadable > 0 && dates.unreadable == 0) dates.first_unreadable = c.first_unreadable;
    dates.unreadable += c.unreadable;
  }
  std::size_t total = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    const Point* from = points.data() + first_row(b);
    if (total != first_row(b)) std::copy(from, from + kept[b], points.data() + total);
    total += kept[b];
  }
  points.resize(total);
  auto earlier = [](const Point& a, const Point& b) { return a.time < b.time; };
  if (!std::is_sorted(points.begin(), points.end(), earlier)) std::stable_sort(points.begin(), points.end(), earlier);
  if (report) *report = std::move(dates);
  return points;
}

}  // namespace tolvane::tabular

/*
 * Turns series into Raven text blocks and reads the forcing kind back. A block states only a
 * start, an interval and a row count, so a value's time is given by its row alone. That is why
 * points are deduplicated and forcing is checked against a daily or hourly grid counted from the
 * earliest point before it is laid out in rows. Forcing with a gap is refused, while a gap between
 * observations is written as a blank marker. Reading is strict: text that departs from the
 * expected shape gives no result.
 */
#include "services/data_pipeline/raven_blocks.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/data_pipeline/continuity.hpp"
#include "services/data_pipeline/data_folder.hpp"
#include "services/data_pipeline/rules.hpp"
#include "services/raven_text/raven_text.hpp"
#include "services/tabular/datetime.hpp"
#include "services/tabular/number.hpp"

#include <chrono>
#include <cmath>

namespace tolvane::data_pipeline {

namespace {

// Stands for a missing value in the text; observation_block also writes it as its closing row.
constexpr std::string_view kBlank = "-1.2345";

std::string_view grid_name(std::string_view timestep) {
  return grid_step(timestep) == std::chrono::hours(1) ? "hourly" : "daily";
}

// The series' own deduplicated points, in the order given.
std::vector<std::vector<Point>> deduplicated(const std::vector<const Series*>& series) {
  // An empty series still gets its column, so index k means the same series in both vectors.
  std::vector<std::vector<Point>> out;
  out.reserve(series.size());
  for (const Series* s : series) out.push_back(dedupe(s->points).first);
  return out;
}

// Looks only at the front of each column, so it relies on points being in time order. Gives
// nothing when all columns are empty.
std::optional<tabular::DateTime> earliest(const std::vector<std::vector<Point>>& columns) {
  std::optional<tabular::DateTime> first;
  for (const auto& points : columns)
    if (!points.empty() && (!first || points.front().time < *first)) first = points.front().time;
  return first;
}

// A point is on the grid when its distance from start is a whole number of steps. With a daily
// start at 1 January 00:00, a point on 3 January 06:00 is 194400 s away, which leaves 21600 s over
// 86400, and throws. The second test compares fractions of a second, which a count in whole
// seconds would not show.
void check_on_grid(const std::vector<const Series*>& series, const std::vector<std::vector<Point>>& columns,
                   tabular::DateTime start, std::string_view timestep) {
  const auto step = grid_step(timestep);
  for (std::size_t k = 0; k < columns.size(); ++k)
    for (const Point& p : columns[k])
      if (tabular::seconds_between(start, p.time) % step != std::chrono::seconds::zero() ||
          p.time - std::chrono::floor<std::chrono::seconds>(p.time) != start - std::chrono::floor<std::chrono::seconds>(start))
        throw AppError::bad_request(series[k]->variable + " has a time stamp off the " +
                                    std::string(grid_name(timestep)) + " grid (" + header_time(p.time) + ").");
}

std::string header_line(tabular::DateTime start, std::string_view timestep, std::size_t rows) {
  return "  " + header_time(start) + " " + interval_days(timestep) + " " + std::to_string(rows) + "\n";
}

}  // namespace

std::string raven_value(std::optional<double> value) {
  return value ? raven_text::format_value(*value) : std::string(kBlank);
}

std::string raven_variable(std::string_view variable, std::string_view timestep) {
  // Only the daily average is renamed; on an hourly grid TEMP_AVE keeps its name.
  if (grid_step(timestep) == std::chrono::days(1) && text::iequals_ascii(variable, "TEMP_AVE")) return "TEMP_DAILY_AVE";
  return std::string(variable);
}

std::string interval_days(std::string_view timestep) {
  return grid_step(timestep) == std::chrono::hours(1) ? "0.041666666666666664" : "1.0";
}

void check_shared_grid(const std::vector<const Series*>& series, std::string_view timestep) {
  const auto columns = deduplicated(series);
  // Series without points pass here, whereas forcing_multidata throws for them.
  if (auto start = earliest(columns)) check_on_grid(series, columns, *start, timestep);
}

std::string forcing_multidata(const std::vector<const Series*>& series, std::string_view timestep) {
  for (const Series* s : series) check_precipitation(*s);
  // A few inverted days were told of when the file was read.
  (void)check_temperatures(series);
  const auto columns = deduplicated(series);
  const auto start = earliest(columns);
  if (!start) throw AppError::bad_request("No forcing values to write.");
  // Must come before the table is filled: the division there rounds down, so a point off the grid
  // would land in an earlier point's row.
  check_on_grid(series, columns, *start, timestep);

  const auto step = grid_step(timestep);
  tabular::DateTime end = *start;
  for (const auto& points : columns)
    if (!points.empty() && points.back().time > end) end = points.back().time;
  // Both ends count: daily values from 1 to 10 January span 9 steps and need 10 rows.
  const auto rows = static_cast<std::size_t>(tabular::seconds_between(*start, end) / step) + 1;
  const std::size_t n = series.size();

  // The grid as one table, row by row; a cell without a point stays empty.
  std::vector<std::optional<double>> cells(rows * n);
  // Cells are indexed row * n + k. With two series, the second one's value on the third day goes
  // to 2 * 2 + 1 = 5. Indexes cannot be negative, since start is the earliest point of all.
  for (std::size_t k = 0; k < n; ++k)
    for (const Point& p : columns[k]) cells[static_cast<std::size_t>(tabular::seconds_between(*start, p.time) / step) * n + k] = p.value;
  for (std::size_t k = 0; k < n; ++k) {
    // A first equal to rows means no blank found yet. The table runs from the earliest to the
    // latest point of all series, so one that starts later or ends sooner than another is refused
    // as well.
    std::size_t blanks = 0, first = rows;
    for (std::size_t r = 0; r < rows; ++r)
      if (!cells[r * n + k]) {
        ++blanks;
        if (first == rows) first = r;
      }
    if (blanks > 0)
      throw AppError::bad_request(series[k]->variable + " has no value on " +
                                  header_time(*start + step * static_cast<long>(first)) + " (" +
                                  std::to_string(blanks) +
                                  " rows in all). Raven cannot run on blank forcing; re-import it with infill "
                                  "turned on.");
  }

  std::string out;
  out.reserve(128 + rows * (4 + n * 14));
  out += ":MultiData\n";
  out += header_line(*start, timestep, rows);
  // Names, units and cells all follow the order of series, which keeps each column under its own
  // name.
  out += "  :Parameters " +
         text::join(series, " ", [&](const Series* s) { return raven_variable(s->variable, timestep); }) + "\n";
  out += "  :Units " + text::join(series, " ", &Series::unit) + "\n";
  for (std::size_t r = 0; r < rows; ++r) {
    out += "  ";
    for (std::size_t k = 0; k < n; ++k) {
      if (k > 0) out += ' ';
      out += raven_value(cells[r * n + k]);
    }
    out += '\n';
  }
  out += ":EndMultiData\n";
  return out;
}

// The tokens are views, not copies; names and units become strings of their own only in the
// result.
std::optional<MultiData> read_multidata(std::string_view text) {
  std::vector<std::vector<std::string_view>> rows;
  for (auto raw : text::split_lines(text)) {
    const std::string_view line = raven_text::strip_comment(raw);
    std::vector<std::string_view> t;
    for (const auto& span : raven_text::token_spans(line)) t.push_back(line.substr(span.start, span.end - span.start));
    if (!t.empty()) rows.push_back(std::move(t));
  }
  // Four rows are the least that can hold the two markers, the header and something between; this
  // also makes rows[1] valid below.
  if (rows.size() < 4 || !text::iequals_ascii(rows.front()[0], ":MultiData") || rows.front().size() != 1 ||
      !text::iequals_ascii(rows.back()[0], ":EndMultiData"))
    return std::nullopt;
  const auto& head = rows[1];
  if (head.size() != 4) return std::nullopt;
  const auto start = tabular::parse_datetime(std::string(head[0]) + " " + std::string(head[1]));
  const auto interval = raven_text::parse_number(head[2]);
  const auto count = raven_text::parse_number(head[3]);
  if (!start || !interval || !count) return std::nullopt;
  MultiData out;
  // The tolerance accepts 1/24 written with fewer digits, as long as it is within 1e-9.
  if (std::abs(*interval - 1.0) < 1e-9) out.timestep = "D";
  else if (std::abs(*interval - 1.0 / 24) < 1e-9) out.timestep = "H";
  else return std::nullopt;

  std::vector<std::string_view> parameters, units;
  std::size_t r = 2;
  // Stops short of the last row, since :EndMultiData also starts with a colon and would be taken
  // for an unknown keyword.
  for (; r + 1 < rows.size() && rows[r][0].starts_with(':'); ++r) {
    const bool names = text::iequals_ascii(rows[r][0], ":Parameters");
    if (!names && !text::iequals_ascii(rows[r][0], ":Units")) return std::nullopt;
    auto& target = names ? parameters : units;
    if (!target.empty()) return std::nullopt;
    target.assign(rows[r].begin() + 1, rows[r].end());
  }
  const std::size_t n = parameters.size();
  // The stated count must equal the rows left before the end marker. Eight rows with data starting
  // at r = 4 leave 8 - 1 - 4 = 3.
  if (n == 0 || units.size() != n || static_cast<double>(rows.size() - 1 - r) != *count) return std::nullopt;
  for (std::size_t k = 0; k < n; ++k) out.series.push_back({std::string(parameters[k]), "forcing", std::string(units[k]), std::nullopt, {}});
  const auto step = grid_step(out.timestep);
  for (std::size_t i = r; i + 1 < rows.size(); ++i) {
    if (rows[i].size() != n) return std::nullopt;
    // The time comes from the row's position: the third row of a daily block starting on 1 January
    // is 3 January.
    const tabular::DateTime t = *start + step * static_cast<long>(i - r);
    for (std::size_t k = 0; k < n; ++k) out.series[k].points.push_back({t, tabular::parse_number(rows[i][k])});
  }
  return out;
}

std::string observation_block(const Series& series, std::int64_t subbasin_id, std::string_view timestep) {
  const std::vector<Point> points = dedupe(series.points).first;
  // Finds the first and last points that hold a value, so empty ones at either end are left out. A
  // first still at points.size() means there was none.
  std::size_t first = points.size(), last = 0;
  for (std::size_t i = 0; i < points.size(); ++i)
    if (points[i].value) {
      if (first == points.size()) first = i;
      last = i;
    }
  if (first == points.size()) throw AppError::bad_request("No observed values to write.");

  const auto step = grid_step(timestep);
  const tabular::DateTime from = points[first].time, to = points[last].time;
  const auto rows = static_cast<std::size_t>((to - from) / step) + 1;
  // Raven's name for a river water level.
  const std::string& variable = series.variable == "STAGE" ? std::string("WATER_LEVEL") : series.variable;

  std::string out;
  out.reserve(128 + (rows + 1) * 16);
  out += ":ObservationData " + variable + " " + std::to_string(subbasin_id) + " " + series.unit + "\n";
  // The count includes the closing blank row. Daily values on 1, 2 and 4 January give rows = 4 and
  // a header of 5: two values, a blank for the 3rd, a value, and the closing blank.
  out += header_line(from, timestep, rows + 1);
  std::size_t i = first;
  // Steps through time while i only moves forward, so the points are passed once. A step without a
  // point at exactly that time gets the blank, so points are expected on the grid counted from the
  // first value.
  for (tabular::DateTime t = from; t <= to; t += step) {
    while (i < points.size() && points[i].time < t) ++i;
    out += "  ";
    out += raven_value(i < points.size() && points[i].time == t ? points[i].value : std::nullopt);
    out += '\n';
  }
  out += "  ";
  out += kBlank;
  out += "\n:EndObservationData\n";
  return out;
}

}  // namespace tolvane::data_pipeline

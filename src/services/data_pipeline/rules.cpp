/*
 * Holds the checks and conversions that imported columns go through: finding the time-stamp
 * column, choosing units and daily rules, gathering sub-daily points into days, and testing dates,
 * precipitation and temperatures for plausibility. The functions keep no state between calls. The
 * checks share one pattern: they count every offending value, remember the first, and only then
 * throw a BadRequest that names both, or, for milder cases, give a warning sentence. The small
 * text helpers at the end serve those messages.
 */
#include "services/data_pipeline/rules.hpp"

#include "core/app_error.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"
#include "services/raven_text/raven_text.hpp"
#include "services/tabular/columns.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

namespace tolvane::data_pipeline {
namespace {

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), s) != words.end();
}

}  // namespace

std::size_t timestamp_col_index(const tabular::Table& table, std::string_view wanted) {
  // Tried before the headers are normalised, so a direct match does not pay for building the keys.
  if (auto i = table.col_index(wanted)) return *i;
  return timestamp_col_index(table, tabular::normalize_cols(table.headers), wanted);
}

std::size_t timestamp_col_index(const tabular::Table& table, const std::vector<std::string>& keys,
                                std::string_view wanted) {
  if (auto i = table.col_index(wanted)) return *i;
  static constexpr std::array<std::string_view, 5> kAliases{"date_time", "timestamp", "datetime", "date", "time"};
  // Header order decides, not alias order: with columns "time" and "date" in that order, "time" is
  // taken. keys[i] must belong to headers[i]; the second bound guards against a shorter key list.
  for (std::size_t i = 0; i < table.headers.size() && i < keys.size(); ++i)
    if (one_of(keys[i], kAliases)) return i;
  // The suggestion is a header name, so it is looked up again to get its index.
  if (auto suggested = tabular::suggest_timestamp_col(table.headers))
    if (auto i = table.col_index(*suggested)) return *i;
  throw AppError::bad_request("No timestamp column found (looked for " + json_quoted(wanted) +
                              "). Columns: " + joined_headers(table));
}

std::string normalize_semantic_type(const std::optional<std::string>& text) {
  // An absent text becomes the empty string, which matches no list and ends as "other". Whole
  // words are compared, so "total precip" is "other" too.
  std::string s = text::to_lower_ascii(text::trim(text.value_or("")));
  if (one_of(s, std::array<std::string_view, 3>{"prcp", "precip", "precipitation"})) return "precipitation";
  if (one_of(s, std::array<std::string_view, 4>{"temp", "tmax", "tmin", "temperature"})) return "temperature";
  if (one_of(s, std::array<std::string_view, 3>{"flow", "discharge", "streamflow"})) return "flow";
  if (one_of(s, std::array<std::string_view, 4>{"level", "stage", "gage_height", "water_level"})) return "water_level";
  return "other";
}

std::string units_for(std::string_view variable) {
  // A prefix test that minds case, so TEMP_MAX, TEMP_MIN and TEMP_AVE all get the same unit; the
  // tests below need the full name.
  if (variable.starts_with("TEMP")) return "deg_C";
  if (one_of(variable, std::array<std::string_view, 4>{"PET", "PRECIP", "RAINFALL", "SNOWFALL"})) return "mm/d";
  if (variable == "STAGE") return "m";
  if (variable == "HYDROGRAPH") return "m3/s";
  return "none";
}

DailyRule daily_rule(std::string_view variable) {
  if (variable == "PRECIP") return DailyRule::Sum;
  if (variable == "TEMP_MAX") return DailyRule::Max;
  if (variable == "TEMP_MIN") return DailyRule::Min;
  return DailyRule::Mean;
}

namespace {

// The days of the sorted points in [begin, end) appended to days_out; the points of one
// day are all within the range.
void aggregate_days(const Point* begin, const Point* end, DailyRule rule, std::vector<Point>& days_out) {
  using namespace std::chrono;
  // The day being gathered: its number, the running result of its present values, how
  // many there were, and whether one was absent.
  days::rep day = 0;
  // Holds the running sum for Mean and Sum, and the extreme so far for Max and Min.
  double acc = 0;
  std::size_t count = 0;
  bool any_absent = false;
  bool open = false;
  auto close = [&] {
    std::optional<double> value;
    // For a day with 1, 2 and an absent value, Sum gives none, Mean gives 1.5 and Max gives 2. The
    // count test also keeps Mean from dividing by zero.
    if (count > 0 && !(rule == DailyRule::Sum && any_absent)) value = rule == DailyRule::Mean ? acc / static_cast<double>(count) : acc;
    days_out.push_back({tabular::DateTime{local_days{days{day}}}, value});
  };
  // The day's bounds, so that only a point of a new day pays for the division by a day.
  tabular::DateTime day_start{}, day_end{};
  for (const Point* p = begin; p != end; ++p) {
    // Relies on the points being sorted: a day that came back after another had begun would be
    // written twice.
    if (!open || p->time < day_start || p->time >= day_end) {
      if (open) close();
      const local_days d = floor<days>(p->time);
      day = d.time_since_epoch().count();
      day_start = tabular::DateTime{d};
      day_end = day_start + days{1};
      acc = 0;
      count = 0;
      any_absent = false;
      open = true;
    }
    if (!p->value) {
      any_absent = true;
      continue;
    }
    const double v = *p->value;
    // The first present value replaces the initial 0; otherwise a day of -5 and -8 would have a
    // maximum of 0.
    if (count == 0) acc = v;
    else if (rule == DailyRule::Max) acc = std::max(acc, v);
    else if (rule == DailyRule::Min) acc = std::min(acc, v);
    else acc += v;
    ++count;
  }
  // No later point closes the last day, so it is closed here; an empty range never opened one and
  // adds nothing.
  if (open) close();
}

// Points a piece of a long series holds when its days are gathered on the cores.
constexpr std::size_t kPiecePoints = std::size_t{1} << 15;

}  // namespace

// Gathers the days in one pass for a short series, or in parallel pieces joined in order for a
// long one; both ways give the same days, since no day is split between pieces.
std::vector<Point> aggregate_to_daily(const std::vector<Point>& input, DailyRule rule) {
  using namespace std::chrono;
  auto earlier = [](const Point& a, const Point& b) { return a.time < b.time; };
  std::vector<Point> sorted_copy;
  const std::vector<Point>* points = &input;
  // Sorted input is used in place and only unsorted input is copied. The stable sort keeps points
  // of equal time in their input order.
  if (!std::is_sorted(input.begin(), input.end(), earlier)) {
    sorted_copy = input;
    std::stable_sort(sorted_copy.begin(), sorted_copy.end(), earlier);
    points = &sorted_copy;
  }
  const Point* const first = points->data();
  const std::size_t n = points->size();
  // A piece is 32768 points, so 100000 points make 3 pieces, and anything below 65536, an empty
  // series included, makes one.
  const std::size_t pieces = std::max<std::size_t>(n / kPiecePoints, 1);
  std::vector<Point> days_out;
  if (pieces == 1) {
    aggregate_days(first, first + n, rule, days_out);
    return days_out;
  }
  // A long series is cut into pieces at day changes, whose days are gathered apart.
  auto day_of = [&](std::size_t i) { return floor<days>(first[i].time); };
  // Piece k runs from cuts[k] to cuts[k + 1]. Filling with n sets the last bound, which the loop
  // below does not touch.
  std::vector<std::size_t> cuts(pieces + 1, n);
  cuts[0] = 0;
  for (std::size_t k = 1; k < pieces; ++k) {
    // Starts at the even share, 35000 for the second of two pieces of 70000 points, and moves on
    // to the first point of a new day. Where one day reaches past several shares, the later cuts
    // fall on the same point and the pieces between them are empty, which adds no days.
    std::size_t at = std::max(n / pieces * k, cuts[k - 1]);
    while (at > 0 && at < n && day_of(at) == day_of(at - 1)) ++at;
    cuts[k] = at;
  }
  std::vector<std::vector<Point>> parts(pieces);
  // Each index writes only its own entry of parts and the points are only read, so the pieces need
  // no lock.
  parallel::for_each_index(pieces, [&](std::size_t k) { aggregate_days(first + cuts[k], first + cuts[k + 1], rule, parts[k]); });
  std::size_t total = 0;
  for (const auto& part : parts) total += part.size();
  days_out.reserve(total);
  // Joining in piece order, not in the order the pieces finish, keeps the dates ascending.
  for (const auto& part : parts) days_out.insert(days_out.end(), part.begin(), part.end());
  return days_out;
}

void check_dates(const tabular::DateColumn& dates, std::string_view header, std::vector<std::string>& warnings) {
  const std::string column = json_quoted(header);
  // The product avoids rounding: 1 unreadable row of 100 gives 100 > 100, which is false, so it is
  // a warning; 2 of 150 gives 200 > 150, so the file is refused.
  if (dates.unreadable > 0) {
    const std::string counted = std::to_string(dates.unreadable) + " of the " + std::to_string(dates.rows) +
                                " rows have no readable date in column " + column + " (the first: " +
                                json_quoted(dates.first_unreadable.value_or("")) + ")";
    // More than 1 %, in whole numbers: unreadable / rows > 1 / 100.
    if (dates.unreadable * 100 > dates.rows)
      throw AppError::bad_request(counted + "; more than 1 % cannot be read, so the file is refused.");
    warnings.push_back(counted + "; they were left out.");
  }
  if (dates.clock_offset) {
    const std::string clock = dates.in_utc ? "UTC" : tabular::offset_text(*dates.clock_offset);
    std::vector<std::string> changes;
    for (const auto& c : dates.offset_changes)
      changes.push_back("from " + tabular::offset_text(c.from) + " to " + tabular::offset_text(c.to) + " on " +
                        tabular::date_text(c.at));
    // The sentence about changes already names the clock, so the plain UTC sentence is added only
    // when there are none.
    if (!changes.empty())
      warnings.push_back("The file changes " + text::join(changes, " and ") + "; its times are read in " + clock + ".");
    else if (dates.in_utc)
      warnings.push_back("The times of column " + column + " are read in UTC.");
  }
  // The day order matters only for slashed dates; the rest of the function words how it was
  // settled.
  if (!dates.slashed) return;
  const bool day_first = dates.order == tabular::DayOrder::DayFirst;
  const std::string order = day_first ? "day first (dd/mm/yyyy)" : "month first (mm/dd/yyyy)";
  if (dates.by_rise)
    warnings.push_back("The dates of column " + column + " fit both orders; they are read " + order +
                       ", the order under which they rise steadily.");
  else if (!dates.conflicting)
    warnings.push_back("The dates of column " + column + " are read " + order + ": " +
                       (day_first ? "a first" : "a second") + " field is above 12.");
}

void check_precipitation(const Series& series) {
  if (!one_of(series.variable, std::array<std::string_view, 3>{"PRECIP", "RAINFALL", "SNOWFALL"})) return;
  std::size_t negative = 0;
  const Point* first = nullptr;
  for (const Point& p : series.points)
    if (p.value && *p.value < 0) {
      // The old count is tested, so only the first negative value sets the pointer while all are
      // counted. `first` is therefore set whenever the throw below is reached.
      if (negative++ == 0) first = &p;
    }
  if (negative == 0) return;
  throw AppError::bad_request(series.variable + " has " + std::to_string(negative) + " negative value" +
                              (negative == 1 ? "" : "s") + ", the first on " + tabular::format_datetime(first->time) +
                              " (" + raven_text::format_value(*first->value) + " in column " +
                              json_quoted(series.source_column.value_or("")) +
                              "). Precipitation cannot be negative: choose the column that holds it.");
}

namespace {

bool is_temperature(std::string_view variable) { return text::istarts_with_ascii(variable, "TEMP_"); }

// Either name will do, ignoring ASCII case; the first series in list order wins, and null means
// neither is there.
const Series* temperature_of(const std::vector<const Series*>& series, std::string_view a, std::string_view b) {
  for (const Series* s : series)
    if (text::iequals_ascii(s->variable, a) || text::iequals_ascii(s->variable, b)) return s;
  return nullptr;
}

// Falls back to the variable's name when the series carries no source column.
std::string column_of(const Series& s) { return json_quoted(s.source_column.value_or(s.variable)); }

}  // namespace

// The limits are tested series by series, and the first series that breaks them throws; maximum
// and minimum are compared only once all have passed.
std::optional<std::string> check_temperatures(const std::vector<const Series*>& series) {
  for (const Series* s : series) {
    if (!is_temperature(s->variable)) continue;
    std::size_t outside = 0;
    const Point* first = nullptr;
    // Both limits are allowed values. The range test is negated as a whole so that a NaN, for
    // which both comparisons are false, counts as outside.
    for (const Point& p : s->points)
      if (p.value && !(*p.value >= kColdestAirTemperature && *p.value <= kHottestAirTemperature) && outside++ == 0)
        first = &p;
    if (outside == 0) continue;
    throw AppError::bad_request(
        s->variable + " has " + std::to_string(outside) + " value" + (outside == 1 ? "" : "s") + " outside " +
        raven_text::format_value(kColdestAirTemperature) + " to " + raven_text::format_value(kHottestAirTemperature) +
        " \u00b0C, the first on " + tabular::format_datetime(first->time) + " (" + raven_text::format_value(*first->value) +
        " in column " + column_of(*s) + "). Choose the column that holds air temperatures in \u00b0C.");
  }
  return check_inverted_temperatures(series);
}

std::optional<std::string> check_inverted_temperatures(const std::vector<const Series*>& series) {
  const Series* most = temperature_of(series, "TEMP_MAX", "TEMP_DAILY_MAX");
  const Series* least = temperature_of(series, "TEMP_MIN", "TEMP_DAILY_MIN");
  // With only one of the two there is nothing to compare, which is not an error.
  if (!most || !least) return std::nullopt;
  // Keyed by exact time, so the two series may differ in length, order and gaps. For a repeated
  // time, emplace keeps the first value.
  std::map<tabular::DateTime, double> lows;
  for (const Point& p : least->points)
    if (p.value) lows.emplace(p.time, *p.value);
  std::size_t below = 0, common = 0;
  const Point* first = nullptr;
  double first_low = 0;
  for (const Point& p : most->points) {
    if (!p.value) continue;
    // Only times at which both series have a value count as common; a maximum at 00:00 does not
    // pair with a minimum at 06:00.
    const auto low = lows.find(p.time);
    if (low == lows.end()) continue;
    ++common;
    // Equal values are in order, as on a day of constant temperature.
    if (*p.value >= low->second) continue;
    if (below++ == 0) {
      first = &p;
      first_low = low->second;
    }
  }
  // Also the way out when the series have no time in common.
  if (below == 0) return std::nullopt;
  const std::string found = most->variable + " lies below " + least->variable + " on " + std::to_string(below) +
                            " of " + std::to_string(common) + " days, the first " +
                            tabular::format_datetime(first->time) + " (" + raven_text::format_value(*first->value) +
                            " in column " + column_of(*most) + ", " + raven_text::format_value(first_low) +
                            " in column " + column_of(*least) + ")";
  // The share itself is still allowed: of 100 common days, 5 inverted ones give the warning and 6
  // are refused. In short series a single day can be enough, as 1 of 10 is above 0.5.
  if (static_cast<double>(below) > kMostInvertedDays * static_cast<double>(common))
    throw AppError::bad_request(found +
                                ". Check that the maximum and minimum columns are not swapped or taken from another "
                                "quantity.");
  return found + "; Raven runs on such days with a warning for each.";
}

std::optional<std::string_view> first_filled(const tabular::Table& table, std::size_t column) {
  for (tabular::Row row : table.rows()) {
    // A row too short to have the column is skipped like a blank cell.
    auto cell = row.get(column);
    if (!cell) continue;
    std::string_view trimmed = text::trim(*cell);
    if (!trimmed.empty()) return trimmed;
  }
  return std::nullopt;
}

std::string joined_headers(const tabular::Table& table) { return joined_names(table.headers, table.headers.size()); }

std::string joined_names(const std::vector<std::string>& names, std::size_t total) {
  // `names` may hold only the beginning of a longer list, so the rest is counted from `total`: 25
  // headers give 20 names and "and 5 more".
  const std::size_t shown = std::min({names.size(), total, kNamesInASentence});
  std::string out = text::join(std::vector<std::string>(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(shown)), ", ");
  if (total > shown) out += " and " + std::to_string(total - shown) + " more";
  return out;
}

// Writing the text as a JSON string value adds the quotes and escapes quotes, backslashes and
// control characters within it, so a header with a line break stays on one line.
std::string json_quoted(std::string_view text) { return json::write_compact(json::value(text)); }

std::string file_stem(std::string_view name) {
  std::size_t slash = name.rfind('/');
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  // Searched only after the last slash, so a dot in a folder name is not taken for an extension;
  // "runs.v2/data.tar.gz" gives "data.tar".
  std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(last);
  return std::string(last.substr(0, dot));
}

}  // namespace tolvane::data_pipeline

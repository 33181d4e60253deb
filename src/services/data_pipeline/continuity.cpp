#include "services/data_pipeline/continuity.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/data_pipeline/data_folder.hpp"
#include "services/data_pipeline/duplicates.hpp"
#include "services/raven_text/raven_text.hpp"
#include "services/tabular/datetime.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace tolvane::data_pipeline {

namespace {

std::size_t count_nulls(const std::vector<Point>& points) {
  std::size_t n = 0;
  for (const Point& p : points) n += !p.value;
  return n;
}

std::string recommended_method(std::string_view variable) {
  return variable.size() >= 4 && variable.starts_with("TEMP") ? "linear" : "zero";
}

bool is_precipitation(std::string_view variable) {
  return variable == "PRECIP" || variable == "RAINFALL" || variable == "SNOWFALL";
}

// How each method is named in a refusal.
std::string_view method_words(std::string_view method) {
  if (method == "linear") return "linear interpolation";
  if (method == "nearest") return "the nearest value";
  if (method == "ffill") return "the value before";
  if (method == "bfill") return "the value after";
  if (method == "zero") return "zeros";
  if (method == "mean") return "the series mean";
  return method;
}

// The points on the grid from the first point to the last, a row without a point having
// no value; points between grid rows are left out.
std::vector<Point> grid_rows(const std::vector<Point>& points, std::chrono::seconds step) {
  std::vector<Point> rows;
  const tabular::DateTime first = points.front().time, last = points.back().time;
  rows.reserve(static_cast<std::size_t>((last - first) / step) + 1);
  auto p = points.begin();
  for (tabular::DateTime t = first; t <= last; t += step) {
    while (p != points.end() && p->time < t) ++p;
    rows.push_back({t, p != points.end() && p->time == t ? p->value : std::nullopt});
  }
  return rows;
}

// The first few dates of a report's list; the count beside it says how many there are.
constexpr std::size_t kDatesListed = 5;

json::array null_dates(const std::vector<Point>& points) {
  json::array out;
  for (const Point& p : points) {
    if (out.size() == kDatesListed) break;
    if (!p.value) out.emplace_back(tabular::format_datetime(p.time));
  }
  return out;
}

// The grid rows between the first point and the last that no point stands on.
json::array missing_dates(const std::vector<Point>& points, std::chrono::seconds step) {
  json::array out;
  for (std::size_t i = 1; i < points.size() && out.size() < kDatesListed; ++i)
    for (tabular::DateTime t = points[i - 1].time + step; t < points[i].time && out.size() < kDatesListed; t += step)
      out.emplace_back(tabular::format_datetime(t));
  return out;
}

struct Known {
  std::size_t index;
  double value;
};

std::optional<double> filled_value(std::string_view method, std::size_t l, const Known* prev, const Known* next,
                                   std::optional<double> mean) {
  if (method == "nearest") {
    if (prev && next) return (next->index - l) < (l - prev->index) ? next->value : prev->value;
    if (prev) return prev->value;
    if (next) return next->value;
    return std::nullopt;
  }
  if (method == "ffill") return prev ? std::optional(prev->value) : next ? std::optional(next->value) : std::nullopt;
  if (method == "bfill") return next ? std::optional(next->value) : prev ? std::optional(prev->value) : std::nullopt;
  if (method == "zero") return 0.0;
  // A series without any value has no mean to fill with; its rows stay empty.
  if (method == "mean") return mean;
  if (prev && next)
    return (static_cast<double>(l - prev->index) * (next->value - prev->value)) /
               static_cast<double>(next->index - prev->index) +
           prev->value;
  if (prev) return prev->value;
  if (next) return next->value;
  return std::nullopt;
}

// What the filling of one series did: the rows it found empty (a null of the file, or a
// time step the file has no row for) and the values it put in them.
struct FillCount {
  std::size_t original_nulls = 0;
  std::size_t missing_filled = 0;
  std::size_t filled = 0;
};

json::object audit_record(const Series& series, std::string_view method, const FillCount& count,
                          std::size_t final_nulls) {
  json::object audit;
  audit["variable"] = series.variable;
  audit["method"] = method;
  audit["original_nulls"] = static_cast<std::uint64_t>(count.original_nulls);
  audit["missing_timestamps_filled"] = static_cast<std::uint64_t>(count.missing_filled);
  audit["values_filled"] = static_cast<std::uint64_t>(count.filled);
  audit["final_nulls"] = static_cast<std::uint64_t>(final_nulls);
  return audit;
}

// A year or more of one and the same number is no measured series: most often the column of
// a parameter code or a flag was taken for the values. The sentence saying so, or nothing.
std::optional<std::string> one_value_note(const Series& series, const std::vector<Point>& points) {
  constexpr std::chrono::days kYear{364};
  std::optional<double> value;
  const Point *first = nullptr, *last = nullptr;
  for (const Point& p : points) {
    if (!p.value) continue;
    if (value && *value != *p.value) return std::nullopt;
    value = p.value;
    if (!first) first = &p;
    last = &p;
  }
  if (!value || tabular::seconds_between(first->time, last->time) < kYear) return std::nullopt;
  return "Every value in " + series.source_column.value_or(series.variable) + " is " + raven_text::format_value(*value) +
         ", from " + tabular::format_datetime(first->time) + " to " + tabular::format_datetime(last->time) +
         ": check that it is the column of the values.";
}

// "1 null value", "3 null values".
std::string counted(std::size_t n, const std::string& one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); }

}  // namespace

std::chrono::seconds grid_step(std::string_view timestep) {
  const bool hourly = !timestep.empty() && (timestep.front() == 'H' || timestep.front() == 'h');
  return std::chrono::seconds(hourly ? 3600 : 86400);
}

json::object series_report(const Series& series, std::string_view timestep) {
  auto [points, duplicates] = dedupe(series.points);
  const std::size_t nulls = count_nulls(points);
  std::size_t expected = 0, missing = 0;
  if (!points.empty()) {
    const auto span = tabular::seconds_between(points.front().time, points.back().time);
    expected = static_cast<std::size_t>(span / grid_step(timestep)) + 1;
    missing = expected > points.size() ? expected - points.size() : 0;
  }

  json::array warnings, methods, offered;
  for (const std::string& m : infill_methods(series.variable)) offered.emplace_back(m);
  if (nulls > 0) warnings.emplace_back(counted(nulls, "null value") + " in " + series.variable);
  if (missing > 0) warnings.emplace_back(counted(missing, "missing timestamp") + " in " + series.variable);
  if (duplicates > 0) warnings.emplace_back(counted(duplicates, "duplicate timestamp") + " removed");
  if (nulls > 0 || missing > 0) methods.emplace_back(recommended_method(series.variable));

  json::object report;
  report["variable"] = series.variable;
  report["role"] = series.role;
  report["null_values"] = static_cast<std::uint64_t>(nulls);
  report["missing_timestamps"] = static_cast<std::uint64_t>(missing);
  report["duplicate_timestamps"] = static_cast<std::uint64_t>(duplicates);
  report["null_dates"] = null_dates(points);
  report["missing_dates"] = missing > 0 ? missing_dates(points, grid_step(timestep)) : json::array();
  report["total_expected"] = static_cast<std::uint64_t>(expected);
  report["total_actual"] = static_cast<std::uint64_t>(points.size());
  report["blocking"] = series.role == "forcing" && (nulls > 0 || missing > 0);
  report["warnings"] = std::move(warnings);
  report["recommended_methods"] = std::move(methods);
  report["infill_methods"] = std::move(offered);
  if (auto note = one_value_note(series, points)) report["one_value"] = std::move(*note);
  return report;
}

json::object continuity(const Dataset& dataset) {
  bool forcing = false, blocking = false, needs_transform = false;
  json::array reports, reasons;
  for (const Series& s : dataset.series) {
    json::object report = series_report(s, dataset.timestep);
    // The file's repeats were resolved while it was read; the count is the file's.
    if (auto it = dataset.repeated.by_variable.find(s.variable); it != dataset.repeated.by_variable.end())
      report["duplicate_timestamps"] = static_cast<std::uint64_t>(it->second);
    forcing = forcing || s.role == "forcing";
    needs_transform = needs_transform || report.at("null_values").as_uint64() > 0 ||
                      report.at("missing_timestamps").as_uint64() > 0;
    if (report.at("blocking").as_bool()) {
      blocking = true;
      for (const auto& w : report.at("warnings").as_array()) reasons.push_back(w);
    }
    reports.emplace_back(std::move(report));
  }
  json::object out;
  out["role"] = forcing ? "forcing" : "observation";
  out["blocking"] = forcing && blocking;
  out["needs_transform"] = needs_transform;
  out["blocking_reasons"] = std::move(reasons);
  out["series_reports"] = std::move(reports);
  out["infill_audit"] = json::array();
  out["repeated_steps"] = repeated_steps_json(dataset.repeated);
  out["role_policy"] = json::object{{"forcing_blocks_on_gaps", true}, {"observation_allows_gaps", true}};
  return out;
}

json::object infill_series(Series& series, std::string_view method, std::string_view timestep) {
  // Not a structured binding: clang before 16 cannot capture one in a lambda.
  const std::vector<Point> points = dedupe(series.points).first;
  FillCount count;
  count.original_nulls = count_nulls(points);
  if (points.empty()) return audit_record(series, method, count, 0);

  std::vector<Point> rows = grid_rows(points, grid_step(timestep));
  std::vector<Known> known;
  double sum = 0;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].value) {
      known.push_back({i, *rows[i].value});
      sum += *rows[i].value;
    }
  const std::optional<double> mean =
      known.empty() ? std::nullopt : std::optional(sum / static_cast<double>(known.size()));
  const auto in_file = [&](tabular::DateTime t) {
    return std::binary_search(points.begin(), points.end(), Point{t, std::nullopt},
                              [](const Point& a, const Point& b) { return a.time < b.time; });
  };

  std::size_t next = 0;  // the first known row after the current one
  for (std::size_t l = 0; l < rows.size(); ++l) {
    while (next < known.size() && known[next].index <= l) ++next;
    if (rows[l].value) continue;
    const Known* prev_known = next > 0 ? &known[next - 1] : nullptr;
    const Known* next_known = next < known.size() ? &known[next] : nullptr;
    rows[l].value = filled_value(method, l, prev_known, next_known, mean);
    if (!rows[l].value) continue;
    ++count.filled;
    if (!in_file(rows[l].time)) ++count.missing_filled;
  }
  series.points = std::move(rows);
  return audit_record(series, method, count, count_nulls(series.points));
}

namespace {

using Times = std::set<tabular::DateTime>;

Times valued_times(const Series& s) {
  Times out;
  for (const Point& p : s.points)
    if (p.value) out.insert(p.time);
  return out;
}

Series* series_named(Dataset& dataset, std::string_view a, std::string_view b) {
  for (Series& s : dataset.series)
    if (s.variable == a || s.variable == b) return &s;
  return nullptr;
}

// A day the filling gave a maximum below its minimum (or the other way) takes the known
// value of the other series for the filled one, the mean of the two where both were filled:
// Raven warns on every such day and the written forcing would be impossible. Gives the
// sentence that says so, or nothing.
std::optional<std::string> order_filled_temperatures(Dataset& dataset, const Times& known_max, const Times& known_min) {
  Series* most = series_named(dataset, "TEMP_MAX", "TEMP_DAILY_MAX");
  Series* least = series_named(dataset, "TEMP_MIN", "TEMP_DAILY_MIN");
  if (!most || !least) return std::nullopt;
  std::map<tabular::DateTime, std::optional<double>*> lows;
  for (Point& p : least->points) lows.emplace(p.time, &p.value);
  std::size_t changed = 0;
  std::optional<tabular::DateTime> first;
  for (Point& p : most->points) {
    const auto low = lows.find(p.time);
    if (!p.value || low == lows.end() || !*low->second || *p.value >= **low->second) continue;
    const bool max_filled = !known_max.contains(p.time), min_filled = !known_min.contains(p.time);
    if (!max_filled && !min_filled) continue;  // as the source gave it: the source's check says so
    std::optional<double>& min_value = *low->second;
    if (max_filled && min_filled) p.value = min_value = (*p.value + *min_value) / 2;
    else if (max_filled) p.value = min_value;
    else min_value = p.value;
    if (changed++ == 0) first = p.time;
  }
  if (changed == 0) return std::nullopt;
  return "Filling the gaps would have put " + most->variable + " below " + least->variable + " on " +
         std::to_string(changed) + (changed == 1 ? " day" : " days") + ", the first " +
         tabular::format_datetime(*first) + ": on " + (changed == 1 ? "that day" : "those days") +
         " the filled value takes the other temperature's value, so no day written has its maximum below its minimum.";
}

std::map<tabular::DateTime, std::optional<double>*> values_by_time(Series* series) {
  std::map<tabular::DateTime, std::optional<double>*> out;
  if (series)
    for (Point& p : series->points) out.emplace(p.time, &p.value);
  return out;
}

std::optional<double> value_at(const std::map<tabular::DateTime, std::optional<double>*>& values, tabular::DateTime t) {
  const auto it = values.find(t);
  return it == values.end() ? std::nullopt : *it->second;
}

std::string days_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " day" : " days"); }

struct KnownTimes {
  Times max, min, mean;
};

// After the filling, a day's mean lies between its minimum and maximum: a filled mean is
// made from the day's maximum and minimum (filled or not), and a filled extreme that would
// lie on the wrong side of the day's known mean takes the mean's value. Days the source gave
// as they are stay so. Gives the sentences that say what was done.
std::vector<std::string> bound_filled_means(Dataset& dataset, const KnownTimes& known) {
  Series* mean = series_named(dataset, "TEMP_AVE", "TEMP_DAILY_AVE");
  Series* most = series_named(dataset, "TEMP_MAX", "TEMP_DAILY_MAX");
  Series* least = series_named(dataset, "TEMP_MIN", "TEMP_DAILY_MIN");
  if (!mean || (!most && !least)) return {};
  const auto highs = values_by_time(most), lows = values_by_time(least);
  std::size_t made = 0, clamped = 0;
  std::optional<tabular::DateTime> first_clamped;
  for (Point& p : mean->points) {
    if (!p.value) continue;
    const std::optional<double> high = value_at(highs, p.time), low = value_at(lows, p.time);
    if (!known.mean.contains(p.time)) {
      if (high && low) {
        p.value = (*high + *low) / 2;
        ++made;
      } else {
        if (high) p.value = std::min(*p.value, *high);
        if (low) p.value = std::max(*p.value, *low);
      }
      continue;
    }
    const bool high_wrong = high && *high < *p.value && !known.max.contains(p.time);
    const bool low_wrong = low && *low > *p.value && !known.min.contains(p.time);
    if (high_wrong) *highs.at(p.time) = p.value;
    if (low_wrong) *lows.at(p.time) = p.value;
    if ((high_wrong || low_wrong) && clamped++ == 0) first_clamped = p.time;
  }
  std::vector<std::string> out;
  if (made > 0)
    out.push_back("The filled " + mean->variable + " of " + days_text(made) + " is the mean of the day's " +
                  (most ? most->variable : "maximum") + " and " + (least ? least->variable : "minimum") +
                  ", so no day written has its mean outside its minimum and maximum.");
  if (clamped > 0)
    out.push_back("Filling the gaps would have put a temperature on the wrong side of " + mean->variable + " on " +
                  days_text(clamped) + ", the first " + tabular::format_datetime(*first_clamped) +
                  ": on " + (clamped == 1 ? "that day" : "those days") + " the filled value takes the mean's value.");
  return out;
}

void note_in_audit(json::array& audit, const std::string& variable, const std::string& note) {
  for (auto& entry : audit) {
    auto& record = entry.as_object();
    if (record.at("variable").as_string() != variable) continue;
    record["note"] = record.contains("note") ? json::value(std::string(record.at("note").as_string()) + " " + note)
                                             : json::value(note);
  }
}

}  // namespace

std::vector<std::string> infill_methods(std::string_view variable) {
  // Interpolating or carrying a rain day over would make rain that never fell.
  if (is_precipitation(variable)) return {"zero", "mean"};
  if (variable.starts_with("TEMP")) return {"linear", "nearest", "ffill", "bfill", "mean"};
  return {"linear", "nearest", "zero", "ffill", "bfill", "mean"};
}

json::array infill_dataset(Dataset& dataset, const std::map<std::string, std::string>& methods) {
  const Series* most = series_named(dataset, "TEMP_MAX", "TEMP_DAILY_MAX");
  const Series* least = series_named(dataset, "TEMP_MIN", "TEMP_DAILY_MIN");
  const Series* mean = series_named(dataset, "TEMP_AVE", "TEMP_DAILY_AVE");
  const KnownTimes known{most ? valued_times(*most) : Times{}, least ? valued_times(*least) : Times{},
                         mean ? valued_times(*mean) : Times{}};
  json::array audit;
  for (Series& s : dataset.series) {
    auto it = methods.find(s.variable);
    const std::string method = it != methods.end() ? it->second : recommended_method(s.variable);
    // The method written is the one asked for, or the write is refused: never another.
    const std::vector<std::string> offered = infill_methods(s.variable);
    if (std::find(offered.begin(), offered.end(), method) == offered.end()) {
      std::vector<std::string> named;
      for (const std::string& m : offered) named.emplace_back(method_words(m));
      throw AppError::bad_request(s.variable + " cannot be filled with " + std::string(method_words(method)) +
                                  ": choose " + text::join(named, " or ") + ".");
    }
    audit.emplace_back(infill_series(s, method, dataset.timestep));
  }
  if (auto ordered = order_filled_temperatures(dataset, known.max, known.min)) {
    note_in_audit(audit, most->variable, *ordered);
    dataset.warnings.push_back(std::move(*ordered));
  }
  for (std::string& bounded : bound_filled_means(dataset, known)) {
    note_in_audit(audit, mean->variable, bounded);
    dataset.warnings.push_back(std::move(bounded));
  }
  return audit;
}

}  // namespace tolvane::data_pipeline

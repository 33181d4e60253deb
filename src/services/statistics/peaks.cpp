/*
 * Picks flood peaks out of a dated series and returns them as JSON, by one of two routes.
 * extract_peaks_with reads the method name and hands the series to a helper that fills a Peaks
 * bundle and a tail object with the fields peculiar to that method. It then writes the shared
 * fields and moves the tail in last. Both routes pass over non-finite values, and a peak without a
 * matching date is identified by its index.
 */
#include "services/statistics/peaks.hpp"

#include "core/integer.hpp"
#include "core/text.hpp"
#include "services/statistics/calendar.hpp"
#include "services/statistics/number_text.hpp"

#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace tolvane::statistics {
namespace {

// Entry k of the three arrays describes the same peak, so a peak must be appended to all three
// together.
struct Peaks {
  json::array values, years, dates;
};

std::optional<std::string_view> date_at(std::span<const std::string> dates, std::size_t i) {
  if (i < dates.size()) return std::string_view(dates[i]);
  return std::nullopt;
}

std::string date_text(std::span<const std::string> dates, std::size_t i) {
  return i < dates.size() ? dates[i] : std::to_string(i);
}

double round3(double x) { return std::round(x * 1000.0) / 1000.0; }

void annual_maximum(std::span<const std::string> dates, std::span<const double> values, const PeakOptions& opt,
                    Peaks& peaks, json::object& tail) {
  struct Group {
    std::string label;
    std::string date;
    double value;
    std::set<std::int64_t> days;
  };
  std::vector<Group> groups;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i])) continue;
    auto date = date_at(dates, i);
    std::string label = year_label(date, opt.water_year);
    std::optional<std::int64_t> day;
    if (date)
      if (auto d = day_number(*date)) day = whole_day(*d);
    // The pointer is looked up afresh for each value because a push_back may move the vector's
    // storage.
    Group* g = nullptr;
    for (auto& existing : groups)
      if (existing.label == label) {
        g = &existing;
        break;
      }
    if (!g) {
      groups.push_back({label, date_text(dates, i), values[i], {}});
      g = &groups.back();
    }
    // Strictly greater, so when values tie for the maximum the earliest keeps its date.
    if (values[i] > g->value) {
      g->value = values[i];
      g->date = date_text(dates, i);
    }
    // The set counts a day once however many readings it holds, so hourly data cannot inflate the
    // coverage.
    if (day) g->days.insert(*day);
  }
  json::array skipped;
  for (const auto& g : groups) {
    // A label read as a year: an optionally signed whole number.
    auto year = integer::parse<std::int32_t>(g.label, {.plus = true, .minus = true});
    // Groups with a non-numeric label or no readable date are kept unchecked. Otherwise 300 days
    // out of 365 give a coverage of 0.822, which is below the default 0.9, so the year is reported
    // as skipped.
    if (year && !g.days.empty()) {
      double in_year = is_leap_year(*year) ? 366.0 : 365.0;
      double coverage = static_cast<double>(g.days.size()) / in_year;
      if (coverage < opt.min_completeness) {
        skipped.push_back(json::object{{"year", g.label}, {"coverage", round3(coverage)}, {"days", g.days.size()}});
        continue;
      }
    }
    peaks.years.push_back(json::value(g.label));
    peaks.values.push_back(json::number(g.value));
    peaks.dates.push_back(json::value(g.date));
  }
  tail["min_completeness"] = json::number(opt.min_completeness);
  tail["n_skipped_years"] = skipped.size();
  tail["skipped_years"] = std::move(skipped);
}

void peaks_over_threshold(std::span<const std::string> dates, std::span<const double> values, const PeakOptions& opt,
                          Peaks& peaks, json::object& tail) {
  // No finite value exceeds infinity, so a missing threshold yields no events.
  const double t = opt.threshold.value_or(std::numeric_limits<double>::infinity());
  // NaN, negative and negative zero all count as no separation.
  const double s = opt.min_separation_days > 0 ? opt.min_separation_days : 0.0;
  auto time_of = [&](std::size_t k) {
    if (k < dates.size())
      if (auto d = day_number(dates[k])) return *d;
    return static_cast<double>(k);
  };
  std::vector<std::size_t> event_peaks;
  // The highest exceedance of the current event, and the latest exceedance. Both are set from the
  // first exceedance on, so previous can be read whenever open_peak holds a value.
  std::optional<std::size_t> open_peak, previous;
  std::size_t exceedances = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!(std::isfinite(values[i]) && values[i] > t)) continue;
    ++exceedances;
    if (!open_peak) {
      open_peak = i;
    } else {
      std::size_t j = *previous;
      // The gap runs from the latest exceedance, not from the peak, so events can chain: with 7
      // days of separation, exceedances on days 1, 5 and 11 have gaps of 4 and 6 and form one
      // event. Neighbouring values stay together whatever their dates.
      bool same_event = i == j + 1 || time_of(i) - time_of(j) < s;
      if (!same_event) {
        event_peaks.push_back(*open_peak);
        open_peak = i;
      } else if (values[i] > values[*open_peak]) {
        open_peak = i;
      }
    }
    previous = i;
  }
  // The last event has no later exceedance to close it.
  if (open_peak) event_peaks.push_back(*open_peak);
  for (std::size_t k : event_peaks) {
    peaks.values.push_back(json::number(values[k]));
    peaks.dates.push_back(json::value(date_text(dates, k)));
    peaks.years.push_back(json::value(year_label(date_at(dates, k), opt.water_year)));
  }
  double days = static_cast<double>(values.size());
  if (!dates.empty()) {
    auto first = day_number(dates.front()), last = day_number(dates.back());
    // Both end days count: 1 January to 31 December 2001 is 364 + 1 = 365 days.
    if (first && last && *last > *first) days = *last - *first + 1.0;
  }
  tail["exceedances"] = exceedances;
  tail["n_events"] = event_peaks.size();
  tail["record_years"] = json::number(days / 365.25);
  tail["declustering"] = json::object{
      {"min_separation_days", json::number(s)},
      {"rule", "A new event starts once flow has dropped to the threshold or below and at least " + plain_number(s) +
                   " days have passed since the last exceedance; each event keeps its peak."}};
}

}  // namespace

json::object extract_peaks_with(std::span<const std::string> dates, std::span<const double> values,
                                const PeakOptions& options) {
  const bool pot = text::iequals_ascii(options.method, "pot");
  Peaks peaks;
  json::object tail;
  if (pot)
    peaks_over_threshold(dates, values, options, peaks, tail);
  else
    annual_maximum(dates, values, options, peaks, tail);
  json::object o;
  o["method"] = pot ? "pot" : "annual_maximum";
  // Counted before the next line moves the array away.
  o["count"] = peaks.values.size();
  o["peaks"] = std::move(peaks.values);
  o["years"] = std::move(peaks.years);
  o["peak_dates"] = std::move(peaks.dates);
  o["threshold"] = options.threshold ? json::number(*options.threshold) : json::value(nullptr);
  for (auto& kv : tail) o[kv.key()] = std::move(kv.value());
  return o;
}

}  // namespace tolvane::statistics

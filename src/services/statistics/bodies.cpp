#include "services/statistics/bodies.hpp"

#include <algorithm>
#include <cmath>

namespace tolvane::statistics {
namespace {

using body::defaulted;
using body::required;

body::Type numbers() { return body::array_of(body::f64()); }
body::Type texts() { return body::array_of(body::string()); }

std::vector<double> numbers_at(const json::object& o, std::string_view key) {
  std::vector<double> out;
  if (auto* v = json::find(o, key); v && v->is_array())
    for (const auto& e : v->get_array())
      if (auto d = json::as_number(e)) out.push_back(*d);
  return out;
}

std::vector<std::string> texts_at(const json::object& o, std::string_view key) {
  std::vector<std::string> out;
  if (auto* v = json::find(o, key); v && v->is_array())
    for (const auto& e : v->get_array())
      if (e.is_string()) out.emplace_back(e.get_string());
  return out;
}

const json::object& object_of(const json::value& read) {
  static const json::object empty;
  return read.is_object() ? read.get_object() : empty;
}

std::vector<body::Field> peak_fields() {
  return {defaulted("dates", texts(), json::array{}),
          required("values", numbers()),
          defaulted("method", body::optional(body::string())),
          defaulted("threshold", body::optional(body::f64())),
          defaulted("water_year", body::boolean(), false),
          defaulted("min_separation_days", body::optional(body::f64())),
          defaulted("min_completeness", body::optional(body::f64()))};
}

}  // namespace

// Both readings answer +0 for -0, so that no "-0" reaches an answer or a note.
double completeness_fraction(std::optional<double> given) {
  if (!given || !std::isfinite(*given) || *given < 0) return 0.9;
  if (*given == 0) return 0.0;
  return std::min(*given > 1 ? *given / 100.0 : *given, 1.0);
}

double separation_days(std::optional<double> given) {
  if (!given || !std::isfinite(*given) || *given < 0) return 7.0;
  return *given == 0 ? 0.0 : *given;
}

const body::Type& ValuesBody::shape() {
  static const body::Type t = body::record("ValuesBody", {required("values", numbers())});
  return t;
}

ValuesBody ValuesBody::from_json(const json::value& read) { return {numbers_at(object_of(read), "values")}; }

const body::Type& PanelSeriesBody::shape() {
  static const body::Type t =
      body::record("PanelSeriesBody", {defaulted("values", numbers(), json::array{}, {"data"}),
                                       defaulted("timestamps", texts(), json::array{}, {"dates"})});
  return t;
}

PanelSeriesBody PanelSeriesBody::from_json(const json::value& read) {
  const auto& o = object_of(read);
  return {numbers_at(o, "values"), texts_at(o, "timestamps")};
}

const body::Type& PeaksBody::shape() {
  static const body::Type t = body::record("PeaksBody", peak_fields());
  return t;
}

PeaksBody PeaksBody::from_json(const json::value& read) {
  const auto& o = object_of(read);
  PeaksBody b;
  b.dates = texts_at(o, "dates");
  b.values = numbers_at(o, "values");
  b.method = json::get_string(o, "method");
  b.threshold = json::get_number(o, "threshold");
  b.water_year = json::get_bool(o, "water_year").value_or(false);
  b.min_separation_days = json::get_number(o, "min_separation_days");
  b.min_completeness = json::get_number(o, "min_completeness");
  return b;
}

PeakOptions PeaksBody::options() const {
  PeakOptions p;
  p.method = method.value_or("annual_maximum");
  p.threshold = threshold;
  p.min_separation_days = separation_days(min_separation_days);
  p.min_completeness = completeness_fraction(min_completeness);
  p.water_year = water_year;
  return p;
}

const body::Type& FrequencyPanelBody::shape() {
  static const body::Type t = [] {
    auto fields = peak_fields();
    // Declaration order: dates, values, method, return_periods, threshold, water_year, ...
    fields.insert(fields.begin() + 3, defaulted("return_periods", numbers(), json::array{}));
    fields.push_back(defaulted("distribution", body::optional(body::string())));
    return body::record("FrequencyPanelBody", std::move(fields));
  }();
  return t;
}

FrequencyPanelBody FrequencyPanelBody::from_json(const json::value& read) {
  const auto& o = object_of(read);
  FrequencyPanelBody b;
  b.peaks = PeaksBody::from_json(read);
  b.return_periods = numbers_at(o, "return_periods");
  b.distribution = json::get_string(o, "distribution");
  return b;
}

const body::Type& TrendBody::shape() {
  static const body::Type t = body::record(
      "TrendBody", {defaulted("values", numbers(), json::array{}, {"data"}),
                    defaulted("timestamps", texts(), json::array{}, {"dates"}),
                    defaulted("tests", texts(), json::array{}),
                    defaulted("alpha", body::optional(body::f64())),
                    defaulted("aggregation", body::optional(body::string()))});
  return t;
}

TrendBody TrendBody::from_json(const json::value& read) {
  const auto& o = object_of(read);
  TrendBody b;
  b.values = numbers_at(o, "values");
  b.timestamps = texts_at(o, "timestamps");
  b.tests = texts_at(o, "tests");
  b.alpha = json::get_number(o, "alpha");
  b.aggregation = json::get_string(o, "aggregation");
  return b;
}

}  // namespace tolvane::statistics

/*
 * Declares how the JSON bodies of the statistics routes map onto their structs, and turns the
 * optional numbers of a peaks request into extraction options. Each body_shape overload builds its
 * shape once, in a function-local static, and answers a reference to it; the std::type_identity
 * argument only selects the overload. The peaks and frequency bodies share one member list, so a
 * change to it reaches both.
 */
#include "services/statistics/bodies.hpp"

#include "core/body_shape.hpp"

#include <algorithm>
#include <cmath>

namespace tolvane::statistics {
namespace {

using body::member;
using body::member_or;

// The order counts: the frequency shape inserts its own member at index 3 of this list, directly
// after method.
std::vector<body::Member<PeaksBody>> peak_members() {
  return {member_or("dates", &PeaksBody::dates, json::array{}),
          member("values", &PeaksBody::values),
          member_or("method", &PeaksBody::method),
          member_or("threshold", &PeaksBody::threshold),
          member_or("water_year", &PeaksBody::water_year, false),
          member_or("min_separation_days", &PeaksBody::min_separation_days),
          member_or("min_completeness", &PeaksBody::min_completeness)};
}

}  // namespace

const body::Shape<ValuesBody>& body_shape(std::type_identity<ValuesBody>) {
  static const body::Shape<ValuesBody> shape("ValuesBody", {member("values", &ValuesBody::values)});
  return shape;
}

const body::Shape<PanelSeriesBody>& body_shape(std::type_identity<PanelSeriesBody>) {
  static const body::Shape<PanelSeriesBody> shape(
      "PanelSeriesBody", {member_or("values", &PanelSeriesBody::values, json::array{}, {"data"}),
                          member_or("timestamps", &PanelSeriesBody::timestamps, json::array{}, {"dates"})});
  return shape;
}

const body::Shape<PeaksBody>& body_shape(std::type_identity<PeaksBody>) {
  static const body::Shape<PeaksBody> shape("PeaksBody", peak_members());
  return shape;
}

const body::Shape<FrequencyPanelBody>& body_shape(std::type_identity<FrequencyPanelBody>) {
  static const body::Shape<FrequencyPanelBody> shape("FrequencyPanelBody", [] {
    std::vector<body::Member<FrequencyPanelBody>> members;
    // Rewraps the peaks members to write into the nested peaks field, while their keys stay beside
    // the frequency body's own.
    for (auto& m : peak_members()) members.push_back(body::within(&FrequencyPanelBody::peaks, std::move(m)));
    // Declaration order: dates, values, method, return_periods, threshold, water_year, ...
    members.insert(members.begin() + 3, member_or("return_periods", &FrequencyPanelBody::return_periods, json::array{}));
    members.push_back(member_or("distribution", &FrequencyPanelBody::distribution));
    return members;
  }());
  return shape;
}

const body::Shape<TrendBody>& body_shape(std::type_identity<TrendBody>) {
  static const body::Shape<TrendBody> shape(
      "TrendBody", {member_or("values", &TrendBody::values, json::array{}, {"data"}),
                    member_or("timestamps", &TrendBody::timestamps, json::array{}, {"dates"}),
                    member_or("tests", &TrendBody::tests, json::array{}), member_or("alpha", &TrendBody::alpha),
                    member_or("aggregation", &TrendBody::aggregation)});
  return shape;
}

// Both readings answer +0 for -0, so that no "-0" reaches an answer or a note.
double completeness_fraction(std::optional<double> given) {
  if (!given || !std::isfinite(*given) || *given < 0) return 0.9;
  // Negative zero passes the test above and compares equal to zero, so the literal is what drops
  // its sign.
  if (*given == 0) return 0.0;
  // A value above 1 is read as a percentage: 85 gives 0.85, and 250 gives 2.5, capped to 1.
  // Exactly 1 means all days, not one percent.
  return std::min(*given > 1 ? *given / 100.0 : *given, 1.0);
}

double separation_days(std::optional<double> given) {
  if (!given || !std::isfinite(*given) || *given < 0) return 7.0;
  return *given == 0 ? 0.0 : *given;
}

PeakOptions PeaksBody::options() const {
  PeakOptions p;
  // A method name that was sent goes on unchecked; only an absent one gets the default.
  p.method = method.value_or("annual_maximum");
  p.threshold = threshold;
  p.min_separation_days = separation_days(min_separation_days);
  p.min_completeness = completeness_fraction(min_completeness);
  p.water_year = water_year;
  return p;
}

}  // namespace tolvane::statistics

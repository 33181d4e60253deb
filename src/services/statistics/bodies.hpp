#pragma once
// Request bodies of the statistics routes, each read through its declared shape.
#include "core/body_shape.hpp"
#include "core/json.hpp"
#include "services/statistics/peaks.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace tolvane::statistics {

// {"values": [numbers]}, values required.
struct ValuesBody {
  std::vector<double> values;
};
const body::Shape<ValuesBody>& body_shape(std::type_identity<ValuesBody>);

// {"values" | "data": [numbers], "timestamps" | "dates": [texts]}, both default to empty.
struct PanelSeriesBody {
  std::vector<double> values;
  std::vector<std::string> timestamps;
};
const body::Shape<PanelSeriesBody>& body_shape(std::type_identity<PanelSeriesBody>);

struct PeaksBody {
  std::vector<std::string> dates;
  std::vector<double> values;
  std::optional<std::string> method;
  std::optional<double> threshold;
  bool water_year = false;
  std::optional<double> min_separation_days;
  std::optional<double> min_completeness;
  // The peak-extraction arguments with the route's defaults and readings of the numbers.
  PeakOptions options() const;
};
const body::Shape<PeaksBody>& body_shape(std::type_identity<PeaksBody>);

struct FrequencyPanelBody {
  PeaksBody peaks;  // dates, values, method, threshold, water_year, separation, completeness
  std::vector<double> return_periods;
  std::optional<std::string> distribution;
};
const body::Shape<FrequencyPanelBody>& body_shape(std::type_identity<FrequencyPanelBody>);

struct TrendBody {
  std::vector<double> values;
  std::vector<std::string> timestamps;
  std::vector<std::string> tests;
  std::optional<double> alpha;
  std::optional<std::string> aggregation;
};
const body::Shape<TrendBody>& body_shape(std::type_identity<TrendBody>);

// 0 or more: kept, a percentage above 1 divided by 100, capped at 1; otherwise 0.9.
double completeness_fraction(std::optional<double> given);
// 0 or more: kept; otherwise 7.
double separation_days(std::optional<double> given);

}  // namespace tolvane::statistics

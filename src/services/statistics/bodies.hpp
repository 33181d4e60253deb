#pragma once
// Request bodies of the statistics routes: their shapes for the strict body reader, and the
// plain values read from a body the reader has accepted.
#include "core/body.hpp"
#include "core/json.hpp"
#include "services/statistics/peaks.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolvane::statistics {

// {"values": [numbers]}, values required.
struct ValuesBody {
  std::vector<double> values;
  static const body::Type& shape();
  static ValuesBody from_json(const json::value& read);
};

// {"values" | "data": [numbers], "timestamps" | "dates": [texts]}, both default to empty.
struct PanelSeriesBody {
  std::vector<double> values;
  std::vector<std::string> timestamps;
  static const body::Type& shape();
  static PanelSeriesBody from_json(const json::value& read);
};

struct PeaksBody {
  std::vector<std::string> dates;
  std::vector<double> values;
  std::optional<std::string> method;
  std::optional<double> threshold;
  bool water_year = false;
  std::optional<double> min_separation_days;
  std::optional<double> min_completeness;
  static const body::Type& shape();
  static PeaksBody from_json(const json::value& read);
  // The peak-extraction arguments with the route's defaults and readings of the numbers.
  PeakOptions options() const;
};

struct FrequencyPanelBody {
  PeaksBody peaks;  // dates, values, method, threshold, water_year, separation, completeness
  std::vector<double> return_periods;
  std::optional<std::string> distribution;
  static const body::Type& shape();
  static FrequencyPanelBody from_json(const json::value& read);
};

struct TrendBody {
  std::vector<double> values;
  std::vector<std::string> timestamps;
  std::vector<std::string> tests;
  std::optional<double> alpha;
  std::optional<std::string> aggregation;
  static const body::Type& shape();
  static TrendBody from_json(const json::value& read);
};

// 0 or more: kept, a percentage above 1 divided by 100, capped at 1; otherwise 0.9.
double completeness_fraction(std::optional<double> given);
// 0 or more: kept; otherwise 7.
double separation_days(std::optional<double> given);

}  // namespace tolvane::statistics

#pragma once
// Extremes of one dated flow series for a flood-frequency fit: the largest value of each
// calendar or water year (years with too few days left out and reported), or the peaks of
// independent events above a threshold, declustered by a minimum separation in days.
#include "core/json.hpp"

#include <optional>
#include <span>
#include <string>

namespace tolvane::statistics {

struct PeakOptions {
  std::string method = "annual_maximum";  // "pot" (any case) for peaks over threshold
  std::optional<double> threshold;
  double min_separation_days = 7;
  double min_completeness = 0.9;
  bool water_year = false;
};

// Value i is dated by dates[i] when there is one. Never fails.
json::object extract_peaks_with(std::span<const std::string> dates, std::span<const double> values,
                                const PeakOptions& options);

}  // namespace tolvane::statistics

#pragma once
// Hydrological indicators of one dated flow series: mean and peak, the flows exceeded 5 %
// and 95 % of the time, mean annual peak and 7-day low flow over complete years, the mean
// half-volume day of complete water years, and the monthly regime.
#include "core/json.hpp"

#include <optional>
#include <span>
#include <string>

namespace tolvane::statistics {

// Values are paired with dates by position up to the shorter list; missing and non-finite
// values are dropped. JSON null when nothing is left.
json::value flow_indicators(std::span<const std::string> dates, std::span<const std::optional<double>> values);

}  // namespace tolvane::statistics

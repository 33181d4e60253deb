#pragma once
// Flood-frequency analysis of one flow series: extremes by peak extraction, candidate
// distributions scored by AIC, the return level of each requested period with a 90 %
// bootstrap interval, the levels read from the record, and a note that explains the result.
#include "core/json.hpp"
#include "services/statistics/peaks.hpp"

#include <span>
#include <string>

namespace tolvane::statistics {

json::object frequency_panel(std::span<const std::string> dates, std::span<const double> values,
                             const PeakOptions& peaks, std::span<const double> return_periods,
                             std::string_view distribution);

// The empirical summary: seven percentiles and the short descriptive figures.
json::object frequency_analysis(std::span<const double> values);

}  // namespace tolvane::statistics

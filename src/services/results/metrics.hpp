#pragma once
// Fit metrics: the list of eight scores of one observed/simulated pair, and the metrics
// of every pair of a project over the whole run or one evaluation period.
#include "core/json.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace tolvane {
class ProjectStore;
}

namespace tolvane::results {

// "NSE", "KGE", "LOG_NSE", "PBIAS", "R2", "RMSE", "PEAK_ERROR", "VOLUME_ERROR" as FitMetric
// objects {"name", "value", "description", "source": "computed"}, in this order; a metric
// without a finite value is left out. Never fails.
json::array fit_metric_list(const std::vector<double>& observed, const std::vector<double>& simulated);

// The metrics answer of a project: one pair object per paired observed series, the
// unpaired ones, the headline scores of the first usable pair; Raven's own scores from its
// diagnostics file when the output folder has no hydrograph series. A period that is
// absent, "all" or names no declared period means the whole run.
json::object metrics_for_period(const ProjectStore& store, std::string_view project_id,
                                std::optional<std::string_view> period);

// The headline "metrics" of the whole run (an empty array when there are none).
json::array diagnostics(const ProjectStore& store, std::string_view project_id);

}  // namespace tolvane::results

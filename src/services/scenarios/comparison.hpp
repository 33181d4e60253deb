#pragma once
// The pieces of the scenario comparison that stand on their own: the metric list, the
// thinned hydrograph of one run and the best scenario per metric.
#include "core/json.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/model_runner/score.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::scenarios {

// What a scenario that changes the climate, land use or water use shows in place of scores.
inline constexpr std::string_view kFitNote =
    "Fit scores are hidden: this scenario changes the climate, land use or water use, so it isn't expected to match "
    "the historical observations. Compare its flows instead.";

// The hydrograph of a long run keeps this many points at most over two series (plus the last).
inline constexpr std::size_t kHydrographPoints = 800;

// "NSE", "KGE", "RMSE" for an empty list; otherwise the names with their ASCII letters
// upper-cased, in order, duplicates kept.
std::vector<std::string> metric_names(const std::vector<std::string>& requested);

// {"dates", "simulated", "observed"} at the points the display thinning keeps of the run's
// simulated series: the observations are the model folder's, aligned to the run's time
// stamps, else the run file's own observed column, else none (nulls).
// `file_observed` is the first observed column of the run's own file, or null.
json::object scenario_hydrograph(const model_runner::SimulatedSeries& simulated,
                                 const hydrograph_csv::Column* file_observed, const std::filesystem::path& model_dir);
// The same from the output folder alone; null without a simulated series.
json::value scenario_hydrograph(const std::filesystem::path& output_dir, const std::filesystem::path& model_dir);

// Per metric name, {"scenario", "value"} of the entry ("name", "metrics") that scores best:
// the largest for efficiencies (last of equals), the smallest absolute value for biases and
// the smallest for errors (first of equals), in the total order of doubles. Entries without
// a name or a finite number for a metric don't take part in it.
json::object best_performers(const json::array& entries, const std::vector<std::string>& metrics);

}  // namespace tolvane::scenarios

#pragma once
// The scenario comparison: finished runs side by side with the project's latest run, and
// the pieces of it that stand on their own (the metric list, the thinned hydrograph of one
// run, the best scenario per metric) and that the stress tests and the spread share.
#include "core/json.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/model_runner/score.hpp"
#include "services/scenarios/scenario.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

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

// A run's hydrograph before thinning: its time stamps with the simulated and observed value
// at each (the observations as scenario_hydrograph takes them).
struct HydrographLine {
  std::vector<std::string> dates;
  std::vector<std::optional<double>> simulated, observed;
};
HydrographLine hydrograph_line(const model_runner::SimulatedSeries& simulated,
                               const hydrograph_csv::Column* file_observed, const std::filesystem::path& model_dir);
// Each line as {"dates", "simulated", "observed"}, all thinned on one set of dates out of the
// union of theirs (each line keeping the kept dates it has), so that wherever one run has a
// point every run covering that date has one too.
std::vector<json::object> thinned_together(const std::vector<const HydrographLine*>& lines);

// {"dates", "simulated", "observed"} at the points the display thinning keeps of the run's
// simulated series: the observations are the model folder's, aligned to the run's time
// stamps, else the run file's own observed column, else none (nulls).
// `file_observed` is the first observed column of the run's own file, or null.
json::object scenario_hydrograph(const model_runner::SimulatedSeries& simulated,
                                 const hydrograph_csv::Column* file_observed, const std::filesystem::path& model_dir);
// The same from the output folder alone; null without a simulated series.
json::value scenario_hydrograph(const std::filesystem::path& output_dir, const std::filesystem::path& model_dir);

// How the interface labels the metric, the way best_performers ranks it: "higher",
// "closest_to_zero" or "lower".
std::string_view metric_direction(std::string_view metric);

// Per metric name, {"scenario", "value"} of the entry ("name", "metrics") that scores best:
// the largest for efficiencies (last of equals), the smallest absolute value for biases and
// the smallest for errors (first of equals), in the total order of doubles. Entries without
// a name or a finite number for a metric don't take part in it.
json::object best_performers(const json::array& entries, const std::vector<std::string>& metrics);

// The fingerprint of the project's model files as they are now (model_files_digest of its
// model folder); none when the folder cannot be named.
std::optional<std::string> model_files_now(const project_store::ProjectStore& store, std::string_view project_id);
// Whether the scenario's last complete run was made on other model files than `model_files`;
// none when either is unknown (a run recorded before fingerprints were kept, or no run).
std::optional<bool> on_other_files(const Scenario& scenario, const std::optional<std::string>& model_files);
// The sentence naming the scenario runs made on other files than the baseline's, with what
// to do; none for none.
std::optional<std::string> other_files_note(const std::vector<std::string>& names);

// Nothing below is cached: every call reads the records and output folders again.
// The scenario's output folder when its last run completed and the folder is there.
std::optional<std::filesystem::path> completed_output(const project_store::ProjectStore& store, const Scenario& scenario);
// The flow indicators of the project's latest run at the gauge (none: its outlet); none
// without a readable simulated series with a value. BadRequest for a gauge it lacks.
std::optional<json::value> baseline_flow_summary(const project_store::ProjectStore& store, std::string_view project_id,
                                                 std::optional<std::string_view> gauge = std::nullopt);
// The scenarios' last completed runs side by side with the project's latest run: fit
// metrics (unless a scenario changes the conditions), flows, water use, period and a
// thinned hydrograph, and the best scenario per metric, all at one gauge (none: each
// run's outlet gauge), named by "gauge". Domain gaps are warnings; only a scored
// scenario's model folder that can't be had, or a gauge a run lacks, fails the call.
// Each scenario says "model_files": "same" or "other" than the files the baseline ran on (null
// when unknown), and "other_files_note" names those made on other files.
json::object compare(const project_store::ProjectStore& store, const std::vector<std::string>& scenario_ids,
                     const std::vector<std::string>& metrics, bool include_hydrographs,
                     std::optional<std::string_view> gauge = std::nullopt);

}  // namespace tolvane::scenarios

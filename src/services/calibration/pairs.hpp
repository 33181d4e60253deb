#pragma once
// What the calibration and sensitivity launchers ask before a start: the .rvp parameters
// that can be calibrated, the observed/simulated pairs of the last output (before any run,
// those the model's gauges will give) and whether observed data is ready. Read afresh on every call; nothing is written.
#include "core/json.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::calibration {

// The rows of the project's .rvp parameters; NotFound "No .rvp file found for this project".
json::array discovered_parameters(const project_store::ProjectStore& store, std::string_view project_id);
// One observed series of the last output and the simulated one it is calibrated against.
struct ObservedPair {
  std::string pair_id;  // "pair-{n}"
  std::string subbasin_id;
  std::string observed_label;
  std::string observed_source;               // the series' source, "hydrographs" without one
  std::optional<std::string> observed_file;  // the observation file, else the source
  std::optional<std::string> model_file;     // the model's observation file of the column, if known
  std::optional<std::string> simulated_label;
  std::size_t observed_count = 0;  // the values paired with simulated ones; before a run, the file's
  // {"pair_id", "label", "observation_type", "subbasin_id", "observed_label",
  // "observed_source", "observed_file", "observed_count", "simulated_label",
  // "simulated_column", "available", "ready"}.
  json::object to_json() const;
  std::string label() const;  // "{observed} vs {simulated}"
  bool ready() const { return simulated_label.has_value() && observed_count >= 2; }
};

struct CalibrationPairs {
  std::vector<ObservedPair> pairs;  // in the order of the observed series
  bool has_run = false;             // whether the output holds any hydrograph series
  // Lines of the .rvt files that Raven skips, as a sentence: observations named there are
  // never read.
  std::optional<std::string> skipped;
  // Why there is no pair; none when there is one.
  std::optional<std::string> message() const;
  // {"pairs", "default_pair_id", "unpaired_observations", "message", "needs_run"}.
  json::object to_json() const;
};

CalibrationPairs read_calibration_pairs(const project_store::ProjectStore& store, std::string_view project_id);

// The gauge a calibration or sensitivity run scores: the ready pair of subbasin `gauge`,
// else the first ready pair; none when there is none. BadRequest naming the
// gauges there are when `gauge` names none of them.
std::optional<ObservedPair> scored_pair(const project_store::ProjectStore& store, std::string_view project_id,
                                        const std::optional<std::string>& gauge);
// {"subbasin_id", "label"}: "Sub36 (subbasin 36)".
json::object gauge_json(const ObservedPair& pair);
// "Sub36 (subbasin 36)" from a stored gauge; none for an empty one.
std::optional<std::string> gauge_label(const json::object& gauge);
// read_calibration_pairs as JSON.
json::object calibration_pairs(const project_store::ProjectStore& store, std::string_view project_id);
// A summary of the first pair, or {"available": false, "count": 0, "message"}.
json::object observed_data_preview(const project_store::ProjectStore& store, std::string_view project_id);

}  // namespace tolvane::calibration

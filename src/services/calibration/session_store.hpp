#pragma once
// Calibration sessions as stored in {state folder}/calibrations/{calibration_id}.json:
// the records, the one strict reader of those files and the one writer.
#include "core/json.hpp"
#include "core/time.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::calibration {

// One calibrated parameter with its search bounds.
struct CalibParam {
  std::string name;
  double lower = 0.0;
  double upper = 0.0;
  std::optional<double> initial;
  std::optional<std::string> transform;

  // The five keys in their fixed order; absent values as null.
  json::object to_json() const;
};

// One recorded evaluation of a calibration.
struct HistoryEntry {
  std::uint32_t iteration = 0;
  // The trial's number in a built-in search (1 for the start point); trials that run side
  // by side end, and are recorded, in any order.
  std::optional<std::uint32_t> trial;
  std::optional<double> objective_value;
  std::optional<double> score;
  std::optional<double> best_objective;
  bool improved = false;
  json::object parameters;  // .rvp key -> value tried
  json::object metrics;     // metric name -> value
  std::optional<std::string> error;
  timefmt::TimePoint at{};

  // The nine keys in their fixed order, with "trial" after "iteration" when there is one.
  json::object to_json() const;
};

// One calibration: what was asked for, how far it came, its best and baseline results and
// every evaluation.
struct CalibrationSession {
  std::string calibration_id;
  std::string project_id;
  std::string status;
  std::string algorithm;
  json::object algorithm_settings;
  std::string objective_function;
  // The gauge the objective scores: {"subbasin_id", "label"}; empty when the model's output
  // had no pair to name at the start.
  json::object gauge;
  std::string engine;
  std::uint32_t current_iteration = 0;
  std::uint32_t max_iterations = 0;
  std::optional<double> best_objective;
  std::optional<double> best_score;
  json::object best_parameters;
  json::object best_metrics;
  std::vector<CalibParam> parameters;
  std::vector<HistoryEntry> history;
  std::optional<std::string> message;
  std::optional<std::string> rvp_file;
  bool parameters_applied = false;
  std::uint32_t failed_evaluations = 0;
  std::optional<double> baseline_objective;
  json::object baseline_metrics;
  json::object parameter_modes;
  timefmt::TimePoint created_at{};
  timefmt::TimePoint updated_at{};
  // Its trials run on the cluster, whose jobs a restart follows again.
  bool on_cluster = false;
  // The jobs out on the cluster, by run ("trial-3", "baseline"): {"job_id", "state"}.
  json::object cluster_jobs;
  // In memory only: the first evaluation runs the current values and is the baseline.
  bool first_is_baseline = false;
  // In memory only: the trial number of the best, so that of equal scores the earlier trial
  // stays the best whichever ended first.
  std::optional<std::uint32_t> best_trial;

  // The best value found for that parameter; none before one is found.
  std::optional<double> best_value(std::string_view parameter) const;
  // The 25 stored keys in their fixed order, then "on_cluster" and "cluster_jobs" for a
  // calibration on the cluster.
  json::object to_json() const;
};

// Reads the text of a session file; throws Internal "Corrupt calibration session: {}"
// with the reader's message and position.
CalibrationSession parse_session(std::string_view text);
// The compact text of the file.
std::string session_text(const CalibrationSession& session);

// {state folder}/calibrations, created with missing parents; the errors of
// ProjectStore::state_dir, Io when it cannot be created.
std::filesystem::path sessions_dir(const project_store::ProjectStore& store, std::string_view project_id);
// The file of a calibration inside that folder.
std::filesystem::path session_file(const std::filesystem::path& sessions_dir, std::string_view calibration_id);
// Writes the session over its file through a temporary "{id}.json.tmp" and a rename. A
// failure never throws: it is logged with the file, an earlier version of the file stays,
// and its sentence is returned (nothing on success).
std::optional<std::string> persist(const project_store::ProjectStore& store, const CalibrationSession& session);
// The same with the file's text already made.
std::optional<std::string> persist_text(const project_store::ProjectStore& store, std::string_view project_id,
                                        std::string_view calibration_id, const std::string& text);
// The text of a session stored with an empty history (`head`) with the entries' texts put
// in its place: the same text session_text gives for the whole session.
std::string with_history(std::string_view head, const std::vector<std::string>& entries);

// A double or a text as JSON, null when absent (a non-finite double is null too).
json::value number_or_null(const std::optional<double>& v);
json::value text_or_null(const std::optional<std::string>& v);

// "starting", "running" or "stopping".
bool is_live_status(std::string_view status);

// Whether a calibration id can name a file: not empty, "." or "..", and free of slashes
// and backslashes. Other ids name no calibration.
bool is_plain_name(std::string_view id);

}  // namespace tolvane::calibration

#pragma once
// Calibration sessions as stored in {state folder}/calibrations/{calibration_id}.json,
// and the strict reader of those files.
#include "core/json.hpp"
#include "core/time.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// One calibrated parameter with its search bounds.
struct CalibParam {
  std::string name;
  double lower = 0.0;
  double upper = 0.0;
  std::optional<double> initial;
  std::optional<std::string> transform;
};

// One recorded evaluation of a calibration.
struct HistoryEntry {
  std::uint32_t iteration = 0;
  std::optional<double> objective_value;
  std::optional<double> score;
  std::optional<double> best_objective;
  bool improved = false;
  json::object parameters;  // .rvp key -> value tried
  json::object metrics;     // metric name -> value
  std::optional<std::string> error;
  timefmt::TimePoint at{};

  // The nine keys in their fixed order.
  json::object to_json() const;
};

// The parts of a stored session that its readers use; the reader checks the whole file.
struct CalibrationSession {
  std::string calibration_id;
  std::string project_id;
  std::string status;
  std::string objective_function;
  std::vector<CalibParam> parameters;
  std::vector<HistoryEntry> history;
  std::optional<std::string> message;
  timefmt::TimePoint created_at{};
  timefmt::TimePoint updated_at{};
};

namespace calibration {

// Reads the text of a session file; throws Internal "Corrupt calibration session: {}"
// with the reader's message and position.
CalibrationSession parse_session(std::string_view text);

// "starting", "running" or "stopping".
bool is_live_status(std::string_view status);

// Whether a calibration id can name a file: not empty, "." or "..", and free of slashes
// and backslashes. Other ids name no calibration.
bool is_plain_name(std::string_view id);

}  // namespace calibration
}  // namespace tolvane

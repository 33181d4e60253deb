#pragma once
// Owns the live calibration sessions; the sensitivity registry sits beside it.
#include "core/json.hpp"
#include "services/calibration/session_store.hpp"

#include <string_view>

namespace tolvane {

class ProjectStore;

class CalibrationHub {
 public:
  CalibrationHub() = default;
  void cancel_all();
  // Whether a live session of the project is starting, running or stopping.
  bool busy_with(std::string_view project_id) const;

  // The session with this id, from the calibrations folder of whichever project holds it;
  // a stored live status reads as "interrupted". NotFound "Calibration not found", or
  // Internal "Corrupt calibration session: {}" when the file does not read.
  CalibrationSession load(const ProjectStore& store, std::string_view calibration_id) const;
  // {"history": [every HistoryEntry, oldest first]}, or the errors of load.
  json::object history(const ProjectStore& store, std::string_view calibration_id) const;
};

namespace calibration::sensitivity_runs {
// Whether a sensitivity analysis of the project is running (process-wide registry).
bool contains(std::string_view project_id);
}  // namespace calibration::sensitivity_runs

}  // namespace tolvane

#pragma once
// Owns the live calibration sessions; the sensitivity registry sits beside it.
#include <string_view>

namespace tolvane {

class CalibrationHub {
 public:
  CalibrationHub() = default;
  void cancel_all();
  // Whether a live session of the project is starting, running or stopping.
  bool busy_with(std::string_view project_id) const;
};

namespace calibration::sensitivity_runs {
// Whether a sensitivity analysis of the project is running (process-wide registry).
bool contains(std::string_view project_id);
}  // namespace calibration::sensitivity_runs

}  // namespace tolvane

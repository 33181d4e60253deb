#include "services/calibration/calibration_hub.hpp"

namespace tolvane {

void CalibrationHub::cancel_all() {}
bool CalibrationHub::busy_with(std::string_view) const { return false; }

namespace calibration::sensitivity_runs {
bool contains(std::string_view) { return false; }
}  // namespace calibration::sensitivity_runs

}  // namespace tolvane

#pragma once
// What a report reads besides the project's files, handed in by its caller: the project
// store and the hubs whose work a report shows, each only read. A hub left out has no work
// to show: no finished run, no calibration, no batch.
#include "services/calibration/calibration_hub.hpp"
#include "services/execution/execution_hub.hpp"
#include "services/project_store/project_store.hpp"
#include "services/scenarios/scenario_hub.hpp"

#include <string>

namespace tolvane::reporting {

struct SectionInputs {
  const project_store::ProjectStore& projects;
  // The run history the last finished run is taken from; none: no run of it has finished.
  const execution::ExecutionHub* runs = nullptr;
  const calibration::CalibrationHub* calibrations = nullptr;
  const scenarios::ScenarioHub* batches = nullptr;
  // The settings' date format ("DD/MM/YYYY"), in which a written report gives its days.
  std::string date_format = "YYYY-MM-DD";
};

}  // namespace tolvane::reporting

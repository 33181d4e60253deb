#include "app_state.hpp"

#include "services/calibration/calibration_hub.hpp"
#include "services/execution/execution_hub.hpp"
#include "services/project_store/project_store.hpp"
#include "services/scenarios/scenario_hub.hpp"
#include "services/settings/settings_store.hpp"

namespace tolvane {

AppState AppState::create(std::filesystem::path resource_dir) {
  auto root = ProjectStore::default_root();
  auto settings = SettingsStore::load_or_default(root);
  auto store = std::make_shared<ProjectStore>(root);
  store->purge_scratch();
  store->remove_leftover_temporaries();
  AppState state;
  state.resource_dir = std::move(resource_dir);
  state.projects = store;
  state.execution = std::make_shared<ExecutionHub>(store);
  state.scenarios = std::make_shared<scenarios::ScenarioHub>(store);
  // No batch is live yet: a scenario that says "running" was cut short by the last exit.
  state.scenarios->repair_interrupted_runs();
  state.write_lock = std::make_shared<std::mutex>();
  state.settings = std::move(settings);
  state.calibration = std::make_shared<CalibrationHub>();
  return state;
}

bool project_is_busy(const AppState& state, std::string_view project_id) {
  return state.execution->busy_with(project_id) || state.calibration->busy_with(project_id) ||
         state.scenarios->busy_with(project_id) || calibration::sensitivity_runs::contains(project_id);
}

}  // namespace tolvane

#include "app_state.hpp"

#include "core/file_env.hpp"
#include "core/store_lock.hpp"
#include "services/calibration/calibration_hub.hpp"
#include "services/calibration/sensitivity/analysis.hpp"
#include "services/calibration/start.hpp"
#include "services/execution/execution_hub.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/project_store/project_store.hpp"
#include "services/scenarios/scenario_hub.hpp"
#include "services/settings/identity.hpp"
#include "services/settings/settings_store.hpp"

#include <fmt/format.h>

namespace tolvane {

AppState AppState::create(std::filesystem::path resource_dir, const files::StoreLock& lock,
                          std::shared_ptr<files::Env> env) {
  // Every tidy below assumes that no other program works in the store.
  const auto root = lock.store();
  env = files::required(std::move(env), "The program's state");
  auto settings = settings::SettingsStore::load_or_default(root, env);
  auto store = std::make_shared<project_store::ProjectStore>(root, env);
  // Which .rvi runs is the reader's to say: it knows which .rvi another one redirects into.
  store->set_main_rvi_chooser([](const std::filesystem::path& folder) { return model_reader::choose_main_rvi(folder).name; });
  // And where Raven writes: an :OutputDirectory may stand in a file the .rvi redirects to.
  store->set_output_directory_reader([](const std::filesystem::path& folder, const std::string& rvi_name) {
    return model_reader::read(folder, rvi_name).output_directory;
  });
  store->finish_interrupted_projects();
  store->purge_scratch();
  store->remove_leftover_temporaries();
  std::error_code no_temp;
  if (const auto temp = std::filesystem::temp_directory_path(no_temp); !no_temp)
    settings::remove_stale_probe_folders(*env, temp);
  AppState state;
  state.resource_dir = std::move(resource_dir);
  state.projects = store;
  state.execution = std::make_shared<execution::ExecutionHub>(store);
  // No run is live yet: a run's folder left in an output folder was cut short by the last exit.
  state.execution->settle_outputs();
  state.scenarios = std::make_shared<scenarios::ScenarioHub>(store);
  // Batches left out on the cluster go on; their scenarios are then live, not repaired.
  state.scenarios->resume_cluster_batches(*settings);
  // No batch is live yet: a scenario that says "running" was cut short by the last exit.
  state.scenarios->repair_interrupted_runs();
  state.write_lock = std::make_shared<std::mutex>();
  state.settings = std::move(settings);
  state.calibration = std::make_shared<calibration::CalibrationHub>();
  // Calibrations and analyses left out on the cluster go on.
  calibration::resume_cluster_calibrations({store, state.settings, state.calibration});
  calibration::sensitivity::resume_cluster_analyses({store, state.settings});
  // The hubs hold the store: the probe holds them weakly, so that none outlives the others.
  store->set_live_work_probe([execution = std::weak_ptr(state.execution), calibration = std::weak_ptr(state.calibration),
                              scenarios = std::weak_ptr(state.scenarios)](std::string_view project_id,
                                                                          std::string_view whose) {
    AppState live;
    live.execution = execution.lock();
    live.calibration = calibration.lock();
    live.scenarios = scenarios.lock();
    return live_work_on(live, project_id, whose);
  });
  return state;
}

std::optional<std::string> live_work_on(const AppState& state, std::string_view project_id, std::string_view whose) {
  const char* what = nullptr;
  if (state.execution && state.execution->busy_with(project_id)) what = "A model run";
  else if (state.scenarios && state.scenarios->busy_with(project_id)) what = "A scenario batch";
  else if (state.calibration && state.calibration->busy_with(project_id)) what = "A calibration";
  else if (calibration::sensitivity::analysis_running(project_id)) what = "A sensitivity analysis";
  if (!what) return std::nullopt;
  return fmt::format("{} of {} is running", what, whose);
}

bool project_is_busy(const AppState& state, std::string_view project_id) {
  return live_work_on(state, project_id).has_value();
}

}  // namespace tolvane

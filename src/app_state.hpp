#pragma once
// The one application state: every copy refers to the same stores, hubs and write lock.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

namespace files {
class Env;
class StoreLock;
std::shared_ptr<Env> process_env();
}  // namespace files

namespace project_store {
class ProjectStore;
}  // namespace project_store
namespace settings {
class SettingsStore;
}  // namespace settings
namespace execution {
class ExecutionHub;
}  // namespace execution
namespace calibration {
class CalibrationHub;
}  // namespace calibration
namespace scenarios {
class ScenarioHub;
}  // namespace scenarios

struct AppState {
  std::filesystem::path resource_dir;
  std::shared_ptr<project_store::ProjectStore> projects;
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<execution::ExecutionHub> execution;
  std::shared_ptr<calibration::CalibrationHub> calibration;
  std::shared_ptr<scenarios::ScenarioHub> scenarios;
  // Guards no data: held for a whole service call by the routes that write imported data,
  // the .rvp repair and the pair-override update, so that those calls never overlap.
  std::shared_ptr<std::mutex> write_lock;

  // Builds the stores and hubs of the store `lock` holds, and tidies what a killed program
  // left there: the caller keeps the lock for as long as the state is used, so that no
  // other program works in the store meanwhile. Never fails (each step handles its own
  // failures). Every file they change goes through `env` (the process's when none is given).
  static AppState create(std::filesystem::path resource_dir, const files::StoreLock& lock,
                         std::shared_ptr<files::Env> env = files::process_env());
};

// The run, calibration, batch or sensitivity analysis of the project that is live, as the
// start of a sentence ("A scenario batch of this project is running"); nothing when none
// is. The one rule for the writers and removers that must not touch a project in use (the
// project store's writers ask it through their probe).
std::optional<std::string> live_work_on(const AppState& state, std::string_view project_id,
                                        std::string_view whose = "this project");
bool project_is_busy(const AppState& state, std::string_view project_id);

}  // namespace tolvane

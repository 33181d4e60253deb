#pragma once
// The start of a calibration: the request is vetted in a fixed order, the trial runner is
// prepared, the session is stored and registered, and its task is spawned.
#include "core/json.hpp"
#include "services/calibration/request_bodies.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::settings {
class SettingsStore;
}  // namespace tolvane::settings

namespace tolvane::calibration {
class CalibrationHub;

struct StartServices {
  std::shared_ptr<project_store::ProjectStore> store;
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<CalibrationHub> hub;
};

// The status JSON of the new calibration, or the AppError of the first refused step.
boost::asio::awaitable<json::object> start_calibration(StartServices services, CalibrationStart request);

// Built-in calibrations that were on the cluster when the program stopped go on: each
// search is drawn again from its seed, takes the trials it recorded as they were, follows
// the jobs still out and submits the rest. One that cannot go on (its model or Raven gone)
// has its jobs cancelled and fails saying why. Blocking; at the program's start, before
// the stored calibrations are read.
std::size_t resume_cluster_calibrations(const StartServices& services);

class TrialRunner;

// Each parameter's `initial`, else its value in the runner's .rvp, else the middle of its
// bounds; clamped to the bounds.
std::vector<double> starting_point(const std::vector<CalibParam>& search, const TrialRunner& runner);

}  // namespace tolvane::calibration

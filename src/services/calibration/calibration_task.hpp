#pragma once
// The background task of one calibration: the baseline, the search, the final status and
// message, the clean-up and the end of the live entry; and the recording of one
// evaluation into the live session, which every search method uses.
#include "core/json.hpp"
#include "services/calibration/calibration_hub.hpp"
#include "services/calibration/ostrich_method.hpp"
#include "services/calibration/search.hpp"
#include "services/calibration/trial_runner.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::calibration {

// Everything the start hands over to the task.
struct CalibrationJob {
  std::shared_ptr<const project_store::ProjectStore> store;
  std::shared_ptr<CalibrationHub> hub;
  std::shared_ptr<LiveSession> live;
  std::shared_ptr<TrialRunner> runner;
  std::vector<CalibParam> search;  // the planned parameters the search moves
  std::vector<double> start;       // their start values
  std::string method;              // stored method name
  SearchSettings settings;
  std::uint32_t budget = 50;
  bool first_trial_is_baseline = false;
  std::optional<ostrich::OstrichAlgorithm> ostrich;
  std::string ostrich_exe;
  std::uint32_t seed = 0;  // of the built-in searches' stream
  std::size_t width = 1;   // trials at once: the run limit as the calibration started
};

// Runs the calibration to its end; never throws.
boost::asio::awaitable<void> run_calibration(CalibrationJob job);

// Runs one parameter set (one value per search parameter) and records it: best (only on
// a strictly higher score), counters, baseline of a first trial at the current values, the
// history entry and the message; then the session is stored in the background. A
// cancelled trial records and stores nothing.
boost::asio::awaitable<Evaluation> record_evaluation(const TrialRunner& runner, const std::shared_ptr<LiveSession>& live,
                                                     const std::shared_ptr<const project_store::ProjectStore>& store,
                                                     const std::vector<CalibParam>& search,
                                                     const std::vector<double>& values,
                                                     std::optional<std::uint32_t> trial = std::nullopt);

// The session part of record_evaluation for a finished trial whose concrete .rvp values
// are `expanded`. Pure apart from the clock. Of equal scores, the trial with the lower
// number is the best.
Evaluation record_outcome(CalibrationSession& session, const TrialOutcome& outcome, json::object expanded,
                          std::optional<std::uint32_t> trial = std::nullopt);

// The final message of a calibration that completed.
std::string completion_message(const CalibrationSession& session);

}  // namespace tolvane::calibration

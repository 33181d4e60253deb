#pragma once
// One sensitivity analysis from its request to its stored result: registration, checks,
// the trial runner, the method, the result object and the stored latest result. The
// analysis runs inside its start request and answers when it has ended.
#include "core/concurrency/cancel_token.hpp"
#include "core/json.hpp"
#include "services/calibration/request_bodies.hpp"
#include "services/calibration/sensitivity/context.hpp"
#include "services/calibration/sensitivity/request.hpp"
#include "services/project_store/project_store.hpp"
#include "services/settings/settings_store.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::calibration::sensitivity {

struct SensitivityServices {
  std::shared_ptr<project_store::ProjectStore> store;
  std::shared_ptr<settings::SettingsStore> settings;
};

// The whole analysis; `cancel` is the token it registers, which the cancel route, the
// exit of the program and the request's own caller (its client went away) may cancel.
// The result object, or the AppError of the first refused step.
boost::asio::awaitable<json::object> run_sensitivity(SensitivityServices services, SensitivityRequest request,
                                                     concurrency::CancelToken cancel);

// Analyses whose runs were on the cluster when the program stopped go on (see
// running_record.hpp); their results are stored as an analysis's are. At the program's
// start; the count of those that go on.
std::size_t resume_cluster_analyses(SensitivityServices services);

// How one analysis runs: the runs it may have going at once, the seed of its samples
// (the request's "seed" of `method_settings` when none, else 0) and the progress it keeps.
struct AnalysisRun {
  std::size_t width = 1;
  std::optional<std::uint32_t> seed;
  std::shared_ptr<SensitivityProgress> progress;
};

// Runs the method on the planned search parameters and builds the result object. Conflict
// "Sensitivity analysis stopped." once cancelled; BadRequest when every run failed.
boost::asio::awaitable<json::object> run_sensitivity_inner(const SensitivityRequest& request,
                                                           const TrialEvaluator& runner,
                                                           std::vector<CalibParam> search, json::object modes,
                                                           concurrency::CancelToken cancel, SensitivityMethod method,
                                                           std::string objective, AnalysisRun run = {});

// {"success", "message"}: the project's analysis told to stop, or that none runs.
json::object cancel_sensitivity(std::string_view project_id);

}  // namespace tolvane::calibration::sensitivity

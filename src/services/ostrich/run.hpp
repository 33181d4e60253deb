#pragma once
// One calibration whose search is made by Ostrich. Ostrich runs trial.sh as its "model"
// for every parameter set; the script leaves "trial.request" and waits; we read the set
// from params.txt, evaluate it through the calibration, and answer with cost.txt.
#include "core/concurrency/cancel_token.hpp"
#include "core/json.hpp"
#include "services/ostrich/exchange_files.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tolvane::files {
class Env;
}  // namespace tolvane::files

namespace tolvane::ostrich {

// The calibration's answer for one parameter set: a score (higher is better), a failure
// (no objective), or a stop during the evaluation.
struct Trial {
  enum class Kind { Scored, Unscored, Cancelled };
  Kind kind = Kind::Unscored;
  double score = 0.0;
};

// Where the calibration stands after an evaluation.
struct Progress {
  std::uint32_t evaluations = 0;
  std::string last_error;  // of the last history entry; empty when there is none
};

// What the run needs of the calibration it serves. None of these may wait on Ostrich.
struct CalibrationHooks {
  // One Raven run of the values, recorded in the session.
  std::function<boost::asio::awaitable<Trial>(const std::vector<double>&)> evaluate;
  // Records the values as a failed evaluation without running Raven.
  std::function<void(const std::vector<double>&, const std::string& error)> record_failure;
  std::function<Progress()> progress;
  // Adds or replaces one key of the session's algorithm settings.
  std::function<void(const std::string& key, json::value value)> set_setting;
  std::function<void(const std::string& message)> set_message;
  // The first evaluation is the model as it stands, so its failure ends the calibration.
  bool first_is_baseline = false;
  concurrency::CancelToken cancel;
};

struct RunInputs {
  std::string executable;
  std::filesystem::path folder;  // the working folder, made afresh
  files::Env* env = nullptr;     // what its files change through; outlives the run
  Setup setup;                   // without the seed: the run draws it
};

inline constexpr const char* kNotANumber = "Ostrich asked for a value that is not a number";
// What Ostrich is answered for an evaluation that gave no score.
inline constexpr double kFailureCost = 1e10;

// Ends normally when Ostrich finished, the budget is used or the calibration was stopped;
// throws AppError otherwise. Ostrich's process group is killed whenever the run ends while
// it is alive.
boost::asio::awaitable<void> run(RunInputs inputs, CalibrationHooks hooks);

// The cost answered for a trial: minus its score, or the failure cost when there is no
// finite score.
double cost_of(const Trial& trial);

// A seed below 1,000,000,000 from the system's random source.
std::uint32_t draw_seed();

}  // namespace tolvane::ostrich

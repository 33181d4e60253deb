#pragma once
// The one routine behind every Raven run of the program: project runs, calibration
// trials, sensitivity runs and scenario jobs all start Raven through run_raven, with the
// same command line, environment, output streaming, cancel, time limit and judgement.
// Callers limited by the global run slots take their slot before calling it.
#include "core/concurrency/cancel_token.hpp"
#include "services/model_runner/outcome.hpp"
#include "services/raven_log/raven_errors.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvane::model_runner {

// Called with the output lines (without their line endings) that were read together, in
// the order they arrived: the pipes are read in large chunks, not line by line. The lines
// are the handler's to keep: it may move them out instead of copying them.
using LineHandler = std::function<void(std::span<std::string> lines)>;

// One Raven run as a runner elsewhere than on this machine takes it: the same command line
// (exe, stem, "-o" and the output folder) in the same model folder.
struct RunRequest {
  std::string exe;
  std::filesystem::path model_dir;
  std::string stem;
  std::filesystem::path output_dir;
  concurrency::CancelToken cancel;
  LineHandler on_line;  // given Raven's standard output once the run has ended; may be empty
  raven_log::OutsideFiles outside;
};

// A second way to run Raven (a cluster's scheduler): it answers the outcome exactly as a
// run on this machine is judged, with Raven's output in the request's output folder.
class RemoteRunner {
 public:
  virtual ~RemoteRunner() = default;
  virtual boost::asio::awaitable<RunOutcome> run(RunRequest request) = 0;
};

// Where a run goes: nothing for this machine.
using Placement = std::shared_ptr<RemoteRunner>;

// A finished run judged as run_raven judges one on this machine: its exit, its error log,
// the hydrographs it wrote, the early statement of its standard error. Blocking.
RunOutcome judge_finished(bool exited, int exit_code, const std::filesystem::path& model_dir, const std::string& stem,
                          const std::filesystem::path& output_dir, const std::optional<std::string>& early_statement,
                          const raven_log::OutsideFiles& outside);

// "<output_dir>/" as Raven's "-o" argument (an empty path gives "/").
std::string output_argument(const std::filesystem::path& output_dir);

// Starts `exe` with the arguments `stem`, "-o" and the output folder, in `model_dir`,
// and returns once the process has ended. Throws AppError: Io when the output folder
// cannot be created, Internal "Failed to start Raven ({exe}): {os error}" or
// "Raven wait failed: {os error}".
//
// With g++ 12, build the awaitable first and co_await the named object: temporaries
// made inside a co_await expression (the strings and the handler passed here) may be
// destroyed twice. A caller that keeps no lines passes no handler (nullptr): Raven's
// standard output then goes to the null device instead of being read and dropped.
// `outside` tells the quotes of files outside the model folder, hidden in the lines and the
// error: a run in a scratch copy gives those of the model folder it copies.
// With a placement the run goes there instead; its own time limit holds, not `time_limit`.
boost::asio::awaitable<RunOutcome> run_raven(std::string exe, std::filesystem::path model_dir, std::string stem,
                                             std::filesystem::path output_dir, concurrency::CancelToken cancel,
                                             std::optional<std::chrono::seconds> time_limit, LineHandler on_line,
                                             raven_log::OutsideFiles outside = {}, Placement elsewhere = nullptr);

}  // namespace tolvane::model_runner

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
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvane::model_runner {

// Called with the output lines (without their line endings) that were read together, in
// the order they arrived: the pipes are read in large chunks, not line by line. The lines
// are the handler's to keep: it may move them out instead of copying them.
using LineHandler = std::function<void(std::span<std::string> lines)>;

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
boost::asio::awaitable<RunOutcome> run_raven(std::string exe, std::filesystem::path model_dir, std::string stem,
                                             std::filesystem::path output_dir, concurrency::CancelToken cancel,
                                             std::optional<std::chrono::seconds> time_limit, LineHandler on_line,
                                             raven_log::OutsideFiles outside = {});

}  // namespace tolvane::model_runner

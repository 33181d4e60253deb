/*
 * Runs one Ostrich calibration as a coroutine, from writing its folder to judging how it ended.
 * run starts the child and hands over to serve_ostrich, which waits for the child's exit, a cancel
 * or the next timer tick. When a tick finds a request, Server reads the parameters, has the hooks
 * evaluate them and writes the cost. Slower steps, such as writing the setup and reaping the
 * child, go to a blocking pool to keep the executor free. However the loop ends, the child's
 * process tree is killed and reaped before any error is passed on.
 */
#include "services/ostrich/run.hpp"

#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "services/model_runner/blocking.hpp"
#include "services/model_runner/child_process.hpp"
#include "services/ostrich/reports.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <random>
#include <variant>

namespace tolvane::ostrich {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;
using Descriptor = asio::posix::stream_descriptor;

namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(100);
// Seeds run from 0 to 999,999,999, which also fits a signed 32-bit integer.
constexpr std::uint32_t kSeedRange = 1'000'000'000;

// Errors of a wait come back as a value instead of an exception, so a cancelled wait ends quietly.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// How the serving loop ended.
enum class Ending { OstrichEnded, StoppedByUs };

// The console file, open for the child's two streams; closed once the child has its copies.
class ConsoleFile {
 public:
  ConsoleFile(files::Env& env, const fs::path& path) : fd_(env.open_stream(path)) {}
  ~ConsoleFile() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  ConsoleFile(const ConsoleFile&) = delete;
  ConsoleFile& operator=(const ConsoleFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

model_runner::ChildProcess start_ostrich(const RunInputs& in) {
  ConsoleFile console(*in.env, in.folder / "OstConsole.txt");
  auto cmd = command(in.executable);
  cmd.working_dir = in.folder;
  cmd.output_fd = console.fd();
  try {
    return model_runner::ChildProcess::spawn(cmd);
  } catch (const std::system_error& e) {
    throw AppError::internal(
        fmt::format("Failed to start Ostrich ({}): {}", in.executable, AppError::io_from_errno(e.code().value()).text()));
  }
}

awaitable<boost::system::error_code> exited(Descriptor& exit_fd) {
  // The descriptor turns readable when the child has ended; nothing is read from it.
  auto [ec] = co_await exit_fd.async_wait(Descriptor::wait_read, tuple_awaitable);
  co_return ec;
}

awaitable<void> tick(asio::steady_timer& timer) {
  co_await timer.async_wait(tuple_awaitable);
  // Armed before a request is served, so the serving time counts towards the period: after a trial
  // of several seconds the next tick comes at once.
  timer.expires_after(kPollPeriod);
}

bool request_waiting(const fs::path& request) {
  std::error_code ec;
  // A failed look counts as no request, and the next tick looks again.
  return fs::exists(request, ec) && !ec;
}

bool all_finite(const std::vector<double>& values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// One request of trial.sh: read, evaluate, answer. Ending when the loop must stop.
class Server {
 public:
  Server(const RunInputs& in, CalibrationHooks& hooks) : in_(in), hooks_(hooks) {}

  awaitable<std::optional<Ending>> serve() {
    auto values = model_runner::on_blocking_pool([this] { return read_values(*in_.env, in_.folder / "params.txt", in_.setup.parameters); });
    auto read = co_await std::move(values);
    // The request must go before the answer is written. Once cost.txt appears, Ostrich can start
    // the next trial, and a later removal could wipe out its new request and leave both sides
    // waiting.
    in_.env->try_remove(in_.folder / "trial.request");

    Trial trial;
    if (all_finite(read)) {
      auto evaluating = hooks_.evaluate(read);
      trial = co_await std::move(evaluating);
    } else {
      // A set with a lost value is recorded as a failure without running the model on it.
      hooks_.record_failure(read, kNotANumber);
    }
    // No cost is written, so the script is still waiting when run kills the process tree.
    if (trial.kind == Trial::Kind::Cancelled) co_return Ending::StoppedByUs;

    const auto progress = hooks_.progress();
    // Only a failing baseline stops the calibration. A later trial without a score is answered
    // with kFailureCost, and the search goes on.
    if (trial.kind == Trial::Kind::Unscored && progress.evaluations == 1 && hooks_.first_is_baseline)
      throw AppError::bad_request("The model failed with its starting parameters, so calibration can't begin: " +
                                  progress.last_error);
    // The limit is kept here as well because Ostrich may ask for more: budget 3 with a swarm of 4
    // would go past it.
    if (progress.evaluations >= in_.setup.budget) co_return Ending::StoppedByUs;  // no cost: Ostrich is killed
    auto answering = model_runner::on_blocking_pool([this, cost = cost_of(trial)] { write_cost(*in_.env, in_.folder, cost); });
    co_await std::move(answering);
    co_return std::nullopt;
  }

 private:
  const RunInputs& in_;
  CalibrationHooks& hooks_;
};

awaitable<Ending> serve_ostrich(const RunInputs& in, CalibrationHooks& hooks, model_runner::ChildProcess& child) {
  const auto executor = co_await asio::this_coro::executor;
  // The stream descriptor takes over the handle and closes it when this coroutine ends.
  Descriptor exit_fd(executor, child.release_exit_fd());
  asio::steady_timer timer(executor, std::chrono::steady_clock::now());  // the first tick is at once
  const auto request = in.folder / "trial.request";
  Server server(in, hooks);
  while (true) {
    // The first wait to finish cancels the others, and the index follows the order written here: 0
    // for exit, 1 for cancel, 2 for a tick. Keep the tests below in step with it.
    auto waiting = exited(exit_fd) || hooks.cancel.cancelled() || tick(timer);
    auto event = co_await std::move(waiting);
    if (event.index() == 0) {
      if (auto ec = std::get<0>(event)) throw AppError::internal("Ostrich wait failed: " + ec.message());
      co_return Ending::OstrichEnded;
    }
    if (event.index() == 1) co_return Ending::StoppedByUs;
    if (!request_waiting(request)) continue;
    // Neither the exit nor the cancel is watched here during a trial; a cancel arrives through the
    // Cancelled kind of the evaluated trial.
    auto serving = server.serve();
    if (auto ending = co_await std::move(serving)) co_return *ending;
  }
}

void check_ending(const fs::path& folder, std::uint32_t evaluations, std::uint32_t budget) {
  if (evaluations >= budget) return;
  auto errors = ostrich_errors(folder);
  if (evaluations == 0) {
    if (errors) throw AppError::bad_request("Ostrich stopped before running the model: " + *errors);
    throw AppError::bad_request(
        "Ostrich stopped before running the model. Check that the Ostrich path in Settings is the serial Ostrich "
        "program.");
  }
  // An early end without reported errors is accepted, since whole generations may not fill the
  // budget: with budget 50 and a swarm of 15, 15 + 2 * 15 = 45 runs.
  if (errors)
    throw AppError::bad_request(
        fmt::format("Ostrich stopped after {} run(s): {}. Best parameters so far are kept.", evaluations, *errors));
}

}  // namespace

double cost_of(const Trial& trial) {
  // Ostrich minimises while larger scores are better, hence the change of sign below: 0.8 costs
  // -0.8 and beats 0.5 at -0.5. A score that is NaN or infinite gets the failure cost, so the file
  // holds a usable number.
  if (trial.kind != Trial::Kind::Scored || !std::isfinite(trial.score)) return kFailureCost;
  return -trial.score;
}

std::uint32_t draw_seed() {
  // One source per thread, as a random_device must not be used from several threads at once.
  thread_local std::random_device source;
  return static_cast<std::uint32_t>(source()) % kSeedRange;
}

// Inputs and hooks are taken by value so that they live in the coroutine's frame; the pool tasks
// and serve_ostrich refer to them across suspensions.
awaitable<void> run(RunInputs in, CalibrationHooks hooks) {
  // Drawn before the setup is written, because ostIn.txt contains the seed.
  in.setup.seed = draw_seed();
  auto preparing = model_runner::on_blocking_pool([&in] { write_setup(*in.env, in.folder, in.setup); });
  co_await std::move(preparing);
  hooks.set_setting("seed", in.setup.seed);

  auto child = start_ostrich(in);
  hooks.set_message("Ostrich is choosing the first parameter set\u2026");

  std::optional<Ending> ending;
  std::exception_ptr failure;
  try {
    auto serving = serve_ostrich(in, hooks, child);
    ending = co_await std::move(serving);
  } catch (...) {
    // co_await is not allowed inside a catch block, so the error is kept until the child has been
    // cleaned up.
    failure = std::current_exception();
  }
  // Also after Ostrich's own end: nothing it started may outlive the run.
  model_runner::kill_process_tree(child);
  auto reaping = model_runner::on_blocking_pool([&child] {
    try {
      child.reap();
    } catch (const std::system_error&) {
      // Its end is all that matters here; the result is not used.
    }
  });
  co_await std::move(reaping);

  auto finishing = model_runner::on_blocking_pool([&in] { return ostrich_version(in.folder); });
  // Recorded before the error is thrown again, so a failed calibration also keeps the version.
  if (auto version = co_await std::move(finishing)) hooks.set_setting("ostrich_version", json::value(std::string_view(*version)));
  if (failure) std::rethrow_exception(failure);
  // Stopping Ostrich ourselves, on a cancel or a used-up budget, is no failure, so its reports are
  // not judged.
  if (ending == Ending::StoppedByUs) co_return;
  const auto evaluations = hooks.progress().evaluations;
  auto judging = model_runner::on_blocking_pool([&] { check_ending(in.folder, evaluations, in.setup.budget); });
  co_await std::move(judging);
}

}  // namespace tolvane::ostrich

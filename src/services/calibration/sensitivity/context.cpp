/*
 * Turns the points a method has drawn into Raven runs and gives their objectives back in the same
 * order. eval_units maps points to parameter values, eval_all numbers the sets and starts them
 * side by side, and eval_run does one run with its counts. The counters are plain members shared
 * by the runs in progress, so these must not execute on several threads at once.
 */
#include "services/calibration/sensitivity/context.hpp"

#include "services/calibration/side_by_side.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvane::calibration::sensitivity {

boost::asio::awaitable<std::optional<double>> RunnerEvaluator::objective(std::vector<Assignment> values,
                                                                         concurrency::CancelToken cancel) const {
  auto running = runner_.evaluate(std::move(values), std::move(cancel));
  auto outcome = co_await std::move(running);
  co_return outcome.objective;
}

std::optional<double> RunnerEvaluator::current_value(std::string_view name) const {
  return runner_.document().get(name);
}

boost::asio::awaitable<double> SensitivityContext::eval_values(std::vector<Assignment> values) {
  auto evaluating = eval_run(drawn_++, std::move(values));
  co_return co_await std::move(evaluating);
}

boost::asio::awaitable<double> SensitivityContext::eval_run(std::uint32_t run, std::vector<Assignment> values) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // A skipped run still counts as finished, so the progress can reach its total, but not as an
  // evaluation.
  if (cancel_.is_cancelled()) {
    ++progress_->finished;
    co_return kNaN;
  }
  ++evaluations_;
  ++progress_->in_flight;
  auto running = runner_.objective_of_run(run, std::move(values), cancel_);
  auto objective = co_await std::move(running);
  --progress_->in_flight;
  ++progress_->finished;
  if (!objective) {
    // A run cancelled on its way also lands here, so the failures mean something only while the
    // token is not cancelled.
    ++failures_;
    co_return kNaN;
  }
  co_return *objective;
}

std::vector<Assignment> SensitivityContext::unit_values(const std::vector<double>& units) const {
  std::vector<Assignment> values;
  const auto n = std::min(params_.size(), units.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& p = params_[i];
    // std::clamp keeps a NaN as it is.
    const double u = std::isnan(units[i]) ? units[i] : std::clamp(units[i], 0.0, 1.0);
    // With bounds 10 and 30, a unit of 0.25 gives 15 and one of 1.2, clamped, gives 30.
    values.emplace_back(p.name, p.lower + (p.upper - p.lower) * u);
  }
  return values;
}

boost::asio::awaitable<std::vector<double>> SensitivityContext::eval_all(std::vector<std::vector<Assignment>> sets) {
  progress_->total += static_cast<std::uint32_t>(sets.size());
  std::vector<double> out(sets.size(), std::numeric_limits<double>::quiet_NaN());
  // The numbers are reserved before the first wait: with 5 drawn, three sets become runs 5, 6 and
  // 7, whichever ends first.
  const std::uint32_t first = drawn_;
  drawn_ += static_cast<std::uint32_t>(sets.size());
  auto running = side_by_side(sets.size(), width_, [&](std::size_t i) -> boost::asio::awaitable<void> {
    auto evaluating = eval_run(first + static_cast<std::uint32_t>(i), std::move(sets[i]));
    // Each run writes to its own place, so the order of ending doesn't matter.
    out[i] = co_await std::move(evaluating);
  });
  co_await std::move(running);
  co_return out;
}

boost::asio::awaitable<std::vector<double>> SensitivityContext::eval_units(const std::vector<std::vector<double>>& points) {
  std::vector<std::vector<Assignment>> sets;
  sets.reserve(points.size());
  for (const auto& p : points) sets.push_back(unit_values(p));
  auto running = eval_all(std::move(sets));
  co_return co_await std::move(running);
}

}  // namespace tolvane::calibration::sensitivity

#include "services/calibration/sensitivity/context.hpp"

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
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  if (cancel_.is_cancelled()) co_return kNaN;
  ++evaluations_;
  auto running = runner_.objective(std::move(values), cancel_);
  auto objective = co_await std::move(running);
  if (!objective) {
    ++failures_;
    co_return kNaN;
  }
  co_return *objective;
}

boost::asio::awaitable<double> SensitivityContext::eval_unit(const std::vector<double>& units) {
  std::vector<Assignment> values;
  const auto n = std::min(params_.size(), units.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& p = params_[i];
    // std::clamp keeps a NaN as it is.
    const double u = std::isnan(units[i]) ? units[i] : std::clamp(units[i], 0.0, 1.0);
    values.emplace_back(p.name, p.lower + (p.upper - p.lower) * u);
  }
  auto evaluating = eval_values(std::move(values));
  co_return co_await std::move(evaluating);
}

}  // namespace tolvane::calibration::sensitivity

#pragma once
// What the sensitivity methods evaluate the model through: one Raven run per parameter
// set, NaN when the run gave no objective, and nothing at all once the analysis is
// cancelled. The sets a method has drawn run side by side, up to the context's width; the
// context counts evaluations and failures for the result and keeps the progress current.
#include "core/concurrency/cancel_token.hpp"
#include "core/json.hpp"
#include "services/calibration/sensitivity/registry.hpp"
#include "services/calibration/session_store.hpp"
#include "services/calibration/trial_runner.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvane::calibration::sensitivity {

// Runs one parameter set: the trial runner in the program, a script in tests.
class TrialEvaluator {
 public:
  virtual ~TrialEvaluator() = default;
  // The objective of one run; none when it failed or was cancelled.
  virtual boost::asio::awaitable<std::optional<double>> objective(std::vector<Assignment> values,
                                                                  concurrency::CancelToken cancel) const = 0;
  // The same for the `run`-th set the method has drawn (counted from 0 in the order they
  // were drawn): a record of the runs may take an ended one as it was.
  virtual boost::asio::awaitable<std::optional<double>> objective_of_run(std::uint32_t /*run*/,
                                                                         std::vector<Assignment> values,
                                                                         concurrency::CancelToken cancel) const {
    return objective(std::move(values), std::move(cancel));
  }
  // The value the model's .rvp holds now for the key; none when it holds none.
  virtual std::optional<double> current_value(std::string_view name) const = 0;
};

// The evaluator over a prepared trial runner, which must outlive it.
class RunnerEvaluator final : public TrialEvaluator {
 public:
  explicit RunnerEvaluator(const TrialRunner& runner) : runner_(runner) {}
  boost::asio::awaitable<std::optional<double>> objective(std::vector<Assignment> values,
                                                          concurrency::CancelToken cancel) const override;
  std::optional<double> current_value(std::string_view name) const override;

 private:
  const TrialRunner& runner_;
};

// What a method gives back: the index object, the ranking object and its extra metadata.
struct MethodResult {
  json::object indices;
  json::object rankings;
  json::object extra;
};

class SensitivityContext {
 public:
  // `width`: the runs that may go at once (the run limit); `progress` may be shared with
  // the registry.
  SensitivityContext(const TrialEvaluator& runner, std::vector<CalibParam> params, concurrency::CancelToken cancel,
                     std::size_t width = 1,
                     std::shared_ptr<SensitivityProgress> progress = std::make_shared<SensitivityProgress>())
      : runner_(runner),
        params_(std::move(params)),
        cancel_(std::move(cancel)),
        width_(width),
        progress_(std::move(progress)) {
    progress_->width = static_cast<std::uint32_t>(width_);
  }

  // One evaluation with these values; NaN when it gave no objective or the analysis is
  // cancelled (then nothing runs and nothing is counted).
  boost::asio::awaitable<double> eval_values(std::vector<Assignment> values);
  // The same for the run of that number.
  boost::asio::awaitable<double> eval_run(std::uint32_t run, std::vector<Assignment> values);
  // Unit values in [0, 1] mapped linearly onto the parameters' ranges, pairwise up to the
  // shorter list.
  std::vector<Assignment> unit_values(const std::vector<double>& units) const;
  // Every set at once, up to the width; the objectives in the sets' order.
  boost::asio::awaitable<std::vector<double>> eval_all(std::vector<std::vector<Assignment>> sets);
  // The same for points on the unit scale.
  boost::asio::awaitable<std::vector<double>> eval_units(const std::vector<std::vector<double>>& points);

  const std::vector<CalibParam>& params() const { return params_; }
  const TrialEvaluator& runner() const { return runner_; }
  const concurrency::CancelToken& cancel() const { return cancel_; }
  std::uint32_t evaluations() const { return evaluations_; }
  std::uint32_t failures() const { return failures_; }
  std::size_t width() const { return width_; }
  const SensitivityProgress& progress() const { return *progress_; }

 private:
  const TrialEvaluator& runner_;
  std::vector<CalibParam> params_;
  concurrency::CancelToken cancel_;
  std::size_t width_;
  std::shared_ptr<SensitivityProgress> progress_;
  std::uint32_t evaluations_ = 0;
  std::uint32_t failures_ = 0;
  std::uint32_t drawn_ = 0;  // sets handed out so far, in the method's order
};

}  // namespace tolvane::calibration::sensitivity

/*
 * Gathers six fit measures of an observed and a simulated series into one JSON object, each
 * computed by its own call.
 */
#include "services/statistics/uncertainty/performance.hpp"

#include "core/app_error.hpp"
#include "services/statistics/uncertainty/fit_metrics.hpp"

#include <algorithm>

namespace tolvane::statistics::uncertainty {

json::object performance_summary(const std::vector<double>& observed, const std::vector<double>& simulated) {
  if (observed.size() < 2 || simulated.size() < 2)
    throw AppError::bad_request("Need at least 2 observed and simulated values.");
  json::object metrics;
  // A measure that is undefined for the pairs is written as null, so a constant observed series
  // still gets an answer, with NSE null.
  metrics["NSE"] = json::number(nash_sutcliffe(observed, simulated));
  metrics["KGE"] = json::number(kling_gupta(observed, simulated));
  metrics["RMSE"] = json::number(root_mean_square_error(observed, simulated));
  metrics["PBIAS"] = json::number(percent_bias(observed, simulated));
  metrics["R2"] = json::number(r_squared(observed, simulated));
  metrics["Correlation"] = json::number(pearson_r(observed, simulated));
  json::object o;
  // The measures pair up to the shorter list, so 12 observed and 10 simulated values count as 10.
  o["aligned_count"] = std::min(observed.size(), simulated.size());
  o["metrics"] = std::move(metrics);
  return o;
}

}  // namespace tolvane::statistics::uncertainty

#pragma once
// Six fit measures of one observed/simulated pair at once.
#include "core/body.hpp"
#include "core/json.hpp"

#include <vector>

namespace tolvane::statistics {

struct PairMetricBody {
  std::vector<double> observed;
  std::vector<double> simulated;

  // The request reader's shape ("struct PairMetricBody") and the body from what it accepted.
  static const body::Type& shape();
  static PairMetricBody from_json(const json::value& v);
};

// {"aligned_count", "metrics": {"NSE", "KGE", "RMSE", "PBIAS", "R2", "Correlation"}},
// each measure a number or null. Throws BadRequest when either side holds fewer than 2
// values.
json::object performance_summary(const std::vector<double>& observed, const std::vector<double>& simulated);

}  // namespace tolvane::statistics

#pragma once
// Six fit measures of one observed/simulated pair at once.
#include "core/body_shape.hpp"
#include "core/json.hpp"

#include <type_traits>
#include <vector>

namespace tolvane::statistics::uncertainty {

struct PairMetricBody {
  std::vector<double> observed;
  std::vector<double> simulated;
};
// Read through its declared shape ("struct PairMetricBody").
const body::Shape<PairMetricBody>& body_shape(std::type_identity<PairMetricBody>);

// {"aligned_count", "metrics": {"NSE", "KGE", "RMSE", "PBIAS", "R2", "Correlation"}},
// each measure a number or null. Throws BadRequest when either side holds fewer than 2
// values.
json::object performance_summary(const std::vector<double>& observed, const std::vector<double>& simulated);

}  // namespace tolvane::statistics::uncertainty

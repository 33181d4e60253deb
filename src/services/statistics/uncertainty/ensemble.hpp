#pragma once
// Step-by-step summary of an ensemble of series (members aligned by position).
#include "core/body_shape.hpp"
#include "core/json.hpp"

#include <type_traits>
#include <vector>

namespace tolvane::statistics::uncertainty {

struct EnsembleBody {
  std::vector<std::vector<double>> members;
};
// Read through its declared shape ("struct EnsembleBody").
const body::Shape<EnsembleBody>& body_shape(std::type_identity<EnsembleBody>);

// {"mean", "q05", "q95", "member_count"}: per step the member mean and the order
// statistics at positions floor(M * 0.05) and min(floor(M * 0.95), M - 1), over the
// steps every member has. Never fails.
json::object ensemble_summary(const std::vector<std::vector<double>>& members);

}  // namespace tolvane::statistics::uncertainty

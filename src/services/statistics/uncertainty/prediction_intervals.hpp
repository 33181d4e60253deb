#pragma once
// Prediction bands around a simulated flow from the model's own errors on an
// observed/simulated pair: ratios of observed to simulated flow, grouped by flow class of
// the simulated flow, scale the simulated value of every time step.
#include "core/body_shape.hpp"
#include "core/json.hpp"

#include <string>
#include <type_traits>
#include <vector>

namespace tolvane::statistics::uncertainty {

struct PredictionBody {
  std::vector<double> observed;
  std::vector<double> simulated;
  std::string source = "auto";
  std::vector<double> confidence_levels;  // empty means [0.9]
};
// Read through its declared shape ("struct PredictionBody").
const body::Shape<PredictionBody>& body_shape(std::type_identity<PredictionBody>);

// Throws BadRequest for a stored-ensemble source ("calibration", "scenarios"), for fewer
// than 5 values on either side, and for a confidence level outside 0..1.
json::object residual_prediction_intervals(const PredictionBody& request);

}  // namespace tolvane::statistics::uncertainty

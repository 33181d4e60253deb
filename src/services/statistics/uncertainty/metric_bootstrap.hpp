#pragma once
// The bootstrap interval of a fit metric of observed/simulated pairs: time steps are
// drawn in moving blocks, each observed value staying with its simulated partner.
#include "core/body_shape.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace tolvane::statistics::uncertainty {

struct ModelBootstrapBody {
  std::vector<double> observed;
  std::vector<double> simulated;
  std::string metric = "NSE";
  std::uint64_t block_length = 30;
  std::uint64_t n_bootstrap = 500;
  double confidence_level = 0.95;
  bool include_samples = false;
};
// Read through its declared shape ("struct ModelBootstrapBody").
const body::Shape<ModelBootstrapBody>& body_shape(std::type_identity<ModelBootstrapBody>);

// Throws BadRequest when either series holds fewer than 2 values or the metric is not one
// that `pair_metric` knows. A metric that is undefined for the pairs gives null figures and
// a note saying so.
json::object model_bootstrap(const ModelBootstrapBody& request);

}  // namespace tolvane::statistics::uncertainty

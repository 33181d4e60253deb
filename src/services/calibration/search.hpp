#pragma once
// The built-in searches: dynamically dimensioned search and a steady-state genetic
// algorithm. They move each parameter in the space of its transform, ask `evaluate` for
// one point at a time and keep only what they need to choose the next point; the session's
// best and history are the evaluation's business.
#include "services/calibration/random_stream.hpp"
#include "services/calibration/search_settings.hpp"
#include "services/calibration/session_store.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tolvane::calibration {

// One evaluated point: a score (higher is better), a failure with its error, or a stop.
struct Evaluation {
  enum class Kind { Scored, Unscored, Cancelled };
  Kind kind = Kind::Unscored;
  double score = 0.0;
  std::string error;
};

using Evaluate = std::function<boost::asio::awaitable<Evaluation>(const std::vector<double>&)>;

struct SearchInputs {
  std::vector<CalibParam> parameters;
  std::vector<double> start;  // one value per parameter
  SearchSettings settings;
  std::uint32_t budget = 2;  // evaluations, 2 to 2000
  std::function<bool()> cancelled;
};

// Both end on the budget, a stop or a cancel; a start point that cannot be scored throws
// BadRequest "The model failed with its starting parameters, so calibration can't begin: {}".
boost::asio::awaitable<void> run_dds(SearchInputs in, RandomStream& rng, Evaluate evaluate);
boost::asio::awaitable<void> run_ga(SearchInputs in, RandomStream& rng, Evaluate evaluate);

}  // namespace tolvane::calibration

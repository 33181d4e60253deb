#pragma once
// The built-in searches: dynamically dimensioned search and a genetic algorithm with
// truncation survival. They move each parameter in the space of its transform, ask
// `evaluate` for the points of a round at once (up to `width` in flight) and keep only what
// they need to choose the next points; the session's best and history are the
// evaluation's business.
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

// One point and its trial number in the search (1 for the start point).
using Evaluate = std::function<boost::asio::awaitable<Evaluation>(const std::vector<double>&, std::uint32_t trial)>;

struct SearchInputs {
  std::vector<CalibParam> parameters;
  std::vector<double> start;  // one value per parameter
  SearchSettings settings;
  std::uint32_t budget = 2;  // evaluations, 2 to 2000
  std::function<bool()> cancelled;
  std::size_t width = 1;  // points evaluated at once: the run limit
  // Evaluations that may be in flight at once, when more than `width` (the cluster's
  // "max_jobs"): a GA generation goes out up to it, a DDS round keeps its `width`
  // candidates, so that one seed gives the same trials wherever they run.
  std::size_t in_flight = 0;
};

// Both end on the budget, a stop or a cancel; a start point that cannot be scored throws
// BadRequest "The model failed with its starting parameters, so calibration can't begin: {}".
// DDS after its start point runs rounds of `width` candidates (at most the trials left),
// each perturbed from the best point as the round began with the probability of its own
// trial number, and moves to the best of the round; with a width of 1 it is the classic
// one trial at a time. GA evaluates the start point, then the rest of the first
// generation at once, then each generation of `population` children at once, bred from
// the pool as the generation began.
boost::asio::awaitable<void> run_dds(SearchInputs in, RandomStream& rng, Evaluate evaluate);
boost::asio::awaitable<void> run_ga(SearchInputs in, RandomStream& rng, Evaluate evaluate);

}  // namespace tolvane::calibration

// The ensemble spread of finished scenario runs: the members chosen and read, then their
// statistics step by step.
#include "services/scenarios/ensemble.hpp"

#include "core/app_error.hpp"
#include "core/parallel.hpp"
#include "services/model_runner/score.hpp"
#include "services/scenarios/scenario_hub.hpp"

#include <algorithm>

namespace tolvane {

namespace {

constexpr std::uint64_t kFewestMembers = 2;
constexpr std::uint64_t kMostMembers = 100;

}  // namespace

json::object ScenarioHub::ensemble_spread(std::string_view project_id, const std::vector<std::string>& scenario_ids,
                                          const std::vector<double>& confidence_levels,
                                          std::uint64_t max_members) const {
  const auto limit = static_cast<std::size_t>(std::clamp(max_members, kFewestMembers, kMostMembers));

  std::vector<Scenario> candidates;
  if (scenario_ids.empty()) {
    candidates = scenarios_for(project_id);
  } else {
    for (const auto& id : scenario_ids) {
      try {
        candidates.push_back(find(id));
      } catch (const AppError&) {
        // An id that finds nothing is passed over.
      }
    }
  }

  // Candidates are read a window at a time, as many as members are still wanted, so that
  // no more files are read than the walk in order would read.
  std::vector<model_runner::SimulatedSeries> members;
  for (std::size_t next = 0; next < candidates.size() && members.size() < limit;) {
    const std::size_t window = std::min(limit - members.size(), candidates.size() - next);
    std::vector<std::optional<model_runner::SimulatedSeries>> read(window);
    parallel::for_each_index(window, [&](std::size_t i) {
      if (auto folder = completed_output(candidates[next + i])) read[i] = model_runner::simulated_series(*folder);
    });
    for (auto& series : read)
      if (series && members.size() < limit) members.push_back(std::move(*series));
    next += window;
  }
  if (members.size() < kFewestMembers)
    throw AppError::bad_request(
        "Need at least two completed scenario runs. Create scenarios, run them from Batch, then try again.");

  std::size_t steps = members.front().values.size();
  for (const auto& m : members) steps = std::min(steps, m.values.size());
  if (steps == 0) throw AppError::bad_request("Scenario hydrographs are empty.");

  std::vector<scenarios::MemberValues> values;
  values.reserve(members.size());
  for (const auto& m : members) values.emplace_back(m.values.data(), steps);
  // Levels of one key share one interval (its first place, the same bounds): merged before
  // any bounds are computed, so that repeating a level costs nothing.
  std::vector<double> levels;
  for (double level : scenarios::interval_levels(confidence_levels))
    if (std::none_of(levels.begin(), levels.end(), [&](double kept) { return kept == level; })) levels.push_back(level);
  const scenarios::EnsembleSpread spread = scenarios::ensemble_statistics(values, steps, levels);

  auto& stamps = members.front().timestamps;
  json::array timestamps;
  timestamps.reserve(std::min(steps, stamps.size()));
  for (std::size_t i = 0; i < stamps.size() && i < steps; ++i) timestamps.emplace_back(stamps[i]);
  json::array asked;
  for (const auto& id : scenario_ids) asked.emplace_back(id);
  json::object intervals;
  for (std::size_t k = 0; k < levels.size(); ++k) {
    // Two levels of one key keep the first one's place and the last one's bounds.
    json::object bounds;
    bounds["lower"] = json::numbers(spread.intervals[k].lower);
    bounds["upper"] = json::numbers(spread.intervals[k].upper);
    intervals[scenarios::level_key(levels[k])] = std::move(bounds);
  }

  json::object answer;
  answer["source"] = "scenarios";
  answer["n_ensemble"] = static_cast<std::uint64_t>(members.size());
  answer["scenario_ids"] = std::move(asked);
  answer["timestamps"] = std::move(timestamps);
  answer["median"] = json::numbers(spread.median);
  answer["mean"] = json::numbers(spread.mean);
  answer["std"] = json::numbers(spread.std);
  answer["intervals"] = std::move(intervals);
  return answer;
}

}  // namespace tolvane

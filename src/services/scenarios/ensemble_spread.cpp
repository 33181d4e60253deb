// The ensemble spread of finished scenario runs: the members chosen and read, then their
// statistics step by step.
#include "services/scenarios/ensemble.hpp"

#include "core/app_error.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"
#include "services/model_runner/score.hpp"
#include "services/project_store/project_store.hpp"
#include "services/scenarios/gauge_run.hpp"
#include "services/scenarios/run_period.hpp"
#include "services/scenarios/comparison.hpp"
#include "services/scenarios/ensemble_spread.hpp"
#include "services/scenarios/records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <span>
#include <utility>

namespace tolvane::scenarios {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kFewestMembers = 2;
constexpr std::uint64_t kMostMembers = 100;

struct Member {
  std::string id, name;
  model_runner::SimulatedSeries series;
  json::value gauge;
  json::array gauges;
  json::value period;
};

std::optional<Member> read_member(const project_store::ProjectStore& store, const Scenario& s, std::optional<std::string_view> gauge) {
  const auto folder = completed_output(store, s);
  if (!folder) return std::nullopt;
  // Without the model folder the run's gauges go by their column names.
  const model_reader::Model model = model_reader::read_project_or_empty(store, s.base_project_id);
  const auto run = gauge_run(*folder, std::nullopt, model, gauge);
  if (!run) return std::nullopt;
  Member m{s.id, s.name, run->simulated(), run->gauge.to_json(), run->gauges, nullptr};
  if (auto p = run_period(m.series.timestamps, m.series.first_step)) m.period = std::move(*p);
  return m;
}

json::value optional_note(const std::optional<std::string>& note) { return note ? json::value(*note) : json::value(nullptr); }

// The members whose runs were made on other model files than the baseline's.
std::vector<const Member*> other_file_members(const project_store::ProjectStore& store, std::string_view project_id,
                                              const std::vector<Scenario>& candidates, const std::vector<Member>& members) {
  const std::optional<std::string> model_files = model_files_now(store, project_id);
  std::vector<const Member*> out;
  for (const auto& m : members) {
    const auto s = std::find_if(candidates.begin(), candidates.end(), [&](const Scenario& c) { return c.id == m.id; });
    if (s != candidates.end() && on_other_files(*s, model_files).value_or(false)) out.push_back(&m);
  }
  return out;
}

// "other_files_note" naming the members run on other model files, and their scenario ids in
// "other_files_scenario_ids", for running them again.
void add_other_files(json::object& answer, const std::vector<const Member*>& older) {
  std::vector<std::string> names;
  json::array ids;
  for (const auto* m : older) {
    names.push_back(m->name);
    ids.emplace_back(m->id);
  }
  answer["other_files_note"] = optional_note(other_files_note(names));
  answer["other_files_scenario_ids"] = std::move(ids);
}


// "1990-01-01 to 2000-12-31" (the first and the last day simulated), or "no dates".
std::string period_text(const std::optional<json::object>& period) {
  if (!period) return "no dates";
  const auto last = json::get_string(*period, "last_day");
  return fmt::format("{} to {}", json::get_string(*period, "start").value_or(""),
                     last ? *last : json::get_string(*period, "end").value_or(""));
}

// "Wet: 1954-01-01 to 2010-12-31; Dry: 1990-01-01 to 2000-12-31".
std::string periods_text(const std::vector<Member>& members) {
  return text::join(members, "; ", [](const Member& m) {
    return fmt::format("{}: {}", m.name, period_text(m.period.is_object() ? std::optional<json::object>(m.period.as_object())
                                                                         : std::nullopt));
  });
}

// The scenarios asked for, or all of the project's; an id that finds nothing is passed over.
std::vector<Scenario> candidates_of(const project_store::ProjectStore& store, std::string_view project_id,
                                    const std::vector<std::string>& scenario_ids) {
  if (scenario_ids.empty()) return scenarios_for(store, project_id);
  std::vector<Scenario> candidates;
  for (const auto& id : scenario_ids) {
    try {
      candidates.push_back(find(store, id));
    } catch (const AppError&) {
      // An id that finds nothing is passed over.
    }
  }
  return candidates;
}

// The first `limit` candidates with a completed run. Candidates are read a window at a
// time, as many as members are still wanted, so that no more files are read than the walk
// in order would read.
std::vector<Member> read_members(const project_store::ProjectStore& store, const std::vector<Scenario>& candidates,
                                 std::size_t limit, std::optional<std::string_view> gauge) {
  std::vector<Member> members;
  for (std::size_t next = 0; next < candidates.size() && members.size() < limit;) {
    const std::size_t window = std::min(limit - members.size(), candidates.size() - next);
    std::vector<std::optional<Member>> read(window);
    std::vector<std::exception_ptr> failures(window);
    parallel::for_each_index(window, [&](std::size_t i) {
      try {
        read[i] = read_member(store, candidates[next + i], gauge);
      } catch (...) {
        failures[i] = std::current_exception();
      }
    });
    for (const auto& failure : failures)
      if (failure) std::rethrow_exception(failure);
    for (auto& member : read)
      if (member && members.size() < limit) members.push_back(std::move(*member));
    next += window;
  }
  return members;
}

// Levels of one key share one interval (its first place, the same bounds): merged before
// any bounds are computed, so that repeating a level costs nothing.
std::vector<double> distinct_levels(const std::vector<double>& confidence_levels) {
  std::vector<double> levels;
  for (double level : interval_levels(confidence_levels))
    if (std::none_of(levels.begin(), levels.end(), [&](double kept) { return kept == level; })) levels.push_back(level);
  return levels;
}

json::object intervals_json(const EnsembleSpread& spread, const std::vector<double>& levels) {
  json::object intervals;
  for (std::size_t k = 0; k < levels.size(); ++k) {
    // Two levels of one key keep the first one's place and the last one's bounds.
    json::object bounds;
    bounds["lower"] = json::numbers(spread.intervals[k].lower);
    bounds["upper"] = json::numbers(spread.intervals[k].upper);
    intervals[level_key(levels[k])] = std::move(bounds);
  }
  return intervals;
}

// The first row of the shared dates that ends a step: 1 where they open with a member's
// initial state, else 0.
std::size_t aligned_first_step(const std::vector<Member>& members, const AlignedMembers& aligned) {
  if (aligned.timestamps.empty()) return 0;
  for (const auto& m : members)
    if (m.series.first_step > 0 && !m.series.timestamps.empty() && m.series.timestamps.front() == aligned.timestamps.front())
      return 1;
  return 0;
}

// "member_periods", "period" and "period_note": what each member covers and the steps the
// spread is over, the dates all members share.
void add_periods(json::object& answer, const std::vector<Member>& members, const AlignedMembers& aligned) {
  const std::size_t steps = aligned.timestamps.size();
  json::array periods;
  bool same = true;
  for (const auto& m : members) {
    json::object p;
    p["scenario_id"] = m.id;
    p["name"] = m.name;
    p["period"] = m.period;
    periods.emplace_back(std::move(p));
    same = same && m.series.timestamps.size() == steps;
  }
  answer["member_periods"] = std::move(periods);
  const std::size_t first_step = aligned_first_step(members, aligned);
  if (auto shared = run_period(aligned.timestamps, first_step)) answer["period"] = std::move(*shared);
  else answer["period"] = nullptr;
  answer["period_note"] =
      same ? json::value(nullptr)
           : json::value(fmt::format("The runs cover different periods ({}): the spread is over the {} steps they all "
                                     "share, {}.",
                                     periods_text(members), steps, period_text(run_period(aligned.timestamps, first_step))));
}

}  // namespace

json::object ensemble_spread(const project_store::ProjectStore& store, std::string_view project_id,
                             const std::vector<std::string>& scenario_ids, const std::vector<double>& confidence_levels,
                             std::uint64_t max_members, std::optional<std::string_view> gauge) {
  const auto limit = static_cast<std::size_t>(std::clamp(max_members, kFewestMembers, kMostMembers));
  const auto candidates = candidates_of(store, project_id, scenario_ids);
  const std::vector<Member> members = read_members(store, candidates, limit, gauge);
  if (members.size() < kFewestMembers)
    throw AppError::bad_request(
        "Need at least two completed scenario runs. Create scenarios, run them from Batch, then try again.");
  for (const auto& m : members)
    if (m.series.values.empty()) throw AppError::bad_request("Scenario hydrographs are empty.");

  std::vector<std::pair<std::span<const std::string>, std::span<const std::optional<double>>>> spans;
  spans.reserve(members.size());
  for (const auto& m : members) spans.emplace_back(m.series.timestamps, m.series.values);
  const AlignedMembers aligned = align_members(spans);
  const std::size_t steps = aligned.timestamps.size();
  if (steps == 0)
    throw AppError::bad_request(fmt::format(
        "These scenario runs share no date: {}. Choose runs whose periods overlap to see their spread.",
        periods_text(members)));

  std::vector<MemberValues> values;
  values.reserve(members.size());
  for (const auto& v : aligned.values) values.emplace_back(v.data(), steps);
  const std::vector<double> levels = distinct_levels(confidence_levels);
  const EnsembleSpread spread = ensemble_statistics(values, steps, levels);

  json::array timestamps;
  timestamps.reserve(steps);
  for (const auto& t : aligned.timestamps) timestamps.emplace_back(t);
  json::array asked;
  for (const auto& id : scenario_ids) asked.emplace_back(id);

  json::object answer;
  answer["source"] = "scenarios";
  answer["n_ensemble"] = static_cast<std::uint64_t>(members.size());
  answer["scenario_ids"] = std::move(asked);
  answer["timestamps"] = std::move(timestamps);
  answer["median"] = json::numbers(spread.median);
  answer["mean"] = json::numbers(spread.mean);
  answer["std"] = json::numbers(spread.std);
  answer["intervals"] = intervals_json(spread, levels);
  answer["gauge"] = members.front().gauge;
  answer["gauges"] = members.front().gauges;
  add_periods(answer, members, aligned);
  add_other_files(answer, other_file_members(store, project_id, candidates, members));
  return answer;
}

}  // namespace tolvane::scenarios

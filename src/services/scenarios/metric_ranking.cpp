// The metrics a comparison scores, the way each one ranks, and the best scenario per metric.
#include "services/scenarios/comparison.hpp"

#include "core/text.hpp"
#include "services/model_runner/score.hpp"

#include <cmath>
#include <compare>
#include <optional>

namespace tolvane::scenarios {

namespace {

// Picks the best-scoring scenario for each metric of a comparison and words the way that metric
// ranks. Both the direction word and the choice of winner go through sense_of, so the two can't
// disagree. Metric names are matched in upper case, the form metric_names gives them.
enum class Sense { Largest, SmallestAbsolute, Smallest };

Sense sense_of(std::string_view metric) {
  if (model_runner::objective_direction(metric) > 0) return Sense::Largest;
  // Ranked by distance from zero: -3 beats 5, and also -20, which Smallest would prefer. The match
  // is exact, so `pbias` would not get this sense.
  if (metric == "PBIAS" || metric == "PEAK_ERROR" || metric == "VOLUME_ERROR") return Sense::SmallestAbsolute;
  return Sense::Smallest;
}

std::string_view direction_name(Sense sense) {
  switch (sense) {
    case Sense::Largest: return "higher";
    case Sense::SmallestAbsolute: return "closest_to_zero";
    case Sense::Smallest: return "lower";
  }
  return "higher";
}

// Whether a candidate's value beats the best so far, ties included where the later wins.
bool beats(double value, double best, Sense sense) {
  // strong_order sets -0.0 below 0.0, so those two tie only under SmallestAbsolute, where fabs
  // drops the sign.
  switch (sense) {
    case Sense::Largest: return std::strong_order(value, best) >= 0;
    case Sense::SmallestAbsolute: return std::strong_order(std::fabs(value), std::fabs(best)) < 0;
    case Sense::Smallest: return std::strong_order(value, best) < 0;
  }
  return false;
}

}  // namespace

std::vector<std::string> metric_names(const std::vector<std::string>& requested) {
  if (requested.empty()) return {"NSE", "KGE", "RMSE"};
  std::vector<std::string> names;
  names.reserve(requested.size());
  for (const auto& name : requested) names.push_back(text::to_upper_ascii(name));
  return names;
}

std::string_view metric_direction(std::string_view metric) { return direction_name(sense_of(metric)); }

json::object best_performers(const json::array& entries, const std::vector<std::string>& metrics) {
  json::object best;
  for (const auto& metric : metrics) {
    const Sense sense = sense_of(metric);
    const json::object* winner = nullptr;
    double winning = 0.0;
    for (const auto& e : entries) {
      const auto* entry = e.if_object();
      if (!entry) continue;
      const auto* name = json::find(*entry, "name");
      const auto* scores = json::find(*entry, "metrics");
      if (!name || !name->is_string() || !scores || !scores->is_object()) continue;
      const auto* score = json::find(scores->get_object(), metric);
      const auto value = score ? json::as_number(*score) : std::nullopt;
      // A value the answer writes as null is no score.
      if (!value || !std::isfinite(*value)) continue;
      // The first usable score is taken without a comparison, so the 0.0 that `winning` starts
      // with never competes: a lone -0.4 still wins.
      if (!winner || beats(*value, winning, sense)) {
        winner = entry;
        winning = *value;
      }
    }
    // A metric without a finite score in any entry gets no key at all, not a null.
    if (!winner) continue;
    json::object row;
    row["scenario"] = winner->at("name");
    // The value keeps its sign even where the ranking went by magnitude.
    row["value"] = winning;
    best[metric] = std::move(row);  // a repeated name keeps its first place
  }
  return best;
}

}  // namespace tolvane::scenarios

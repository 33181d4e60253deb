#include "services/analyses/gauge_pair.hpp"

#include "services/results/metrics.hpp"

namespace tolvane::analyses {

namespace {

std::optional<std::string_view> optional_string(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_string());
}

}  // namespace

std::vector<const json::object*> listed_pairs(const json::object& metrics) {
  std::vector<const json::object*> out;
  const auto* pairs = metrics.if_contains("pair_metrics");
  if (!pairs || !pairs->is_array()) return out;
  for (const auto& p : pairs->get_array()) {
    const auto* o = p.if_object();
    if (!o) continue;
    const auto* available = o->if_contains("available");
    if (available && available->is_bool() && available->get_bool()) out.push_back(o);
  }
  return out;
}

const json::object* chosen_pair(const std::vector<const json::object*>& pairs, const json::object& metrics,
                                std::optional<std::string_view> requested) {
  std::optional<std::string_view> wanted = requested ? requested : optional_string(metrics, "default_pair_id");
  for (const auto* p : pairs)
    if (optional_string(*p, "pair_id") == wanted) return p;
  return nullptr;
}

// A label that is not text names no series, since every series has a text name.
const hydrograph_csv::Column* series_named(const hydrograph_csv::Table& table, hydrograph_csv::Role role,
                                           const json::object& pair, std::string_view key) {
  auto name = optional_string(pair, key);
  if (!name) return nullptr;
  for (const auto& c : table.columns)
    if (c.role == role && c.variable == *name) return &c;
  return nullptr;
}

GaugeColumns gauge_columns(const project_store::ProjectStore& store, std::string_view project_id,
                           const hydrograph_csv::Table& table, std::optional<std::string_view> pair_id) {
  using hydrograph_csv::Role;
  if (!pair_id) return {table.first(Role::Observed), table.first(Role::Simulated)};
  const json::object metrics = results::metrics_for_period(store, project_id, std::nullopt);
  const json::object* pair = chosen_pair(listed_pairs(metrics), metrics, pair_id);
  if (!pair) return {};
  return {series_named(table, Role::Observed, *pair, "observed_label"),
          series_named(table, Role::Simulated, *pair, "simulated_column")};
}

}  // namespace tolvane::analyses

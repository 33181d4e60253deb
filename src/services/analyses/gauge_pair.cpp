#include "services/analyses/gauge_pair.hpp"

#include "services/results/pairing.hpp"

namespace tolvane::analyses {

GaugeColumns gauge_columns(const project_store::ProjectStore& store, std::string_view project_id,
                           const hydrograph_csv::Table& table, std::optional<std::string_view> pair_id) {
  using hydrograph_csv::Role;
  if (!pair_id) return {table.first(Role::Observed), table.first(Role::Simulated)};
  // The pairing the metrics score, the user's choices of simulated series included.
  for (const auto& pairing : results::pair_columns(table, results::pair_overrides_or_none(store, project_id)))
    if (pairing.pair_id == *pair_id && pairing.simulated) return {pairing.observed, pairing.simulated};
  return {};
}

}  // namespace tolvane::analyses

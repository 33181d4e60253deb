/*
 * Picks the observed and simulated columns of the gauge pair from the project's shared hydrograph
 * table and turns their aligned rows into errors with matching time stamps. A missing column or no
 * shared row gives empty arrays and a false "available".
 */
#include "services/analyses/residuals.hpp"

#include "services/analyses/gauge_pair.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/results/hydrographs.hpp"

namespace tolvane::analyses {

json::object residuals(const project_store::ProjectStore& store, std::string_view project_id,
                       std::optional<std::string_view> pair_id) {
  const results::SharedTable shared = results::read_hydrograph_table(store, project_id);
  const hydrograph_csv::Table& table = *shared;
  const auto [observed, simulated] = gauge_columns(store, project_id, table, pair_id);
  json::array values, stamps;
  if (observed && simulated) {
    auto pairs = hydrograph_csv::aligned_pairs(*observed, *simulated, table.timestamps);
    values.reserve(pairs.rows.size());
    stamps.reserve(pairs.rows.size());
    for (std::size_t i = 0; i < pairs.rows.size(); ++i) {
      // Positive where the simulation is high: 5 simulated against 3 observed gives 2.
      values.emplace_back(pairs.simulated[i] - pairs.observed[i]);
      stamps.emplace_back(pairs.timestamps[i]);
    }
  }
  json::object o;
  // Must be read before the move below empties the array.
  o["available"] = !values.empty();
  o["residuals"] = std::move(values);
  o["timestamps"] = std::move(stamps);
  return o;
}

}  // namespace tolvane::analyses

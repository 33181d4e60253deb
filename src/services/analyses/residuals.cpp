#include "services/analyses/residuals.hpp"

#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/results/hydrographs.hpp"

namespace tolvane::analyses {

json::object residuals(const project_store::ProjectStore& store, std::string_view project_id) {
  using hydrograph_csv::Role;
  const results::SharedTable shared = results::read_hydrograph_table(store, project_id);
  const hydrograph_csv::Table& table = *shared;
  const auto* observed = table.first(Role::Observed);
  const auto* simulated = table.first(Role::Simulated);
  json::array values, stamps;
  if (observed && simulated) {
    auto pairs = hydrograph_csv::aligned_pairs(*observed, *simulated, table.timestamps);
    values.reserve(pairs.rows.size());
    stamps.reserve(pairs.rows.size());
    for (std::size_t i = 0; i < pairs.rows.size(); ++i) {
      values.emplace_back(pairs.simulated[i] - pairs.observed[i]);
      stamps.emplace_back(pairs.timestamps[i]);
    }
  }
  json::object o;
  o["available"] = !values.empty();
  o["residuals"] = std::move(values);
  o["timestamps"] = std::move(stamps);
  return o;
}

}  // namespace tolvane::analyses

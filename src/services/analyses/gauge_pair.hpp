#pragma once
// One gauge's observed and simulated series, as the run's fit metrics pair them.
#include "core/json.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::analyses {

// The "pair_metrics" entries of the metrics that are marked available, in their order.
std::vector<const json::object*> listed_pairs(const json::object& metrics);

// The listed pair whose "pair_id" is `requested`, else the metrics' default pair; null when
// that pair is not listed.
const json::object* chosen_pair(const std::vector<const json::object*>& pairs, const json::object& metrics,
                                std::optional<std::string_view> requested);

// The first series of the role whose name equals the pair's `key` member ("observed_label",
// "simulated_column"); null when there is none.
const hydrograph_csv::Column* series_named(const hydrograph_csv::Table& table, hydrograph_csv::Role role,
                                           const json::object& pair, std::string_view key);

struct GaugeColumns {
  const hydrograph_csv::Column* observed = nullptr;
  const hydrograph_csv::Column* simulated = nullptr;
};

// With a pair named, that pair's series (none where the metrics list no such pair, so that a
// gauge is never answered with another gauge's flows); without, the table's first observed
// and first simulated series.
GaugeColumns gauge_columns(const project_store::ProjectStore& store, std::string_view project_id,
                           const hydrograph_csv::Table& table, std::optional<std::string_view> pair_id);

}  // namespace tolvane::analyses

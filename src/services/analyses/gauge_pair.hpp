#pragma once
// One gauge's observed and simulated series, paired as the fit metrics pair them.
#include "services/hydrograph_csv/hydrograph_csv.hpp"

#include <optional>
#include <string_view>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::analyses {

struct GaugeColumns {
  const hydrograph_csv::Column* observed = nullptr;
  const hydrograph_csv::Column* simulated = nullptr;
};

// With a pair named, that pair's series (none where the table has no such pair, so that a
// gauge is never answered with another gauge's flows); without, the table's first observed
// and first simulated series.
GaugeColumns gauge_columns(const project_store::ProjectStore& store, std::string_view project_id,
                           const hydrograph_csv::Table& table, std::optional<std::string_view> pair_id);

}  // namespace tolvane::analyses

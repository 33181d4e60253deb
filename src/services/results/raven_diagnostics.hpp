#pragma once
// Raven's own scores: the rows of its diagnostics CSV, one per observed series and
// evaluation period, each with its scores as FitMetric objects of source "raven".
#include "core/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::results {

// Rows {"series", "kind", "period", "subbasin_id", "file", "metrics"}. A series such as
// HYDROGRAPH_CAL_A[1] belongs to the declared period CAL_A: the declared names (compared
// without ASCII case) are matched before the name is split at its last underscore.
json::array raven_diagnostics(std::string_view text, const std::vector<std::string>& declared_periods = {});
// The rows of one period ("ALL" when absent or "all"), HYDROGRAPH rows first.
json::array diagnostics_rows(const json::array& rows, std::optional<std::string_view> period);
// "Hydrograph, subbasin 36", "Reservoir net inflow".
std::string diagnostic_label(const json::object& row);

}  // namespace tolvane::results

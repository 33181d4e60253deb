#pragma once
// How well a run's water demands were met, from the demand file Raven writes when the
// .rvi asks for it (":WriteDemandFile").
#include "core/json.hpp"

#include <filesystem>

namespace tolvane::scenario_extras {

// {"demands": one summary per demand site, "total": the sites together as "All
// withdrawals"}, each {"name", "mean_demand", "mean_delivered", "percent_met",
// "days_with_demand", "shortfall_days"}; null when the folder holds no readable demand
// file with a site. Never fails.
json::value water_use_summary(const std::filesystem::path& output_dir);

}  // namespace tolvane::scenario_extras

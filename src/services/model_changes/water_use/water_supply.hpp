#pragma once
// How well a run's water demands were met, from the demand file Raven writes when the
// .rvi asks for it (":WriteDemandFile").
#include "core/json.hpp"

#include <filesystem>

namespace tolvane::model_changes::water_use {

// {"demands": one summary per demand site, "total": the sites together as "All
// withdrawals"}, each {"name", "mean_demand", "mean_delivered", "percent_met",
// "days_with_demand", "shortfall_days"}, and "time_step", the length of the file's step
// ("1 hour"; null when its stamps don't tell). The day counts are calendar days, each
// counted once however many of its steps had demand or fell short. Null when the folder
// holds no readable demand file with a site. Never fails.
json::value water_use_summary(const std::filesystem::path& output_dir);

}  // namespace tolvane::model_changes::water_use

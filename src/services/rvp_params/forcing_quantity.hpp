#pragma once
// Gauge forcing compared by what it means. Raven takes a gauge's precipitation from its
// RAINFALL and SNOWFALL where it has them (a PRECIP beside them is then ignored), and keeps
// a daily and a plain temperature as one series (the later file overwrites the earlier):
// two files that give one gauge RAINFALL and PRECIP, or TEMP_DAILY_MAX and TEMP_MAX, give
// it the same quantity twice. The one table of this rule; the import's wiring, the model
// checks and the import wizard all go through it.
#include <string>
#include <string_view>

namespace tolvane::rvp_params {

// The quantity a gauge's forcing variable (any ASCII case) stands for, upper case:
// "PRECIP" for PRECIP, RAINFALL and SNOWFALL and their 5-day and daily forms; "TEMP_MAX",
// "TEMP_MIN" and "TEMP_AVE" for those and their TEMP_DAILY_ forms; every other variable
// (PET, radiation, wind, humidity, snow depth ...) stands for itself.
std::string forcing_quantity(std::string_view variable);

}  // namespace tolvane::rvp_params

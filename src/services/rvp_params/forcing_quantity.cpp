/*
 * Maps gauge variables to a shared quantity name through one table, so that two variables can be
 * compared by their results.
 */
#include "services/rvp_params/forcing_quantity.hpp"

#include "core/text.hpp"

#include <array>
#include <utility>

namespace tolvane::rvp_params {

namespace {

// Names must be upper case to match. The lookup is made once and not repeated, so each row gives
// the final quantity: RAINFALL_5DAY goes directly to PRECIP, not to RAINFALL.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kSameQuantity = {{
    {"RAINFALL", "PRECIP"},
    {"SNOWFALL", "PRECIP"},
    {"PRECIP_5DAY", "PRECIP"},
    {"PRECIP_DAILY_AVE", "PRECIP"},
    {"RAINFALL_5DAY", "PRECIP"},
    {"SNOWFALL_5DAY", "PRECIP"},
    {"RAINFALL_DAILY_AVE", "PRECIP"},
    {"SNOWFALL_DAILY_AVE", "PRECIP"},
    {"TEMP_DAILY_MAX", "TEMP_MAX"},
    {"TEMP_DAILY_MIN", "TEMP_MIN"},
    {"TEMP_DAILY_AVE", "TEMP_AVE"},
}};

}  // namespace

std::string forcing_quantity(std::string_view variable) {
  std::string v = text::to_upper_ascii(variable);
  for (const auto& [name, quantity] : kSameQuantity)
    if (v == name) return std::string(quantity);
  return v;
}

}  // namespace tolvane::rvp_params

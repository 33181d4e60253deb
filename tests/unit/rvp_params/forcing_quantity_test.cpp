// Gauge forcing variables by what they mean.
#include "services/rvp_params/forcing_quantity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tolvane::rvp_params::forcing_quantity;

// Letter case is ignored and the answer comes back in capitals, so temp_daily_max gives TEMP_MAX.
// A likeness in name is not enough: SNOW_DEPTH is not precipitation, and TEMP_MONTH_MAX is not the
// daily maximum.
TEST(ForcingQuantity, RainAndSnowArePrecipitationAndDailyTemperaturesArePlainOnes) {
  struct Group {
    std::string quantity;
    std::vector<std::string> variables;  // in any letter case
  };
  // Each quantity is also one of its own variables, so mapping a result a second time leaves it
  // unchanged.
  const std::vector<Group> groups = {
      {"PRECIP", {"PRECIP", "rainfall", "SNOWFALL", "PRECIP_5DAY", "PRECIP_DAILY_AVE"}},
      {"TEMP_MAX", {"TEMP_MAX", "temp_daily_max"}},
      {"TEMP_MIN", {"TEMP_MIN", "TEMP_DAILY_MIN"}},
      {"TEMP_AVE", {"TEMP_AVE", "Temp_Daily_Ave"}},
  };
  for (const auto& g : groups)
    for (const auto& v : g.variables) EXPECT_EQ(forcing_quantity(v), g.quantity) << v;
  // The rest stand alone.
  for (const std::string v : {"PET", "OW_PET", "SHORTWAVE", "LW_INCOMING", "WIND_VEL", "REL_HUMIDITY", "SNOW_DEPTH",
                              "SNOW_FRAC", "TEMP_MONTH_MAX"})
    EXPECT_EQ(forcing_quantity(v), v);
}

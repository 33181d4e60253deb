// Gauge forcing variables by what they mean.
#include "services/rvp_params/forcing_quantity.hpp"

#include <gtest/gtest.h>

#include <utility>

using tolvane::rvp_params::forcing_quantity;

TEST(ForcingQuantity, RainAndSnowArePrecipitationAndDailyTemperaturesArePlainOnes) {
  const std::pair<const char*, const char*> cases[] = {
      {"PRECIP", "PRECIP"},          {"rainfall", "PRECIP"},          {"SNOWFALL", "PRECIP"},
      {"PRECIP_5DAY", "PRECIP"},     {"PRECIP_DAILY_AVE", "PRECIP"},  {"TEMP_DAILY_MAX", "TEMP_MAX"},
      {"temp_max", "TEMP_MAX"},      {"TEMP_DAILY_MIN", "TEMP_MIN"},  {"Temp_Daily_Ave", "TEMP_AVE"},
      {"TEMP_AVE", "TEMP_AVE"},      {"PET", "PET"},                  {"OW_PET", "OW_PET"},
      {"SHORTWAVE", "SHORTWAVE"},    {"LW_INCOMING", "LW_INCOMING"},  {"WIND_VEL", "WIND_VEL"},
      {"REL_HUMIDITY", "REL_HUMIDITY"}, {"SNOW_DEPTH", "SNOW_DEPTH"}, {"SNOW_FRAC", "SNOW_FRAC"},
      {"TEMP_MONTH_MAX", "TEMP_MONTH_MAX"},
  };
  for (const auto& [variable, quantity] : cases) EXPECT_EQ(forcing_quantity(variable), quantity) << variable;
}

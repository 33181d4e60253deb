// The climate change's one number reader: finite numbers in the shared number syntax,
// whichever way a token is read (the quick path for plain decimals or the full one).
#include "services/model_changes/climate/forcing_number.hpp"

#include "services/raven_text/raven_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string_view>

namespace tolvane::model_changes::climate {
namespace {

TEST(ForcingNumber, ReadsFiniteNumbersAndLeavesEverythingElse) {
  const struct {
    std::string_view token;
    std::optional<double> value;
  } cases[] = {
      {"1.5", 1.5},        {"-3.25", -3.25},    {"+2", 2},           {"007", 7},
      {".5", 0.5},         {"5.", 5},           {"1e3", 1000},       {"-2.5E-2", -0.025},
      {"123456789012345678", 123456789012345678.0},                  {"0.1000000000000000055511151231257827", 0.1},
      {"1e400", std::nullopt},                  {"-1e400", std::nullopt},
      {"nan", std::nullopt}, {"inf", std::nullopt}, {"-infinity", std::nullopt},
      {"", std::nullopt},  {"+", std::nullopt}, {"-", std::nullopt}, {"++1", std::nullopt},
      {"+-1", std::nullopt}, {"-+1", std::nullopt}, {"--1", std::nullopt}, {"1.5x", std::nullopt},
      {"1e", std::nullopt}, {"0x10", std::nullopt}, {"1,5", std::nullopt}, {" 1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(forcing_number(c.token), c.value) << c.token;
  // A value too small for a double reads as the shared reader settles it: finite, near 0.
  const auto tiny = forcing_number("1e-400");
  ASSERT_TRUE(tiny.has_value());
  EXPECT_LT(std::abs(*tiny), 1e-300);
}

// The quick path for plain decimals gives exactly what the shared reader gives.
TEST(ForcingNumber, AgreesWithTheSharedReaderOnEveryFiniteNumber) {
  for (std::string_view token : {"0", "-0", "1", "-1.0", "12.345", "-0.0001", "99999999999999.9", "3.14159265358979",
                                 "1.7976931348623157e308", "4.9e-324", "+0.5", "2.2250738585072014e-308"}) {
    const auto shared = raven_text::parse_number(token);
    ASSERT_TRUE(shared && std::isfinite(*shared)) << token;
    EXPECT_EQ(forcing_number(token), shared) << token;
  }
}

}  // namespace
}  // namespace tolvane::model_changes::climate

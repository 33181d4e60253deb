// How a report words its numbers and Raven's keywords for people.
#include "services/reporting/wording.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace tolvane::reporting;

namespace {

TEST(Wording, NumbersAreRoundedToThreeFiguresInPlainDecimals) {
  const std::vector<std::pair<double, std::string>> cases{
      {0.3571400917653411, "0.357"},
      {0.64, "0.64"},           // no trailing zero
      {1.0, "1"},
      {17.62, "17.6"},
      {453.3, "453"},
      {12345.6, "12,346"},      // the whole part never rounded away
      {37082.0, "37,082"},
      {1234567.0, "1,234,567"},
      {0.00187, "0.00187"},     // no scientific notation for an ordinary magnitude
      {9.99e6, "9,990,000"},
      {8.7e-4, "8.7\u00d710\u207b\u2074"},  // below 0.001 and above 10,000,000: ×10ⁿ
      {2.5e7, "2.5\u00d710\u2077"},
      {9.75e-9, "9.75\u00d710\u207b\u2079"},
      {0.0102, "0.0102"},
      {-0.736, "\u22120.736"},  // a minus sign, not a hyphen
      {-0.0000001, "\u22121\u00d710\u207b\u2077"},
      {-0.0004, "\u22124\u00d710\u207b\u2074"},
      {0.0, "0"},
      {std::nan(""), "\u2014"},
      {std::numeric_limits<double>::infinity(), "\u2014"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(wording::number(value), text) << value;
}

TEST(Wording, ChangesCountsAndDays) {
  EXPECT_EQ(wording::change_percent(12.94), "+12.9\u00a0%");
  EXPECT_EQ(wording::change_percent(-3.14), "\u22123.1\u00a0%");
  EXPECT_EQ(wording::change_percent(0.01), "\u00b10.0\u00a0%");
  EXPECT_EQ(wording::change_percent(44312.5), "+44,312.5\u00a0%");
  EXPECT_EQ(wording::change_percent(std::nan("")), "\u2014");
  EXPECT_EQ(wording::count(1096), "1,096");
  EXPECT_EQ(wording::count(7), "7");
  EXPECT_EQ(wording::days(730.0), "730 days (2.0 years)");
  EXPECT_EQ(wording::days(1.0), "1 day");
  EXPECT_EQ(wording::fixed(0.357, 2), "0.36");
  EXPECT_EQ(wording::fixed(-0.001, 2), "0.00");  // no sign on what rounds to zero
}

TEST(Wording, KeywordsGetTheirPlainNames) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"ROUTE_TRI_CONVOLUTION", "ROUTE_TRI_CONVOLUTION (triangular unit hydrograph)"},
      {"PET_HARGREAVES_1985", "PET_HARGREAVES_1985 (Hargreaves 1985, from air temperature)"},
      {"CRISE_HBV", "CRISE_HBV (HBV capillary rise)"},
      {"SOIL[0]", "SOIL[0] (soil layer 1)"},
      {"CONVOLUTION[1]", "CONVOLUTION[1] (routing store 2)"},
      {"CapillaryRise", "CapillaryRise (capillary rise)"},
      {"Baseflow", "Baseflow"},                  // one word is plain already
      {"NOT_A_KEYWORD", "NOT_A_KEYWORD"},        // an unknown keyword stands alone
      {"SOIL[x]", "SOIL[x]"},
  };
  for (const auto& [keyword, text] : cases) EXPECT_EQ(wording::with_plain_name(keyword), text) << keyword;
  EXPECT_EQ(wording::nse_rating(0.8), "very good");
  EXPECT_EQ(wording::nse_rating(0.65), "good");
  EXPECT_EQ(wording::nse_rating(0.5), "satisfactory");
  EXPECT_EQ(wording::nse_rating(0.349), "unsatisfactory");
}

}  // namespace

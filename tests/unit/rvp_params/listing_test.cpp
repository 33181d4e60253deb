/*
 * Checks how the parameters of an .rvp text are listed with suggested ranges, from the bounds
 * alone up to whole JSON rows. The catalogue holds bounds for known names, and suggested_bounds
 * combines them with the values found. RvpDocument::parse followed by list_parameters then gives
 * rows that carry a range for the parameter and one for each class. Whole rows are compared as
 * compact JSON text, so key order and number form count as well.
 */
#include "core/json.hpp"
#include "services/rvp_params/bounds.hpp"
#include "services/rvp_params/rvp_document.hpp"
#include "template_rvp.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace tolvane;
using rvp_params::Bounds;

// The lookup ignores letter case but does not trim, so a leading blank makes HBV_BETA unknown,
// which gives nullopt. The Bounds literals stand in parentheses because the macro would otherwise
// split its arguments at the comma inside the braces.
TEST(CatalogBounds, FifteenKnownParametersInAnyCase) {
  EXPECT_EQ(rvp_params::catalog_bounds("HBV_BETA"), (Bounds{1, 6}));
  EXPECT_EQ(rvp_params::catalog_bounds("hbv_beta"), (Bounds{1, 6}));
  EXPECT_EQ(rvp_params::catalog_bounds("RAINSNOW_TEMP"), (Bounds{-1, 2}));
  EXPECT_EQ(rvp_params::catalog_bounds("ADIABATIC_LAPSE"), (Bounds{4, 8}));
  EXPECT_EQ(rvp_params::catalog_bounds("BASEFLOW_COEFF"), (Bounds{0.001, 0.5}));
  EXPECT_EQ(rvp_params::catalog_bounds("GR4J_X1"), std::nullopt);
  EXPECT_EQ(rvp_params::catalog_bounds(" HBV_BETA"), std::nullopt);
}

// Without catalogue bounds, the margin on both sides is half the largest magnitude among the
// values: -2 and 5 give 2.5, hence -4.5 to 7.5. Sides are rounded outwards to three significant
// digits, so 3.3333 gives 1.66665 and 4.99995, which become 1.66 and 5.
TEST(SuggestedBounds, WorkedExamples) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // A catalogue side stays as it is unless a value lies beyond it. HBV_BETA at 10 keeps its lower
  // side of 1, but 10 is above 6, so the upper side becomes 10 + 5 = 15. POROSITY keeps 0.2
  // although 0.40 less its margin of 0.225 would be 0.175.
  struct Case {
    const char* name;
    std::vector<double> values;
    Bounds bounds;
    // Marks a fraction by its unit when the name is not known as one: 0.8 would reach 1.2, and the
    // flag stops it at 1. A value outside the limits wins over them, so -0.2 sets the lower side
    // to -0.2 and not 0.
    bool fraction_unit = false;  // the table's :Units cell reads "frac"
  } cases[] = {
      {"POROSITY", {0.45, 0.40}, {0.2, 0.6}},
      {"HBV_BETA", {2.0}, {1, 6}},
      {"hbv_beta", {10}, {1, 15}},
      {"MAX_PERC_RATE", {25}, {0, 37.5}},
      {"RAINSNOW_TEMP", {-3}, {-4.5, 2}},
      {"RAINSNOW_TEMP", {0.0}, {-1, 2}},
      {"FIELD_CAPACITY", {0.01}, {0.005, 0.6}},
      {"OTHER", {0.1, 0.1}, {0.05, 0.15}},
      {"OTHER", {7}, {3.5, 10.5}},
      {"OTHER", {0}, {0, 1}},
      {"OTHER", {-2, 5}, {-4.5, 7.5}},
      {"OTHER", {3.3333}, {1.66, 5}},
      {"OTHER", {0.0123}, {0.00615, 0.0185}},
      {"OTHER", {1234.5}, {617, 1860}},
      {"OTHER", {0.30000000000000004}, {0.15, 0.45}},
      {"OTHER", {}, {0, 1}},
      {"HBV_BETA", {}, {1, 6}},
      {"OTHER", {kNaN}, {0, 1}},
      {"OTHER", {kNaN, 2}, {1, 3}},
      {"OTHER", {-kInf, 2}, {0, 1}},
      {"OTHER", {2, kInf}, {0, kInf}},
      // Raven's blank is no value; rates, coefficients, exponents and fractions stay at or
      // above zero and fractions at or below one, the values always inside.
      {"HBV_BETA", {-1.2345, 2.0}, {1, 6}},
      {"MAX_PERC_RATE", {-1.2345, 25}, {0, 37.5}},
      {"BASEFLOW_N", {-1.2345, 3.95}, {1.97, 5.93}},
      {"MAX_INTERFLOW_RATE", {-1.2345}, {0, 1}},
      {"BASEFLOW_N", {0.2, 3.95}, {0, 5.93}},
      {"PET_CORRECTION", {0.4, 1.1}, {0, 1.65}},
      {"RAIN_ICEPT_FRACT", {0.3, 0.9}, {0, 1}},
      // Shares of rain and snow through the canopy: Raven makes water above one.
      {"TFRAIN", {0.88}, {0.44, 1}},
      {"TFSNOW", {0.7, 0.9}, {0.25, 1}},
      {"OTHER", {0.8}, {0.4, 1}, true},
      {"OTHER", {-0.2, 0.8}, {-0.2, 1}, true},
      {"SNOW_ICEPT_PCT", {0.9}, {0, 1}},
      {"BASEFLOW_COEFF", {-0.2}, {-0.2, 0.5}},
      {"RAINSNOW_TEMP", {-1.2345, -3}, {-4.5, 2}},
  };
  for (const auto& c : cases) {
    Bounds b = rvp_params::suggested_bounds(c.name, c.values, c.fraction_unit);
    // Only the first value is printed, and the empty cases must not index into the vector.
    EXPECT_EQ(b, c.bounds) << c.name << " " << (c.values.empty() ? 0 : c.values[0]) << " -> " << b.lower << ", "
                           << b.upper;
  }
}

TEST(SuggestedBounds, RangeAlwaysHoldsTheValues) {
  // Extremes where arithmetic could push a side past the value: half of 4.9e-324, the smallest
  // positive double, cannot be represented, and one and a half times the largest double overflows
  // to infinity.
  for (double v : {1e-300, 4.9e-324, -7.25e-5, 123456789.0, 1.7976931348623157e308, -0.3, 0.999999}) {
    Bounds b = rvp_params::suggested_bounds("OTHER", std::vector<double>{v});
    EXPECT_LE(b.lower, v) << v;
    EXPECT_GE(b.upper, v) << v;
  }
}

TEST(ListParameters, RowsOfTheTemplate) {
  auto rows = rvp_params::RvpDocument::parse("model.rvp", tolvane::testing::kTemplateRvp).list_parameters("model.rvp");
  // A fatal check, because the lines below index as far as rows[6].
  ASSERT_EQ(rows.size(), 15u);
  // The row's own value is that of the first class holding a number, here TOPSOIL's 0.45. The mode
  // is "scale" because the two class values differ and both are positive.
  EXPECT_EQ(json::write_compact(rows[0]),
            R"({"name":"POROSITY","table":"SoilParameterList","current_value":0.45,"suggested_min":0.2,)"
            R"("suggested_max":0.6,"group_mode":"scale","value_kind":"fraction","source":"model.rvp","classes":[)"
            R"({"class_name":"TOPSOIL","current_value":0.45,"suggested_min":0.2,"suggested_max":0.6},)"
            R"({"class_name":"SUBSOIL","current_value":0.4,"suggested_min":0.2,"suggested_max":0.6}]})");
  // HBV_BETA: the SUBSOIL placeholder adds no class and no value.
  EXPECT_EQ(json::write_compact(rows[3]),
            R"({"name":"HBV_BETA","table":"SoilParameterList","current_value":2.0,"suggested_min":1.0,)"
            R"("suggested_max":6.0,"group_mode":null,"value_kind":"non_negative","source":"model.rvp","classes":[)"
            R"({"class_name":"TOPSOIL","current_value":2.0,"suggested_min":1.0,"suggested_max":6.0}]})");
  EXPECT_EQ(rows[6].as_object().at("current_value"), json::value(0.05));  // BASEFLOW_COEFF: SUBSOIL only
}

TEST(ListParameters, GroupModesGlobalsAndPlaceholders) {
  // Gives the first row, or a null value when the text lists none, so a case without rows can be
  // checked without indexing an empty list.
  auto row_of = [](const std::string& text) {
    auto rows = rvp_params::RvpDocument::parse("x.rvp", text).list_parameters("x.rvp");
    return rows.empty() ? json::value() : rows[0];
  };
  auto table = [](std::string a, std::string b) {
    return ":SoilParameterList\n:Parameters, P\nX, " + a + "\nY, " + b + "\n:EndSoilParameterList\n";
  };
  // A group mode needs class values that differ. Positive values scale, while a negative one makes
  // the group shift, as with -1.0 and 0.5. 1.0 and 1.000000000000001 count as equal and give null,
  // but nan counts as different.
  struct Case {
    std::string text;
    json::value mode;
  } cases[] = {
      {table("0.10", "0.10"), nullptr},       {table("0.10", "0.05"), "scale"}, {table("-1.0", "0.5"), "shift"},
      {table("0.1", "0.2"), "scale"},         {table("-1", "2"), "shift"},      {table("1.0", "1.000000000000001"), nullptr},
      {table("1.0", "nan"), "shift"},
      // Raven's blank is no class value, so it makes no group shift.
      {table("0.2", "-1.2345"), nullptr},
      {":SoilParameterList\n:Parameters, P\nX, 0.2\nY, -1.2345\nZ, 0.3\n:EndSoilParameterList\n", "scale"},
  };
  for (const auto& c : cases) EXPECT_EQ(row_of(c.text).as_object().at("group_mode"), c.mode) << c.text;

  EXPECT_EQ(json::write_compact(row_of(":GlobalParameter RAINSNOW_TEMP 0.0\n")),
            R"({"name":"RAINSNOW_TEMP","table":"GlobalParameter","current_value":0.0,"suggested_min":-1.0,)"
            R"("suggested_max":2.0,"group_mode":null,"value_kind":"any","source":"x.rvp","classes":[]})");
  EXPECT_TRUE(row_of(table("-", "_DEFAULT")).is_null());  // no numeric cell, no row
  // Each class's range comes from its own value.
  auto classes = row_of(table("7", "0.0123")).as_object().at("classes").as_array();
  // 7 + 3.5 is 10.5, and 0.0123 + 0.00615 is 0.01845, rounded up to 0.0185. A margin shared by
  // both classes would have been 3.5 for the small value too.
  EXPECT_EQ(classes[0].as_object().at("suggested_max"), json::value(10.5));
  EXPECT_EQ(classes[1].as_object().at("suggested_max"), json::value(0.0185));
  // A column whose :Units cell reads "frac" holds fractions: its range stops at one.
  const auto fraction = row_of(":VegetationParameterList\n:Parameters, SHARE, TFRAIN\n:Units, FRACT, frac\nV, 0.9, 0.9\n"
                               ":EndVegetationParameterList\n");
  // Without the limit, 0.9 + 0.45 would give 1.35.
  EXPECT_EQ(fraction.as_object().at("suggested_max"), json::value(1.0));
  EXPECT_EQ(fraction.as_object().at("classes").at(0).at("suggested_max"), json::value(1.0));
  // A parameter defined twice: Raven's last definition is the value, and the sentence names
  // the line it does not use.
  const auto twice = row_of(":GlobalParameter RAINSNOW_TEMP 1.5\n:globalparameter RAINSNOW_TEMP 3\n"
                            ":GlobalParameter RAINSNOW_TEMP 0.5\n");
  EXPECT_EQ(twice.at("current_value"), json::value(0.5));
  EXPECT_EQ(twice.at("note"),
            "RAINSNOW_TEMP is defined more than once: Raven uses the last definition, on line 3 of x.rvp, and not line 1 "
            "of x.rvp. Remove the definitions Raven does not use.");
  // With a single definition the key is left out altogether; there is no empty note.
  EXPECT_FALSE(row_of(":GlobalParameter RAINSNOW_TEMP 1.5\n").as_object().contains("note"));
  // A value read as "inf" is written as null.
  EXPECT_TRUE(row_of(":GlobalParameter A inf\n").as_object().at("current_value").is_null());
}

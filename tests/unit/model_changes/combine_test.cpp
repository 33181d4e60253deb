// Combining scenarios: the merged parameters for each kind of change, the key order with
// "combined_from" last, and every refusal with its message.
#include "services/model_changes/combine/combine.hpp"

#include "core/app_error.hpp"

#include "support/json_fields.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tolvane::model_changes::combine {
namespace {

// Checks how scenarios merge into one parameter object, and how clashing ones are refused. Each
// case lists members as a name, a type and JSON text; the helpers parse them, call
// combine_modifications and hand back either the merged object or the refusal's message. The cases
// then compare key order as well as values, since the key list is part of what the merge promises.
// Members are passed in the order written, and that order matters: it decides whose years are
// taken, which names a refusal quotes and how "combined_from" reads.
struct M {
  const char* name;
  const char* type;
  const char* parameters;
};

// Keeps the order of the list, on which the "combined_from" and first-member checks depend. The
// text is parsed here, so numbers, texts and nested objects reach the merge with the JSON types
// written in the case.
std::vector<CombineMember> members_of(std::initializer_list<M> ms) {
  std::vector<CombineMember> out;
  for (const auto& m : ms) out.push_back({m.name, m.type, json::parse(m.parameters)});
  return out;
}

// Catches nothing, so an unexpected refusal leaves as an exception and fails the calling test.
json::object combined(std::initializer_list<M> ms) { return combine_modifications(members_of(ms)); }

// Returns the message of the AppError and checks its status on the way. Another kind of exception
// is not caught and fails the test.
std::string refusal(std::initializer_list<M> ms) {
  try {
    combine_modifications(members_of(ms));
  } catch (const AppError& e) {
    EXPECT_EQ(e.status(), 400);
    return e.what();
  }
  // Reached when the merge went through. The placeholder matches no expected message, so a missing
  // refusal shows up as a plain text difference.
  return "(combined)";
}

using tolvane::testing::keys_of;

// The key must be present and hold something as_number can read: the result is dereferenced
// without a check.
double num(const json::object& o, std::string_view key) { return *json::as_number(o.at(key)); }

// Deltas start from 0 and factors from 1, so a member that leaves a key out has no effect on it.
// That is why precipitation_factor appears as 1 here although neither member names it, while
// pet_factor is absent until a member gives one.
TEST(Combine, ClimateDeltasAddAndFactorsMultiply) {
  auto uniform = combined({{"A", "climate_change", R"({"temperature_delta": 1})"},
                           {"B", "climate_change", R"({"temperature_delta": 2})"}});
  EXPECT_EQ(keys_of(uniform), (std::vector<std::string>{"temperature_delta", "precipitation_factor", "combined_from"}));
  EXPECT_DOUBLE_EQ(num(uniform, "temperature_delta"), 3);
  EXPECT_DOUBLE_EQ(num(uniform, "precipitation_factor"), 1);
  EXPECT_EQ(uniform.at("combined_from"), json::parse(R"(["A","B"])"));

  // The factor "0.9" is a text and still counts as a number: 1.1 * 0.9 = 0.99. The product is not
  // exact in binary, hence the tolerance.
  auto wet_dry = combined({{"W", "climate_change", R"({"precipitation_factor": 1.1})"},
                           {"D", "climate_change", R"({"precipitation_factor": "0.9", "pet_factor": 1.2})"}});
  EXPECT_DOUBLE_EQ(num(wet_dry, "temperature_delta"), 0);
  EXPECT_NEAR(num(wet_dry, "precipitation_factor"), 0.99, 1e-12);
  EXPECT_NEAR(num(wet_dry, "pet_factor"), 1.2, 1e-12);

  // One monthly change and one uniform factor: both arrays, the factor in every month.
  auto monthly = combined(
      {{"M", "climate_change", R"({"monthly_temperature_delta": [1,2,3,4,5,6,7,8,9,10,11,12]})"},
       {"P", "climate_change", R"({"precipitation_factor": 1.5})"}});
  EXPECT_EQ(keys_of(monthly),
            (std::vector<std::string>{"temperature_delta", "precipitation_factor", "monthly_temperature_delta",
                                      "monthly_precipitation_factor", "combined_from"}));
  // Beside the monthly array the uniform key holds the mean of the months: (1 + 2 + ... + 12) / 12
  // = 78 / 12 = 6.5.
  EXPECT_DOUBLE_EQ(num(monthly, "temperature_delta"), 6.5);
  const auto& t = monthly.at("monthly_temperature_delta").as_array();
  const auto& p = monthly.at("monthly_precipitation_factor").as_array();
  // The sizes are asserted first because the loop below indexes both arrays up to 11.
  ASSERT_EQ(t.size(), 12u);
  ASSERT_EQ(p.size(), 12u);
  for (std::size_t m = 0; m < 12; ++m) {
    // P brings no temperature change, so the months of M come through as they were: month index 0
    // holds 1 and index 11 holds 12.
    EXPECT_DOUBLE_EQ(*json::as_number(t[m]), static_cast<double>(m + 1));
    EXPECT_DOUBLE_EQ(*json::as_number(p[m]), 1.5);
  }
}

TEST(Combine, CancellingDeltasLeaveNoClimateKeyNotEvenTheYears) {
  // 1 + (-1) = 0 leaves no climate change, and years alone are not a change. Nothing remains to
  // write, so the merge is refused instead of returning an object with just the names.
  EXPECT_EQ(refusal({{"Up", "climate_change", R"({"temperature_delta": 1, "start_year": 2040, "end_year": 2070})"},
                     {"Down", "climate_change", R"({"temperature_delta": -1})"}}),
            "These scenarios don't change anything together.");
  // The same cancelling pair, but a simulation period is a change of its own. The result exists
  // and holds the period without temperature, factor or years.
  auto with_period = combined({{"Up", "climate_change", R"({"temperature_delta": 1, "start_year": 2040, "end_year": 2070})"},
                               {"Down", "climate_change", R"({"temperature_delta": -1, "period_start": "2000-01-01", "period_end": "2001-12-31"})"}});
  EXPECT_EQ(keys_of(with_period), (std::vector<std::string>{"period_start", "period_end", "combined_from"}));
  // An empty list ends in the same refusal as members that cancel out.
  EXPECT_EQ(refusal({}), "These scenarios don't change anything together.");
}

TEST(Combine, YearsComeFromTheFirstMemberThatChangesClimate) {
  auto out = combined({{"Labels only", "climate_change", R"({"start_year": 1990, "end_year": 2000})"},
                       {"Warm", "climate_change", R"({"temperature_delta": 1, "start_year": "2040", "end_year": 2070})"},
                       {"Warmer", "climate_change", R"({"temperature_delta": 1, "start_year": 2070, "end_year": 2100})"}});
  // "Labels only" has years but no climate change and is passed over, so Warm supplies both years.
  // They are copied as given, so the text "2040" stays a text beside the number 2070. The
  // differing years of Warmer are dropped without a refusal.
  EXPECT_EQ(out.at("start_year"), json::value("2040"));
  EXPECT_EQ(out.at("end_year"), json::value(2070));
  EXPECT_EQ(keys_of(out), (std::vector<std::string>{"temperature_delta", "precipitation_factor", "start_year",
                                                    "end_year", "combined_from"}));
}

TEST(Combine, OneMemberKeepingTheNormalsMakesTheResultKeepThem) {
  auto out = combined({{"Shift", "climate_change", R"({"temperature_delta": 1})"},
                       {"Keep", "climate_change", R"({"temperature_delta": 1, "shift_temperature_normals": false})"}});
  // False wins over a member that says nothing, whichever place it has in the list.
  EXPECT_EQ(out.at("shift_temperature_normals"), json::value(false));
  // A member that keeps the normals but changes no temperature doesn't count.
  auto wet = combined({{"Shift", "climate_change", R"({"temperature_delta": 1})"},
                       {"Wet", "climate_change", R"({"precipitation_factor": 1.1, "shift_temperature_normals": false})"}});
  EXPECT_FALSE(wet.contains("shift_temperature_normals"));
}

TEST(Combine, LandUseAndPeriods) {
  // urbanization_percent is a shorthand: the result carries it under land_use_percent_changes.
  auto out = combined({{"Urban", "land_use", R"({"urbanization_percent": 10})"},
                       {"Params", "parameters", R"({"parameter_values": {"RAINSNOW_TEMP": 0.5}})"}});
  EXPECT_EQ(keys_of(out), (std::vector<std::string>{"land_use_percent_changes", "parameter_values", "combined_from"}));
  // The two members use different keys, yet both take the one land-use place. The clash is judged
  // by subject, not by key.
  EXPECT_EQ(refusal({{"Urban", "land_use", R"({"urbanization_percent": 10})"},
                     {"Forest", "land_use", R"({"land_use_changes": {"FOREST": "CROP"}})"}}),
            "\u201cUrban\u201d and \u201cForest\u201d both change land use. Combine at most one land-use scenario.");
  // An empty land-use object changes nothing and takes nothing.
  EXPECT_NO_THROW(combined({{"Urban", "land_use", R"({"urbanization_percent": 10})"},
                            {"Empty", "custom", R"({"land_use_changes": {}, "temperature_delta": 1})"}}));

  // The same text serves several members, so their periods are equal by construction.
  const char* period = R"({"period_start": "2001-01-01", "period_end": "2002-12-31"})";
  auto same = combined({{"A", "inputs", period}, {"B", "inputs", period}});
  EXPECT_EQ(keys_of(same), (std::vector<std::string>{"period_start", "period_end", "combined_from"}));
  // A and B agree, so the clash appears at C. The message names B, the nearest earlier member with
  // a period, and not A, which set it first.
  EXPECT_EQ(refusal({{"A", "inputs", period}, {"B", "inputs", period},
                     {"C", "inputs", R"({"period_start": "2001-01-01", "period_end": "2003-12-31"})"}}),
            "\u201cB\u201d and \u201cC\u201d set different simulation periods.");
}

TEST(Combine, ReplacementTargetsAndWaterUse) {
  // Lists are joined in member order, with the entries unchanged.
  auto out = combined({{"A", "inputs", R"({"replace_files": [{"target": "a.rvt", "file": "a.rvt"}]})"},
                       {"B", "inputs", R"({"replace_files": [{"target": "b.rvt", "file": "b.rvt"}]})"}});
  EXPECT_EQ(out.at("replace_files"),
            json::parse(R"([{"target": "a.rvt", "file": "a.rvt"}, {"target": "b.rvt", "file": "b.rvt"}])"));
  EXPECT_EQ(refusal({{"A", "inputs", R"({"replace_files": [{"target": "data/x.rvt"}]})"},
                     {"B", "inputs", R"({"replace_files": [{"target": "data/x.rvt"}]})"}}),
            "Two of these scenarios replace data/x.rvt. Keep one.");
  // Within one member too, and a target that is no text is "the same file".
  EXPECT_EQ(refusal({{"A", "inputs", R"({"replace_files": [{"file": "x"}, {"file": "y"}]})"}}),
            "Two of these scenarios replace the same file. Keep one.");

  // Here the subbasin is the JSON integer 12. The next cases pair it with the text "12", which
  // counts as the same subbasin, and with 12.0, which does not.
  const char* flows12 = R"({"minimum_flows": [{"subbasin": 12, "flow": 1}]})";
  EXPECT_EQ(refusal({{"A", "water_use", flows12}, {"B", "water_use", R"({"minimum_flows": [{"subbasin": "12", "flow": 2}]})"}}),
            "Two of these scenarios set a minimum flow at subbasin 12. Keep one.");
  auto apart = combined({{"A", "water_use", flows12}, {"B", "water_use", R"({"minimum_flows": [{"subbasin": 12.0}]})"}});
  EXPECT_EQ(apart.at("minimum_flows").as_array().size(), 2u);
  // Entries without a subbasin match each other as an empty text, which leaves the gap before the
  // full stop in the message.
  EXPECT_EQ(refusal({{"A", "water_use", R"({"minimum_flows": [{"flow": 1}]})"},
                     {"B", "water_use", R"({"minimum_flows": [{"flow": 2}]})"}}),
            "Two of these scenarios set a minimum flow at subbasin . Keep one.");
  // Withdrawals at one subbasin may repeat: both entries are kept, unlike minimum flows.
  auto withdrawals = combined({{"A", "water_use", R"({"withdrawals": [{"subbasin": 12, "rate": 1}]})"},
                               {"B", "water_use", R"({"withdrawals": [{"subbasin": 12, "rate": 2}]})"}});
  EXPECT_EQ(withdrawals.at("withdrawals").as_array().size(), 2u);
}

TEST(Combine, ParameterMultipliersAndValues) {
  // The modes "multiplier" and "scale" both mean scaling, and the result says "multiplier".
  // Factors for one parameter multiply, 1.1 * 1.2 = 1.32, and the entry BAD is left out because
  // "x" is not a number.
  auto scaled = combined({{"A", "parameters", R"({"parameter_changes": {"K": 1.1, "BAD": "x"}, "parameter_mode": "multiplier"})"},
                          {"B", "parameters", R"({"parameter_changes": {"K": 1.2}, "parameter_mode": "scale"})"}});
  EXPECT_EQ(keys_of(scaled), (std::vector<std::string>{"parameter_changes", "parameter_mode", "combined_from"}));
  EXPECT_NEAR(num(scaled.at("parameter_changes").as_object(), "K"), 1.32, 1e-12);
  EXPECT_FALSE(scaled.at("parameter_changes").as_object().contains("BAD"));
  EXPECT_EQ(scaled.at("parameter_mode"), json::value("multiplier"));

  // parameter_changes in absolute mode set values just as parameter_values does, so both members
  // set K to 5. Equal values merge into one entry under parameter_values.
  auto same = combined({{"A", "parameters", R"({"parameter_values": {"K": 5}})"},
                        {"B", "parameters", R"({"parameter_changes": {"K": 5}, "parameter_mode": "ABSOLUTE"})"}});
  EXPECT_EQ(same.at("parameter_values"), json::parse(R"({"K": 5})"));
  EXPECT_EQ(refusal({{"A", "parameters", R"({"parameter_values": {"K": 5}})"},
                     {"B", "parameters", R"({"parameter_values": {"K": 6}})"}}),
            "\u201cA\u201d and \u201cB\u201d set K to different values.");
}

TEST(Combine, OneParameterSetAndScaledAcrossScenariosIsRefusedInEitherOrder) {
  const char* set = R"({"parameter_changes": {"K": 2}})";  // no mode: absolute
  const char* scale = R"({"parameter_changes": {"K": 1.5}, "parameter_mode": "multiplier"})";
  EXPECT_EQ(refusal({{"Set", "parameters", set}, {"Scale", "parameters", scale}}),
            "K is set to a value in \u201cSet\u201d and scaled in \u201cScale\u201d. Combine scenarios that change it one "
            "way.");
  // With the scaling member first, the message names just the member that sets the value, so the
  // two orders need separate expected texts.
  EXPECT_EQ(refusal({{"Scale", "parameters", scale}, {"Set", "parameters", set}}),
            "K is scaled in one scenario and set to a value in \u201cSet\u201d. Combine scenarios that change it one way.");
  // Set in one scenario and scaled in itself, then scaled by another: still two ways.
  EXPECT_EQ(refusal({{"Both", "parameters",
                      R"({"parameter_changes": {"K": 1.5}, "parameter_mode": "multiplier", "parameter_values": {"K": 3}})"},
                     {"Scale", "parameters", scale}}),
            "K is set to a value in \u201cBoth\u201d and scaled in \u201cScale\u201d. Combine scenarios that change it one "
            "way.");
}

// What the builder saves from a calibrated set with a multiplier: a batch run writes the set
// value, then scales it; combined, the scenario sets the product.
TEST(Combine, ASetValueScaledInItsOwnScenarioCombinesAsTheProduct) {
  auto out = combined({{"Melt factor x1.1", "parameters",
                        R"({"parameter_changes": {"MELT_FACTOR": 1.1, "K": 2}, "parameter_mode": "multiplier",
                            "parameter_values": {"MELT_FACTOR": 3, "RAINSNOW_TEMP": 0.5}, "calibration_label": "DDS"})"},
                       {"Warmer", "climate_change", R"({"temperature_delta": 1})"}});
  const auto& values = out.at("parameter_values").as_object();
  // 3 * 1.1 = 3.3. The set value absorbs its own factor, so MELT_FACTOR is no longer among the
  // multipliers; otherwise a run would scale it twice. K has no set value here and stays a
  // multiplier of 2.
  EXPECT_NEAR(num(values, "MELT_FACTOR"), 3.3, 1e-12);
  EXPECT_NEAR(num(values, "RAINSNOW_TEMP"), 0.5, 1e-12);
  EXPECT_EQ(out.at("parameter_changes").as_object().size(), 1u);
  EXPECT_NEAR(num(out.at("parameter_changes").as_object(), "K"), 2, 1e-12);
  // A set value that is not a number can't be scaled: refused as before.
  EXPECT_EQ(refusal({{"Both", "parameters",
                      R"({"parameter_changes": {"K": 1.5}, "parameter_mode": "multiplier", "parameter_values": {"K": "x"}})"},
                     {"Other", "climate_change", R"({"temperature_delta": 1})"}}),
            "K is scaled in one scenario and set to a value in \u201cBoth\u201d. Combine scenarios that change it one way.");
}

// The members come in nearly the reverse of the expected key order, so an order taken from the
// members would fail.
TEST(Combine, KeysFollowTheirFixedOrderWithTheNamesLast) {
  auto out = combined(
      {{"Files", "inputs", R"({"replace_files": [{"target": "a.rvt"}], "period_start": "2001-01-01", "period_end": "2001-12-31"})"},
       {"Water", "water_use", R"({"minimum_flows": [{"subbasin": 1}], "withdrawals": [{"subbasin": 1}]})"},
       {"Params", "parameters", R"({"parameter_values": {"V": 1}, "parameter_changes": {"F": 2}, "parameter_mode": "multiplier"})"},
       {"Land", "land_use", R"({"land_use_changes": {"A": "B"}, "land_use_percent_changes": {"urbanization": 5}})"},
       {"Climate", "climate_change", R"({"temperature_delta": 1, "pet_factor": 1.1, "start_year": 1, "end_year": 2})"},
       {"Files", "inputs", R"({})"}});
  EXPECT_EQ(keys_of(out),
            (std::vector<std::string>{"temperature_delta", "precipitation_factor", "pet_factor", "start_year",
                                      "end_year", "land_use_changes", "land_use_percent_changes",
                                      "parameter_changes", "parameter_mode", "parameter_values", "period_start",
                                      "period_end", "replace_files", "withdrawals", "minimum_flows",
                                      "combined_from"}));
  // Names are listed once per member: the second "Files" appears again although its parameters are
  // empty.
  EXPECT_EQ(out.at("combined_from"), json::parse(R"(["Files","Water","Params","Land","Climate","Files"])"));
}

}  // namespace
}  // namespace tolvane::model_changes::combine

// Stress grids (axis reading, limits, labels, members) and sensitivity ensembles (size,
// sampled parameters, strata, the seeded draw).
#include "services/scenarios/sensitivity_ensemble.hpp"
#include "services/scenarios/stress_grid.hpp"

#include "core/app_error.hpp"

#include "support/json_fields.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace tolvane::scenarios {
namespace {

// Returns the object by value, so it outlives the parsed document, which is a temporary here. Text
// whose top level is not an object does not suit this helper.
json::object object_of(std::string_view text) { return json::parse(text).as_object(); }

// stress_axis takes a pointer so that a missing axis can be passed as null. The parsed value needs
// a name here because its address is handed over and must stay valid for the call.
std::vector<double> axis_of(std::string_view text) {
  const json::value v = json::parse(text);
  return stress_axis(&v);
}

using tolvane::testing::keys_of;

// The BadRequest message of a grid, "" when it is accepted.
std::string grid_refusal(std::string_view grid) {
  // The grid text is pasted in unescaped as the value of stress_grid, so it has to be valid JSON
  // itself. Exceptions other than AppError pass through and fail the calling test.
  try {
    stress_grid_from(object_of(std::string(R"({"stress_grid":)") + std::string(grid) + "}"));
  } catch (const AppError& e) {
    // A non-fatal check: a wrong status fails the test, but the text is still returned and
    // compared.
    EXPECT_EQ(e.status(), 400);
    return e.text();
  }
  // Reached whenever nothing was thrown. The returned grid is not looked at, so "" proves
  // acceptance of the limits and says nothing about the values read.
  return "";
}

// Values are rounded to four decimals before repeats are dropped: 1, 1.00004 and 0.99996 all
// become 1 and leave one entry. Numeric texts may have spaces around them, an exponent or a plus
// sign. Booleans, nulls, nested values and non-finite numbers are skipped without an error, and an
// axis that is not an array reads as empty.
TEST(StressAxis, ReadsNumbersAndNumericTextsRoundedSortedAndWithoutRepeats) {
  const struct {
    const char* axis;
    std::vector<double> expected;
  } cases[] = {
      {R"([2, "1", 2, "x", null])", {1, 2}},
      {R"([" 1.5 ", "2e0", "+3", true, [1], {"a": 1}])", {1.5, 2, 3}},
      {R"([10.00004, 10.00006])", {10, 10.0001}},
      {R"([0.00005, -0.00005])", {-0.0001, 0.0001}},  // halves away from zero
      {R"([1, 1.00004, 0.99996])", {1}},
      {R"(["inf", "-inf", "NaN", 4])", {4}},
      {R"([3, -2, 0.5])", {-2, 0.5, 3}},
      {R"([])", {}},
      {R"("1")", {}},
      {R"({"0": 1})", {}},
  };
  // The vectors are compared exactly, so a rounded value has to be the same double as the literal
  // in the table, not just close to it.
  for (const auto& c : cases) EXPECT_EQ(axis_of(c.axis), c.expected) << c.axis;
  EXPECT_TRUE(stress_axis(nullptr).empty());
  // The two zeros are one value, kept as the first of them in total order.
  const auto zeros = axis_of("[0, -0.0, 0.00001]");
  // Fatal, because the next check reads the first element. All three entries collapse into one,
  // since 0.00001 also rounds to zero.
  ASSERT_EQ(zeros.size(), 1u);
  // An equality check could not tell the zeros apart, as -0.0 == 0.0 holds; only the sign bit
  // shows which one was kept.
  EXPECT_TRUE(std::signbit(zeros[0]));
}

// The order is: an empty axis, too many values, the temperature range, then the precipitation
// range. Several rows break two rules at once to pin this down: a delta of 20 with factors given
// as a text reports the empty axis, and -10.5 with 0.1 reports the temperature.
TEST(StressGridLimits, RefusalsComeInTheirOrder) {
  const std::string needs = "A stress test needs at least one temperature change and one precipitation factor.";
  const std::string count = "A stress test takes up to 9 values on each axis.";
  const std::string temperature = "Temperature changes should be between \u221210 \u00b0C and +10 \u00b0C.";
  const std::string precipitation = "Precipitation factors should be between 0.3 and 3.";
  // Count and ranges are judged on the reduced axis, and the bounds themselves are allowed. So
  // 10.00004 passes as 10 while 10.00006 becomes 10.0001 and is refused; likewise 0.29994 becomes
  // 0.2999 and falls below 0.3.
  const struct {
    const char* grid;
    std::string refusal;
  } cases[] = {
      {R"({"temperature_deltas": [], "precipitation_factors": [1]})", needs},
      {R"({"temperature_deltas": [1]})", needs},
      {R"({"temperature_deltas": ["x", null], "precipitation_factors": [1]})", needs},
      {R"({"temperature_deltas": [20], "precipitation_factors": "1"})", needs},
      // The count comes before the ranges, of either axis.
      {R"({"temperature_deltas": [0,1,2,3,4,5,6,7,8,9], "precipitation_factors": [5]})", count},
      {R"({"temperature_deltas": [50], "precipitation_factors": [1,1.1,1.2,1.3,1.4,1.5,1.6,1.7,1.8,1.9]})", count},
      // Twelve entries that reduce to nine distinct values.
      {R"({"temperature_deltas": [0,1,2,3,4,5,6,7,8,"8","8.00001",0], "precipitation_factors": [1]})", ""},
      {R"({"temperature_deltas": [10.00004, -10], "precipitation_factors": [1]})", ""},
      {R"({"temperature_deltas": [10.00006], "precipitation_factors": [1]})", temperature},
      {R"({"temperature_deltas": [-10.5], "precipitation_factors": [0.1]})", temperature},
      {R"({"temperature_deltas": [1], "precipitation_factors": [0.3, 3]})", ""},
      {R"({"temperature_deltas": [1], "precipitation_factors": [0.29996]})", ""},  // rounds to 0.3
      {R"({"temperature_deltas": [1], "precipitation_factors": [0.29994]})", precipitation},
      {R"({"temperature_deltas": [1], "precipitation_factors": [3.0001]})", precipitation},
  };
  for (const auto& c : cases) EXPECT_EQ(grid_refusal(c.grid), c.refusal) << c.grid;
}

// A missing or wrongly typed stress_grid gives an empty result, not a refusal. Once it is an
// object, the limits above apply and can throw.
TEST(StressGridLimits, AGridThatIsNoObjectIsNoStressTest) {
  for (const char* p : {R"({})", R"({"stress_grid": null})", R"({"stress_grid": [1, 2]})", R"({"stress_grid": "x"})"})
    EXPECT_FALSE(stress_grid_from(object_of(p))) << p;
  auto grid = stress_grid_from(object_of(R"({"stress_grid": {"temperature_deltas": [2, "1"], "precipitation_factors": [1]}})"));
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->temperature_deltas, (std::vector<double>{1, 2}));
  EXPECT_EQ(grid->precipitation_factors, (std::vector<double>{1}));
}

TEST(StressCellLabel, TrimmedTwoDecimalsWithTheMinusSign) {
  const struct {
    double t, p;
    const char* label;
  } cases[] = {
      {2, 0.9, "+2 \u00b0C, \u221210 % precipitation"},
      {0, 1, "0 \u00b0C, same precipitation"},
      {-1.5, 1.2, "\u22121.5 \u00b0C, +20 % precipitation"},
      {0.001, 1, "+0 \u00b0C, same precipitation"},  // not the baseline, but shown as 0
      {-0.004, 0.75, "\u22120 \u00b0C, \u221225 % precipitation"},
      {10, 3, "+10 \u00b0C, +200 % precipitation"},
      {1e-10, 1.0000000001, "0 \u00b0C, same precipitation"},
      {0.125, 1, "+0.12 \u00b0C, same precipitation"},  // an exact tie goes to the even digit
      {0.375, 1, "+0.38 \u00b0C, same precipitation"},
      {2.675, 1, "+2.67 \u00b0C, same precipitation"},  // just below the tie as a double
      {-0.25, 1.005, "\u22120.25 \u00b0C, +0.5 % precipitation"},
      {1.999, 0.3, "+2 \u00b0C, \u221270 % precipitation"},
  };
  for (const auto& c : cases) EXPECT_EQ(stress_cell_label(c.t, c.p), c.label) << c.t << " " << c.p;
}

TEST(ExpandStressGrid, OneMemberPerCellWithoutTheBaseline) {
  // The request already holds a temperature_delta, which each cell must override, and lists both
  // axes high to low, so the ascending order checked below has to come from reading the grid.
  const json::object base = object_of(R"({"temperature_delta": 5, "start_year": 2041, "pet_factor": 1.1,
      "monthly_temperature_delta": [1,1,1,1,1,1,1,1,1,1,1,1], "shift_temperature_normals": false,
      "stress_grid": {"temperature_deltas": [1, 0, -1], "precipitation_factors": [1.1, 1, 0.9]}})");
  const auto grid = stress_grid_from(base);
  ASSERT_TRUE(grid);
  const auto members = expand_stress_grid(base, *grid, "g-1", "Dry");
  // Three by three cells, less the one with delta 0 and factor 1, leave eight.
  ASSERT_EQ(members.size(), 8u);
  EXPECT_EQ(members.front().label, "\u22121 \u00b0C, \u221210 % precipitation");
  EXPECT_EQ(members.back().label, "+1 \u00b0C, +10 % precipitation");
  // Temperature varies fastest within each precipitation factor. The gap between {-1, 1} and {1,
  // 1} is the baseline cell.
  std::vector<std::pair<double, double>> cells;
  for (const auto& m : members)
    cells.emplace_back(m.parameters.at("temperature_delta").as_double(), m.parameters.at("precipitation_factor").as_double());
  EXPECT_EQ(cells, (std::vector<std::pair<double, double>>{
                       {-1, 0.9}, {0, 0.9}, {1, 0.9}, {-1, 1}, {1, 1}, {-1, 1.1}, {0, 1.1}, {1, 1.1}}));
  const auto& first = members.front().parameters;
  // The two cell values come first, ahead of the request's other keys, and the stress marks come
  // last. The monthly deltas and stress_grid are left out; without stress_grid, a member is not
  // read as a grid again.
  EXPECT_EQ(keys_of(first), (std::vector<std::string>{"temperature_delta", "precipitation_factor", "start_year",
                                                      "pet_factor", "shift_temperature_normals", "stress_group",
                                                      "stress_name", "stress_temperature_deltas",
                                                      "stress_precipitation_factors"}));
  // The marks hold the whole sorted axes, including the baseline values 0 and 1 that have no
  // member of their own. The ".0" shows that the integers of the request are stored as doubles.
  EXPECT_EQ(json::write_compact(first.at("stress_temperature_deltas")), "[-1.0,0.0,1.0]");
  EXPECT_EQ(json::write_compact(first.at("stress_precipitation_factors")), "[0.9,1.0,1.1]");
  EXPECT_EQ(first.at("stress_group"), "g-1");
  EXPECT_EQ(first.at("stress_name"), "Dry");
  EXPECT_EQ(first.at("start_year"), 2041);

  // This grid passes the limits, since both axes have a value, yet its single cell is the
  // baseline. Callers therefore have to expect an empty list from an accepted grid.
  const auto only_baseline = object_of(R"({"stress_grid": {"temperature_deltas": [0], "precipitation_factors": [1]}})");
  EXPECT_TRUE(expand_stress_grid(only_baseline, *stress_grid_from(only_baseline), "g", "n").empty());
}

// The result lies between 2 and 20, with 8 when no number can be read. Unlike the stress axes, a
// text with a leading space is not read as a number. "nan" does count as one and ends at the lower
// limit. Huge values such as 1e30 need limiting before any integer conversion, because converting
// an out-of-range double is undefined.
TEST(EnsembleSize, NumSamplesIsTruncatedAndClamped) {
  const struct {
    const char* parameters;
    std::size_t size;
  } cases[] = {
      {R"({})", 8},         {R"({"num_samples": "4"})", 4}, {R"({"num_samples": " 4"})", 8},
      {R"({"num_samples": 0})", 2},  {R"({"num_samples": 1})", 2},   {R"({"num_samples": 2.9})", 2},
      {R"({"num_samples": 3.7})", 3}, {R"({"num_samples": 20.9})", 20}, {R"({"num_samples": 25})", 20},
      {R"({"num_samples": 100})", 20}, {R"({"num_samples": -5})", 2},  {R"({"num_samples": "nan"})", 2},
      {R"({"num_samples": "inf"})", 20}, {R"({"num_samples": 1e30})", 20}, {R"({"num_samples": true})", 8},
      {R"({"num_samples": "abc"})", 8}, {R"({"num_samples": null})", 8},
  };
  for (const auto& c : cases) EXPECT_EQ(ensemble_size(object_of(c.parameters)), c.size) << c.parameters;
}

// Only the shape is judged: a non-empty list of names and non-empty ranges. The row with a range
// for B alone passes although A has none, and expansion then yields no members. A member_index
// marks a request that is already a member, which stops it from being expanded again.
TEST(SensitivityEnsemble, ExpandsOnlyARequestWithNamesAndRangesAndNoMemberIndex) {
  const struct {
    const char* parameters;
    bool expand;
  } cases[] = {
      {R"({"parameters": ["A"], "ranges": {"A": [1, 2]}})", true},
      {R"({"parameters": ["A"], "ranges": {"B": 3}})", true},
      {R"({"parameters": [], "ranges": {"A": [1, 2]}})", false},
      {R"({"parameters": ["A"], "ranges": {}})", false},
      {R"({"parameters": ["A"]})", false},
      {R"({"parameters": "A", "ranges": {"A": [1, 2]}})", false},
      {R"({"parameters": ["A"], "ranges": {"A": [1, 2]}, "member_index": 1})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(should_expand_sensitivity(object_of(c.parameters)), c.expand) << c.parameters;
}

TEST(SensitivityEnsemble, SeededDrawGivesTheReferenceMembers) {
  const auto request = object_of(R"({"parameters": ["A", "B"], "ranges": {"A": [0.5, 1.5], "B": [2, 4]}, "num_samples": 4})");
  const auto members = expand_sensitivity_members(request, 42);
  ASSERT_EQ(members.size(), 4u);
  // Exact doubles for seed 42, so a change to the generator, the order of draws or the arithmetic
  // shows up here. Each range splits into four strata: A, with a width of 0.25, takes them in the
  // order 3, 2, 1, 0, and B, with a width of 0.5, in the order 0, 3, 1, 2.
  const double a[] = {1.3514754395576942, 1.1591162747859738, 0.8856813024757859, 0.6316393522506935};
  const double b[] = {2.4246258022247082, 3.9660725660880507, 2.5656394445837174, 3.00162604817648};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& changes = members[i].at("parameter_changes").as_object();
    EXPECT_EQ(changes.at("A").as_double(), a[i]) << "member " << i + 1;
    EXPECT_EQ(changes.at("B").as_double(), b[i]) << "member " << i + 1;
  }
}

TEST(SensitivityEnsemble, MembersCarryTheRequestAndTheirMarks) {
  // Only a and c are usable: 7 is not a name and b has a single bound. The bounds of a are
  // reversed and one is a text, both of which are accepted.
  const auto request = object_of(R"({"parameters": ["a", "b", 7, "c"], "ranges": {"a": ["1.5", 0.5], "b": [2], "c": [2, 3]},
      "parameter_changes": {"old": 1}, "num_samples": "5", "note": "kept"})");
  const auto members = expand_sensitivity_members(request, 7);
  ASSERT_EQ(members.size(), 5u);
  std::set<std::string> groups;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto& m = members[i];
    // Keys already there keep their places; the marks are appended in their order.
    EXPECT_EQ(keys_of(m), (std::vector<std::string>{"parameters", "ranges", "parameter_changes", "num_samples", "note",
                                                    "parameter_mode", "sampling_method", "ensemble_group",
                                                    "member_index", "member_count"}));
    // The changes are replaced, not merged: "old" is gone, although the key parameter_changes
    // keeps its place in the member.
    EXPECT_EQ(keys_of(m.at("parameter_changes").as_object()), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(m.at("parameter_mode"), "multiplier");
    EXPECT_EQ(m.at("sampling_method"), "latin_hypercube");
    EXPECT_EQ(m.at("num_samples").to_number<int>(), 5);
    // Members count from 1, not 0.
    EXPECT_EQ(m.at("member_index").to_number<std::size_t>(), i + 1);
    EXPECT_EQ(m.at("member_count").to_number<int>(), 5);
    EXPECT_EQ(m.at("ranges"), request.at("ranges"));
    groups.insert(std::string(m.at("ensemble_group").as_string()));
  }
  // The request names no group, so one is made during expansion and shared by all five members.
  EXPECT_EQ(groups.size(), 1u);
  // A range written high first is read low first.
  for (const auto& m : members) {
    // The low bound can be drawn but the high one cannot.
    const double a = m.at("parameter_changes").at("a").as_double();
    EXPECT_GE(a, 0.5);
    EXPECT_LT(a, 1.5);
  }
}

TEST(SensitivityEnsemble, EveryParameterHasOneValueInEachStratum) {
  const auto request = object_of(R"({"parameters": ["K", "T"], "ranges": {"K": [0.2, 1.8], "T": [-3, 5]}, "num_samples": 20})");
  // The values differ from run to run, so only a property that holds for any draw can be checked.
  const auto members = expand_sensitivity_members(request);  // from the system's random source
  ASSERT_EQ(members.size(), 20u);
  // The bounds of T are written as doubles because both tuples must deduce the same type for the
  // list to compile.
  for (const auto& [name, low, high] : {std::tuple{"K", 0.2, 1.8}, std::tuple{"T", -3.0, 5.0}}) {
    std::set<int> strata;
    for (const auto& m : members) {
      const double v = m.at("parameter_changes").at(name).as_double();
      // Maps a value back to its stratum: for K, 0.5 gives 0.3 / 1.6 * 20 = 3.75, so stratum 3.
      // floor sends a value just below the range to -1, where a bare cast would hide it in stratum
      // 0.
      strata.insert(static_cast<int>(std::floor((v - low) / (high - low) * 20)));
    }
    // Twenty members filling twenty strata means that no stratum was used twice.
    EXPECT_EQ(strata, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19})) << name;
  }
}

TEST(SensitivityEnsemble, EqualSeedsRepeatAndUnusableRequestsGiveNothing) {
  const auto request =
      object_of(R"({"parameters": ["X", "X"], "ranges": {"X": [1, 2]}, "num_samples": 3, "ensemble_group": ""})");
  const auto once = expand_sensitivity_members(request, 9);
  const auto again = expand_sensitivity_members(request, 9);
  ASSERT_EQ(once.size(), 3u);
  for (std::size_t i = 0; i < once.size(); ++i) EXPECT_EQ(once[i], again[i]);
  // A name listed twice is one entry, and an empty group text is used as it is.
  EXPECT_EQ(once[0].at("parameter_changes").as_object().size(), 1u);
  EXPECT_EQ(once[0].at("ensemble_group"), "");
  const auto unseeded = expand_sensitivity_members(request);
  // Only the drawn values are compared, because they are what the missing seed should change.
  EXPECT_NE(unseeded[0].at("parameter_changes"), once[0].at("parameter_changes"));

  // One bound, a range for another name, a range given as a text and no ranges at all each yield
  // an empty list instead of an exception.
  for (const char* p : {R"({"parameters": ["a"], "ranges": {"a": [1]}})", R"({"parameters": ["a"], "ranges": {"b": [1, 2]}})",
                        R"({"parameters": ["a"], "ranges": {"a": "1-2"}})", R"({"parameters": ["a"]})"})
    EXPECT_TRUE(expand_sensitivity_members(object_of(p), 1).empty()) << p;
}

}  // namespace
}  // namespace tolvane::scenarios

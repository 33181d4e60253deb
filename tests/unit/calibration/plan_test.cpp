// The class-group rule on small parameter tables.
#include "core/json.hpp"
#include "services/calibration/plan.hpp"
#include "services/rvp_params/rvp_document.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvane::calibration {
namespace {

// A land-use table of MELT_FACTOR with classes C1, C2, ... holding the values, and one
// global parameter.
rvp_params::RvpDocument table(const std::vector<std::string>& values) {
  // Four lines come before the classes, so class C1 is line index 4 and C3 is index 6; a test
  // below relies on this.
  std::string text = ":GlobalParameter RAINSNOW_TEMP 0.5\n:LandUseParameterList\n :Parameters, MELT_FACTOR\n :Units, mm/d/C\n";
  for (std::size_t i = 0; i < values.size(); ++i) text += "  C" + std::to_string(i + 1) + ", " + values[i] + "\n";
  text += ":EndLandUseParameterList\n";
  return rvp_params::RvpDocument::parse("model.rvp", text);
}

// A group lets one search variable move several classes together. Each case gives the class values
// and the requested bounds, then the mode, range and counts the plan should report.
TEST(ClassGroupPlan, Table) {
  struct Case {
    const char* what;
    std::vector<std::string> values;
    CalibParam requested;
    // Expected: no group when mode is empty.
    std::string mode;
    // For a group these bound the factor or the offset, not the parameter value itself.
    double lo = 0, hi = 0;
    // The first counts the classes that hold a value, the second those the search moves; a zero
    // class is counted but not moved, as scaling cannot change it.
    std::size_t classes = 0, moving = 0;
    std::optional<std::string> one_way;
  };
  // The range is the one that keeps every moving class within the bounds. Scaling 0.5, 1 and 2
  // within 0.1 to 4 gives 0.1/0.5 = 0.2 up to 4/2 = 2. Shifting -1 and 2 within -5 to 5 gives -5+1
  // = -4 up to 5-2 = 3. Classes 1 and 4 within 1 to 4 leave only the factor 1, so 0.5 to 2 is used
  // instead.
  const std::vector<Case> cases{
      {"global parameter", {"1.0", "2.0"}, {"RAINSNOW_TEMP", -2, 2}, ""},
      {"classes all equal", {"3.0", "3.0"}, {"MELT_FACTOR", 1, 8}, ""},
      {"key names one class", {"1.0", "2.0"}, {"MELT_FACTOR::C1", 0.1, 4}, ""},
      {"scale", {"0.5", "1.0", "2.0"}, {"MELT_FACTOR", 0.1, 4}, "scale", 0.2, 2.0, 3, 3, std::nullopt},
      {"scale leaves a zero out", {"0.5", "1.0", "2.0", "0"}, {"MELT_FACTOR", 0.1, 4}, "scale", 0.2, 2.0, 4, 3,
       std::nullopt},
      {"shift for a negative class", {"-1", "2"}, {"MELT_FACTOR", -5, 5}, "shift", -4.0, 3.0, 2, 2, std::nullopt},
      {"empty range falls back", {"1", "4"}, {"MELT_FACTOR", 1, 4}, "scale", 0.5, 2.0, 2, 2, std::nullopt},
      {"a class at Max", {"2", "4"}, {"MELT_FACTOR", 1, 4}, "scale", 0.5, 1.0, 2, 2, std::string("down")},
      {"a class at Min", {"1", "2"}, {"MELT_FACTOR", 1, 8}, "scale", 1.0, 4.0, 2, 2, std::string("up")},
      {"shift fallback without numbers", {"nan", "1"}, {"MELT_FACTOR", 0, 2}, "shift", -1.0, 1.0, 2, 2, std::nullopt},
      // Raven's blank (-1.2345) is no class value: it neither joins the group nor makes it shift.
      {"blanks in a shift group", {"-0.5", "0.5", "-1.2345", "-1.2345"}, {"MELT_FACTOR", -1, 1}, "shift", -0.5, 0.5, 2,
       2, std::nullopt},
      {"blanks beside scaled classes", {"2", "-1.2345", "4"}, {"MELT_FACTOR", 1, 8}, "scale", 0.5, 2.0, 2, 2,
       std::nullopt},
      {"blanks beside one class", {"2", "-1.2345"}, {"MELT_FACTOR", 1, 8}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto doc = table(c.values);
    const auto planned = plan_parameter(c.requested, doc);
    // Without a group the parameter is searched directly, so its requested bounds must pass
    // through untouched.
    if (c.mode.empty()) {
      EXPECT_FALSE(planned.group);
      EXPECT_FALSE(planned.mode);
      EXPECT_EQ(planned.search.lower, c.requested.lower);
      EXPECT_EQ(planned.search.upper, c.requested.upper);
      continue;
    }
    // The lines below dereference both optionals, so the test has to stop here if either is empty.
    ASSERT_TRUE(planned.group && planned.mode);
    const auto& note = *planned.mode;
    EXPECT_EQ(note.at("mode").as_string(), c.mode);
    EXPECT_EQ(note.at("classes").to_number<std::size_t>(), c.classes);
    EXPECT_EQ(note.at("moving_classes").to_number<std::size_t>(), c.moving);
    EXPECT_EQ(planned.group->members.size(), c.moving);
    EXPECT_DOUBLE_EQ(planned.search.lower, c.lo);
    EXPECT_DOUBLE_EQ(planned.search.upper, c.hi);
    // The search starts from the value that changes nothing: offset 0 or factor 1.
    EXPECT_EQ(planned.search.initial, c.mode == "shift" ? 0.0 : 1.0);
    EXPECT_EQ(json::write_compact(note.at("range")),
              json::write_compact(json::array{json::number(c.lo), json::number(c.hi)}));
    // A range that ends at factor 1 can only lower the classes ("down"), and one that starts at 1
    // can only raise them ("up").
    if (c.one_way) EXPECT_EQ(note.at("one_way").as_string(), *c.one_way);
    else EXPECT_TRUE(note.at("one_way").is_null());
  }
}

// Whatever the search tries, the values written back keep every blank as it was and lie
// within the bounds the user gave, even for a class that started outside them.
TEST(ClassGroupPlan, WrittenValuesKeepBlanksAndStayWithinTheBounds) {
  // The negative classes make this a shift group, and C1 at -2 starts below the lower bound of -1.
  const std::vector<std::string> values = {"-2", "0.5", "-1.2345", "0.25"};
  const CalibParam requested{"MELT_FACTOR", -1, 1};
  const auto before = table(values);
  const auto planned = plan_parameter(requested, before);
  ASSERT_TRUE(planned.group);
  // Both ends of the range and an offset of 0 are tried. At 0 the sum for C1 is still -2, so
  // member_value itself has to bring the result back within the bounds.
  for (const double x : {planned.search.lower, 0.0, planned.search.upper}) {
    SCOPED_TRACE(x);
    // A fresh copy for each offset, so values written for one do not carry over to the next.
    auto after = before;
    for (const auto& [key, base] : planned.group->members) {
      const double value = planned.group->member_value(base, x);
      EXPECT_GE(value, requested.lower) << key;
      EXPECT_LE(value, requested.upper) << key;
      after.set(key, value);
    }
    // C3 is the blank class and no member of the group, so its line must keep its exact text while
    // its neighbours are rewritten.
    EXPECT_EQ(after.lines()[6], before.lines()[6]);
    EXPECT_EQ(after.lines()[6], "  C3, -1.2345");
  }
}

TEST(ClassGroupPlan, MembersAndDescription) {
  // The lower-case name still finds the table's MELT_FACTOR. Member keys take the table's spelling
  // plus the class, while the search keeps the name and the transform as requested.
  const auto planned = plan_parameter({"melt_factor", 1, 4, std::nullopt, std::string("log")}, table({"2", "4"}));
  ASSERT_TRUE(planned.group);
  EXPECT_EQ(planned.group->members, (std::vector<std::pair<std::string, double>>{{"MELT_FACTOR::C1", 2.0},
                                                                                {"MELT_FACTOR::C2", 4.0}}));
  EXPECT_EQ(planned.search.name, "melt_factor");
  EXPECT_EQ(planned.search.transform.value_or(""), "log");
  // Classes 2 and 4 within 1 to 4 allow factors from 1/2 to 4/4 = 1, so the text also has to warn
  // that the search can only go down.
  EXPECT_EQ(planned.mode->at("description").as_string(),
            "scales all 2 classes by one factor (0.500\u20131.000), keeping their ratios. A class is already at Max, "
            "so the search can only lower values; raise Max to let them grow");
  // The shift wording speaks of an offset and of kept differences, because adding one amount to -1
  // and 2 leaves them 3 apart but changes their ratio.
  const auto shift = plan_parameter({"MELT_FACTOR", -5, 5}, table({"-1", "2"}));
  EXPECT_EQ(shift.mode->at("description").as_string(),
            "shifts all 2 classes by one offset (-4.000 to 3.000), keeping their differences");
}

}  // namespace
}  // namespace tolvane::calibration

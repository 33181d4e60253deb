/*
 * Parses a small soil table and checks which requested parameter ranges could put a wilting point
 * above a field capacity. One parsed document serves both the single limit query and a table of
 * cases, where each list of ranges must give either no answer or the exact sentence expected.
 * Equal bounds pass; an answer comes only when the two sides really cross.
 */
#include "services/rvp_params/rvp_document.hpp"
#include "services/rvp_params/soil_limits.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tolvane;
using rvp_params::AskedRange;

namespace {

// Two soil classes: the default's field capacity 0.12, a fast reservoir's 0.3.
constexpr const char* kSoils =
    ":SoilParameterList\n  :Parameters, POROSITY, FIELD_CAPACITY, SAT_WILT\n  :Units, none, none, none\n"
    "  [DEFAULT], 0.5, 0.12, 0.05\n  FAST_RES, _DEFAULT, 0.3, 0.1\n:EndSoilParameterList\n";

}  // namespace

// SAT_WILT's largest value against FIELD_CAPACITY's smallest, each asked or as the model has it.
TEST(WiltingAboveCapacity, EachRangeAgainstTheOtherAskedOrHeld) {
  const auto document = rvp_params::RvpDocument::parse("soils.rvp", kSoils);
  // The cap is the smaller of the two field capacities, min(0.12, 0.3) = 0.12.
  EXPECT_EQ(rvp_params::largest_wilting_point(document), 0.12);
  struct Case {
    const char* what;
    std::vector<AskedRange> ranges;
    std::optional<std::string> sentence;
  };
  // An asked range replaces the model's value on its side. In the last case SAT_WILT goes up to
  // 0.2, above the model's 0.12, yet it passes because FIELD_CAPACITY is asked from 0.2 up.
  const std::vector<Case> cases = {
      {"nothing of the two asked", {{"MELT_FACTOR", 1, 8}}, std::nullopt},
      {"SAT_WILT up to the field capacity", {{"SAT_WILT", 0, 0.12}}, std::nullopt},
      {"SAT_WILT above it",
       {{"sat_wilt::FAST_RES", 0, 0.2}},
       "SAT_WILT up to 0.2 would lie above the model's FIELD_CAPACITY of 0.12, and Raven stops every run whose wilting "
       "point is above the field capacity. Set SAT_WILT's maximum to 0.12 or less."},
      {"FIELD_CAPACITY below the wilting point",
       {{"FIELD_CAPACITY", 0.08, 0.4}},
       "FIELD_CAPACITY down to 0.08 would lie below the model's SAT_WILT of 0.1, and Raven stops every run whose "
       "wilting point is above the field capacity. Set FIELD_CAPACITY's minimum to 0.1 or more."},
      {"both, overlapping",
       {{"FIELD_CAPACITY", 0.1, 0.4}, {"SAT_WILT", 0, 0.15}},
       "SAT_WILT up to 0.15 would lie above FIELD_CAPACITY down to 0.1, and Raven stops every run whose wilting point "
       "is above the field capacity. Keep SAT_WILT's maximum at or below FIELD_CAPACITY's minimum."},
      {"both, apart", {{"FIELD_CAPACITY", 0.2, 0.4}, {"SAT_WILT", 0, 0.2}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rvp_params::wilting_above_capacity(document, c.ranges), c.sentence) << c.what;
}

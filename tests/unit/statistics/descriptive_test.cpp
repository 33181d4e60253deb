/*
 * Checks two summaries of a sample, a short one and a wider panel, as well as a percentile list
 * and the sorting of doubles. The summaries come back as JSON objects, which expect_figures
 * compares with a table of keys and values. A figure that is undefined for the sample size must be
 * present as null, so the set of keys stays the same for each input.
 */
#include "services/statistics/descriptive.hpp"

#include "core/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

using namespace tolvane;
using statistics::descriptive;
using statistics::descriptive_panel;

namespace {

// Keys in order with their values: a number, or nullopt for null.
using Expected = std::vector<std::pair<const char*, std::optional<double>>>;

// Compares key by key in the object's own order, so a reordered key fails as much as a wrong
// number. The size check comes first because the iterator would otherwise run past the end of a
// shorter object. The tolerance is relative, but never tighter than 1e-12 absolute, which keeps
// expected zeros usable.
void expect_figures(const json::object& o, const Expected& expected, const char* what) {
  ASSERT_EQ(o.size(), expected.size()) << what;
  auto it = o.begin();
  for (const auto& [key, value] : expected) {
    EXPECT_EQ(it->key(), key) << what;
    if (!value) {
      EXPECT_TRUE(it->value().is_null()) << what << " " << key;
    } else {
      auto got = json::as_number(it->value());
      ASSERT_TRUE(got) << what << " " << key;
      EXPECT_NEAR(*got, *value, 1e-12 * std::max(1.0, std::abs(*value))) << what << " " << key;
    }
    ++it;
  }
}

}  // namespace

// The deviation divides by n - 1: for 1, 2, 3, 4 the squares sum to 5, giving sqrt(5/3). A single
// value leaves a divisor of 0, hence null.
TEST(Descriptive, ShortSummaryTable) {
  const std::optional<double> null;
  struct Case {
    std::vector<double> values;
    Expected expected;
  } cases[] = {
      {{}, {{"count", 0}, {"mean", null}, {"min", null}, {"max", null}, {"stdev", null}}},
      {{5}, {{"count", 1}, {"mean", 5}, {"min", 5}, {"max", 5}, {"stdev", null}}},
      {{1, 2, 3, 4}, {{"count", 4}, {"mean", 2.5}, {"min", 1}, {"max", 4}, {"stdev", std::sqrt(5.0 / 3.0)}}},
      {{-3, 8, 0.5}, {{"count", 3}, {"mean", 5.5 / 3}, {"min", -3}, {"max", 8}, {"stdev", 5.619905100029122}}},
  };
  for (const auto& c : cases) expect_figures(descriptive(c.values), c.expected, "descriptive");
  // The count is stored as an integer, so it is written as 0 and not 0.0.
  EXPECT_TRUE(descriptive(std::vector<double>{1, 2}).at("count").is_uint64());
  EXPECT_EQ(json::write_compact(descriptive(std::vector<double>{})),
            R"({"count":0,"mean":null,"min":null,"max":null,"stdev":null})");
}

// Quartiles interpolate at p * (n - 1): for 1, 2, 4 q25 sits at 0.5, halfway between 1 and 2. Skew
// needs three values and kurtosis four, except that two or more equal values give 0 for both.
// Kurtosis is the sample-corrected excess: 1 to 5 gives -1.3 before the correction and -1.2 after
// it.
TEST(Descriptive, PanelTable) {
  const std::optional<double> null;
  struct Case {
    std::vector<double> values;
    Expected expected;
  } cases[] = {
      {{},
       {{"count", 0}, {"mean", null}, {"median", null}, {"std", null}, {"min", null}, {"max", null}, {"q25", null},
        {"q75", null}, {"skew", null}, {"kurtosis", null}}},
      {{7},
       {{"count", 1}, {"mean", 7}, {"median", 7}, {"std", null}, {"min", 7}, {"max", 7}, {"q25", 7}, {"q75", 7},
        {"skew", null}, {"kurtosis", null}}},
      {{3, 3, 3},
       {{"count", 3}, {"mean", 3}, {"median", 3}, {"std", 0}, {"min", 3}, {"max", 3}, {"q25", 3}, {"q75", 3},
        {"skew", 0}, {"kurtosis", 0}}},
      {{3, 3},
       {{"count", 2}, {"mean", 3}, {"median", 3}, {"std", 0}, {"min", 3}, {"max", 3}, {"q25", 3}, {"q75", 3},
        {"skew", 0}, {"kurtosis", 0}}},
      {{1, 2},
       {{"count", 2}, {"mean", 1.5}, {"median", 1.5}, {"std", std::sqrt(0.5)}, {"min", 1}, {"max", 2}, {"q25", 1.25},
        {"q75", 1.75}, {"skew", null}, {"kurtosis", null}}},
      {{1, 2, 4},
       {{"count", 3}, {"mean", 7.0 / 3}, {"median", 2}, {"std", 1.5275252316519468}, {"min", 1}, {"max", 4},
        {"q25", 1.5}, {"q75", 3}, {"skew", 0.9352195295828235}, {"kurtosis", null}}},
      {{5, 1, 4, 2, 3},
       {{"count", 5}, {"mean", 3}, {"median", 3}, {"std", 1.5811388300841898}, {"min", 1}, {"max", 5}, {"q25", 2},
        {"q75", 4}, {"skew", 0}, {"kurtosis", -1.2}}},
      {{1, 2, 3, 4, 100},
       {{"count", 5}, {"mean", 22}, {"median", 3}, {"std", 43.617656975128774}, {"min", 1}, {"max", 100}, {"q25", 2},
        {"q75", 4}, {"skew", 2.232395911636458}, {"kurtosis", 4.986865957200655}}},
      {{3.1, 0.5, 7.25, 2.0, 9.9, 4.4, 1.3},
       {{"count", 7}, {"mean", 4.064285714285714}, {"median", 3.1}, {"std", 3.4120758937576263}, {"min", 0.5},
        {"max", 9.9}, {"q25", 1.65}, {"q75", 5.825}, {"skew", 0.9105040234827362}, {"kurtosis", -0.23005465683722975}}},
  };
  for (const auto& c : cases) expect_figures(descriptive_panel(c.values), c.expected, "panel");
}

// These values are sample members, not interpolated: they match index p * 9 rounded to the
// nearest, with 4.5 going up to 5, so p = 0.5 gives 6 where a median would be 5.5.
TEST(Descriptive, PercentileListUsesNearestRank) {
  std::vector<double> one_to_ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(json::write_compact(statistics::percentile_list(one_to_ten)),
            R"([{"p":0.05,"value":1.0},{"p":0.1,"value":2.0},{"p":0.25,"value":3.0},{"p":0.5,"value":6.0},)"
            R"({"p":0.75,"value":8.0},{"p":0.9,"value":9.0},{"p":0.95,"value":10.0}])");
  auto empty = statistics::percentile_list(std::vector<double>{});
  ASSERT_EQ(empty.size(), 7u);
  for (const auto& e : empty) EXPECT_TRUE(e.at("value").is_null());
}

TEST(Descriptive, SortOrderPutsNanLastAndKeepsTheInput) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> v = {3, nan, -1, 2, nan, -std::numeric_limits<double>::infinity()};
  // Plain < gives no valid sort order once NaN is present, so NaN needs a fixed place, here after
  // the largest number.
  auto s = statistics::sorted_copy(v);
  EXPECT_EQ(s[0], -std::numeric_limits<double>::infinity());
  EXPECT_EQ(s[1], -1);
  EXPECT_EQ(s[3], 3);
  EXPECT_TRUE(std::isnan(s[4]) && std::isnan(s[5]));
  EXPECT_EQ(v[0], 3);  // the input is not reordered
  EXPECT_EQ(statistics::cmp_f64(-0.0, 0.0), std::weak_ordering::equivalent);
}

/*
 * Compares whole JSON texts of ensemble summaries, so key order and number format are fixed
 * together with the mean and both quantiles.
 */
#include "services/statistics/uncertainty/ensemble.hpp"

#include "core/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace st = tolvane::statistics::uncertainty;
namespace json = tolvane::json;

namespace {

// M members, member k holding the value k + 1 at a single step (in shuffled order).
std::vector<std::vector<double>> one_step(int m) {
  std::vector<std::vector<double>> members;
  // 7 shares no factor with 10, 20 or 100, so the values are a permutation of 1 to m; with m = 7
  // they would all be 1.
  for (int k = 0; k < m; ++k) members.push_back({static_cast<double>((k * 7) % m + 1)});
  return members;
}

}  // namespace

TEST(Ensemble, OrderStatisticsWithoutInterpolation) {
  struct Case {
    int members;
    const char* expected;
  };
  // Expected quantiles are the sorted members at index floor(p * m): for m = 20, index 1 holds 2
  // and index 19 holds 20.
  for (auto c : {Case{10, R"({"mean":[5.5],"q05":[1.0],"q95":[10.0],"member_count":10})"},
                 Case{20, R"({"mean":[10.5],"q05":[2.0],"q95":[20.0],"member_count":20})"},
                 Case{100, R"({"mean":[50.5],"q05":[6.0],"q95":[96.0],"member_count":100})"}})
    EXPECT_EQ(json::write_compact(st::ensemble_summary(one_step(c.members))), c.expected) << c.members;
}

TEST(Ensemble, StepsStopAtTheShortestMember) {
  EXPECT_EQ(json::write_compact(st::ensemble_summary({{1, 2, 3}, {4, 5}})),
            R"({"mean":[2.5,3.5],"q05":[1.0,2.0],"q95":[4.0,5.0],"member_count":2})");
  EXPECT_EQ(json::write_compact(st::ensemble_summary({{1.5, -2, 8}})),
            R"({"mean":[1.5,-2.0,8.0],"q05":[1.5,-2.0,8.0],"q95":[1.5,-2.0,8.0],"member_count":1})");
  EXPECT_EQ(json::write_compact(st::ensemble_summary({})), R"({"mean":[],"q05":[],"q95":[],"member_count":0})");
  // An empty member leaves no common step, yet it still counts in member_count.
  EXPECT_EQ(json::write_compact(st::ensemble_summary({{1, 2}, {}})),
            R"({"mean":[],"q05":[],"q95":[],"member_count":2})");
}

// Which tables the browser views get thinned: none that an ordinary model writes.
#include "services/results/display_thinning.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tolvane::results {
namespace {

// rows × series of a daily flow, each series' own wave.
hydrograph_csv::Table table_of(std::size_t rows, std::size_t series) {
  hydrograph_csv::Table t;
  t.timestamps.reserve(rows, rows * 10);
  for (std::size_t r = 0; r < rows; ++r) t.timestamps.push_back(std::to_string(r));
  for (std::size_t s = 0; s < series; ++s) {
    auto& c = t.columns.emplace_back();
    c.variable = "Sub" + std::to_string(s);
    c.file = s == 0 ? std::optional<std::string>("obs.csv") : std::nullopt;
    c.values.resize(rows);
    for (std::size_t r = 0; r < rows; ++r) c.values[r] = 10 + std::sin(static_cast<double>(r + s) / 58.0);
  }
  return t;
}

TEST(DisplayThinning, ACenturyOfDailyFlowsAtTwentyGaugesComesWhole) {
  // 100 years of days, precipitation and a simulated and an observed flow per gauge.
  EXPECT_FALSE(thinned_for_display(table_of(36'526, 41)));
  // As many rows as a thinned answer keeps are never thinned, however many series.
  EXPECT_FALSE(thinned_for_display(table_of(kThinnedAnswerRows, kWholeAnswerValues / kThinnedAnswerRows + 1)));
}

TEST(DisplayThinning, ATableOverTheThresholdKeepsItsColumnsAndAtMostTheRowLimit) {
  const auto big = table_of(kWholeAnswerValues / 41 + 1, 41);
  const auto thinned = thinned_for_display(big);
  ASSERT_TRUE(thinned);
  EXPECT_LE(thinned->timestamps.size(), kThinnedAnswerRows + 1);
  EXPECT_GT(thinned->timestamps.size(), kThinnedAnswerRows / 2);
  EXPECT_EQ(thinned->timestamps[0], big.timestamps[0]);
  EXPECT_EQ(thinned->timestamps[thinned->timestamps.size() - 1], big.timestamps[big.timestamps.size() - 1]);
  ASSERT_EQ(thinned->columns.size(), big.columns.size());
  for (std::size_t c = 0; c < big.columns.size(); ++c) {
    EXPECT_EQ(thinned->columns[c].variable, big.columns[c].variable);
    EXPECT_EQ(thinned->columns[c].file, big.columns[c].file);
    EXPECT_EQ(thinned->columns[c].values.size(), thinned->timestamps.size());
    const std::size_t row = std::stoul(std::string(thinned->timestamps[7]));
    EXPECT_EQ(thinned->columns[c].values[7], big.columns[c].values[row]);
  }
}

}  // namespace
}  // namespace tolvane::results

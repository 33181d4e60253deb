/*
 * Feeds output lines to progress_after, whose result goes back in as the next starting value. With
 * a time window, a line that begins with a date sets the share done; without one, lines are merely
 * counted.
 */
#include "services/execution/progress.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::execution {
namespace {

TEST(Progress, DatedLinesAgainstTheWindow) {
  auto window = model_reader::simulation_window(":StartDate 2000-01-01\n:Duration 100\n");
  ASSERT_TRUE(window);
  double p = 0.05;
  // 2000-02-20 is 50 days into the 100-day window, so half of the 0.85 span is added to 0.05.
  const std::vector<std::pair<std::string, double>> steps = {
      {"Simulation Start...", 0.05},         {"2000-01-01", 0.05},
      {"  some header line 2000-02-20", 0.05}, {"2000-02-20", 0.05 + 0.85 * 0.5},
      {"2000-02-10", 0.05 + 0.85 * 0.5},      // never back
      {"2001-01-01", 0.90},                    // clamped to the window's end
      {"...Raven Simulation Complete: run1", 0.95}, {"2000-01-02", 0.95}};
  for (const auto& [line, want] : steps) {
    p = progress_after(p, line, window);
    EXPECT_NEAR(p, want, 1e-12) << line;
  }
}

TEST(Progress, WithoutAWindowEachLineAddsAHundredthUpToNineTenths) {
  double p = 0.05;
  // From 0.05, some 85 lines reach the cap; the rest must leave it there.
  for (int i = 0; i < 200; ++i) p = progress_after(p, "line", std::nullopt);
  EXPECT_DOUBLE_EQ(p, 0.9);
  EXPECT_DOUBLE_EQ(progress_after(0.05, "x", std::nullopt), 0.060000000000000005);
  EXPECT_DOUBLE_EQ(progress_after(0.3, "Successful Simulation", std::nullopt), 0.95);
  EXPECT_DOUBLE_EQ(progress_after(0.3, "==> SUCCESSFUL simulation", std::nullopt), 0.95);
  // One letter short of the closing message, so it counts as an ordinary line.
  EXPECT_NEAR(progress_after(0.3, "Raven Simulation Complet", std::nullopt), 0.31, 1e-12);
}

}  // namespace
}  // namespace tolvane::execution

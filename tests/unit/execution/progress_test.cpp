#include "services/execution/progress.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::execution {
namespace {

TEST(SimulatedWindow, StartAndTheLastEndOrDuration) {
  struct Case {
    const char* rvi;
    std::optional<double> days;  // end - start
  } cases[] = {
      {":StartDate 2002-10-01 00:00:00\n:Duration 730 # two years\n", 730.0},
      {":StartDate 2002-10-01\n:EndDate 2003-10-01 00:00:00\n", 365.0},
      {":StartDate 2002-10-01 12:00:00\n:Duration 1.5\n", 1.5},
      {":StartDate 2002-10-01\n:EndDate 2003-10-01\n:Duration 10\n", 10.0},  // the last one counts
      {":StartDate 2002-10-01\n:Duration 10\n:EndDate 2002-10-03\r\n", 2.0},
      {":Duration 10\n", std::nullopt},
      {":StartDate 2002-10-01\n", std::nullopt},
      {":StartDate 2002-10-01\n:Duration -5\n", std::nullopt},
      // The whole word is the number, by the one decimal rule.
      {":StartDate 2002-10-01\n:Duration 12abc\n", std::nullopt},
      {":StartDate 2002-10-01\n:Duration +10\n", 10.0},
      {":StartDate 2002-10-01\n:Duration 1e999\n", std::nullopt},
      {":StartDate 2002-10-01\n:EndDate 2002-09-01\n", std::nullopt},
      {"# :StartDate 2002-10-01\n:Duration 10\n", std::nullopt},
      {":startdate 2002-10-01\n:Duration 10\n", std::nullopt},  // Raven ignores that spelling
  };
  for (const auto& c : cases) {
    auto w = simulated_window(c.rvi);
    ASSERT_EQ(w.has_value(), c.days.has_value()) << c.rvi;
    using Days = std::chrono::duration<double, std::ratio<86400>>;
    if (w) {
      EXPECT_DOUBLE_EQ(Days(w->end - w->start).count(), *c.days) << c.rvi;
    }
  }
}

TEST(Progress, DatedLinesAgainstTheWindow) {
  auto window = simulated_window(":StartDate 2000-01-01\n:Duration 100\n");
  ASSERT_TRUE(window);
  double p = 0.05;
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
  for (int i = 0; i < 200; ++i) p = progress_after(p, "line", std::nullopt);
  EXPECT_DOUBLE_EQ(p, 0.9);
  EXPECT_DOUBLE_EQ(progress_after(0.05, "x", std::nullopt), 0.060000000000000005);
  EXPECT_DOUBLE_EQ(progress_after(0.3, "Successful Simulation", std::nullopt), 0.95);
  EXPECT_DOUBLE_EQ(progress_after(0.3, "==> SUCCESSFUL simulation", std::nullopt), 0.95);
  EXPECT_NEAR(progress_after(0.3, "Raven Simulation Complet", std::nullopt), 0.31, 1e-12);
}

}  // namespace
}  // namespace tolvane::execution

// The simulation window as Raven 4.12 reads it: the last of :EndDate and :Duration decides.
#include "services/model_reader/window.hpp"

#include "support/project_fixture.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace tolvane::model_reader {
namespace {

using Days = std::chrono::duration<double, std::ratio<86400>>;

TEST(SimulationWindow, TheLastOfEndDateAndDurationDecides) {
  struct Case {
    const char* rvi;
    std::optional<double> days;  // end - start
  } cases[] = {
      {":StartDate 2002-10-01 00:00:00\n:Duration 730 # two years\n", 730.0},
      {":StartDate 2002-10-01\n:EndDate 2003-10-01 00:00:00\n", 365.0},
      {":StartDate 2002-10-01 12:00:00\n:Duration 1.5\n", 1.5},
      // Raven 4.12 on Salmon_HBV: ":EndDate 1980-12-31" then ":Duration 3000" runs 3,000 days.
      {":StartDate 2002-10-01\n:EndDate 2003-10-01\n:Duration 10\n", 10.0},
      {":StartDate 2002-10-01\n:Duration 10\n:EndDate 2002-10-03\r\n", 2.0},
      {":StartDate 2002-10-01\n:EndDate 2000-01-01\n:Duration 10\n", 10.0},
      {":StartDate 2002-10-01\n", 365.0},  // Raven's default length
      {":Duration 10\n", std::nullopt},
      {":StartDate 2002-10-01\n:Duration -5\n", std::nullopt},
      // The whole word is the number, by the one decimal rule.
      {":StartDate 2002-10-01\n:Duration 12abc\n", std::nullopt},
      {":StartDate 2002-10-01\n:Duration +10\n", 10.0},
      {":StartDate 2002-10-01\n:Duration 1e999\n", std::nullopt},
      // An end before the start stops Raven ("Model duration less than zero").
      {":StartDate 2002-10-01\n:Duration 10\n:EndDate 2002-09-01\n", std::nullopt},
      {":StartDate 2002-10-01\n:EndDate 2002-10-01\n", std::nullopt},
      {"# :StartDate 2002-10-01\n:Duration 10\n", std::nullopt},
      {":startdate 2002-10-01\n:Duration 10\n", std::nullopt},  // Raven ignores that spelling
      {":StartDate 2002-10-01\n:Duration 10\n:enddate 2002-10-03\n", 10.0},
      {":StartDate, 2002-10-01, 00:00:00\n:Duration, 4\n", 4.0},  // commas separate words
  };
  for (const auto& c : cases) {
    const auto w = simulation_window(c.rvi);
    ASSERT_EQ(w.has_value(), c.days.has_value()) << c.rvi;
    if (w) {
      EXPECT_DOUBLE_EQ(Days(w->end - w->start).count(), *c.days) << c.rvi;
      EXPECT_DOUBLE_EQ(w->duration_days, *c.days) << c.rvi;
    }
  }
}

// A redirected file's lines count where the redirect stands, and the deciding line is named.
TEST(SimulationWindow, ReadsTheRedirectedLinesInPlaceAndNamesTheDecidingLine) {
  testing::TempDir tmp;
  testing::write_file(tmp.path() / "model.rvi",
                      ":StartDate 2000-01-01 00:00:00\n:EndDate 2000-12-31 00:00:00\n:RedirectToFile period.rvi\n"
                      ":TimeStep 1.0\n");
  testing::write_file(tmp.path() / "period.rvi", "# the run's length\n:Duration 20\n");
  const Model model = read(tmp.path(), "model.rvi");
  const auto w = simulation_window(model);
  ASSERT_TRUE(w);
  EXPECT_DOUBLE_EQ(w->duration_days, 20);
  ASSERT_TRUE(w->end_line);
  EXPECT_EQ(model.files[w->end_line->file].label, "period.rvi");
  EXPECT_EQ(w->end_line->line, 2u);
}

}  // namespace
}  // namespace tolvane::model_reader

// The water-supply summary of a run's demand file, in the form Raven writes it.
#include "services/model_changes/water_use/water_supply.hpp"

#include "support/project_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace tolvane::model_changes::water_use {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// The helpers compare compact JSON text, so the order of the keys and the printed digits are part
// of what is checked.
class WaterSupply : public ::testing::Test {
 protected:
  testing::TempDir tmp_;
  // Writes the file and then summarises the whole folder. A second call with the same name
  // replaces the earlier file, which lets one test go through several inputs.
  json::value summary_of(std::string_view csv, const std::string& name = "Demands.csv") const {
    write_file(tmp_.path() / name, csv);
    return water_use_summary(tmp_.path());
  }
  static std::string site(const json::value& summary, std::size_t i) {
    return json::write_compact(summary.at("demands").at(i));
  }
  static std::string total(const json::value& summary) { return json::write_compact(summary.at("total")); }
};

TEST_F(WaterSupply, RavensDemandFileWithItsTimeZeroRowLeftOut) {
  // The hbv columns, totals included, are not sites: a site is a name with both a "(demand)" and a
  // "(delivery)" column.
  const json::value s = summary_of(
      "time,date,hour,hbv [m3/s],hbv (min.) [m3/s],hbv (total dem.) [m3/s],hbv (total del.) [m3/s],"
      "hbv (total ret.) [m3/s],D1a (demand) [m3/s],D1a (delivery) [m3/s],D1b (demand) [m3/s],D1b (delivery) [m3/s]\n"
      "0,1954-01-01,00:00:00.00,1,0,0,0,0,0,0,0,0\n"
      "1,1954-01-02,00:00:00.00,10,2,1,1,0,0.5,0.5,0.5,0.5\n"
      "2,1954-01-03,00:00:00.00,1.5,2,1,0.75,0,0.5,0.5,0.5,0.25\n"
      "3,1954-01-04,00:00:00.00,1.2,2,1,0.5,0,0.5,0.4999,0.5,0\n"
      "4,1954-01-05,00:00:00.00,1.2,2,1,0.5,0,0.5,,0.5,0\n");
  ASSERT_TRUE(s.is_object());
  EXPECT_EQ(s.at("demands").as_array().size(), 2u);
  // Four rows: the empty delivery is not counted but still divides.
  EXPECT_EQ(site(s, 0),
            R"({"name":"D1a","mean_demand":0.375,"mean_delivered":0.374975,"percent_met":99.99333333333334,)"
            R"("days_with_demand":3,"shortfall_days":0})");
  EXPECT_EQ(site(s, 1),
            R"({"name":"D1b","mean_demand":0.5,"mean_delivered":0.1875,"percent_met":37.5,)"
            R"("days_with_demand":4,"shortfall_days":3})");
  // A row with a gap at one site is left out of the total for both: three rows of 1.0 over four
  // give 0.75, not the 0.875 the two site means add up to. Delivered is (1 + 0.75 + 0.4999) / 4.
  // The 0.0001 missing in the third row is too little to count for D1a, but D1b gets nothing
  // there, so the total is short on two days.
  EXPECT_EQ(total(s),
            R"({"name":"All withdrawals","mean_demand":0.75,"mean_delivered":0.5624750000000001,)"
            R"("percent_met":74.99666666666668,)"
            R"("days_with_demand":3,"shortfall_days":2})");
}

// Raven stamps each step with its end: on an hourly run the step ending at midnight
// belongs to the day before. Days count once however many of their steps had demand.
TEST_F(WaterSupply, AnHourlyRunCountsCalendarDaysAndNamesItsStep) {
  std::string csv = "time,date,hour,D1a (demand) [m3/s],D1a (delivery) [m3/s]\n0,2001-01-01,00:00:00.00,0,0\n";
  for (int h = 1; h <= 72; ++h) {
    // Integer division gives the stamp's date: hour 24 is written as 00:00 on day 2, though it
    // ends day 1.
    const int day = 1 + h / 24, hour = h % 24;
    const bool demand = h <= 30;           // the first day whole, then six hours of the second
    const bool short_of_it = h == 24 || h == 25;  // the last hour of day 1 and the first of day 2
    char line[96];
    // Six significant digits turn 1/24 into 0.0416667, so the step has to be recognised from a
    // rounded time.
    std::snprintf(line, sizeof line, "%.6g,2001-01-%02d,%02d:00:00.00,%s,%s\n", h / 24.0, day, hour,
                  demand ? "1" : "0", demand ? (short_of_it ? "0.5" : "1") : "0");
    csv += line;
  }
  const json::value s = summary_of(csv);
  ASSERT_TRUE(s.is_object());
  EXPECT_EQ(s.at("time_step"), "1 hour");
  EXPECT_EQ(s.at("demands").at(0).at("days_with_demand"), 2);
  // Hours 24 and 25 are both stamped 2001-01-02. Counting by the stamp would give one day;
  // counting by the day in which the step lies gives two.
  EXPECT_EQ(s.at("demands").at(0).at("shortfall_days"), 2);
  EXPECT_EQ(s.at("total").at("days_with_demand"), 2);

  // Without the row of time 0 the first row's time gives the step.
  const json::value period_starting = summary_of(
      "time,date,hour,D1a (demand) [m3/s],D1a (delivery) [m3/s]\n0.0416667,2001-01-01,01:00:00.00,1,1\n"
      "0.0833333,2001-01-01,02:00:00.00,1,1\n");
  EXPECT_EQ(period_starting.at("time_step"), "1 hour");
  // Two hours with demand on the same date make one day.
  EXPECT_EQ(period_starting.at("total").at("days_with_demand"), 1);

  // A daily file names its step and counts a day per row, as before.
  const json::value daily = summary_of(
      "time,date,hour,D1a (demand) [m3/s],D1a (delivery) [m3/s]\n0,1954-01-01,00:00:00.00,0,0\n"
      "1,1954-01-02,00:00:00.00,1,1\n2,1954-01-03,00:00:00.00,1,0\n");
  EXPECT_EQ(daily.at("time_step"), "1 day");
  EXPECT_EQ(daily.at("total").at("days_with_demand"), 2);
  EXPECT_EQ(daily.at("total").at("shortfall_days"), 1);
}

TEST_F(WaterSupply, TheFiguresOfOneFarm) {
  // There is no hour column, the lines end in CRLF and the site name has a space. The first time
  // is 1, so no row is dropped.
  const json::value s = summary_of(
      "time,date,Farm A (demand) [m3/s],Farm A (delivery) [m3/s]\r\n1,2000-01-01,2,2\r\n2,2000-01-02,2,1.5\r\n"
      "3,2000-01-03,0,0\r\n");
  std::string farm = site(s, 0);
  EXPECT_EQ(farm,
            R"({"name":"Farm A","mean_demand":1.3333333333333333,"mean_delivered":1.1666666666666667,)"
            R"("percent_met":87.5,"days_with_demand":2,"shortfall_days":1})");
  // With a single site the total has the same figures, so only the name is swapped. The replace
  // edits farm in place, which is why it isn't const.
  EXPECT_EQ(total(s), farm.replace(farm.find("Farm A"), 6, "All withdrawals"));

  // Small gaps are tolerated: 1.999 of 2 is not a shortfall, 1.99 is. The mean still uses the
  // exact amounts, 3.989 / 2 = 1.9945.
  EXPECT_EQ(site(summary_of("time,X (demand) [m3/s],X (delivery) [m3/s]\n1,2,1.999\n2,2,1.99\n"), 0),
            R"({"name":"X","mean_demand":2.0,"mean_delivered":1.9945,"percent_met":99.725,)"
            R"("days_with_demand":2,"shortfall_days":1})");
  // The second row has no demand, so its delivery of 1 is ignored, but the row still divides: 4 /
  // 2 = 2.0.
  EXPECT_EQ(site(summary_of("time,X (demand) [m3/s],X (delivery) [m3/s]\n1,4,4\n2,,1\n"), 0),
            R"({"name":"X","mean_demand":2.0,"mean_delivered":2.0,"percent_met":100.0,)"
            R"("days_with_demand":1,"shortfall_days":0})");
  // Without demand there is nothing to take a percentage of, so percent_met is null and not 0 or
  // 100.
  EXPECT_EQ(site(summary_of("time,X (demand) [m3/s],X (delivery) [m3/s]\n1,0,0\n2,0,0\n"), 0),
            R"({"name":"X","mean_demand":0.0,"mean_delivered":0.0,"percent_met":null,)"
            R"("days_with_demand":0,"shortfall_days":0})");
  // A header without rows still names the site and gives zero means instead of dividing by no
  // rows.
  EXPECT_EQ(site(summary_of("time,X (demand) [m3/s],X (delivery) [m3/s]\n"), 0),
            R"({"name":"X","mean_demand":0.0,"mean_delivered":0.0,"percent_met":null,)"
            R"("days_with_demand":0,"shortfall_days":0})");
}

TEST_F(WaterSupply, NullWithoutADemandFileOrASiteWithDeliveries) {
  EXPECT_TRUE(water_use_summary(tmp_.path() / "missing").is_null());
  // Has to come before the summary_of calls, while the folder is still empty.
  EXPECT_TRUE(water_use_summary(tmp_.path()).is_null());
  // The file name is matched by letter case, so "demands.csv" is passed over.
  EXPECT_TRUE(summary_of("time,X (demand) [m3/s],X (delivery) [m3/s]\n1,2,2\n", "demands.csv").is_null());
  EXPECT_TRUE(summary_of("", "Demands.csv").is_null());
  // Demand and delivery belong to different names, so neither makes a site.
  EXPECT_TRUE(summary_of("time,X (demand) [m3/s],Y (delivery) [m3/s]\n1,2,2\n").is_null());
}

TEST_F(WaterSupply, TheFirstDemandFileByName) {
  // Written before run1 so that the order of creation can't give the expected answer by chance.
  write_file(tmp_.path() / "run2_Demands.csv", "time,B (demand) [m3/s],B (delivery) [m3/s]\n1,1,1\n");
  write_file(tmp_.path() / "run1_Demands.csv", "time,A (demand) [m3/s],A (delivery) [m3/s]\n1,1,1\n");
  // A folder whose name sorts ahead of both files: it must be passed over, not opened as the first
  // match.
  fs::create_directories(tmp_.path() / "0_Demands.csv");
  EXPECT_EQ(water_use_summary(tmp_.path()).at("demands").at(0).at("name"), "A");
}

}  // namespace
}  // namespace tolvane::model_changes::water_use

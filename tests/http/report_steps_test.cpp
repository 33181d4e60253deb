// A model of hourly or 15-minute steps: the reports count its records as steps of its own
// length, never as days, in every sentence, table head and caption, and a sentence says the
// days those steps fall on. With the stand-in Raven.
#include "run_support.hpp"
#include "support/json_fields.hpp"

#include "core/text.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace tolvane::testing {
namespace {

TEST(ReportSteps, NoCountOfStepsIsCalledDays) {
  TOLVANE_REQUIRE_FIXTURES();
  struct Case {
    const char* step;
    const char* duration;
    const char* steps;  // how the report names them
    const char* adjective;
  };
  for (const auto& c : {Case{"1:00:00", "40", "hourly steps", "hourly"}, Case{"0:15:00", "12", "15-minute steps", "15-minute"}}) {
    SCOPED_TRACE(c.step);
    TempDir tmp;
    TestServer server;
    const std::string project = open_model(server, tmp.path(), "Irondequoit", "Irondequoit");
    set_time_step(tmp.path() / "Irondequoit" / "Irondequoit.rvi", c.step, c.duration);
    const auto id = id_of(start_run(server, start_body(project, stand_in_raven(tmp.path()))));
    ASSERT_EQ(status_of(wait_run_end(server, id)), "completed");

    for (const char* type : {"technical", "executive"}) {
      SCOPED_TRACE(type);
      const auto r = server.post_json("/api/reporting/generate", R"({"project_id":")" + project +
                                                                     R"(","format":"markdown","report_type":")" + type + "\"}");
      ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
      const std::string report = server.get("/api/reporting/download/" + str(r.json(), "filename")).body;
      EXPECT_NE(report.find(c.steps), std::string::npos) << report.substr(0, 3000);
      // A count of records called days or "d", or a column of them headed "Days" (the run's
      // length is a count of days, and said so, as are the days a count of steps falls on).
      const std::string steps_without_days = std::regex_replace(report, std::regex("(steps?) on [0-9,]+ days?"), "$1 on N days");
      std::smatch day_count;
      EXPECT_FALSE(std::regex_search(steps_without_days, day_count,
                                     std::regex("[0-9][0-9,]* (days (with|scored|both|paired)|d\\)|days \\(lowest)")))
          << day_count.str() << "\n" << report.substr(0, 3000);
      EXPECT_EQ(report.find("| Days"), std::string::npos) << report.substr(0, 3000);
      // A sentence's count of steps says the days they fall on; a table cell or head need not.
      std::size_t counts = 0;
      for (const auto line : text::split_lines(report)) {
        if (line.starts_with("|")) continue;
        const std::string sentence(line);
        const std::regex steps("[0-9][0-9,]* " + std::string(c.adjective) + " steps?( on ([0-9,]+) days?)?");
        for (auto it = std::sregex_iterator(sentence.begin(), sentence.end(), steps); it != std::sregex_iterator(); ++it) {
          ++counts;
          EXPECT_TRUE((*it)[1].matched) << it->str() << " in: " << sentence;
          // Every day of the run has its observation: a row stamped at the midnight that
          // closes a day is of that day, so the run's last stamp opens no day of its own.
          if ((*it)[2].matched) {
            EXPECT_EQ((*it)[2].str(), c.duration) << sentence;
          }
        }
      }
      EXPECT_GT(counts, 0u) << report.substr(0, 3000);
    }
  }
}

}  // namespace
}  // namespace tolvane::testing

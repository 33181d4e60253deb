// The simulation period: the primary .rvi's dates rewritten, after the forcing is checked
// to cover every day.
#include "services/model_changes/period/period.hpp"
#include "core/file_env.hpp"

#include "core/atomic_write.hpp"
#include "support/project_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tolvane::model_changes::period {
namespace {

namespace fs = std::filesystem;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;
using testing::app_failure;
using testing::write_file;

year_month_day ymd(int y, unsigned m, unsigned d) { return year_month_day{year{y}, month{m}, day{d}}; }

class PeriodRewrites : public ::testing::Test {
 protected:
  testing::TempDir tmp_;
  fs::path model_ = tmp_.path();
  fs::path rvi_ = model_ / "model.rvi";

  std::string period(const std::string& rvi, year_month_day start, year_month_day end) const {
    write_file(rvi_, rvi);
    return apply_period(files::env(), model_, std::nullopt, start, end);
  }
  std::string rvi() const { return files::read_file(rvi_); }
};

TEST_F(PeriodRewrites, ADayWithoutEndOrDurationGainsADuration) {
  EXPECT_EQ(period("# model\n:StartDate 1999-01-01 00:00:00\n:TimeStep 1.0\n", ymd(2000, 1, 31), ymd(2000, 1, 31)),
            "period 2000-01-31 to 2000-01-31");
  EXPECT_EQ(rvi(), "# model\n:StartDate 2000-01-31 00:00:00\n:Duration 1\n:TimeStep 1.0\n");
}

TEST_F(PeriodRewrites, TheCommandsRavenReadsAreRewrittenKeepingTheIndentation) {
  period("  :StartDate 2000-01-01 00:00:00 # old start\n\t:EndDate, 2000-12-31\n:Duration 5 # days\n"
         ":StartDate 1990-01-01\n:StartDateX 1\n# :Duration 7\n",
         ymd(2001, 1, 1), ymd(2001, 12, 31));
  EXPECT_EQ(rvi(), "  :StartDate 2001-01-01 00:00:00\n\t:EndDate 2002-01-01 00:00:00\n:Duration 365\n"
                   ":StartDate 2001-01-01 00:00:00\n:StartDateX 1\n# :Duration 7\n");
}

// Raven ignores a command in another letter case: rewriting ":startdate" would make Raven
// read a line it ignored until now, so the change is refused, naming the line.
TEST_F(PeriodRewrites, ACommandInAnotherLetterCaseIsRefusedWithNothingWritten) {
  for (const std::string text : {":StartDate 1999-01-01 00:00:00\n:duration 10\n", ":startdate 1999-01-01 00:00:00\n"}) {
    SCOPED_TRACE(text);
    const auto [status, detail] = app_failure([&] { period(text, ymd(2000, 1, 1), ymd(2000, 1, 2)); });
    EXPECT_EQ(status, 400);
    EXPECT_NE(detail.find("model.rvi"), std::string::npos) << detail;
    EXPECT_NE(detail.find("line"), std::string::npos) << detail;
    EXPECT_EQ(rvi(), text);
  }
}

// Raven runs the last :StartDate, :EndDate or :Duration it reads, a file the .rvi redirects
// to included: a period written into the .rvi alone would not be run, so it is refused,
// naming the line, with nothing written.
TEST_F(PeriodRewrites, AWindowSetInARedirectedFileIsRefusedWithNothingWritten) {
  write_file(model_ / "period.rvi", "# the run's length\n:Duration 3\n");
  const std::string text = ":StartDate 1999-01-01 00:00:00\n:EndDate 1999-12-31\n:RedirectToFile period.rvi\n";
  EXPECT_EQ(app_failure([&] { period(text, ymd(1999, 1, 1), ymd(1999, 1, 2)); }),
            std::pair(400, std::string(":Duration on line 2 of period.rvi, a file the .rvi redirects to, sets the window "
                                       "Raven runs, so a period written into model.rvi would not be run. Change the "
                                       "dates there, or move the line into model.rvi.")));
  EXPECT_EQ(rvi(), text);
  // Before the .rvi's own end, the redirected one gives way.
  period(":StartDate 1999-01-01 00:00:00\n:RedirectToFile period.rvi\n:EndDate 1999-12-31\n", ymd(1999, 1, 1),
         ymd(1999, 1, 2));
  EXPECT_EQ(rvi(), ":StartDate 1999-01-01 00:00:00\n:RedirectToFile period.rvi\n:EndDate 1999-01-03 00:00:00\n");
}

TEST_F(PeriodRewrites, ACrlfRviStaysCrlf) {
  period("# model\r\n:StartDate 1999-01-01 00:00:00\r\n:EndDate 1999-02-01 00:00:00", ymd(2000, 2, 28),
         ymd(2000, 3, 1));
  EXPECT_EQ(rvi(), "# model\r\n:StartDate 2000-02-28 00:00:00\r\n:EndDate 2000-03-02 00:00:00\r\n");
}

// An LF .rvi with one CRLF line, as an edit on another system leaves it: the rewritten lines
// keep their endings, the new :Duration ends as the line it is put before, and no other
// byte changes.
TEST_F(PeriodRewrites, AMixedRviKeepsEachLinesOwnEnding) {
  period("# model\n:StartDate 1999-01-01 00:00:00\r\n:TimeStep 1.0\n:Method X\r\n", ymd(2000, 1, 1),
         ymd(2000, 1, 3));
  EXPECT_EQ(rvi(), "# model\n:StartDate 2000-01-01 00:00:00\r\n:Duration 3\n:TimeStep 1.0\n:Method X\r\n");
  period("# model\r\n:StartDate 1999-01-01 00:00:00\n:EndDate 1999-02-01\n", ymd(2000, 1, 1), ymd(2000, 1, 3));
  EXPECT_EQ(rvi(), "# model\r\n:StartDate 2000-01-01 00:00:00\n:EndDate 2000-01-04 00:00:00\n");
}

TEST_F(PeriodRewrites, TheForcingMustCoverEveryDay) {
  write_file(model_ / "model.rvt", ":MultiData\n2000-01-01 00:00:00 1.0 366\n:Parameters PRECIP\n:EndMultiData\n");
  const std::string text = ":StartDate 1999-01-01 00:00:00\n:Duration 10\n";
  EXPECT_EQ(period(text, ymd(2000, 1, 1), ymd(2000, 12, 31)), "period 2000-01-01 to 2000-12-31");
  EXPECT_EQ(rvi(), ":StartDate 2000-01-01 00:00:00\n:Duration 366\n");
  EXPECT_EQ(app_failure([&] { period(text, ymd(2000, 1, 1), ymd(2001, 1, 1)); }),
            std::make_pair(400, std::string("The forcing covers 2000-01-01 to 2000-12-31, so the period 2000-01-01 to "
                                            "2001-01-01 can't run. Pick dates inside it, or replace the forcing "
                                            "file.")));
  EXPECT_EQ(rvi(), text);
  // Forcing starting at noon doesn't cover the first day's midnight.
  write_file(model_ / "model.rvt", ":MultiData\n2000-01-01 12:00:00 1.0 366\n:EndMultiData\n");
  EXPECT_EQ(app_failure([&] { period(text, ymd(2000, 1, 1), ymd(2000, 1, 2)); }).second.substr(0, 45),
            "The forcing covers 2000-01-01 to 2000-12-31, ");
  EXPECT_EQ(period(text, ymd(2000, 1, 2), ymd(2000, 12, 31)), "period 2000-01-02 to 2000-12-31");
}

TEST_F(PeriodRewrites, TheRecordedPrimaryRviIsTheOneRewritten) {
  write_file(model_ / "a.rvi", ":StartDate 1999-01-01 00:00:00\n");
  write_file(model_ / "b.rvi", ":StartDate 1999-01-01 00:00:00\n");
  apply_period(files::env(), model_, "b.rvi", ymd(2000, 1, 1), ymd(2000, 1, 2));
  EXPECT_EQ(files::read_file(model_ / "a.rvi"), ":StartDate 1999-01-01 00:00:00\n");
  EXPECT_EQ(files::read_file(model_ / "b.rvi"), ":StartDate 2000-01-01 00:00:00\n:Duration 2\n");
}

TEST(PeriodOnSalmon, TenYearsAndTheEndOfTheForcing) {
  TOLVANE_REQUIRE_FIXTURES();
  testing::TempDir tmp;
  const fs::path model = tmp.path() / "Salmon_HBV";
  fs::copy(*testing::fixtures_dir() / "raven-models" / "Salmon_HBV", model, fs::copy_options::recursive);
  for (const auto& e : fs::recursive_directory_iterator(model))
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  const fs::path rvi = model / "raven-hbv-salmon.rvi";
  const std::string before = files::read_file(rvi);

  // The forcing ends on 2011-01-01, exclusive.
  EXPECT_EQ(app_failure([&] { apply_period(files::env(), model, "raven-hbv-salmon.rvi", ymd(1960, 1, 1), ymd(2011, 1, 1)); }),
            std::make_pair(400, std::string("The forcing covers 1954-01-01 to 2010-12-31, so the period 1960-01-01 to "
                                            "2011-01-01 can't run. Pick dates inside it, or replace the forcing "
                                            "file.")));
  EXPECT_EQ(files::read_file(rvi), before);

  EXPECT_EQ(apply_period(files::env(), model, "raven-hbv-salmon.rvi", ymd(1960, 1, 1), ymd(1969, 12, 31)),
            "period 1960-01-01 to 1969-12-31");
  const std::string after = files::read_file(rvi);
  EXPECT_NE(after.find("\r\n:StartDate 1960-01-01 00:00:00\r\n:Duration 3653\r\n"), std::string::npos);
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), std::count(before.begin(), before.end(), '\n'));
}

}  // namespace
}  // namespace tolvane::model_changes::period

// The simulation window of .rvi texts and the forcing coverage reachable from .rvt texts,
// on small texts and folders and on the fixture models.
#include "services/data_pipeline/coverage.hpp"

#include "core/atomic_write.hpp"
#include "import_samples.hpp"
#include "services/data_pipeline/raven_blocks.hpp"
#include "services/model_reader/model_reader.hpp"
#include "support/project_fixture.hpp"

#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::data_pipeline;
using tolvane::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Swaps the first match of one piece of text and leaves the text as it is when there is none. It
// works on its own copy, so a shared header such as head in the model table below can be varied
// for one row without changing the others.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Brings the optional window down to one string so a table can compare found and missing windows
// alike. The word none cannot be mistaken for a window, since compact JSON of an object starts
// with a brace.
std::string window_text(std::string_view rvi) {
  const auto window = read_rvi_window(rvi);
  return window ? json::write_compact(window->to_json()) : "none";
}

// Spells the expected JSON by hand. The comparison is on text, so the order of the keys and each
// printed digit count: 365 days must come out as 365.0. The numbers are passed as strings for that
// reason, and step defaults to one day, the value expected where the .rvi gives no usable
// :TimeStep.
std::string window_json(std::string_view start, std::string_view end, std::string_view days,
                        std::string_view step = "1.0") {
  return R"({"start":")" + std::string(start) + R"(","end":")" + std::string(end) + R"(","duration_days":)" +
         std::string(days) + R"(,"time_step":)" + std::string(step) + "}";
}

TEST(RviWindow, ReadsStartEndDurationAndTimeStep) {
  // Shared by most rows. On its own it gives a window of 365 days, to 2002-10-01, while an
  // :EndDate of 2002-09-30 gives 364: the duration is the plain difference of the two dates,
  // without counting the end day as an extra one.
  const std::string start = ":StartDate 2001-10-01 00:00:00\n";
  struct Row {
    std::string rvi;
    std::string expected;
  };
  // Fractions are parts of a day: one hour is 1/24 = 0.041666666666666664, 15 minutes are 15/1440
  // = 0.010416666666666666, and one second past 365 days adds 1/86400, about 0.0000115741. A step
  // written 1:00 gives one day, and a bare :TimeStep after 0.5 puts the step back to one day. A
  // start that cannot be read leaves no window, even after a good one.
  for (const Row& row : std::vector<Row>{
           {start + ":EndDate 2002-09-30 00:00:00\n", window_json("2001-10-01 00:00:00", "2002-09-30 00:00:00", "364.0")},
           {start + ":Duration 730 # two years\n", window_json("2001-10-01 00:00:00", "2003-10-01 00:00:00", "730.0")},
           {start, window_json("2001-10-01 00:00:00", "2002-10-01 00:00:00", "365.0")},
           // The last of :EndDate and :Duration decides, as in Raven; an end not after the
           // start stops Raven.
           {start + ":EndDate 2001-10-01 00:00:00\n:Duration 10\n",
            window_json("2001-10-01 00:00:00", "2001-10-11 00:00:00", "10.0")},
           {start + ":EndDate 2002-09-30 00:00:00\n:Duration 3\n",
            window_json("2001-10-01 00:00:00", "2001-10-04 00:00:00", "3.0")},
           {start + ":Duration 3\n:EndDate 2002-09-30 00:00:00\n",
            window_json("2001-10-01 00:00:00", "2002-09-30 00:00:00", "364.0")},
           {start + ":EndDate 2000-01-01\n", "none"},
           // An end read from the file comes back to the second.
           {":StartDate 2001-01-01\r\n:EndDate 2002-01-01 00:00:01\r\n",
            window_json("2001-01-01 00:00:00", "2002-01-01 00:00:01", "365.00001157407405")},
           {start + ":Duration 2\n:TimeStep 1.0\n", window_json("2001-10-01 00:00:00", "2001-10-03 00:00:00", "2.0")},
           {start + ":Duration 2\n:TimeStep 01:00:00\n",
            window_json("2001-10-01 00:00:00", "2001-10-03 00:00:00", "2.0", "0.041666666666666664")},
           {start + ":Duration 2\n:TimeStep 0:15:00\n",
            window_json("2001-10-01 00:00:00", "2001-10-03 00:00:00", "2.0", "0.010416666666666666")},
           {start + ":Duration 2\n:TimeStep 1:00\n", window_json("2001-10-01 00:00:00", "2001-10-03 00:00:00", "2.0")},
           {start + ":Duration 2\n:TimeStep 0.5\n:TimeStep\n",
            window_json("2001-10-01 00:00:00", "2001-10-03 00:00:00", "2.0")},
           // Raven ignores a command in another letter case ("IGNORING unrecognized command").
           {":STARTDATE 2001-10-01 00:00:00\n  :duration 3\n:timestep 0.5\n", "none"},
           {start + ":duration 3\n:timestep 0.5\n", window_json("2001-10-01 00:00:00", "2002-10-01 00:00:00", "365.0")},
           {start + ":Duration nan\n", "none"},
           {start + ":Duration ten\n", "none"},
           {":StartDateX 2001-10-01 00:00:00\n", "none"},
           {"# :StartDate 2001-10-01 00:00:00\n", "none"},
           {start + ":StartDate someday\n", "none"},
           {":StartDate\n", "none"},
           // An end that no date-time can hold.
           {start + ":Duration 1e9\n", "none"},
           {start + ":Duration inf\n", "none"},
       }) {
    // The .rvi text is printed on a failure because the rows have no names. EXPECT rather than
    // ASSERT lets the rows after a failing one still run.
    EXPECT_EQ(window_text(row.rvi), row.expected) << row.rvi;
  }
}

// Flattens a coverage to "count start to end", with " via name" added when the block was reached
// through another file. A missing source therefore shows as a missing suffix, which is how the
// tables tell an inline block from a redirected one.
std::string coverage_text(const std::optional<ForcingCoverage>& c) {
  if (!c) return "none";
  return std::to_string(c->count) + " " + header_time(c->start) + " to " + header_time(c->end) +
         (c->source ? " via " + *c->source : std::string());
}

// GoogleTest builds a new fixture object for each test, so a test starts with its own temporary
// folder and sees no files of another. Within one test the files stay until they are overwritten
// or removed.
class Coverage : public ::testing::Test {
 protected:
  tolvane::testing::TempDir tmp_;
  fs::path dir() const { return tmp_.path(); }
  // Names are relative to the model folder and may hold folders of their own, such as
  // forcing/a.rvt. Writing a name again replaces its text, which the nesting test uses to turn a
  // data file into a redirect.
  void file(const std::string& name, std::string_view text) const { write_file(dir() / name, text); }
  // Reads the text as if it were the main .rvt of the temporary folder: the text itself is not on
  // disk, but the names in it are looked up there.
  std::string of(std::string_view rvt) const { return coverage_text(forcing_coverage(rvt, dir(), 0)); }
};

TEST_F(Coverage, FindsTheFirstInlineBlock) {
  struct Row {
    std::string rvt;
    std::string expected;
  };
  // The end is start plus count times interval: 24 rows of 0.041666666666666664 days from noon end
  // at noon the next day, and 20819 daily rows from 1954 end at 2011-01-01, since 57 years of 365
  // days and 14 leap days make 20819. A count may carry a plus sign but not a 0x prefix, and one
  // that pushes the end out of range gives none. A :RedirectToFile without a name also ends the
  // walk, though a good block follows.
  for (const Row& row : std::vector<Row>{
           {":MultiData\n  2001-01-01 00:00:00 1.0 365\n  :Parameters PRECIP\n  :Units mm/d\n",
            "365 2001-01-01 00:00:00 to 2002-01-01 00:00:00"},
           {":MultiData\n  :Parameters PRECIP\n\n  # the header\n  2001-01-01 00:00:00 1.0 +3\n",
            "3 2001-01-01 00:00:00 to 2001-01-04 00:00:00"},
           {":Data RAINFALL mm/d\n 2001-01-01 12:00:00 0.041666666666666664 24\n",
            "24 2001-01-01 12:00:00 to 2001-01-02 12:00:00"},
           // Raven knows its commands in their own letter case only (it stops on the rows of a
           // ":multidata" with "Unrecognized command in .rvt file: |1954-01-01|").
           {":data RAINFALL mm/d\n 2001-01-01 12:00:00 0.041666666666666664 24\n", "none"},
           {":multidata\n 2001-01-01 00:00:00 1.0 5\n:MultiData\n 2002-01-01 00:00:00 1.0 5\n",
            "5 2002-01-01 00:00:00 to 2002-01-06 00:00:00"},
           {":observationdata HYDROGRAPH 1 m3/s\n:Data PRECIP\n 2002-01-01 00:00:00 1.0 2\n",
            "2 2002-01-01 00:00:00 to 2002-01-03 00:00:00"},
           // A block that ends before any header is passed over.
           {":MultiData\n :Parameters PRECIP\n:EndMultiData\n:Data RAINFALL\n 2002-01-01 00:00:00 1.0 2\n",
            "2 2002-01-01 00:00:00 to 2002-01-03 00:00:00"},
           {":Data\n 1954-01-01  0:00:00   1  20819\n", "20819 1954-01-01 00:00:00 to 2011-01-01 00:00:00"},
           {":DataX RAINFALL\n 2001-01-01 00:00:00 1.0 5\n", "none"},
           // Observations are never forcing, whatever their blocks hold.
           {":ObservationData HYDROGRAPH 1 m3/s\n:MultiData\n 2001-01-01 00:00:00 1.0 3\n:EndObservationData\n"
            ":Data PRECIP\n 2002-01-01 00:00:00 1.0 2\n",
            "2 2002-01-01 00:00:00 to 2002-01-03 00:00:00"},
           // A header without a time is passed over.
           {":MultiData\n 2001-01-01 1.0 10\n:MultiData\n 2002-01-01 00:00:00 1.0 5\n",
            "5 2002-01-01 00:00:00 to 2002-01-06 00:00:00"},
           // An unreadable header ends the walk.
           {":MultiData\n 2001-13-45 00:00:00 1.0 10\n:MultiData\n 2002-01-01 00:00:00 1.0 5\n", "none"},
           {":MultiData\n 2001-01-01 00:00:00 one 10\n", "none"},
           {":MultiData\n 2001-01-01 00:00:00 1.0 0x10\n", "none"},
           {":MultiData\n :Parameters PRECIP\n", "none"},
           {":MultiData\n 2001-01-01 00:00:00 1.0 99999999\n", "none"},
           {":MultiData\n 2001-01-01 00:00:00 1.0 18446744073709551615\n", "none"},
           {":RedirectToFile\n:Data PRECIP\n 2002-01-01 00:00:00 1.0 2\n", "none"},
           {"", "none"},
       }) {
    EXPECT_EQ(of(row.rvt), row.expected) << row.rvt;
  }
}

// Raven reads a relative name from the model folder, also in a file of another folder.
TEST_F(Coverage, FollowsRedirectsFromTheModelFolder) {
  // Two files are called temps.rvt, one beside precip.rvt and one in the model folder, with
  // different years and counts, so the result shows which was read. One row from 1990 means the
  // name was resolved from the model folder; ten rows from 2001 would mean it was resolved from
  // the folder of precip.rvt.
  file("forcing/precip.rvt", ":Gauge\n  :RedirectToFile temps.rvt\n:EndGauge\n");
  file("forcing/temps.rvt", ":MultiData\n 2001-01-01 00:00:00 1.0 10\n:EndMultiData\n");
  file("temps.rvt", ":MultiData\n 1990-01-01 00:00:00 1.0 1\n");
  // The source is the name in the outer text, forcing/precip.rvt, although the block itself stands
  // in temps.rvt one file further down.
  EXPECT_EQ(of(":Gauge\n  :RedirectToFile forcing/precip.rvt\n:EndGauge\n"),
            "1 1990-01-01 00:00:00 to 1990-01-02 00:00:00 via forcing/precip.rvt");

  // Three things have to be passed over before the forcing is found: observations in the text
  // itself, the same observations behind a redirect, and a redirect to a file that does not exist.
  // Neither of the last two may stop the walk.
  file("observed.rvt", ":ObservationData HYDROGRAPH 1 m3/s\n 2000-01-01 00:00:00 1.0 1\n 5\n:EndObservationData\n");
  EXPECT_EQ(of(":ObservationData HYDROGRAPH 1 m3/s\n 2000-01-01 00:00:00 1.0 1\n 5\n:EndObservationData\n"
               ":RedirectToFile observed.rvt\n:RedirectToFile missing.rvt\n:RedirectToFile forcing/temps.rvt\n"),
            "10 2001-01-01 00:00:00 to 2001-01-11 00:00:00 via forcing/temps.rvt");

  // The byte E9 is an accented e in Latin-1 but is not valid UTF-8 when a line end follows it. It
  // stands in a comment after the header, and the header must still be read.
  file("latin1.rvt", ":MultiData\n 2001-01-01 00:00:00 1.0 1 # caf\xe9\n");
  EXPECT_EQ(of(":RedirectToFile latin1.rvt\n"), "1 2001-01-01 00:00:00 to 2001-01-02 00:00:00 via latin1.rvt");

  // Raven ignores the command in another letter case, and reads on.
  EXPECT_EQ(of(":redirecttofile latin1.rvt\n:RedirectToFile forcing/temps.rvt\n"),
            "10 2001-01-01 00:00:00 to 2001-01-11 00:00:00 via forcing/temps.rvt");
}

// A gauge's EnSim table covers its rows from :StartTime, one :DeltaT each; PeriodEnding
// stamps a row with the end of its interval.
TEST_F(Coverage, ReadsAGaugesEnsimTable) {
  // Holds neither :StartTime nor :EndHeader, so that each table below can add or leave out the
  // lines it is about.
  const std::string head = ":FileType tb0 ASCII EnSim 1.0\n:ColumnName MAX_TEMPERATURE MIN_TEMPERATURE PRECIP\n"
                           ":ColumnUnits DEGC DEGC mm\n";
  // The rows are counted from the lines after :EndHeader, without the blank line and the comment:
  // 3 rows of 24 hours from 1984-09-30 end at 1984-10-03. The date is written with slashes and the
  // times with fractions of a second, and both must be read.
  file("LAJ.tb0", head + ":StartTime 1984/09/30 00:00:00.000\n:DeltaT 24:00:00.000\n:EndHeader\n1 2 3\n\n1 2 3\n# x\n1 2 3\n");
  // With PeriodEnding the first stamp, 01:00, is the end of the first hour, so coverage starts one
  // :DeltaT earlier, at 00:00, and two rows reach 02:00. Without the shift it would run from 01:00
  // to 03:00.
  file("hourly.tb0", head + ":StartTime 2001-01-01 01:00:00\n:DeltaT 01:00:00\n:Format PeriodEnding\n:EndHeader\n1 2 3\n1 2 3\n");
  file("headless.tb0", head + ":StartTime 1984/09/30 00:00:00.000\n:DeltaT 24:00:00.000\n1 2 3\n");
  file("undated.tb0", head + ":DeltaT 24:00:00.000\n:EndHeader\n1 2 3\n");
  EXPECT_EQ(of(":Gauge LAJ\n  :EnsimTimeSeries LAJ.tb0\n:EndGauge\n"),
            "3 1984-09-30 00:00:00 to 1984-10-03 00:00:00 via LAJ.tb0");
  EXPECT_EQ(of(":Gauge H\n  :EnsimTimeSeries hourly.tb0\n:EndGauge\n"),
            "2 2001-01-01 00:00:00 to 2001-01-01 02:00:00 via hourly.tb0");
  // One table lacks :EndHeader, one lacks :StartTime and one does not exist. They stand in one
  // gauge, so the result is none only if each of the three is passed over.
  EXPECT_EQ(of(":Gauge A\n  :EnsimTimeSeries headless.tb0\n  :EnsimTimeSeries undated.tb0\n  :EnsimTimeSeries missing.tb0\n"
               ":EndGauge\n"),
            "none");
}

// Raven nests redirects two levels below the main file and stops at a third.
TEST_F(Coverage, ReadsTwoFilesDownAndNoFurther) {
  file("a.rvt", ":RedirectToFile b.rvt\n");
  file("b.rvt", ":MultiData\n 2001-01-01 00:00:00 1.0 2\n");
  EXPECT_EQ(of(":RedirectToFile a.rvt\n"), "2 2001-01-01 00:00:00 to 2001-01-03 00:00:00 via a.rvt");
  // Writing b.rvt anew moves the block to c.rvt, three files below a text that starts at a.rvt.
  // The same chain entered at b.rvt is only two deep and still gives its block, so depth is
  // counted from the text being read and is not a property of the file.
  file("b.rvt", ":RedirectToFile c.rvt\n");
  file("c.rvt", ":MultiData\n 2001-01-01 00:00:00 1.0 2\n");
  EXPECT_EQ(of(":RedirectToFile a.rvt\n"), "none");
  EXPECT_EQ(of(":RedirectToFile b.rvt\n"), "2 2001-01-01 00:00:00 to 2001-01-03 00:00:00 via b.rvt");

  // A file that redirects to itself holds no block at any depth. The read has to come to an end
  // with none instead of going round.
  file("self.rvt", ":RedirectToFile self.rvt\n");
  EXPECT_EQ(of(":RedirectToFile self.rvt\n"), "none");
}

// An uploaded text follows Raven's rules too: a name runs to a comment that stands as a word
// of its own, and a redirected file ending on a redirect ends the reading of the text.
TEST_F(Coverage, ATextIsReadByRavensRules) {
  file("short forcing.rvt", ":Data TEMP_AVE\n 2001-01-01 00:00:00 1.0 2\n:EndData\n");
  // The three small files set up one contrast: the last line of ends.rvt is a redirect, while
  // goes_on.rvt has a blank line after the same redirect. That one line decides whether the text
  // that named the file is read on.
  file("notes.rvt", "# notes\n");
  file("ends.rvt", "# more notes\n:RedirectToFile notes.rvt\n");
  file("goes_on.rvt", ":RedirectToFile notes.rvt\n\n");
  const std::string later = ":Data TEMP_AVE\n 2005-01-01 00:00:00 1.0 1\n:EndData\n";
  EXPECT_EQ(of(":RedirectToFile short forcing.rvt # the station\n"),
            "2 2001-01-01 00:00:00 to 2001-01-03 00:00:00 via short forcing.rvt");
  // A # glued to the name belongs to it, so the file looked for is "short forcing.rvt#daily",
  // which is not there. The row above differs in the blank before its #, and there the name stops
  // at the comment.
  EXPECT_EQ(of(":RedirectToFile short forcing.rvt#daily\n"), "none");
  EXPECT_EQ(of(":RedirectToFile ends.rvt\n" + later), "none");
  // The block is found in the text itself after the redirect, so the result has no "via". The line
  // above reads the same later block and must not reach it.
  EXPECT_EQ(of(":RedirectToFile goes_on.rvt\n" + later), "1 2005-01-01 00:00:00 to 2005-01-02 00:00:00");
  EXPECT_EQ(of(":Gauge G\n  :ensimtimeseries LAJ.tb0\n:EndGauge\n"), "none");
}

// A model on disk: the first block Raven reads, as the model reader found it, named by the
// line of the main .rvt that led to it.
TEST_F(Coverage, AModelOnDiskGivesTheFirstBlockRavenReads) {
  struct Row {
    std::string label;
    std::vector<std::pair<std::string, std::string>> files;  // besides model.rvi
    std::string expected;
  };
  // block starts in 2001 with 3 rows, later in 2005 with 1 and head in 2002, so the dates in a
  // result show which of them was picked when a row holds more than one.
  const std::string block = ":MultiData\n 2001-01-01 00:00:00 1.0 3\n :Parameters PRECIP\n:EndMultiData\n";
  const std::string later = ":Data TEMP_AVE\n 2005-01-01 00:00:00 1.0 1\n:EndData\n";
  const std::string head = ":ColumnName PRECIP\n:StartTime 2002-01-01 00:00:00\n:DeltaT 24:00:00\n:EndHeader\n";
  for (const Row& row : std::vector<Row>{
           {"inline", {{"model.rvt", block}}, "3 2001-01-01 00:00:00 to 2001-01-04 00:00:00"},
           // Raven reads a redirected file in place of its line: its block comes first.
           {"redirect before an inline block",
            {{"model.rvt", ":RedirectToFile forcing/a.rvt\n" + later}, {"forcing/a.rvt", block}},
            "3 2001-01-01 00:00:00 to 2001-01-04 00:00:00 via forcing/a.rvt"},
           {"two files down",
            {{"model.rvt", ":RedirectToFile a.rvt\n"}, {"a.rvt", ":RedirectToFile b.rvt\n\n"}, {"b.rvt", block}},
            "3 2001-01-01 00:00:00 to 2001-01-04 00:00:00 via a.rvt"},
           {"a name with a blank, to a comment",
            {{"model.rvt", ":RedirectToFile data obs/a.rvt # daily\n"}, {"data obs/a.rvt", block}},
            "3 2001-01-01 00:00:00 to 2001-01-04 00:00:00 via data obs/a.rvt"},
           {"a glued #", {{"model.rvt", ":RedirectToFile a.rvt#daily\n" + later}, {"a.rvt", block}},
            "1 2005-01-01 00:00:00 to 2005-01-02 00:00:00"},
           {"another letter case",
            {{"model.rvt", ":multidata\n 2001-01-01 00:00:00 1.0 3\n:endmultidata\n:redirecttofile a.rvt\n" + later},
             {"a.rvt", block}},
            "1 2005-01-01 00:00:00 to 2005-01-02 00:00:00"},
           // a.rvt ends on a redirect: Raven reads no further line of model.rvt.
           {"lines skipped after a nested redirect",
            {{"model.rvt", ":RedirectToFile a.rvt\n" + later}, {"a.rvt", ":RedirectToFile notes.rvt\n"},
             {"notes.rvt", "# notes\n"}},
            "none"},
           {"a header without a time passed over",
            {{"model.rvt", ":MultiData\n 2001-01-01 1.0 3\n:EndMultiData\n" + later}},
            "1 2005-01-01 00:00:00 to 2005-01-02 00:00:00"},
           {"an unreadable header ends the search",
            {{"model.rvt", ":MultiData\n 2001-13-45 00:00:00 1.0 3\n:EndMultiData\n" + later}}, "none"},
           {"an EnSim table",
            {{"model.rvt", ":Gauge G\n  :EnsimTimeSeries tables/G.tb0\n:EndGauge\n"}, {"tables/G.tb0", head + "1\n2\n"}},
            "2 2002-01-01 00:00:00 to 2002-01-03 00:00:00 via tables/G.tb0"},
           // Rows are the lines after :EndHeader with more than a comment.
           {"an EnSim table stamped at its periods' ends",
            {{"model.rvt", ":Gauge G\n  :EnsimTimeSeries G.tb0\n:EndGauge\n"},
             {"G.tb0", replaced(head, ":EndHeader", ":Format PeriodEnding\n:EndHeader") + "1\n\n# x\n2\n3"}},
            "3 2001-12-31 00:00:00 to 2002-01-03 00:00:00 via G.tb0"},
           {"an EnSim table without its header's end passed over",
            {{"model.rvt", ":Gauge G\n  :EnsimTimeSeries G.tb0\n:EndGauge\n" + later}, {"G.tb0", ":ColumnName P\n1\n"}},
            "1 2005-01-01 00:00:00 to 2005-01-02 00:00:00"},
           {"no forcing", {{"model.rvt", "# nothing\n"}}, "none"},
       }) {
    // Clears the files of the row before, since names such as a.rvt and G.tb0 come back in several
    // rows and a leftover could be read by mistake. This removes the folder itself too, so writing
    // model.rvi has to create it again.
    fs::remove_all(dir());
    file("model.rvi", ":StartDate 2001-01-01 00:00:00\n");
    for (const auto& [name, text] : row.files) file(name, text);
    // Uses the overload that takes what the model reader returned, where the tests above pass a
    // text and a folder. The .rvi names no .rvt, so model.rvt has to be found without being named.
    EXPECT_EQ(coverage_text(forcing_coverage(model_reader::read(dir(), "model.rvi"))), row.expected) << row.label;
  }
}

TEST(BlockHeader, ReadsDateTimeIntervalAndCount) {
  // The words are already split. A leading zero does not make the count octal, as "0365" is 365,
  // and words after the fourth are ignored. The assertion on the next line must come before the
  // fields are read, because the header is an optional.
  auto header = read_block_header({"2001-10-01", "00:00:00", "1.0", "0365", "extra"});
  ASSERT_TRUE(header);
  EXPECT_EQ(header->start, at(2001, 10, 1));
  EXPECT_EQ(header->interval_days, 1.0);
  EXPECT_EQ(header->count, 365u);
  EXPECT_FALSE(read_block_header({"2001-10-01", "1.0", "365"}));
  EXPECT_FALSE(read_block_header({"2001-10-01", "00:00:00", "1.0", "-1"}));
}

TEST(AddDays, StaysWithinWhatADateTimeHolds) {
  EXPECT_EQ(add_days(at(2001, 1, 1), 1.5), at(2001, 1, 2, 12));
  EXPECT_EQ(add_days(at(2001, 1, 1), -1), at(2000, 12, 31));
  // 1/86400 of a day is one second, and half of it is cut off rather than rounded up, so the
  // result equals the start.
  EXPECT_EQ(add_days(at(2001, 1, 1), 1.0 / 86400 / 2), at(2001, 1, 1));  // half a second is dropped
  // 100000 days are about 274 years, which would lead into 2274 and is refused. The next line uses
  // a number no integer type can hold: converting it would be undefined behaviour in C++, so the
  // range has to be checked while it is still a double.
  EXPECT_FALSE(add_days(at(2001, 1, 1), 100000));
  EXPECT_FALSE(add_days(at(2001, 1, 1), -1e300));
}

TEST(FixtureCoverage, EveryModelReachesItsForcing) {
  // Has to stay ahead of the next line, which dereferences the optional fixtures folder.
  TOLVANE_REQUIRE_FIXTURES();
  const fs::path models = *tolvane::testing::fixtures_dir() / "raven-models";
  struct Row {
    std::string model;
    std::string rvt;
    std::string expected;
  };
  // Shared by the three Salmon models, whose main .rvt files lead to the same daily weather file.
  const std::string salmon = "20819 1954-01-01 00:00:00 to 2011-01-01 00:00:00 via "
                             "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt";
  // The counts agree with the calendar: 13 years from 2000 are 13 x 365 + 4 leap days = 4749, and
  // the four years from October 2002 hold one leap day, so 1461.
  for (const Row& row : std::vector<Row>{
           {"Irondequoit", "Irondequoit.rvt", "4749 2000-01-01 00:00:00 to 2013-01-01 00:00:00 via IrondequoitGauge.rvt"},
           {"Nith", "Nith.rvt", "1461 2002-10-01 00:00:00 to 2006-10-01 00:00:00 via Stratford.rvt"},
           {"Salmon_GR4J", "raven-gr4j-salmon.rvt", salmon},
           {"Salmon_GR4J_weighted", "raven-gr4j-salmon.rvt", salmon},
           {"Salmon_HBV", "raven-hbv-salmon.rvt", salmon},
       }) {
    const fs::path dir = models / row.model;
    // Each model is read twice, once from the text of its main .rvt and once through the model
    // reader, and both ways must give the same text, including the source.
    EXPECT_EQ(coverage_text(forcing_coverage(files::read_file(dir / row.rvt), dir, 0)), row.expected) << row.model;
    const auto rvi = model_reader::rvi_name_of(dir, std::nullopt);
    // Unlike the EXPECT lines, this ends the whole test, so the models after one without an .rvi
    // are not checked.
    ASSERT_TRUE(rvi) << row.model;
    EXPECT_EQ(coverage_text(forcing_coverage(model_reader::read(dir, *rvi))), row.expected) << row.model;
  }
}

}  // namespace

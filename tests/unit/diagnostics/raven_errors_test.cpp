/*
 * Checks what is read from Raven's error log: the issue made of its lines, the sentences about
 * unused parameters, and the hiding of quoted lines that come from files outside the model folder.
 * raven_errors_issue classes each line by its prefix and returns nothing when there is nothing to
 * report; its counts cover the whole log, while entries and preview are cut to a limit. The hiding
 * works on a whole text through without_outside_lines or line by line through OutsideLineFilter,
 * which has to remember the line before, because Raven may put the quote on the next one. Expected
 * texts are written out in full, so a change of wording fails here.
 */
#include "services/raven_log/raven_errors.hpp"

#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tolvane::testing {
namespace {

using raven_log::raven_errors_issue;

// Fails for a class that has no count of its own, such as "unknown", instead of returning 0.
std::uint64_t count(const json::object& issue, std::string_view key) { return issue.at("counts").at(key).as_uint64(); }

TEST(RavenErrorsIssue, EveryBrokenFixtureLog) {
  TOLVANE_REQUIRE_FIXTURES();
  struct Case {
    const char* run;
    std::uint64_t errors, warnings, advisories;
    const char* message;
    // Null for a log without error lines; the loop then requires that no entry is an error.
    const char* first_error;  // the first entry of severity "error", or null
  };
  const Case cases[] = {
      {"B1_bad_evaporation", 2, 0, 2, "Raven_errors.txt: 2 errors, 2 advisories",
       "ERROR    : ParseMainInputFile: Unrecognized PET calculation method"},
      {"B2_unknown_directive", 0, 29, 5, "Raven_errors.txt: 29 warnings, 5 advisories", nullptr},
      {"B3_missing_rvh", 1, 0, 3, "Raven_errors.txt: 1 error, 3 advisories",
       "ERROR    : Cannot find or read .rvh file"},
      {"B4_missing_forcing", 1, 0, 3, "Raven_errors.txt: 1 error, 3 advisories",
       "ERROR    : :RedirectToFile (from .rvt): Cannot find file "
       "/home/user/models/B4_missing_forcing//data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt"},
      {"B5_startdate_before_data", 1, 0, 3, "Raven_errors.txt: 1 error, 3 advisories",
       "ERROR    : CTimeSeries::Initialize: time series forcing data not available at beginning of model simulation"},
      {"B6_bad_process_alg", 2, 0, 3, "Raven_errors.txt: 2 errors, 3 advisories",
       "ERROR    : ParseMainInputFile: Unrecognized soil evaporation process representation"},
      {"B7_missing_param", 13, 0, 3, "Raven_errors.txt: 13 errors, 3 advisories",
       "ERROR    : ParsePropertyFile: required soil property GR4J_X2 not included in .rvp file for class SOIL_PROD"},
      {"B8_unterminated_block", 0, 28, 5, "Raven_errors.txt: 28 warnings, 5 advisories", nullptr},
      {"B9_bad_hru_class", 1, 0, 3, "Raven_errors.txt: 1 error, 3 advisories",
       "ERROR    : Parse HRU File: Unrecognized Soil Profile Code/index: \"NO_SUCH_PROFILE\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    auto text =
        hydrograph_csv::read_utf8_text(*fixtures_dir() / "raven-output" / "broken" / c.run / "Raven_errors.txt");
    // The name is handed in apart from the text. It starts the message and fills the "file"
    // member.
    auto issue = raven_errors_issue(text, "Raven_errors.txt");
    ASSERT_TRUE(issue);
    // Errors outrank warnings. Each log in the table has at least one of the two, so the lower
    // severity "info" does not occur here.
    EXPECT_EQ(issue->at("severity"), c.errors ? "error" : "warning");
    EXPECT_EQ(issue->at("source"), "raven_errors");
    EXPECT_EQ(issue->at("message"), c.message);
    EXPECT_EQ(issue->at("file"), "Raven_errors.txt");
    EXPECT_EQ(count(*issue, "error"), c.errors);
    EXPECT_EQ(count(*issue, "warning"), c.warnings);
    EXPECT_EQ(count(*issue, "advisory"), c.advisories);
    EXPECT_EQ(count(*issue, "debug"), 0u);
    const auto& entries = issue->at("entries").as_array();
    // Holds because these logs have neither repeated nor unclassified lines: every listed entry is
    // then one counted line.
    EXPECT_EQ(entries.size(), c.errors + c.warnings + c.advisories);
    // The preview is the start of the entries, five at most: B3 has 1 + 3 = 4 and shows them all,
    // B7 has 16 and shows 5.
    EXPECT_EQ(issue->at("preview").as_array().size(), std::min<std::size_t>(5, entries.size()));
    // Points into the entries of issue, so it is good only as long as issue lives, which is to the
    // end of this pass.
    const json::value* first_error = nullptr;
    for (const auto& e : entries)
      if (e.at("severity") == "error") {
        first_error = &e;
        break;
      }
    if (c.first_error) {
      ASSERT_NE(first_error, nullptr);
      EXPECT_EQ(first_error->at("message"), c.first_error);
    } else {
      EXPECT_EQ(first_error, nullptr);
    }
  }
  // The wrong-stem run stops before writing anything but the banner and a ruler.
  auto banner_only = hydrograph_csv::read_utf8_text(*fixtures_dir() / "raven-output" / "broken" / "B10_wrong_stem" /
                                                    "Raven_errors.txt");
  // An empty result, not an issue with zero counts: callers test for the issue itself to know
  // whether there is something to show.
  EXPECT_FALSE(raven_errors_issue(banner_only, "Raven_errors.txt"));
}

TEST(RavenErrorsIssue, RepeatedWarningsCountAsTheirClass) {
  TOLVANE_REQUIRE_FIXTURES();
  // Nith's log: one deprecation warning that Raven repeats twice more.
  auto text = hydrograph_csv::read_utf8_text(*fixtures_dir() / "raven-output" / "Nith" / "Raven_errors.txt");
  auto issue = raven_errors_issue(text, "Raven_errors.txt");
  ASSERT_TRUE(issue);
  EXPECT_EQ(issue->at("message"), "Raven_errors.txt: 3 warnings, 5 advisories");
  EXPECT_EQ(issue->at("severity"), "warning");
  // One warning and five advisories. The repeat line adds two to the warning count, giving 3, but
  // is not an entry of its own.
  EXPECT_EQ(issue->at("entries").as_array().size(), 6u);

  // The repeat takes the class of the line before it, whatever that is; one before any
  // line has nothing to repeat and stays an unclassified message.
  auto repeats = raven_errors_issue(
      "**[PREVIOUS WARNING REPEATED 4 TIMES]**\n"
      "ERROR : one\n"
      " **[PREVIOUS WARNING REPEATED 12 TIMES]**\n"
      "ADVISORY : two\n"
      "**[previous warning repeated 1 time]**\n",
      "log.txt");
  ASSERT_TRUE(repeats);
  // ERROR counts 1 + 12 = 13 and ADVISORY 1 + 1 = 2, while the first line stays a single message,
  // as its 4 has nothing to apply to. Leading space, lower case and the singular "time" are all
  // accepted in a repeat line.
  EXPECT_EQ(repeats->at("message"), "log.txt: 13 errors, 2 advisories, 1 message");
  // The two repeat lines that had a line before them went into that line's entry, which leaves
  // three.
  EXPECT_EQ(repeats->at("entries").as_array().size(), 3u);
  // Each listed line says how many more times Raven gave it, as the counts do.
  EXPECT_EQ(json::write_compact(repeats->at("entries")),
            R"([{"severity":"unknown","message":"**[PREVIOUS WARNING REPEATED 4 TIMES]**"},)"
            R"({"severity":"error","message":"ERROR : one","repeats":12},)"
            R"({"severity":"advisory","message":"ADVISORY : two","repeats":1}])");
}

// A long run warns every day of a bad gauge and then stops on an error: the entries stop at
// their limit, and the error lines take the places of the latest warnings, in file order.
TEST(RavenErrorsIssue, ErrorsPastTheEntryLimitAreStillListed) {
  std::string text;
  // Numbered lines differ from each other, so the entries show exactly which ones were kept.
  for (int i = 0; i < 1500; ++i) text += "WARNING  : max_temp<min_temp on day " + std::to_string(i) + "\n";
  text += "ERROR    : storage went negative\nWARNING  : after\nERROR    : second\n";
  auto issue = raven_errors_issue(text, "Raven_errors.txt");
  ASSERT_TRUE(issue);
  // 1500 from the loop and the one named "after". The counts are taken over the whole log,
  // whatever the entry limit drops.
  EXPECT_EQ(count(*issue, "warning"), 1501u);
  EXPECT_EQ(count(*issue, "error"), 2u);
  const auto& entries = issue->at("entries").as_array();
  // Of the 1000 places two go to the errors, which leaves 998 for warnings: days 0 to 997. The
  // warning between the two errors is dropped with the later ones, and the errors still stand
  // after the warnings, as in the file.
  ASSERT_EQ(entries.size(), raven_log::kRavenLogEntryLimit);
  EXPECT_EQ(entries[0].at("message"), "WARNING  : max_temp<min_temp on day 0");
  EXPECT_EQ(entries[997].at("message"), "WARNING  : max_temp<min_temp on day 997");
  EXPECT_EQ(entries[998].at("message"), "ERROR    : storage went negative");
  EXPECT_EQ(entries[999].at("message"), "ERROR    : second");

  // Entries that are all errors keep the first of them.
  std::string errors;
  for (int i = 0; i < 1200; ++i) errors += "ERROR : e" + std::to_string(i) + "\n";
  auto only_errors = raven_errors_issue(errors, "Raven_errors.txt");
  ASSERT_TRUE(only_errors);
  const auto& kept = only_errors->at("entries").as_array();
  ASSERT_EQ(kept.size(), raven_log::kRavenLogEntryLimit);
  // With no warning to give way, the first 1000 errors stay, e0 to e999.
  EXPECT_EQ(kept.back().at("message"), "ERROR : e999");
}

TEST(RavenErrorsIssue, NothingToReport) {
  // Blank lines, Raven's banner, rulers of one repeated character (with or without spaces between)
  // and the completion line are passed over, in either case of letters. Debug lines are known but
  // do not make an issue by themselves.
  for (std::string_view text : {"", "\n\n  \n", " Raven v4.12 w/ netCDF\n-----\n= = =\n* * *\nSIMULATION COMPLETE :)\n",
                                "RAVEN VERSION 4\nDEBUG: a\ndebug b\n", "simulation complete, whatever follows"}) {
    EXPECT_FALSE(raven_errors_issue(text, "Raven_errors.txt")) << text;
  }
}

TEST(RavenErrorsIssue, ClassifiesByPrefix) {
  struct Case {
    const char* text;
    const char* severity;
    const char* message;
  };
  // The prefix needs no word end, so "ERRORS b" is an error and the first log has three. "WARN:"
  // and "ERR" are too short to match and count as messages, and "=== x ===" holds text and is no
  // ruler. The severity is that of the worst line; advisories and messages alone give "info".
  // Debug lines are left out of the message.
  const Case cases[] = {
      {"ERROR a\nERRORS b\nError: c\nWARNING d\n", "error", "f: 3 errors, 1 warning"},
      {"ADVISORY a\n", "info", "f: 1 advisory"},
      {"advisory a\nAdvisory b\n", "info", "f: 2 advisories"},
      {"WARN: a\nnote\n=== x ===\n\tstep\n", "info", "f: 4 messages"},
      {"-\t-\n", "info", "f: 1 message"},  // a tab inside makes it no ruler
      {"ERR\nDEBUG x\n", "info", "f: 1 message"},
      {"  \tWarning: low\r\nerror: lower\r\n", "error", "f: 1 error, 1 warning"},
  };
  for (const auto& c : cases) {
    auto issue = raven_errors_issue(c.text, "f");
    ASSERT_TRUE(issue) << c.text;
    EXPECT_EQ(issue->at("severity"), c.severity) << c.text;
    EXPECT_EQ(issue->at("message"), c.message) << c.text;
  }
  // Entries keep the line as written, trimmed, prefix and case included; the unknown
  // ones are in the entries but not in "counts".
  auto issue = raven_errors_issue("  \tWarning: low\r\nnote\r\n", "Raven_Errors.TXT");
  ASSERT_TRUE(issue);
  EXPECT_EQ(issue->at("file"), "Raven_Errors.TXT");
  // The carriage return and the leading blanks are gone. An entry has a "repeats" member only when
  // Raven repeated the line.
  EXPECT_EQ(json::write_compact(issue->at("entries")),
            R"([{"severity":"warning","message":"Warning: low"},{"severity":"unknown","message":"note"}])");
  // The four classes are present even at zero, so a reader can ask for any of them without testing
  // first.
  EXPECT_EQ(json::write_compact(issue->at("counts")), R"({"error":0,"warning":1,"advisory":0,"debug":0})");
  // Windows line endings read the same as Unix ones.
  EXPECT_EQ(json::write_compact(*raven_errors_issue("ERROR a\r\nWARNING b\r\n", "f")),
            json::write_compact(*raven_errors_issue("ERROR a\nWARNING b\n", "f")));
}

TEST(RavenErrorsIssue, LongLogsAreBounded) {
  std::string text;
  for (int i = 0; i < 1200; ++i) {
    text += "ERROR : line " + std::to_string(i) + "\n";
    if (i < 3) text += "DEBUG : noise\n";
  }
  auto issue = raven_errors_issue(text, "Raven_errors.txt");
  ASSERT_TRUE(issue);
  // Neither the cut entries nor the debug lines show here: the message gives the full number of
  // errors and no debug count.
  EXPECT_EQ(issue->at("message"), "Raven_errors.txt: 1200 errors");
  EXPECT_EQ(count(*issue, "error"), 1200u);
  EXPECT_EQ(count(*issue, "debug"), 3u);
  const auto& entries = issue->at("entries").as_array();
  // The limit is written as a number here, so changing the constant makes this check fail and the
  // change has to be deliberate.
  ASSERT_EQ(entries.size(), 1000u);
  EXPECT_EQ(entries.back().at("message"), "ERROR : line 999");
  const auto& preview = issue->at("preview").as_array();
  ASSERT_EQ(preview.size(), 5u);
  // The preview must be the first five errors in a row, although debug lines stood between them in
  // the log.
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_EQ(preview[i].at("message").as_string(), "ERROR : line " + std::to_string(i));
}

// Raven quotes a line it cannot read with the file's name; a file outside the model folder
// (a redirect may name any file of the machine) keeps its lines to itself.
TEST(RavenLogLines, TheQuotedLineOfAFileOutsideTheModelFolderIsNotShown) {
  // The replacement is spelled out instead of being taken from the code under test, since users
  // read it in the log.
  const std::string hidden = "(a line of a file outside the model folder, not shown)";
  struct Row {
    std::string given, shown;
  };
  // Without a model folder the name alone decides: an absolute path or one that climbs with ".."
  // is outside, a relative one is inside. Only the text between the bars changes; the file name,
  // the line number and any following lines stay, so the reader can still find the place. Both of
  // Raven's wordings are covered, "file:" after the quote and "in .rvt file". The last row has a
  // file name but no quote before it and must pass unchanged.
  for (const Row& row : std::vector<Row>{
           {"ERROR    : Unrecognized command in .rvt file: |root:x:0:0:root:/root:/bin/bash| file: /etc/passwd line: 1",
            "ERROR    : Unrecognized command in .rvt file: |" + hidden + "| file: /etc/passwd line: 1"},
           {"ERROR : Unrecognized command in .rvt file: |secret| file: ../shared/x.rvt line: 3\nnext",
            "ERROR : Unrecognized command in .rvt file: |" + hidden + "| file: ../shared/x.rvt line: 3\nnext"},
           {"ERROR : Unrecognized command in .rvt file: |:MultiData| file: data_obs/met.rvt line: 1",
            "ERROR : Unrecognized command in .rvt file: |:MultiData| file: data_obs/met.rvt line: 1"},
           {"WARNING : IGNORING unrecognized command: |:redirecttofile| in .rvt file model.rvt line: 34",
            "WARNING : IGNORING unrecognized command: |:redirecttofile| in .rvt file model.rvt line: 34"},
           {"WARNING  : IGNORING unrecognized command: |:root:x:0:0| in .rvt file /etc/passwd line: 1",
            "WARNING  : IGNORING unrecognized command: |" + hidden + "| in .rvt file /etc/passwd line: 1"},
           {"| file: /etc/passwd", "| file: /etc/passwd"},
       })
    EXPECT_EQ(raven_log::without_outside_lines(row.given), row.shown) << row.given;
}

// A name inside the folder may lead out through a link, and Raven repeats the line it cannot
// read of a .rvh (and of every kind but the .rvt) on the next log line, without a name.
TEST(RavenLogLines, QuotesLeadingOutThroughALinkOrContinuedOnTheNextLineAreNotShown) {
  // The model folder and "other" lie side by side, so a link from one to the other really leaves
  // the model.
  TempDir tmp;
  const std::filesystem::path model = tmp.path() / "model";
  std::filesystem::create_directories(model / "data");
  std::filesystem::create_directories(tmp.path() / "other");
  { std::ofstream(tmp.path() / "other" / "secret.txt") << "x\n"; }
  { std::ofstream(model / "data" / "flow.rvt") << "x\n"; }
  // One link to a file and one to a folder. Both names look like plain relative ones, so they can
  // be told as outside only by following the link.
  std::filesystem::create_symlink(tmp.path() / "other" / "secret.txt", model / "link.rvt");
  std::filesystem::create_symlink(tmp.path() / "other", model / "shared");
  const std::string hidden = "(a line of a file outside the model folder, not shown)";
  // The model folder, against which names are resolved, and the kinds of file whose quotes are
  // hidden when the log gives no name. A .rvc is not among them, so its quoted line stays as it
  // is.
  const raven_log::OutsideFiles outside{model, {".rvh", ".rvp"}};
  struct Row {
    std::string given, shown;
  };
  // A named file is judged by where its path leads: link.rvt and shared/secret.txt go out,
  // data/flow.rvt does not. An unnamed one is judged by its kind, with the quote on the following
  // line or after "starting with". Indentation and line endings, Unix or Windows, must come
  // through unchanged.
  for (const Row& row : std::vector<Row>{
           {"ERROR : Unrecognized command in .rvt file: |secret| file: link.rvt line: 1\n",
            "ERROR : Unrecognized command in .rvt file: |" + hidden + "| file: link.rvt line: 1\n"},
           {"ERROR : Unrecognized command in .rvt file: |secret| file: shared/secret.txt line: 2\r\n",
            "ERROR : Unrecognized command in .rvt file: |" + hidden + "| file: shared/secret.txt line: 2\r\n"},
           {"ERROR : Unrecognized command in .rvt file: |:Data| file: data/flow.rvt line: 1",
            "ERROR : Unrecognized command in .rvt file: |:Data| file: data/flow.rvt line: 1"},
           {"ERROR    : Unrecognized command in .rvh file:\n   secret\nERROR : next\n",
            "ERROR    : Unrecognized command in .rvh file:\n   " + hidden + "\nERROR : next\n"},
           {"Exiting Gracefully: Unrecognized command in .rvp file:\r\n   secret\r\n",
            "Exiting Gracefully: Unrecognized command in .rvp file:\r\n   " + hidden + "\r\n"},
           {"ERROR : Unrecognized command in .rvc file:\n   :Mine\n",
            "ERROR : Unrecognized command in .rvc file:\n   :Mine\n"},
           // The command of a line Raven ignores: named in a .rvt, told by the kind elsewhere.
           {"WARNING  : IGNORING unrecognized command: |:secret| in .rvt file link.rvt line: 1\n",
            "WARNING  : IGNORING unrecognized command: |" + hidden + "| in .rvt file link.rvt line: 1\n"},
           {"WARNING  : IGNORING unrecognized command: |:Mine| in .rvt file data/flow.rvt line: 4\n",
            "WARNING  : IGNORING unrecognized command: |:Mine| in .rvt file data/flow.rvt line: 4\n"},
           {"WARNING  : Ignoring unrecognized command starting with :secret in .rvp file\r\n",
            "WARNING  : Ignoring unrecognized command starting with " + hidden + " in .rvp file\r\n"},
           {"WARNING  : Ignoring unrecognized command starting with :Mine in .rvc file\n",
            "WARNING  : Ignoring unrecognized command starting with :Mine in .rvc file\n"},
       })
    EXPECT_EQ(raven_log::without_outside_lines(row.given, outside), row.shown) << row.given;

  // Lines that come one at a time keep the continued quote across calls.
  raven_log::OutsideLineFilter filter(outside);
  EXPECT_EQ(filter.line("ERROR : Unrecognized command in .rvh file:"), "ERROR : Unrecognized command in .rvh file:");
  EXPECT_EQ(filter.line("   secret"), "   " + hidden);
  // The memory lasts for one line. Once the quote has been replaced, an indented line is an
  // ordinary line again.
  EXPECT_EQ(filter.line("   later"), "   later");
}

TEST(RavenErrorsUnusedParameters, RavensOwnSentenceByName) {
  TOLVANE_REQUIRE_FIXTURES();
  const auto log = raven_log::read_raven_log(*fixtures_dir() / "raven-output" / "Salmon_HBV" / "Raven_errors.txt");
  // The log comes back as an optional, so the test stops here if the file could not be read.
  ASSERT_TRUE(log);
  // Keyed by the parameter's name, with the sentence to show as the value.
  const auto unused = raven_log::unused_parameters(*log);
  ASSERT_TRUE(unused.contains("TFRAIN"));
  // The value begins at Raven's sentence: the class prefix and the name of Raven's routine are cut
  // off.
  EXPECT_EQ(unused.at("TFRAIN"), "Vegetation parameter TFRAIN specified in .rvp file, but is not used within this model formulation.");
  EXPECT_TRUE(unused.contains("TFSNOW"));
  // Other lines name no parameter; Windows endings and another table read the same.
  const auto other = raven_log::unused_parameters(
      "WARNING : parameter X is odd\r\nADVISORY : ParseClassPropertiesFile: Land use parameter FOREST_COVERAGE specified in .rvp file, but is not used within this model formulation.\r\n");
  // The first line also has the word "parameter" and a name, but lacks the rest of the sentence,
  // so it must not be taken.
  ASSERT_EQ(other.size(), 1u);
  // Ends at the full stop: the carriage return is not part of the value.
  EXPECT_EQ(other.at("FOREST_COVERAGE"), "Land use parameter FOREST_COVERAGE specified in .rvp file, but is not used within this model formulation.");
}

}  // namespace
}  // namespace tolvane::testing

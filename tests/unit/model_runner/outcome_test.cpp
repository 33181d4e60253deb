/*
 * Checks how the end of a Raven run is turned into a verdict with an error text and warnings. The
 * small text helpers are tested on plain strings, and output_suppressed on throwaway model
 * folders. For the verdict itself, make_output first builds an output folder, then
 * evaluate_outcome reads it along with an exit state and an optional early-exit statement. No
 * process is started: each table row supplies what a run would have left behind.
 */
#include "services/model_runner/outcome.hpp"
#include "run_helpers.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

namespace tolvane::model_runner {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

TEST(TimeLimitMessage, WholeMinutesLoseTheirDecimalsAndOthersKeepOne) {
  struct Case {
    long seconds;
    std::string amount;
  } cases[] = {{1, "1 second"},     {30, "30 seconds"},   {45, "45 seconds"},  {60, "1 minute"},
               {61, "1.0 minutes"}, {90, "1.5 minutes"}, {119, "2.0 minutes"}, {120, "2 minutes"}};
  for (const auto& c : cases)
    EXPECT_EQ(time_limit_message(std::chrono::seconds(c.seconds)),
              "Stopped after " + c.amount + ": the run reached the time limit set in Settings \u2192 Simulation.")
        << c.seconds;
}

// The command must be the first word of its line, in exact letter case; blanks, a comma or a
// carriage return may follow it. A redirect is followed too, but it counts only if both the
// redirect and the command inside extra.rvi are spelled exactly.
TEST(OutputSuppressed, TheCommandCountsAsRavenReadsTheRvi) {
  // Each case, checked with Raven 4.12 by whether it still wrote solution.rvc: a command
  // Raven ignores or stops at does not turn output off.
  struct Case {
    std::string line;
    bool suppressed;
    std::string redirected = {};  // extra.rvi, when `line` redirects to it
  } cases[] = {
      {":SuppressOutput", true},
      {"   :SuppressOutput   # no hydrographs", true},
      {"\t:SuppressOutput\r", true},
      {":SuppressOutput,", true},
      {":SuppressOutput#comment", false},  // one unknown word: "#" starts a comment only as a word of its own
      {"\xC2\xA0\xE3\x80\x80:SuppressOutput", false},  // no-break and ideographic blanks are part of the word
      {":SuppressOutputs", false},
      {":suppressoutput", false},
      {"# :SuppressOutput", false},
      {":WriteForcingFunctions :SuppressOutput", false},
      {":RedirectToFile extra.rvi", true, ":SuppressOutput\n"},
      {":RedirectToFile extra.rvi", false, ":suppressoutput\n"},
      {":redirecttofile extra.rvi", false, ":SuppressOutput\n"},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps one case's extra.rvi from being found by the next.
    testing::TempDir dir;
    // The line sits between ordinary commands, so a case ending in \r becomes a CRLF line in the
    // middle of the file.
    write_file(dir.path() / "model.rvi", ":StartDate 2000-01-01 00:00:00\n" + c.line + "\n:Duration 10\n");
    if (!c.redirected.empty()) write_file(dir.path() / "extra.rvi", c.redirected);
    EXPECT_EQ(output_suppressed(dir.path(), "model"), c.suppressed) << c.line << " / " << c.redirected;
  }
  testing::TempDir dir;
  // The folder is empty, so a .rvi that cannot be found must count as "not suppressed".
  EXPECT_FALSE(output_suppressed(dir.path(), "missing"));
}

TEST(EarlyExitStatement, TakesTheTextAfterTheMark) {
  EXPECT_EQ(early_exit_statement("Error Statement: Cannot find or read .rvi file"), "Cannot find or read .rvi file");
  EXPECT_EQ(early_exit_statement("  Error Statement:   spaced  \r"), "spaced");
  // A mark with nothing after it gives no statement at all, not an empty one.
  EXPECT_EQ(early_exit_statement("Error Statement:"), std::nullopt);
  EXPECT_EQ(early_exit_statement("Exiting Gracefully: Successful Simulation"), std::nullopt);
}

// An output folder as a finished run leaves it.
struct Output {
  std::optional<std::string> errors_fixture;  // a fixture folder whose Raven_errors.txt is copied
  // Written after the fixture copy, so it would replace the fixture's log if a case set both. With
  // neither set, the folder has no log.
  std::optional<std::string> errors_text;
  std::vector<std::string> files;  // empty files to create
};

fs::path make_output(const fs::path& root, const Output& o) {
  // Numbers the folders out0, out1 and so on, so cases sharing one root never see each other's
  // files.
  static int n = 0;
  fs::path dir = root / ("out" + std::to_string(n++));
  fs::create_directories(dir);
  // The fixtures folder is dereferenced without a check, so a caller that sets errors_fixture must
  // first make sure the fixtures exist.
  if (o.errors_fixture)
    fs::copy_file(*testing::fixtures_dir() / "raven-output" / *o.errors_fixture / "Raven_errors.txt",
                  dir / "Raven_errors.txt");
  if (o.errors_text) write_file(dir / "Raven_errors.txt", *o.errors_text);
  // Each file gets the same header line whatever its extension, so only its name can tell
  // hydrographs from other output.
  for (const auto& f : o.files) write_file(dir / f, "time,date,hour\n");
  return dir;
}

// The rows fix an order of precedence: a signal or a non-zero exit code beats an ERROR line in the
// log, that line beats the early-exit statement, and the statement beats the missing-hydrograph
// error. An ERROR line fails the run even when hydrographs were written.
TEST(EvaluateOutcome, RavensErrorLogExitAndOutputDecideTogether) {
  TOLVANE_REQUIRE_FIXTURES();
  testing::TempDir tmp;
  const std::string pet_error =
      "Raven reported a simulation error: ERROR    : ParseMainInputFile: Unrecognized PET calculation method";
  struct Case {
    std::string name;
    Output output;
    // False stands for an end by signal; the code is then 0 and must not be read as success.
    bool exited;
    int code;
    std::optional<std::string> statement;
    std::optional<std::string> error;
    std::vector<std::string> warnings;
  } cases[] = {
      {"a good run", {"Salmon_GR4J", {}, {"Hydrographs.csv"}}, true, 0, {}, {},
       {"Raven_errors.txt: 28 warnings, 5 advisories"}},
      // Advisories alone are no warning.
      {"a run name prefixes the hydrographs", {"Irondequoit", {}, {"run1_Hydrographs.csv"}}, true, 0, {}, {}, {}},
      {"fatal input error, exit 0", {"broken/B1_bad_evaporation", {}, {}}, true, 0, {}, pet_error, {}},
      {"the exit code wins", {"broken/B1_bad_evaporation", {}, {}}, true, 3, {}, "Raven exited with code 3", {}},
      {"a signal wins", {"broken/B1_bad_evaporation", {}, {}}, false, 0, {}, "Raven was terminated", {}},
      {"nothing written", {{}, {}, {}}, true, 0, {}, std::string(kNoHydrographError), {}},
      {"wrong .rvi stem: the cause is on standard error",
       {"broken/B10_wrong_stem", {}, {}}, true, 0, "Cannot find or read .rvi file",
       "Raven stopped before the simulation: Cannot find or read .rvi file", {}},
      {"an error line wins over the statement", {"broken/B3_missing_rvh", {}, {}}, true, 0, "whatever",
       "Raven reported a simulation error: ERROR    : Cannot find or read .rvh file",
       {}},
      // EnSim output (:WriteEnsimFormat) is output like the CSV form.
      {"EnSim output of a completed run",
       {"Salmon_GR4J", {}, {"run1_Hydrographs.tb0"}}, true, 0, {}, {},
       {"Raven_errors.txt: 28 warnings, 5 advisories"}},
      {"other files only", {{}, " Raven v4.12\n", {"run1_WatershedStorage.tb0", "Diagnostics.csv"}}, true, 0, {},
       std::string(kNoHydrographError), {}},
      {":OutputDirectory ignored",
       {{},
        "WARNING  : ParseMainInputFile: :OutputDirectory command was ignored because directory was specified from "
        "command line.\nSIMULATION COMPLETE :)\n",
        {"Hydrographs.csv"}},
       true, 0, {}, {},
       {"Raven_errors.txt: 1 warning",
        "Raven: :OutputDirectory command was ignored because directory was specified from command line (the program "
        "gives each run its own output folder, so the .rvi's :OutputDirectory is not used)."}},
      {"a trimmed ERROR line", {{}, "\n  ERROR : bad parameter  \n", {"Hydrographs.csv"}}, true, 0, {},
       "Raven reported a simulation error: ERROR : bad parameter", {}},
      {"a warning-only log", {{}, "WARNING : something odd\n", {"Hydrographs.csv"}}, true, 0, {}, {},
       {"Raven_errors.txt: 1 warning"}},
  };
  for (const auto& c : cases) {
    auto dir = make_output(tmp.path(), c.output);
    auto o = evaluate_outcome(c.exited, c.code, dir, c.statement);
    EXPECT_EQ(o.error, c.error) << c.name;
    // Success is expected exactly when no error text is, so the two can't disagree.
    EXPECT_EQ(o.succeeded, !c.error) << c.name;
    EXPECT_EQ(o.exited, c.exited) << c.name;
    EXPECT_EQ(o.exit_code, c.code) << c.name;
    // None of the arguments tells of a cancel, so the flag must stay false even for a run ended by
    // a signal.
    EXPECT_FALSE(o.cancelled) << c.name;
    EXPECT_EQ(o.warnings, c.warnings) << c.name;
  }
}

}  // namespace
}  // namespace tolvane::model_runner

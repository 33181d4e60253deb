// Reading Ostrich's reports, on the files the real program wrote.
#include "services/ostrich/reports.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

namespace tolvane::ostrich {
namespace {

namespace fs = std::filesystem;

// Dereferences the fixtures folder, so a test must pass TOLVANE_REQUIRE_FIXTURES before it calls
// this.
fs::path run_folder(const std::string& name) { return *testing::fixtures_dir() / "ostrich" / name; }

TEST(OstrichReports, VersionIsTheBuildDate) {
  TOLVANE_REQUIRE_FIXTURES();
  EXPECT_EQ(ostrich_version(run_folder("dds")), "26.12.16");
  EXPECT_EQ(ostrich_version(run_folder("dds-stopped-at-budget")), "26.12.16");
  EXPECT_EQ(ostrich_version(run_folder("failures/1000-parameters")), std::nullopt);  // no OstOutput0.txt
  // The first line has no number after the word version and is passed over. The number is then
  // taken from the next line, despite its indent and Windows line end.
  EXPECT_EQ(version_in("OSTRICH version\r\n  OSTRICH version 1.2.3 (Built x)\r\n"), "1.2.3");
  // The upper-case spelling is required: the lower-case line doesn't count even though it has a
  // number.
  EXPECT_EQ(version_in("ostrich version 1.2\nOSTRICH version\n"), std::nullopt);
}

TEST(OstrichReports, ErrorsOfTheRealFailures) {
  TOLVANE_REQUIRE_FIXTURES();
  // The expected text is what remains once the labels are removed, with several messages joined by
  // a semicolon. No value at all, as opposed to an empty string, means that there was nothing to
  // report.
  struct Case {
    const char* folder;
    std::optional<std::string> errors;
  } cases[] = {
      {"failures/1000-parameters",
       "Parameter |tvp1000| not found in any template file; |tvp100| is a substring of |tvp1000|"},
      {"failures/full-path-with-ampersand", "ValueExtractor::CTOR(): couldn't open |cost.txt|"},
      {"failures/model-script-missing", "./trial.sh"},
      {"self-test", "GetInFileName()(): couldn't open |ostIn.txt|"},
      {"sce-budget-30", std::nullopt},
      {"dds", std::nullopt},
      {"dds-stopped-at-budget", std::nullopt},  // killed: no error file at all
  };
  for (const auto& c : cases) EXPECT_EQ(ostrich_errors(run_folder(c.folder)), c.errors) << c.folder;
}

TEST(OstrichReports, ErrorLinesAndTheFirstThree) {
  // Of the seven lines, the warning, the "Defaulting to" notice and the error without text are
  // dropped. Four remain and the last is cut off by the limit of three. The label goes whatever
  // its letter case, and so does the longer FILE I/O form.
  EXPECT_EQ(errors_in("WARNING: No constraints specified\n"
                      "ERROR: Defaulting to 0\n"
                      "FILE I/O ERROR: cannot open params.txt\n"
                      "error:\n"
                      "Error: bad budget\n"
                      "ERROR: third\n"
                      "ERROR: fourth\n"),
            "cannot open params.txt; bad budget; third");
  // Ostrich's own labels, padded to 26 columns, need not say ERROR.
  EXPECT_EQ(errors_in("Ostrich Error Report for Processor 0 \n"
                      "A total of 2 errors and/or warnings were reported\n"
                      "PARAMETER BOUNDS           : |tvp002| lower bound above upper \n"
                      "Note: nothing here\n"
                      "BAD ARGUMENTS              : Defaulting to 3\n"),
            "|tvp002| lower bound above upper");
  // The heading and the summary line both contain the word error but are no messages, so a report
  // with zero entries gives no value.
  EXPECT_EQ(errors_in("Ostrich Error Report for Processor 0 \nA total of 0 errors and/or warnings were reported\n"),
            std::nullopt);
}

}  // namespace
}  // namespace tolvane::ostrich

/*
 * Checks how a Raven output folder becomes an integrity answer, and how a health verdict is then
 * drawn from such an answer. The fixture tests put files in the project's output folder with
 * use_run or write_output, then call output_integrity and run_health with the same store_ and id_,
 * so both describe the same files. A test may rewrite or remove a file and ask again, because the
 * answers have to follow the folder as it now stands. The last test needs no project: it hands
 * run_health_of JSON built in place, including shapes of the wrong type. Many expectations compare
 * compact JSON text, so the order of entries counts as well as their values.
 */
#include "services/diagnostics/health.hpp"
#include "services/diagnostics/integrity.hpp"

#include "support/project_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using diagnostics::output_integrity;
using diagnostics::run_health;
using diagnostics::run_health_of;

// A simulated column and its observed partner over two days. The first row has "---" for
// precipitation and an empty observed cell, so a table with both kinds of gap must still give a
// usable series.
constexpr std::string_view kTwoSeries =
    "time,date,hour,precip [mm/day],Sub1 [m3/s],Sub1 (observed) [m3/s]\n"
    "0,2001-01-01,00:00:00.00,---,1.0,\n"
    "1,2001-01-02,00:00:00.00,0.5,2.0,2.5\n";

// Going through a set makes the comparison independent of the order in which the folder was
// listed. A set also hides duplicates, which is why the fixture test checks output_file_count
// separately.
std::set<std::string> names_of(const json::value& list) {
  std::set<std::string> out;
  for (const auto& v : list.as_array()) out.emplace(v.as_string());
  return out;
}

// Adds nothing of its own; it gives these tests a suite name while they share the fixture's
// store_, id_ and output().
class Integrity : public ProjectFixture {};

TEST_F(Integrity, GoodFixtureRunsAreReadyAndHealthy) {
  TOLVANE_REQUIRE_FIXTURES();
  struct Case {
    const char* run;
    const char* hydrographs;
    std::uint64_t series;
    const char* diagnostics;  // null: none
    // Message of the single issue the log gives. It is expected in main_issues even when the
    // warnings list stays empty.
    const char* warning;
    // Number of warning lines, not of messages. Zero also selects the expectation of an empty
    // warnings list below.
    std::uint64_t warnings;
  };
  const Case cases[] = {
      {"Irondequoit", "run1_Hydrographs.csv", 3, nullptr, "Raven_errors.txt: 5 advisories", 0},
      {"Nith", "run1_Hydrographs.csv", 5, "run1_Diagnostics.csv", "Raven_errors.txt: 3 warnings, 5 advisories", 3},
      {"Salmon_GR4J", "Hydrographs.csv", 3, "Diagnostics.csv", "Raven_errors.txt: 28 warnings, 5 advisories", 28},
      {"Salmon_HBV", "Hydrographs.csv", 3, "Diagnostics.csv", "Raven_errors.txt: 30 warnings, 3 advisories", 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    use_run(c.run);
    auto o = output_integrity(store_, id_);
    EXPECT_EQ(o.at("project_id").as_string(), id_);
    EXPECT_EQ(o.at("output_dir_exists"), true);
    EXPECT_EQ(o.at("output_dir").as_string(), output().string());
    EXPECT_EQ(o.at("hydrographs_file"), c.hydrographs);
    EXPECT_EQ(o.at("hydrograph_series_count").as_uint64(), c.series);
    // A null pointer in the table stands for JSON null. It is turned into one explicitly, so that
    // no string is ever built from a null pointer.
    EXPECT_EQ(o.at("diagnostics_file"), c.diagnostics ? json::value(c.diagnostics) : json::value(nullptr));
    EXPECT_EQ(o.at("raven_errors_file"), "Raven_errors.txt");
    EXPECT_EQ(o.at("raven_errors_present"), true);
    std::set<std::string> expected;
    // The expected names come from the folder itself, so the table need not list them. Every entry
    // is taken here, while output_integrity leaves subfolders out, so this holds only for fixture
    // runs whose output has no subfolder.
    for (const auto& e : fs::directory_iterator(output())) expected.insert(e.path().filename().string());
    EXPECT_EQ(names_of(o.at("output_files")), expected);
    EXPECT_EQ(o.at("output_file_count").as_uint64(), expected.size());
    ASSERT_EQ(o.at("issues").as_array().size(), 1u);
    // A log of advisories only is listed as an issue but gives no warning.
    EXPECT_EQ(json::write_compact(o.at("warnings")),
              c.warnings > 0 ? json::write_compact(json::array{c.warning}) : std::string("[]"));
    EXPECT_EQ(o.at("ready"), true);

    auto h = run_health(store_, id_);
    // Warnings do not lower the status: Salmon_HBV has 30 of them and is still "ok", because its
    // output is ready and no error was counted.
    EXPECT_EQ(h.at("status"), "ok");
    EXPECT_EQ(h.at("error_count").as_uint64(), 0u);
    EXPECT_EQ(h.at("warning_count").as_uint64(), c.warnings);
    // The log's summary line comes first. For Irondequoit that is "Raven_errors.txt: 5
    // advisories", although its warnings list is empty.
    EXPECT_EQ(h.at("main_issues").as_array().front(), c.warning);
    EXPECT_EQ(h.at("raven_log").at("error_count").as_uint64(), 0u);
  }
}

TEST_F(Integrity, BrokenFixtureRunsAreNotReady) {
  TOLVANE_REQUIRE_FIXTURES();
  struct Case {
    const char* run;
    // "error" as soon as an error line is counted. Without one, output that is not ready gives
    // "unknown": B2 has 29 warnings, no error and no hydrographs, so nothing can be said of the
    // run.
    const char* status;
    std::uint64_t errors, warnings;
    // The log's summary, then the distinct error and warning texts found in the issue's preview.
    // The list can therefore be much shorter than the counts: B7 counts 13 errors and quotes two.
    std::vector<std::string> main_issues;
  };
  const Case cases[] = {
      {"B1_bad_evaporation",
       "error",
       2,
       0,
       {"Raven_errors.txt: 2 errors, 2 advisories",
        "ERROR    : ParseMainInputFile: Unrecognized PET calculation method",
        "ERROR    : Errors found in input data. See Raven_errors.txt for details"}},
      {"B2_unknown_directive",
       "unknown",
       0,
       29,
       {"Raven_errors.txt: 29 warnings, 5 advisories",
        "WARNING  : IGNORING unrecognized command: :ThisIsNotARavenCommand in .rvi file"}},
      {"B3_missing_rvh",
       "error",
       1,
       0,
       {"Raven_errors.txt: 1 error, 3 advisories", "ERROR    : Cannot find or read .rvh file"}},
      {"B7_missing_param",
       "error",
       13,
       0,
       {"Raven_errors.txt: 13 errors, 3 advisories",
        "ERROR    : ParsePropertyFile: required soil property GR4J_X2 not included in .rvp file for class SOIL_PROD",
        "ERROR    : ParsePropertyFile: required soil property GR4J_X2 not included in .rvp file for class SOIL_ROUT"}},
      {"B10_wrong_stem", "unknown", 0, 0, {}},
  };
  // B10_wrong_stem has to stay last: the check after the loop reads whichever run the loop left in
  // the output folder.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    use_run(std::string("broken/") + c.run);
    auto o = output_integrity(store_, id_);
    EXPECT_EQ(o.at("hydrographs_file"), nullptr);
    EXPECT_EQ(o.at("hydrograph_series_count").as_uint64(), 0u);
    EXPECT_EQ(o.at("raven_errors_present"), true);
    EXPECT_EQ(o.at("ready"), false);

    auto h = run_health(store_, id_);
    EXPECT_EQ(h.at("status"), c.status);
    EXPECT_EQ(h.at("error_count").as_uint64(), c.errors);
    EXPECT_EQ(h.at("warning_count").as_uint64(), c.warnings);
    json::array expected;
    for (const auto& m : c.main_issues) expected.emplace_back(m);
    // Compared as text, so the summary must stand before the quoted lines and those must keep
    // their order.
    EXPECT_EQ(json::write_compact(h.at("main_issues")), json::write_compact(expected));
    // Raven's lines are not the program's checks: no run notice, none counted.
    EXPECT_EQ(json::write_compact(h.at("tolvane_qa")), R"({"error_count":0,"warning_count":0})");
    ASSERT_TRUE(h.at("raven_log").is_object());
  }
  // The banner-only log gives no issue, yet the log file is named.
  EXPECT_EQ(run_health(store_, id_).at("raven_log").at("message"),
            "Raven_errors.txt: 0 errors, 0 warnings, 0 advisories");
}

TEST_F(Integrity, MissingOutputFolder) {
  // Only the folder goes; the project is still known to the store. The answer is therefore a full
  // object with output_dir filled in, not a "Project not found" failure.
  fs::remove_all(store_.workspace(id_));
  auto o = output_integrity(store_, id_);
  // The whole object is pinned: a file that was not found is a null member rather than an absent
  // one, and the lists are empty rather than null.
  EXPECT_EQ(json::write_compact(o), json::write_compact(json::object{{"project_id", id_},
                                                                     {"output_dir_exists", false},
                                                                     {"output_dir", output().string()},
                                                                     {"hydrographs_file", nullptr},
                                                                     {"hydrograph_series_count", 0u},
                                                                     {"diagnostics_file", nullptr},
                                                                     {"raven_errors_file", nullptr},
                                                                     {"raven_errors_present", false},
                                                                     {"output_file_count", 0u},
                                                                     {"output_files", json::array{}},
                                                                     {"issues", json::array{}},
                                                                     {"warnings", json::array{}},
                                                                     {"ready", false}}));
  auto h = run_health(store_, id_);
  // With no log there is no error to count, and with no output nothing is ready, which leaves
  // "unknown" rather than "error".
  EXPECT_EQ(h.at("status"), "unknown");
  EXPECT_EQ(h.at("raven_log"), nullptr);
}

TEST_F(Integrity, ReadinessFollowsSeriesDiagnosticsAndErrorLines) {
  write_output("Hydrographs.csv", kTwoSeries);
  // A banner and the completion line are no issue, so the log counts as present yet leaves the
  // list empty.
  write_output("Raven_errors.txt", " Raven v4.12\nSIMULATION COMPLETE :)\n");
  auto o = output_integrity(store_, id_);
  EXPECT_EQ(o.at("issues").as_array().size(), 0u);
  EXPECT_EQ(o.at("ready"), true);
  EXPECT_EQ(run_health(store_, id_).at("status"), "ok");

  // Replaces the log and keeps the hydrographs, so the next answers differ through the log alone.
  // A warning is listed but leaves the output ready; the error that follows does not.
  write_output("Raven_errors.txt", "WARNING : careful\n");
  o = output_integrity(store_, id_);
  EXPECT_EQ(json::write_compact(o.at("warnings")), R"(["Raven_errors.txt: 1 warning"])");
  EXPECT_EQ(o.at("ready"), true);

  write_output("Raven_errors.txt", "ERROR : stop\n");
  o = output_integrity(store_, id_);
  EXPECT_EQ(o.at("issues").at(0).at("severity"), "error");
  EXPECT_EQ(json::write_compact(o.at("warnings")), R"(["Raven_errors.txt: 1 error"])");
  EXPECT_EQ(o.at("ready"), false);
  // Raven stops at its first input error: such a run is an error, not a warning.
  EXPECT_EQ(run_health(store_, id_).at("status"), "error");

  // Raven echoes a Latin-1 file name as it is: the log is read all the same.
  write_output("Raven_errors.txt", "ERROR : Cannot find file Montr\xe9" "al.rvt\n");
  // The file name above is written as two literals because a hex escape takes in every hex digit
  // after it, and the "a" of "al.rvt" is one.
  o = output_integrity(store_, id_);
  EXPECT_EQ(o.at("raven_errors_present"), true);
  EXPECT_EQ(json::write_compact(o.at("warnings")), R"(["Raven_errors.txt: 1 error"])");
  EXPECT_EQ(o.at("ready"), false);
  // The log has to go before the next steps. Its error line would keep ready false whatever the
  // other files say.
  fs::remove(output() / "Raven_errors.txt");

  // Without series, Raven's diagnostics file still makes the output ready.
  fs::remove(output() / "Hydrographs.csv");
  EXPECT_EQ(output_integrity(store_, id_).at("ready"), false);
  // A header without a single score row is enough: the file's presence decides, and its run prefix
  // is accepted.
  write_output("run1_Diagnostics.csv", "observed_data_series,filename,DIAG_NASH_SUTCLIFFE,\n");
  o = output_integrity(store_, id_);
  EXPECT_EQ(o.at("hydrograph_series_count").as_uint64(), 0u);
  EXPECT_EQ(o.at("diagnostics_file"), "run1_Diagnostics.csv");
  EXPECT_EQ(o.at("ready"), true);
}

TEST_F(Integrity, FileNamesAreMatchedWithoutCaseAndPickedByName) {
  // Holds an error line but has no log name, so it must not be picked: files are chosen by name,
  // not by content.
  write_output("notes.txt", "ERROR : not a log\n");
  write_output("hydrograph_plot.CSV", "x\n");
  // Written before errors_summary.TXT but sorted after it. The pick must follow the name, not the
  // order of creation.
  write_output("zz_errors.txt", "ERROR : later by name\n");
  write_output("errors_summary.TXT", "WARNING : first by name\n");
  // A folder whose name would sort before both logs. It must be neither picked as the log nor
  // listed among the output files.
  fs::create_directories(output() / "a_errors.txt");
  auto o = output_integrity(store_, id_);
  EXPECT_EQ(o.at("hydrographs_file"), "hydrograph_plot.CSV");
  EXPECT_EQ(o.at("raven_errors_file"), "errors_summary.TXT");
  EXPECT_EQ(json::write_compact(o.at("warnings")), R"(["errors_summary.TXT: 1 warning"])");
  EXPECT_EQ(names_of(o.at("output_files")),
            (std::set<std::string>{"notes.txt", "hydrograph_plot.CSV", "zz_errors.txt", "errors_summary.TXT"}));
}

TEST_F(Integrity, ProjectErrorsPassThrough) {
  EXPECT_EQ(app_failure([&] { output_integrity(store_, "nope"); }),
            std::make_pair(404, std::string("Project not found")));
  // An id shaped like a path gets the same answer as an unknown one.
  EXPECT_EQ(app_failure([&] { run_health(store_, "../x"); }), std::make_pair(404, std::string("Project not found")));
  // Not text (a single-byte name would be): refused at once as not a Raven output.
  write_output("Hydrographs.csv", "a\x01\xff\n");
  // The pair's second half is left unchecked: the status 409 is the rule here, not its wording.
  EXPECT_EQ(app_failure([&] { output_integrity(store_, id_); }).first, 409);
}

TEST(RunHealth, ReadsWhatTheIntegrityAnswerHolds) {
  // Builds an issue with the members run_health_of is tested on. The message defaults to "m", so
  // that a preview line with the same text can show that duplicates are dropped.
  auto issue = [](json::value counts, std::vector<std::pair<std::string, std::string>> preview,
                  std::string message = "m") {
    json::array p;
    for (auto& [severity, text] : preview) p.push_back(json::object{{"severity", severity}, {"message", text}});
    return json::object{{"source", "raven_errors"}, {"message", message}, {"preview", p}, {"counts", counts}};
  };
  // ready and file are plain JSON values rather than a bool and a string, so a case can pass null.
  auto integrity = [](json::array issues, json::value ready, json::value file) {
    return json::object{{"issues", issues}, {"ready", ready}, {"raven_errors_file", file}};
  };

  // Counts that are not non-negative integers count 0.
  auto h = run_health_of(
      integrity({issue(json::object{{"error", -1}, {"warning", 3}, {"advisory", 1.5}}, {})}, true, "Raven_errors.txt"));
  // The -1 is read as no error, and with ready true the three warnings still give "ok".
  EXPECT_EQ(h.at("status"), "ok");
  EXPECT_EQ(h.at("warning_count").as_uint64(), 3u);
  // The three classes are named here even at zero, unlike the issue's own message, which leaves
  // out the empty ones.
  EXPECT_EQ(h.at("raven_log").at("message"), "Raven_errors.txt: 0 errors, 3 warnings, 0 advisories");
  EXPECT_EQ(h.at("raven_log").at("advisory_count").as_uint64(), 0u);

  // Distinct texts only, advisories passed over, at most eight.
  std::vector<std::pair<std::string, std::string>> preview{{"error", "m"}, {"advisory", "adv"}, {"info", "inf"}};
  for (int i = 0; i < 10; ++i) preview.emplace_back(i % 2 ? "warning" : "error", "line " + std::to_string(i));
  h = run_health_of(integrity({issue(json::object{{"error", 2}}, preview)}, false, nullptr));
  EXPECT_EQ(h.at("status"), "error");
  EXPECT_EQ(json::write_compact(h.at("main_issues")),
            R"(["m","line 0","line 1","line 2","line 3","line 4","line 5","line 6"])");
  // Without a log file name there is no raven_log object, even though two errors were counted.
  EXPECT_EQ(h.at("raven_log"), nullptr);

  // Only an issue of source "raven_errors" gives counts; malformed members never fail.
  h = run_health_of(json::object{{"issues", "x"}, {"ready", "yes"}});
  // The text "yes" is not the boolean true, so it does not make the output ready.
  EXPECT_EQ(h.at("status"), "unknown");
  EXPECT_EQ(h.at("main_issues").as_array().size(), 0u);
  // Five errors from another source count for nothing, and ready alone then decides the status.
  h = run_health_of(integrity({json::object{{"source", "other"}, {"counts", json::object{{"error", 5}}}}}, true, "f"));
  EXPECT_EQ(h.at("error_count").as_uint64(), 0u);
  EXPECT_EQ(h.at("status"), "ok");
}

}  // namespace
}  // namespace tolvane::testing

/*
 * Checks check_model, which takes a folder and a stem, reads the Raven model files there and
 * returns a report with errors and warnings. One group of tests copies a real fixture model to a
 * temporary folder, breaks the copy in one way and compares the issues. The other, on
 * CheckModelRules, writes tiny models by hand to pin down how lines, names, redirects and forcing
 * data are read. Helpers at the top build the expected issues with preflight::issue, and
 * comparisons of whole lists make wording, file, line and order all count. Files must be broken
 * before check_model runs, and expected line numbers that depend on the breakage are worked out
 * after it.
 */
#include "services/preflight/check_model.hpp"

#include "core/json.hpp"
#include "model_files.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace tolvane;
using preflight_test::read_file;
using preflight_test::replace_once;
using preflight_test::write_file;
using tolvane::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// These texts are written out here and not taken from the checker, so a new wording there fails
// the tests until both places are changed.
constexpr const char* kAddFile = "Add the file, or point the .rvi at it with the matching :xxx_Filename command.";
constexpr const char* kAddRvc = "Add an initial conditions file. It may be empty apart from its header.";
constexpr const char* kCheckPath = "Check the path. Relative paths start from the model folder.";
constexpr const char* kRenameFile = "Rename the file or fix the reference so the case matches exactly.";
constexpr const char* kNetcdf = "This model reads NetCDF input, which needs a Raven built with NetCDF support";
constexpr const char* kNetcdfHint = "If Raven stops with a NetCDF error, use a NetCDF-enabled Raven build.";

json::value missing_main(const std::string& name, const std::string& file, std::optional<std::uint64_t> line,
                         const char* suggestion = kAddFile) {
  return preflight::issue("error", "files", "Raven needs " + name + " but it isn't in the model folder", file, line,
                          suggestion);
}

// The target is quoted as the model writes it, while file and line point at the redirect and not
// at the missing file.
json::value missing_redirect(const std::string& target, const std::string& file, std::uint64_t line) {
  return preflight::issue("error", "files", ":RedirectToFile " + target + " \u2014 file not found", file, line,
                          kCheckPath);
}

// The reference is the name as the model writes it, and disk is the name found, including a folder
// whose case differs. The line is empty for a main file that is looked up by its default name.
json::value case_differs(const std::string& reference, const std::string& disk, const std::string& file,
                         std::optional<std::uint64_t> line) {
  return preflight::issue(
      "error", "files",
      reference + " is named " + disk + " on disk (letter case differs). Raven can't find it on Linux.", file, line,
      kRenameFile);
}

// Syntax issues carry no suggestion, which becomes null in the JSON; the message itself says which
// form is expected.
json::value syntax(const std::string& message, const std::string& file, std::uint64_t line) {
  return preflight::issue("error", "syntax", message, file, line, std::nullopt);
}

// Used behind << in the checks, where it runs only on a failure and puts one issue on each line.
std::string messages(const json::array& issues) {
  std::string out;
  for (const auto& i : issues) out += "\n  " + json::write_compact(i);
  return out.empty() ? " (none)" : out;
}

// Appends a line with the file's own line ending, closing an unterminated last line first.
void append_line(const fs::path& path, std::string_view line) {
  std::string text = read_file(path);
  // A single "\r\n" makes the file count as CRLF. The GR4J files are CRLF, and a bare "\n" there
  // would make the test depend on mixed endings as well.
  std::string_view eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  // Without this the new command would be glued to the last line: it would not be read as a
  // command, and line_count would give the wrong line for it.
  if (!text.empty() && text.back() != '\n') text += eol;
  text += std::string(line) + std::string(eol);
  write_file(path, text);
}

// An unterminated last line counts as a line, so "a\nb" and "a\nb\n" both give 2, and an empty
// file gives 0. Right after append_line the result is the number of the appended line.
std::uint64_t line_count(const fs::path& path) {
  std::string text = read_file(path);
  std::uint64_t n = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  return (!text.empty() && text.back() != '\n') ? n + 1 : n;
}

// Folder and stem are kept apart because they differ for the Salmon models: Salmon_HBV holds
// raven-hbv-salmon.rvi.
struct FixtureModel {
  const char* folder;
  const char* stem;
};
const FixtureModel kFixtureModels[] = {
    {"Irondequoit", "Irondequoit"},
    {"Nith", "Nith"},
    {"Salmon_GR4J", "raven-gr4j-salmon"},
    {"Salmon_HBV", "raven-hbv-salmon"},
};

// Dereferences fixtures_dir() without a check, so a test has to call TOLVANE_REQUIRE_FIXTURES()
// before it gets here.
fs::path fixture_model(const char* folder) { return *tolvane::testing::fixtures_dir() / "raven-models" / folder; }

// A throw-away copy of a fixture model that a test may break.
struct ModelCopy {
  // The copy keeps the folder name below the temporary folder. It has to be recursive because the
  // Salmon models have their data in data_obs.
  explicit ModelCopy(const char* folder) : path(dir.path() / folder) {
    fs::copy(fixture_model(folder), path, fs::copy_options::recursive);
  }
  fs::path operator/(const std::string& name) const { return path / name; }
  // Must stay declared before path: members are initialised in the order of declaration, and path
  // is built from dir.path().
  TempDir dir;
  fs::path path;
};

// This is the baseline of the broken copies below. They expect the issues of their own breakage
// and no others, which can hold only while the untouched models give none.
TEST(CheckModelFixtures, RealModelsPassWithoutErrorsOrWarnings) {
  TOLVANE_REQUIRE_FIXTURES();
  for (const FixtureModel& m : kFixtureModels) {
    SCOPED_TRACE(m.folder);
    preflight::Report report = preflight::check_model(fixture_model(m.folder), m.stem);
    EXPECT_TRUE(report.errors.empty()) << "errors:" << messages(report.errors);
    EXPECT_TRUE(report.warnings.empty()) << "warnings:" << messages(report.warnings);
  }
}

// Every :RedirectToFile of the real models is followed: removing its target is reported
// with the referring file and line, also for targets below a redirected file.
TEST(CheckModelFixtures, EachRedirectTargetOfTheRealModelsIsChecked) {
  TOLVANE_REQUIRE_FIXTURES();
  // The target is spelled as in the redirect, from is the file that holds the redirect, and line
  // is counted from 1 in that file.
  struct Redirect {
    const char* folder;
    const char* stem;
    const char* target;
    const char* from;
    std::uint64_t line;
  };
  // The line numbers belong to the fixture files as they are, so an edit that shifts lines there
  // has to be carried over here. One Nith entry is a redirect in the .rvp, so following them in
  // the .rvt alone would not pass.
  const Redirect redirects[] = {
      {"Irondequoit", "Irondequoit", "IrondequoitGauge.rvt", "Irondequoit.rvt", 5},
      {"Irondequoit", "Irondequoit", "IrondequoitObserved.rvt", "Irondequoit.rvt", 8},
      {"Nith", "Nith", "Stratford.rvt", "Nith.rvt", 13},
      {"Nith", "Nith", "UWStation.rvt", "Nith.rvt", 20},
      {"Nith", "Nith", "GlenAllan.rvt", "Nith.rvt", 27},
      {"Nith", "Nith", "NewHamburgObservedFlows.rvt", "Nith.rvt", 30},
      {"Nith", "Nith", "CanningObservedFlows.rvt", "Nith.rvt", 31},
      {"Nith", "Nith", "channel_sections.rvp", "Nith.rvp", 134},
      {"Salmon_GR4J", "raven-gr4j-salmon", "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt",
       "raven-gr4j-salmon.rvt", 14},
      {"Salmon_GR4J", "raven-gr4j-salmon", "data_obs/Salmon-River-Near-Prince-George_Qobs_daily.rvt",
       "raven-gr4j-salmon.rvt", 18},
      {"Salmon_HBV", "raven-hbv-salmon", "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt",
       "raven-hbv-salmon.rvt", 30},
      {"Salmon_HBV", "raven-hbv-salmon", "data_obs/Salmon-River-Near-Prince-George_Qobs_daily.rvt",
       "raven-hbv-salmon.rvt", 34},
  };
  for (const Redirect& r : redirects) {
    SCOPED_TRACE(std::string(r.folder) + " without " + r.target);
    // A fresh copy for each entry, so that the removed files do not add up.
    ModelCopy model(r.folder);
    fs::remove(model / r.target);
    preflight::Report report = preflight::check_model(model.path, r.stem);
    // Exactly one error is allowed. A gauge whose data file is gone must not also be blamed for
    // lacking forcing data.
    EXPECT_EQ(report.errors, json::array({missing_redirect(r.target, r.from, r.line)})) << messages(report.errors);
  }
}

// The expected errors are a function and not a list, because some line numbers are known only
// after the breakage has changed the file.
struct BrokenCase {
  const char* name;
  std::function<void(const ModelCopy&)> breakage;
  std::function<json::array(const ModelCopy&)> expected_errors;
};

// Broken copies of the GR4J model (CRLF files, a data folder reached by redirects).
TEST(CheckModelBroken, EachBreakageIsNamedWithItsFileAndLine) {
  TOLVANE_REQUIRE_FIXTURES();
  const std::string rvi = "raven-gr4j-salmon.rvi";
  const std::string rvt = "raven-gr4j-salmon.rvt";
  const std::string meteo = "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt";
  const std::string flows = "data_obs/Salmon-River-Near-Prince-George_Qobs_daily.rvt";
  const std::string date_form = " is not a date (expected YYYY-MM-DD, optionally with hh:mm:ss)";
  // The inner lambda keeps its own copy of the name, since the parameter is gone by the time the
  // breakage runs.
  auto remove = [](std::string name) { return [name](const ModelCopy& m) { fs::remove(m / name); }; };
  // Copies the values into an array that the returned lambda owns; the initializer list itself
  // does not outlive the call. The model argument is ignored, as these expectations are fixed.
  auto errors = [](std::initializer_list<json::value> l) {
    json::array a(l.begin(), l.end());
    return [a](const ModelCopy&) { return a; };
  };

  const BrokenCase cases[] = {
      {"missing .rvc", remove("raven-gr4j-salmon.rvc"),
       errors({missing_main("raven-gr4j-salmon.rvc", "raven-gr4j-salmon.rvc", std::nullopt, kAddRvc)})},
      {"missing .rvh", remove("raven-gr4j-salmon.rvh"),
       errors({missing_main("raven-gr4j-salmon.rvh", "raven-gr4j-salmon.rvh", std::nullopt)})},
      {"missing .rvp", remove("raven-gr4j-salmon.rvp"),
       errors({missing_main("raven-gr4j-salmon.rvp", "raven-gr4j-salmon.rvp", std::nullopt)})},
      // Without the .rvt its redirects cannot be known.
      {"missing .rvt", remove(rvt), errors({missing_main(rvt, rvt, std::nullopt)})},
      {"no .rvi for the stem", [&](const ModelCopy& m) { fs::rename(m / rvi, m / "salmon.rvi"); },
       errors({missing_main(rvi, rvi, std::nullopt)})},
      {"missing observation file", remove(flows), errors({missing_redirect(flows, rvt, 18)})},
      {"missing forcing file", remove(meteo), errors({missing_redirect(meteo, rvt, 14)})},
      {"missing data folder", [](const ModelCopy& m) { fs::remove_all(m / "data_obs"); },
       errors({missing_redirect(meteo, rvt, 14), missing_redirect(flows, rvt, 18)})},
      {"start date with slashes",
       [&](const ModelCopy& m) { replace_once(m / rvi, "1954-01-01 00:00:00", "1954/01/01 00:00:00"); },
       errors({syntax(":StartDate \"1954/01/01 00:00:00\"" + date_form, rvi, 12)})},
      {"start date day first", [&](const ModelCopy& m) { replace_once(m / rvi, "1954-01-01 00:00:00", "01-01-1954"); },
       errors({syntax(":StartDate \"01-01-1954\"" + date_form, rvi, 12)})},
      {"end date without day", [&](const ModelCopy& m) { append_line(m / rvi, ":EndDate 2010-12"); },
       [&](const ModelCopy& m) {
         // The bad command was just appended, so the line count of the changed file is its line
         // number.
         return json::array{syntax(":EndDate \"2010-12\"" + date_form, rvi, line_count(m / rvi))};
       }},
      {"zero duration", [&](const ModelCopy& m) { replace_once(m / rvi, "20819 ", "0 "); },
       errors({syntax(":Duration \"0\" is not a positive number of days", rvi, 13)})},
      {"time step in hours and minutes", [&](const ModelCopy& m) { replace_once(m / rvi, " 1.0 ", " 1:00 "); },
       errors({syntax(":TimeStep \"1:00\" is not a time step (days, e.g. 1.0, or hh:mm:ss)", rvi, 14)})},
      {"bad date in the data file", [&](const ModelCopy& m) { append_line(m / flows, ":StartDate tomorrow"); },
       [&](const ModelCopy& m) {
         // The error is filed under the data file, by its path from the model folder, and not
         // under the .rvt whose redirect leads to it.
         return json::array{syntax(":StartDate \"tomorrow\"" + date_form, flows, line_count(m / flows))};
       }},
      {"main file in other case",
       [](const ModelCopy& m) { fs::rename(m / "raven-gr4j-salmon.rvh", m / "Raven-GR4J-Salmon.rvh"); },
       errors({case_differs("raven-gr4j-salmon.rvh", "Raven-GR4J-Salmon.rvh", "raven-gr4j-salmon.rvh", std::nullopt)})},
      {"data folder in other case", [](const ModelCopy& m) { fs::rename(m / "data_obs", m / "Data_Obs"); },
       errors({case_differs(meteo, "Data_Obs/Salmon-River-Near-Prince-George_meteo_daily.rvt", rvt, 14),
               case_differs(flows, "Data_Obs/Salmon-River-Near-Prince-George_Qobs_daily.rvt", rvt, 18)})},
      {".rvi names a missing .rvh", [&](const ModelCopy& m) { append_line(m / rvi, ":rvh_Filename  basin.rvh"); },
       [&](const ModelCopy& m) { return json::array{missing_main("basin.rvh", rvi, line_count(m / rvi))}; }},
      // Raven honours only the spelling ":rvh_Filename": another is an unknown command.
      {".rvi names a .rvh in a spelling Raven ignores",
       [&](const ModelCopy& m) { append_line(m / rvi, ":RVH_Filename  basin.rvh"); }, errors({})},
      // File by file in the order Raven reads them: the .rvi, then the files it leads to.
      {"problems in three files",
       [&](const ModelCopy& m) {
         fs::remove(m / "raven-gr4j-salmon.rvc");
         fs::remove(m / flows);
         replace_once(m / rvi, "20819 ", "-3 ");
       },
       errors({syntax(":Duration \"-3\" is not a positive number of days", rvi, 13),
               missing_redirect(flows, rvt, 18),
               missing_main("raven-gr4j-salmon.rvc", "raven-gr4j-salmon.rvc", std::nullopt, kAddRvc)})},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    ModelCopy model("Salmon_GR4J");
    // Has to run before check_model and before expected_errors, which may count the lines of the
    // broken file.
    c.breakage(model);
    preflight::Report report = preflight::check_model(model.path, "raven-gr4j-salmon");
    EXPECT_EQ(report.errors, c.expected_errors(model)) << messages(report.errors);
    EXPECT_TRUE(report.warnings.empty()) << messages(report.warnings);
  }
}

// The broken copies that real Raven refused at once for a missing file are refused here
// too, naming the file Raven named; those Raven ran to the end are not refused.
TEST(CheckModelBroken, AgreesWithRealRavenOnTheRecordedBrokenModels) {
  TOLVANE_REQUIRE_FIXTURES();
  // Pairs what Raven printed for a recorded run with what the checker has to say about the same
  // breakage.
  struct Recorded {
    const char* folder;
    std::function<void(const ModelCopy&)> breakage;
    const char* raven_says;  // in Raven's console error output
    const char* we_say;      // in the message of the one error, or "" for none
  };
  const std::string rvi = "raven-gr4j-salmon.rvi";
  // An unknown command and a block without its end are no errors here, because Raven ran those
  // models to a successful end. Replacing :EndHydrologicProcesses by "#" turns its line into a
  // comment and leaves the block open.
  const Recorded recorded[] = {
      {"B3_missing_rvh", [](const ModelCopy& m) { fs::remove(m / "raven-gr4j-salmon.rvh"); },
       "Cannot find or read .rvh file", "Raven needs raven-gr4j-salmon.rvh"},
      {"B4_missing_forcing",
       [](const ModelCopy& m) { fs::remove(m / "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt"); },
       "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt",
       ":RedirectToFile data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt"},
      {"B10_wrong_stem", [&](const ModelCopy& m) { fs::rename(m / rvi, m / "wrong-stem.rvi"); },
       "Cannot find or read .rvi file", "Raven needs raven-gr4j-salmon.rvi"},
      {"B2_unknown_directive", [&](const ModelCopy& m) { append_line(m / rvi, ":ThisIsNotARavenCommand"); },
       "Successful Simulation", ""},
      {"B8_unterminated_block", [&](const ModelCopy& m) { replace_once(m / rvi, ":EndHydrologicProcesses", "#"); },
       "Successful Simulation", ""},
  };
  fs::path broken = *tolvane::testing::fixtures_dir() / "raven-output" / "broken";
  for (const Recorded& r : recorded) {
    SCOPED_TRACE(r.folder);
    // Checks the recording itself, so that the table cannot claim something that Raven's saved
    // output does not contain.
    EXPECT_NE(read_file(broken / r.folder / "console-stderr.txt").find(r.raven_says), std::string::npos);
    ModelCopy model("Salmon_GR4J");
    r.breakage(model);
    preflight::Report report = preflight::check_model(model.path, "raven-gr4j-salmon");
    // An empty we_say stands for a model Raven accepted; the search further down would find an
    // empty string in every message and prove nothing.
    if (*r.we_say == '\0') {
      EXPECT_TRUE(report.errors.empty()) << messages(report.errors);
      continue;
    }
    // Ends the test on another count, as the next line reads the first error.
    ASSERT_EQ(report.errors.size(), 1u) << messages(report.errors);
    EXPECT_NE(std::string(report.errors[0].at("message").as_string()).find(r.we_say), std::string::npos)
        << messages(report.errors);
  }
}

TEST(CheckModelBroken, NetcdfInputGivesOneWarningAndNoError) {
  TOLVANE_REQUIRE_FIXTURES();
  ModelCopy model("Salmon_GR4J");
  fs::path rvt = model / "raven-gr4j-salmon.rvt";
  // Taken before the append, hence + 1: this is the line where :GriddedForcing will stand, whether
  // or not the file ended with a newline.
  std::uint64_t line = line_count(rvt) + 1;
  append_line(rvt, ":GriddedForcing Rainfall");
  append_line(rvt, ":EndGriddedForcing");
  preflight::Report report = preflight::check_model(model.path, "raven-gr4j-salmon");
  EXPECT_TRUE(report.errors.empty()) << messages(report.errors);
  // The block spans two appended lines, and the one warning points at the first.
  EXPECT_EQ(report.warnings,
            json::array({preflight::issue("warning", "engine", kNetcdf, "raven-gr4j-salmon.rvt", line, kNetcdfHint)}));
}

// Small hand-written models for the reading rules.
class CheckModelRules : public ::testing::Test {
 protected:
  // Leaves five main files that pass without an issue, so a test needs to write just the file it
  // is about. The .rvi gets a first version in the loop and its real content after it.
  void SetUp() override {
    for (const char* ext : {"rvi", "rvh", "rvp", "rvt", "rvc"}) put(std::string("model.") + ext, ":FileType x\n");
    put("model.rvi", ":StartDate 2001-01-01 00:00:00\n:Duration 365\n:TimeStep 1.0\n");
  }
  // Names are relative to the temporary model folder. Tests also pass names such as sub/basin.rvh
  // without making the folder first, so write_file has to create it.
  void put(const std::string& name, std::string_view text) const { write_file(dir.path() / name, text); }
  // Reads the folder anew on each call, so a test may change files and check again.
  preflight::Report check() const { return preflight::check_model(dir.path(), "model"); }
  TempDir dir;
};

TEST_F(CheckModelRules, WellFormedModelHasNoIssues) {
  preflight::Report report = check();
  EXPECT_TRUE(report.errors.empty()) << messages(report.errors);
  EXPECT_TRUE(report.warnings.empty());
}

// A folder that does not exist must end in ordinary issues, not in an exception. The list also
// fixes the reading order of the main files: .rvi, .rvp, .rvh, .rvt, .rvc.
TEST_F(CheckModelRules, MissingModelFolderGivesFiveMissingFiles) {
  preflight::Report report = preflight::check_model(dir.path() / "gone", "model");
  EXPECT_EQ(report.errors, json::array({missing_main("model.rvi", "model.rvi", std::nullopt),
                                        missing_main("model.rvp", "model.rvp", std::nullopt),
                                        missing_main("model.rvh", "model.rvh", std::nullopt),
                                        missing_main("model.rvt", "model.rvt", std::nullopt),
                                        missing_main("model.rvc", "model.rvc", std::nullopt, kAddRvc)}));
  EXPECT_TRUE(report.warnings.empty());
}

// Raven cannot open it, so what it names is never reached either.
TEST_F(CheckModelRules, MainFileInOtherCaseIsReportedAndNotRead) {
  fs::rename(dir.path() / "model.rvh", dir.path() / "Model.rvh");
  // The redirect is a probe: subbasins.rvh does not exist, so reading Model.rvh would add a second
  // error.
  put("Model.rvh", ":RedirectToFile subbasins.rvh\n");
  EXPECT_EQ(check().errors, json::array({case_differs("model.rvh", "Model.rvh", "model.rvh", std::nullopt)}));
}

TEST_F(CheckModelRules, FilenameCommandsOfTheRviReplaceTheDefaultNames) {
  std::string rvi = "# model\n";
  for (int i = 2; i < 12; ++i) rvi += "\n";
  rvi += "  :rvh_Filename\tSub/Basin.rvh   # the basin\n";  // line 12
  rvi += ":rvp_Filename\n";                                 // empty: the default stays
  rvi += ":rvt_Filename first.rvt\n:rvt_Filename forcing/met.rvt,\n";  // the last wins; a comma ends it
  rvi += "# :rvc_Filename commented.rvc\n:RVC_Filename ignored.rvc\n";  // a spelling Raven ignores
  put("model.rvi", rvi);
  // On disk the path is all lower case while the command says Sub/Basin.rvh, so folder and file
  // name both differ.
  put("sub/basin.rvh", "");
  // The zero duration is a marker: its error can appear only if this file was really read as the
  // .rvt. first.rvt is never written, so using the first of the two commands would give a missing
  // file instead.
  put("forcing/met.rvt", ":Duration 0\n");
  // With the default file gone, ignoring :rvt_Filename would show up as a missing model.rvt.
  fs::remove(dir.path() / "model.rvt");
  EXPECT_EQ(check().errors,
            json::array({case_differs("Sub/Basin.rvh", "sub/basin.rvh", "model.rvi", 12),
                         syntax(":Duration \"0\" is not a positive number of days", "forcing/met.rvt", 1)}));
}

// Names are opened as Raven opens them on Linux: a trailing comma ends the name, quotes and
// backslashes are part of it, the letter case must match, relative names start from the
// model folder, and a command in another letter case is not a command.
TEST_F(CheckModelRules, RedirectArgumentsAreReadAsRavenReadsThem) {
  put("model.rvt",
      "# gauges\r\n"
      ":RedirectToFile data\\met.rvt,\r\n"  // backslash and comma
      ":RedirectToFile   data/Flow.rvt  # observed\r\n"
      ":RedirectToFile \"data/local.rvt\"\r\n"
      "#:RedirectToFile missing-but-commented.rvt\r\n"
      "  # :RedirectToFile also-commented.rvt\r\n"
      ":redirecttofile not-a-command.rvt\r\n"
      ":RedirectToFile\r\n"
      ":RedirectToFile data/near.rvt,\r\n");
  put("data/met.rvt", "");
  // If the quotes were dropped and the file read, this bad duration would add an error of its own.
  put("data/local.rvt", ":Duration abc\n");
  put("data/flow.rvt", "");
  put("data/near.rvt", ":RedirectToFile beside.rvt\n");  // not found beside the file that names it
  put("data/beside.rvt", "");
  EXPECT_EQ(check().errors,
            json::array({preflight::issue("error", "syntax",
                                          "Raven does not know :redirecttofile on line 7 of model.rvt: it reads commands "
                                          "only in their own letter case, so it ignores the line. Write :RedirectToFile.",
                                          "model.rvt", 7, "Write :RedirectToFile."),
                         preflight::issue("error", "files",
                                          "Raven on Linux cannot open data\\met.rvt: \"\\\" is part of a file name there",
                                          "model.rvt", 2, "Write data/met.rvt."),
                         case_differs("data/Flow.rvt", "data/flow.rvt", "model.rvt", 3),
                         // Raven stops with 'Cannot find file "data/local.rvt"'.
                         preflight::issue("error", "files",
                                          ":RedirectToFile \"data/local.rvt\" \u2014 file not found: Raven reads the "
                                          "quotes as part of the name",
                                          "model.rvt", 4, "Write the name without quotes: data/local.rvt."),
                         missing_redirect("beside.rvt", "data/near.rvt", 1)}));
}

// Also when the same file is reached under other spellings: a relative detour, an absolute
// path with a "." in it, a link.
TEST_F(CheckModelRules, FilesThatRedirectToEachOtherAreReadOnce) {
  fs::create_directory(dir.path() / "sub");
  // The link's target is relative to the folder of the link, so it leads to a.rvt beside it.
  fs::create_symlink("a.rvt", dir.path() / "link.rvt");
  put("model.rvt", ":RedirectToFile a.rvt\n:RedirectToFile ./a.rvt\n:RedirectToFile link.rvt\n");
  put("a.rvt", ":RedirectToFile b.rvt\n:Duration 0\n");
  put("b.rvt", ":Duration -1\n");
  // The .rvt names a.rvt in three ways, yet its error and that of b.rvt appear once each.
  // Comparing the names as written would not be enough; the file behind them has to be recognised.
  // The error in a.rvt comes before the one in b.rvt although the redirect is on its first line.
  json::array errors = check().errors;
  EXPECT_EQ(errors, json::array({syntax(":Duration \"0\" is not a positive number of days", "a.rvt", 2),
                                 syntax(":Duration \"-1\" is not a positive number of days", "b.rvt", 1)}))
      << messages(errors);
}

// Raven reads a redirect inside a redirected file and stops at a third level, a circle
// included.
TEST_F(CheckModelRules, RedirectsNestTwoLevelsBelowAMainFile) {
  put("model.rvt", ":RedirectToFile r1.rvt\n");
  // Writes r1 to r3, each with a bad duration and a redirect to the next. Since r3.rvt is too deep
  // to be read, neither its duration nor the missing r4.rvt is reported.
  for (int i = 1; i <= 3; ++i)
    put("r" + std::to_string(i) + ".rvt", ":Duration 0\n:RedirectToFile r" + std::to_string(i + 1) + ".rvt\n");
  const std::string bad = ":Duration \"0\" is not a positive number of days";
  const json::array expected = {
      syntax(bad, "r1.rvt", 1), syntax(bad, "r2.rvt", 1),
      preflight::issue("error", "files",
                       "Raven cannot read r3.rvt, named by :RedirectToFile on line 2 of r2.rvt: redirects nest two "
                       "levels deep at most. Name the file from a file nearer the main file.",
                       "r2.rvt", 2, "Check the name.")};
  EXPECT_EQ(check().errors, expected);
  // Now the chain runs model, r1, r2, r1. The check has to end by itself and still give three
  // errors.
  put("r2.rvt", ":Duration 0\n:RedirectToFile r1.rvt\n");  // a circle
  EXPECT_EQ(check().errors.size(), 3u) << messages(check().errors);
}

TEST_F(CheckModelRules, NetcdfUseIsReportedOnceWhereItIsFirstRead) {
  put("model.rvi", ":StartDate 2001-01-01\n:Duration 1\n:ReadFromNetCDF\n");
  put("model.rvt", "# grid\n:GRIDDEDFORCINGNETCDF x\n:GriddedForcing y\n");
  preflight::Report report = check();
  EXPECT_TRUE(report.errors.empty());
  // The .rvi is read first.
  EXPECT_EQ(report.warnings,
            json::array({preflight::issue("warning", "engine", kNetcdf, "model.rvi", 3, kNetcdfHint)}));
}

TEST_F(CheckModelRules, AMissingNetcdfFileOfAForcingBlockIsNamedWithItsLine) {
  // Three bytes are enough, because the expected result here depends on the file being found and
  // not on its content.
  put("grids/rain.nc", "CDF");
  put("model.rvt",
      ":GriddedForcing Rain\n  :ForcingType RAINFALL\n  :FileNameNC grids/rain.nc\n:EndGriddedForcing\n"
      ":StationForcing Temp\n  :FileNameNC \"grids/temp.nc\"\n:EndStationForcing\n"
      ":GriddedForcing Snow\n  # :FileNameNC commented.nc\n  :FileNameNC\n:EndGriddedForcing\n");
  preflight::Report report = check();
  // Raven reads the quotes as part of the name.
  EXPECT_EQ(report.errors, json::array({preflight::issue("error", "files",
                                                         ":FileNameNC \"grids/temp.nc\" \u2014 file not found: Raven "
                                                         "reads the quotes as part of the name",
                                                         "model.rvt", 6,
                                                         "Write the name without quotes: grids/temp.nc.")}));
  EXPECT_EQ(report.warnings.size(), 1u);  // the NetCDF engine warning
}

TEST_F(CheckModelRules, RedirectOutsideTheModelFolderIsLabelledByItsWholePath) {
  // A second temporary folder, so the redirected file does not lie below the model folder. Its
  // issues carry the full path as label, since a bare met.rvt would look like a file of the model.
  TempDir shared;
  write_file(shared.path() / "met.rvt", ":Duration 0\n:RedirectToFile gone.rvt\n");
  put("model.rvt", ":RedirectToFile " + (shared.path() / "met.rvt").string() + "\n");
  std::string label = (shared.path() / "met.rvt").string();
  EXPECT_EQ(check().errors, json::array({syntax(":Duration \"0\" is not a positive number of days", label, 1),
                                         missing_redirect("gone.rvt", label, 2)}));
}

// A file's syntax errors come before the errors of the files it points to, wherever its
// lines stand, and quote a stray byte as U+FFFD.
TEST_F(CheckModelRules, AFilesSyntaxErrorsComeBeforeThoseOfItsRedirects) {
  put("model.rvt", ":RedirectToFile gone.rvt\n:Duration 0\xE8\n:RedirectToFile lost.rvt\n:TimeStep x\n");
  EXPECT_EQ(check().errors,
            json::array({syntax(":Duration \"0\xEF\xBF\xBD\" is not a positive number of days", "model.rvt", 2),
                         syntax(":TimeStep \"x\" is not a time step (days, e.g. 1.0, or hh:mm:ss)", "model.rvt", 4),
                         missing_redirect("gone.rvt", "model.rvt", 1), missing_redirect("lost.rvt", "model.rvt", 3)}));
}

// A stray Latin-1 comment is common in hand-edited files: the file is still checked, and
// its :xxx_Filename commands still count.
TEST_F(CheckModelRules, FileWithInvalidUtf8IsStillChecked) {
  // The name in :rvt_Filename holds the raw byte 0xE9, and so does the file on disk. The lookup
  // must use the bytes as they are; the replacement character belongs in the messages alone.
  put("model.rvi", "# Mod\xE8le de la rivi\xE8re\n:rvt_Filename met\xE9o.rvt\n:Duration 0\n");
  // The literal is split because a hex escape takes in all hex digits that follow: in one piece,
  // the "b" of "bit" would become part of \xE9.
  put("met\xE9o.rvt",
      ":RedirectToFile d\xE9"
      "bit.rvt\n");
  // Removing the default file makes a lost :rvt_Filename visible as a missing model.rvt.
  fs::remove(dir.path() / "model.rvt");
  EXPECT_EQ(check().errors, json::array({syntax(":Duration \"0\" is not a positive number of days", "model.rvi", 3),
                                         missing_redirect("d\xEF\xBF\xBD"
                                                          "bit.rvt",
                                                          "met\xEF\xBF\xBDo.rvt", 1)}));
}

// Raven stops at a byte-order mark before the first command of any file but the .rvi, and
// at the first line of a system file a redirect leads to ("Unrecognized command").
TEST_F(CheckModelRules, AByteOrderMarkAndARedirectFarOutsideAreNamed) {
  // A mark before the first command of the .rvi is accepted, and :StartDate behind it is still
  // read. The same mark in the .rvp on the next line is an error.
  put("model.rvi", "\xEF\xBB\xBF" ":StartDate 2001-01-01 00:00:00\n:Duration 1\n");
  put("model.rvp", "\xEF\xBB\xBF" ":GlobalParameter RAINSNOW_TEMP 1\n");
  put("model.rvt", ":RedirectToFile /etc/passwd\n");
  const preflight::Report report = check();
  // The .rvp comes before the .rvt, in reading order. The byte-order mark is reported without a
  // line, since it concerns how the file is saved.
  EXPECT_EQ(report.errors,
            json::array({preflight::issue("error", "files",
                                          "model.rvp starts with a UTF-8 byte-order mark, which Raven rejects "
                                          "(\"Unrecognized command\"). Save it without the mark.",
                                          "model.rvp", std::nullopt,
                                          "Save the file without the byte-order mark (the editor offers it)."),
                         preflight::issue("error", "files",
                                          "/etc/passwd lies outside the model folder and the folders beside it, and "
                                          "Raven cannot read it: its first line is no Raven command, and Raven stops "
                                          "there (\"Unrecognized command\")",
                                          "model.rvt", 1,
                                          "Check the name: a model's files usually lie in or beside its folder.")}))
      << messages(report.errors);
  EXPECT_EQ(report.warnings, json::array{}) << messages(report.warnings);
}

// A pipe or a folder where a file should be must neither hang nor be taken for the file.
TEST_F(CheckModelRules, SpecialFilesAreNotReadAsModelFiles) {
  // The regular file has to go first, because mkfifo fails on a name that exists.
  fs::remove(dir.path() / "model.rvi");
  // Opening a pipe for reading waits until somebody writes to it, and nobody does here. The
  // checker therefore has to look at the file type before it opens the file, or the test would
  // hang.
  ASSERT_EQ(::mkfifo((dir.path() / "model.rvi").c_str(), 0600), 0);
  fs::remove(dir.path() / "model.rvc");
  fs::create_directory(dir.path() / "model.rvc");
  // Both are reported just as if nothing stood under the name.
  EXPECT_EQ(check().errors, json::array({missing_main("model.rvi", "model.rvi", std::nullopt),
                                         missing_main("model.rvc", "model.rvc", std::nullopt, kAddRvc)}));
}

// Wanted may offer a choice, such as "OW_PET or PET". The message quotes it in full, while the
// suggestion takes the part before the first blank, "OW_PET". For plain "PET" the search finds no
// blank and the whole word is used. The text in where already contains "gauge" or "gauges".
json::value no_forcing(const std::string& method_line, const std::string& wanted, const std::string& where,
                       const std::string& directive, const std::string& computed, const std::string& file,
                       std::uint64_t line) {
  return preflight::issue("error", "forcing",
                          method_line + " reads " + wanted + " from the gauges, but no data for it is provided at " +
                              where + ".",
                          file, line,
                          "Add " + wanted.substr(0, wanted.find(' ')) + " to the forcing data of " + where +
                              ", or choose a :" + directive + " method that computes it, such as " + computed + ".");
}

// The real Irondequoit model reads PET from its one unnamed gauge (:Evaporation PET_DATA):
// a gauge file without the PET column is what made Raven stop with "USE_DATA is specified
// as the means of generating PET, but no data is provided at gauge Gauge1".
TEST(CheckModelForcing, AGaugeWithoutTheDataAMethodReadsIsBlocking) {
  TOLVANE_REQUIRE_FIXTURES();
  ModelCopy model("Irondequoit");
  // Renames the PET column and does not remove it, so the number of columns still fits the data
  // rows and the missing PET is the one thing wrong.
  replace_once(model / "IrondequoitGauge.rvt", ":Parameters,PRECIP,TEMP_DAILY_MIN,TEMP_DAILY_MAX,PET",
               ":Parameters,PRECIP,TEMP_DAILY_MIN,TEMP_DAILY_MAX,TEMP_AVE");
  preflight::Report report = preflight::check_model(model.path, "Irondequoit");
  // The error is filed on the method's line in the .rvi, where the need arises, and not in the
  // gauge file. The gauge has no name in the model, so it is called Gauge1.
  EXPECT_EQ(report.errors, json::array({no_forcing(":Evaporation PET_DATA", "PET", "gauge Gauge1", "Evaporation",
                                                   "PET_HARGREAVES_1985", "Irondequoit.rvi", 17)}))
      << messages(report.errors);
}

TEST_F(CheckModelRules, DataDrivenMethodsNeedTheirDataAtEveryGauge) {
  put("model.rvi",
      ":StartDate 2001-01-01 00:00:00\n:Duration 1\n:TimeStep 1.0\n"
      ":Evaporation PET_DATA  # from the gauges\n:OW_Evaporation PET_DATA\n:SWRadiationMethod SW_RAD_DEFAULT\n"
      ":WindspeedMethod WINDVEL_DATA\n");
  // North supplies PET through a file, South only inline temperatures; a grid gives wind.
  put("model.rvt",
      ":Gauge North\n  :RedirectToFile north.rvt\n:EndGauge\n"
      ":Gauge South\n  :Data TEMP_AVE C\n  1\n  :EndData\n:EndGauge\n"
      ":GriddedForcing wind\n  :ForcingType WIND_VEL\n:EndGriddedForcing\n");
  // The column is written "pet" and still supplies North: data names match in either case, unlike
  // commands.
  put("north.rvt", ":MultiData\n2001-01-01 00:00:00 1.0 1\n:Parameters, PRECIP, pet\n:Units,mm/d,mm/d\n1,2\n:EndMultiData\n");
  EXPECT_EQ(check().errors,
            json::array({no_forcing(":Evaporation PET_DATA", "PET", "gauge South", "Evaporation", "PET_HARGREAVES_1985",
                                    "model.rvi", 4),
                         no_forcing(":OW_Evaporation PET_DATA", "OW_PET or PET", "gauge South", "OW_Evaporation",
                                    "PET_HARGREAVES_1985", "model.rvi", 5)}))
      << messages(check().errors);

  // Once South has PET, or the grid does, nothing is missing; nor is anything when the
  // data file of a gauge is gone (that is reported on its own).
  put("model.rvt",
      ":Gauge North\n  :RedirectToFile north.rvt\n:EndGauge\n:Gauge\n  :RedirectToFile gone.rvt\n:EndGauge\n"
      ":GriddedForcing wind\n  :ForcingType WIND_VEL\n:EndGriddedForcing\n");
  // What the second gauge would get from gone.rvt is unknown, so the missing file is the one error
  // and no lack of PET is claimed.
  EXPECT_EQ(check().errors, json::array({missing_redirect("gone.rvt", "model.rvt", 5)})) << messages(check().errors);
  // Gauges without a name are numbered in their order, so the empty second one is Gauge2. The grid
  // is gone as well, which leaves both without wind: that makes one error naming both, not one for
  // each gauge.
  put("model.rvt", ":Gauge\n  :Data PET mm/d\n  1\n  :EndData\n:EndGauge\n:Gauge\n:EndGauge\n");
  EXPECT_EQ(check().errors,
            json::array({no_forcing(":Evaporation PET_DATA", "PET", "gauge Gauge2", "Evaporation", "PET_HARGREAVES_1985",
                                    "model.rvi", 4),
                         no_forcing(":OW_Evaporation PET_DATA", "OW_PET or PET", "gauge Gauge2", "OW_Evaporation",
                                    "PET_HARGREAVES_1985", "model.rvi", 5),
                         no_forcing(":WindspeedMethod WINDVEL_DATA", "WIND_VEL", "gauges Gauge1 and Gauge2",
                                    "WindspeedMethod", "WINDVEL_CONSTANT", "model.rvi", 7)}))
      << messages(check().errors);
}

// The forcing a gauge is given is what the model reader finds in its blocks: block headers
// in Raven's letter case only (another case supplies nothing, checked with Raven 4.12),
// words split at commas as at blanks, and no :Parameters line of a parameter table.
// Raven 4.12 stops on a window outside its forcing ("time series forcing data not available
// at beginning of model simulation", "... at end ..."): named on the line that sets it.
TEST_F(CheckModelRules, AWindowOutsideTheForcingIsNamedOnTheLineThatSetsIt) {
  // The header gives a start, a step of 1.0 day and a count of 10, so the data end ten days later,
  // on 2001-01-11 00:00:00. The end comes from this header; one value follows it.
  put("model.rvt", ":Data TEMP_AVE C\n 2001-01-01 00:00:00 1.0 10\n 1\n:EndData\n");
  const std::string stops = ": Raven stops with \"time series forcing data not available at ";
  // The message is compared in full, and line is the line in the .rvi that sets the broken limit,
  // or empty if no line does.
  struct Case {
    std::string rvi;
    std::string message;  // empty: no error
    std::optional<std::uint64_t> line;
  };
  // A run of 10 days ends exactly where the data end and passes. Of :Duration and :EndDate the
  // later line wins: 11 days followed by an :EndDate of 5 January is fine, but in the other order
  // the run ends on 12 January, a day too late. With neither, 365 days from 2001-01-01 lead to
  // 2002-01-01, and there is no line to name.
  const std::vector<Case> cases = {
      {":StartDate 2001-01-01 00:00:00\n:Duration 10\n", "", std::nullopt},
      {":StartDate 2001-01-01 00:00:00\n:Duration 11\n:EndDate 2001-01-05\n", "", std::nullopt},
      {"# period\n:StartDate 2000-12-31 00:00:00\n:Duration 5\n",
       "The simulation starts 2000-12-31 00:00:00 (:StartDate on line 2 of model.rvi), before the forcing data, which "
       "start 2001-01-01 00:00:00 in model.rvt" + stops + "beginning of model simulation\"",
       2},
      {":StartDate 2001-01-01 00:00:00\n:EndDate 2001-01-05\n:Duration 11\n",
       "The simulation ends 2001-01-12 00:00:00 (:Duration on line 3 of model.rvi), after the forcing data, which end "
       "2001-01-11 00:00:00 in model.rvt" + stops + "end of model simulation\"",
       3},
      {":StartDate 2001-01-01 00:00:00\n",
       "The simulation ends 2002-01-01 00:00:00 (365 days, Raven's length without :EndDate or :Duration), after the "
       "forcing data, which end 2001-01-11 00:00:00 in model.rvt" + stops + "end of model simulation\"",
       std::nullopt},
  };
  for (const auto& c : cases) {
    put("model.rvi", c.rvi);
    const json::array errors = check().errors;
    if (c.message.empty()) {
      EXPECT_TRUE(errors.empty()) << c.rvi << messages(errors);
      continue;
    }
    // A single problem must give a single error, and the checks below read the first element.
    ASSERT_EQ(errors.size(), 1u) << c.rvi << messages(errors);
    EXPECT_EQ(errors[0].at("message").as_string(), c.message) << c.rvi;
    EXPECT_EQ(errors[0].at("file"), "model.rvi");
    // A JSON null is turned into an empty optional, so that "no line" can be compared with the
    // expected value like a number.
    EXPECT_EQ(errors[0].at("line").is_null() ? std::nullopt : std::optional(errors[0].at("line").to_number<std::uint64_t>()),
              c.line);
  }
}

TEST_F(CheckModelRules, OnlyTheBlocksRavenReadsSupplyAGauge) {
  put("model.rvi", ":StartDate 2001-01-01 00:00:00\n:Duration 1\n:TimeStep 1.0\n:Evaporation PET_DATA\n");
  // Leaves the gauge block open: the lines of a case go inside it, and the loop adds :EndGauge.
  // The temperature series gives the gauge some data but no PET.
  const std::string open = ":Gauge North\n  :Data TEMP_AVE C\n  2001-01-01 00:00:00 1.0 1\n  1\n  :EndData\n";
  const std::string multi = "  :MultiData\n  2001-01-01 00:00:00 1.0 1\n";
  // The method stays the same in all cases, so the one question is whether a case's lines supply
  // PET to North.
  const std::string pet_missing =
      ":Evaporation PET_DATA reads PET from the gauges, but no data for it is provided at gauge North.";
  struct Case {
    const char* what;
    std::string gauge;  // lines after the open gauge's
    std::string rvp;
    std::vector<std::string> forcing_errors;
  };
  // The cases come in pairs of a spelling that Raven reads and one that it does not: :data,
  // :parameters and :MULTIDATA supply nothing, so PET is missing. Commas separate the words of a
  // header as well as blanks do. In the last case PET stands in a table of the .rvp, which
  // describes parameters and is no forcing.
  const Case cases[] = {
      {":Data", "  :Data PET mm/d\n  2001-01-01 00:00:00 1.0 1\n  1\n  :EndData\n", "", {}},
      {":data", "  :data PET mm/d\n  2001-01-01 00:00:00 1.0 1\n  1\n  :EndData\n", "", {pet_missing}},
      {"a header of commas", multi + "  :Parameters,PRECIP,PET\n  :Units,mm/d,mm/d\n  1,2\n  :EndMultiData\n", "", {}},
      {":parameters", multi + "  :parameters PRECIP PET\n  :Units mm/d mm/d\n  1 2\n  :EndMultiData\n", "",
       {pet_missing}},
      {":MULTIDATA", "  :MULTIDATA\n  2001-01-01 00:00:00 1.0 1\n  :Parameters PET\n  :Units mm/d\n  1\n  :EndMultiData\n",
       "", {pet_missing}},
      {"a parameter table's :Parameters", "",
       ":VegetationParameterList\n  :Parameters PET\n  :Units mm\n  [DEFAULT] 1\n:EndVegetationParameterList\n",
       {pet_missing}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put("model.rvt", open + c.gauge + ":EndGauge\n");
    // Rewritten for every case, even with an empty addition, so that the table of one case does
    // not stay behind for the next.
    put("model.rvp", ":FileType x\n" + c.rvp);
    std::vector<std::string> got;
    // Keeps the forcing errors alone, because a command in the wrong letter case may be reported
    // in its own right, as :redirecttofile is above.
    for (const auto& e : check().errors)
      if (e.at("category") == "forcing") got.emplace_back(e.at("message").as_string());
    EXPECT_EQ(got, c.forcing_errors);
  }
}

// Compares the written text, since comparing values might not show a change in the order of the
// keys. Line and suggestion are present as null when they are empty, so a reader can count on all
// six keys.
TEST(IssueObject, HasTheSixKeysInOrder) {
  EXPECT_EQ(json::write_compact(missing_main("m.rvc", "m.rvc", std::nullopt, kAddRvc)),
            R"({"severity":"error","category":"files","message":"Raven needs m.rvc but it isn't in the model folder",)"
            R"("file":"m.rvc","line":null,"suggestion":"Add an initial conditions file. It may be empty apart from )"
            R"(its header."})");
  // The opposite case: here the line is a plain number, without quotes, and the suggestion is
  // null.
  EXPECT_EQ(json::write_compact(syntax("x", "m.rvi", 7)),
            R"({"severity":"error","category":"syntax","message":"x","file":"m.rvi","line":7,"suggestion":null})");
}

}  // namespace

// The stand-in Raven against what the real Raven 4.12 did with the same fixture models.
#include "stand_in.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cmath>
#include <map>
#include <optional>
#include <thread>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace stand_in;

// Dereferences the optional folder without a check, so use it only behind the
// TOLVANE_REQUIRE_FIXTURES of SetUp().
fs::path models() { return *fixtures_dir() / "raven-models"; }
fs::path real_output() { return *fixtures_dir() / "raven-output"; }

// Accepts "2000-01-01" but not "2000-01-01 00:00:00", which is too long. The length is tested
// first so that the indexes exist, and the cast is there because isdigit is undefined for negative
// char values.
bool is_progress_line(const std::string& line) {
  return line.size() == 10 && line[4] == '-' && line[7] == '-' && std::isdigit(static_cast<unsigned char>(line[0]));
}

std::vector<std::string> progress_lines(const std::string& out) {
  std::vector<std::string> dates;
  for (const auto& l : lines_of(out))
    if (is_progress_line(l)) dates.push_back(l);
  return dates;
}

// Keeps whole lines that begin with ERROR, in file order, so two logs can be compared without
// their headers and warnings.
std::vector<std::string> error_lines(const std::string& text) {
  std::vector<std::string> errors;
  for (const auto& l : lines_of(text))
    if (l.starts_with("ERROR")) errors.push_back(l);
  return errors;
}

// The search goes on behind the inserted text, so a replacement that contains `from` does not
// loop: "a" to "aa" turns "aba" into "aabaa". `from` must not be empty, as an empty text would be
// found again without end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class StandInRaven : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVANE_REQUIRE_FIXTURES();
    fs::create_directories(dir_.path() / "models");
    fs::create_directories(dir_.path() / "out");
    fs::create_directories(dir_.path() / "logs");
  }
  // A fresh copy of a fixture model, in a folder of its own.
  fs::path model(const std::string& folder) {
    // copy_model() keeps the fixture's folder name, so a second copy of the same model needs
    // another parent; the counter gives 1, 2 and so on.
    auto into = dir_.path() / "models" / std::to_string(++copies_);
    fs::create_directories(into);
    // Symbolic links are resolved because tests look for this path inside the messages the program
    // writes.
    return fs::canonical(copy_model(models() / folder, into));
  }
  fs::path out(const std::string& name) const { return dir_.path() / "out" / name; }
  // Runs in the model folder, so the stem is relative to it, and blocks until the program ends.
  // Each run overwrites the same two log files; their text is already in the returned Ended.
  Ended raven(const fs::path& model_dir, const std::string& stem, const fs::path& output) {
    return run(model_dir, {stem, "-o", output.string() + "/"}, dir_.path() / "logs");
  }
  TempDir dir_;
  int copies_ = 0;
};

std::vector<std::string> first_lines(const fs::path& p, std::size_t n) {
  auto lines = lines_of(read_text(p));
  // Never lengthens the list: a plain resize(3) would pad a two-line file with an empty line.
  lines.resize(std::min(n, lines.size()));
  return lines;
}

// The stem is kept apart from the folder name because the two Salmon models name their files
// differently.
struct FixtureModel {
  std::string folder;
  std::string stem;
};

const FixtureModel kFixtureModels[] = {{"Irondequoit", "Irondequoit"},
                                       {"Nith", "Nith"},
                                       {"Salmon_GR4J", "raven-gr4j-salmon"},
                                       {"Salmon_HBV", "raven-hbv-salmon"}};

// Compares the shape and not the simulated values: the header, the number of rows, and in the
// first and last row the number of cells and one label. Dated files are labelled in column 1,
// diagnostics in column 0.
void expect_same_layout(const fs::path& real, const fs::path& ours, bool dated) {
  SCOPED_TRACE(ours.filename().string());
  ASSERT_TRUE(fs::exists(ours));
  auto r = read_csv(real), o = read_csv(ours);
  EXPECT_EQ(o.header, r.header);
  ASSERT_EQ(o.rows.size(), r.rows.size());
  // Has to come before the loop, where rows.size() - 1 would wrap round to a huge index for an
  // empty list.
  ASSERT_FALSE(o.rows.empty());
  for (std::size_t i : {std::size_t{0}, o.rows.size() - 1}) {
    EXPECT_EQ(o.rows[i].size(), r.rows[i].size()) << "row " << i;
    if (dated) EXPECT_EQ(o.rows[i].at(1), r.rows[i].at(1)) << "date of row " << i;
    else EXPECT_EQ(o.rows[i].at(0), r.rows[i].at(0)) << "series of row " << i;
  }
}

TEST_F(StandInRaven, RunsEachFixtureModelIntoRavensFileLayout) {
  for (const auto& m : kFixtureModels) {
    SCOPED_TRACE(m.folder);
    const auto real = real_output() / m.folder;
    const auto ours = out(m.folder);
    auto ended = raven(model(m.folder), m.stem, ours);
    ASSERT_TRUE(ended.exited);
    EXPECT_EQ(ended.exit_code, 0);

    for (const auto& entry : fs::directory_iterator(real)) {
      auto name = entry.path().filename().string();
      // Matched by ending because a run name is put in front, as in run1_Hydrographs.csv.
      if (name.ends_with("Hydrographs.csv") || name.ends_with("WatershedStorage.csv")) {
        expect_same_layout(entry.path(), ours / name, true);
      } else if (name.ends_with("Diagnostics.csv")) {
        expect_same_layout(entry.path(), ours / name, false);
      } else if (name.ends_with("solution.rvc")) {
        EXPECT_EQ(first_lines(ours / name, 3), first_lines(entry.path(), 3));
      }
    }
    // The other direction: the loop above finds files that are missing or differ, this one finds
    // files Raven would not have written.
    for (const auto& entry : fs::directory_iterator(ours))
      EXPECT_TRUE(fs::exists(real / entry.path().filename())) << "Raven did not write " << entry.path().filename();

    EXPECT_EQ(progress_lines(ended.out), progress_lines(read_text(real / "console-stdout.txt")));
    EXPECT_NE(ended.out.find("...Raven Simulation Complete: "), std::string::npos);
    EXPECT_EQ(ended.err, read_text(real / "console-stderr.txt"));
    EXPECT_EQ(lines_of(read_text(ours / "Raven_errors.txt")).back(), "SIMULATION COMPLETE :)");
  }
}

// One way to spoil the Salmon_GR4J model. `damage` changes the fresh copy before the run; only the
// wrong-stem case leaves the files alone and replaces the default `stem`.
struct Breakage {
  std::string name;
  std::string fixture;                  // broken/ folder of Raven's answer, or empty
  std::function<void(const fs::path&)> damage;
  std::string stem = "raven-gr4j-salmon";
};

TEST_F(StandInRaven, BrokenModelsFailLikeRaven) {
  const std::vector<Breakage> cases = {
      {"missing .rvh", "B3_missing_rvh", [](const fs::path& m) { fs::remove(m / "raven-gr4j-salmon.rvh"); }},
      {"missing forcing file", "B4_missing_forcing",
       [](const fs::path& m) { fs::remove(m / "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt"); }},
      {"wrong .rvi stem", "B10_wrong_stem", [](const fs::path&) {}, "no-such-stem"},
      {"missing .rvp", "", [](const fs::path& m) { fs::remove(m / "raven-gr4j-salmon.rvp"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = model("Salmon_GR4J");
    c.damage(m);
    auto ours = out(c.name);
    auto ended = raven(m, c.stem, ours);
    ASSERT_TRUE(ended.exited);
    EXPECT_EQ(ended.exit_code, 0);  // Raven exits 0 on fatal input errors too
    EXPECT_FALSE(fs::exists(ours / "Hydrographs.csv"));
    auto errors = read_text(ours / "Raven_errors.txt");
    EXPECT_TRUE(errors.starts_with(" Raven v4.12 w/ netCDF"));
    // Without a recorded answer for this case, the expected messages are spelled out here.
    if (c.fixture.empty()) {
      EXPECT_EQ(error_lines(errors), std::vector<std::string>{"ERROR    : Cannot find or read .rvp file"});
      EXPECT_NE(ended.err.find("Exiting Gracefully: Cannot find or read .rvp file\nError Type: Bad input data\n"),
                std::string::npos);
      continue;
    }
    const auto real = real_output() / "broken" / c.fixture;
    // The recorded messages contain the folder Raven ran in. It is exchanged for the folder of
    // this copy before the texts are compared.
    const std::string real_folder = "/home/user/models/" + c.fixture;
    EXPECT_EQ(error_lines(errors), error_lines(replaced(read_text(real / "Raven_errors.txt"), real_folder, m.string())));
    EXPECT_EQ(ended.err, replaced(read_text(real / "console-stderr.txt"), real_folder, m.string()));
  }
}

TEST_F(StandInRaven, UnknownDirectiveIsOnlyAWarningAsInRaven) {
  auto m = model("Salmon_GR4J");
  append(m / "raven-gr4j-salmon.rvi", ":ThisIsNotARavenCommand");
  auto ended = raven(m, "raven-gr4j-salmon", out("B2"));
  const auto real = real_output() / "broken" / "B2_unknown_directive";
  auto warning = "WARNING  : IGNORING unrecognized command: :ThisIsNotARavenCommand in .rvi file";
  ASSERT_NE(read_text(real / "Raven_errors.txt").find(warning), std::string::npos);
  auto errors = lines_of(read_text(out("B2") / "Raven_errors.txt"));
  // Compares complete lines, so extra text before or after the warning would fail.
  EXPECT_NE(std::find(errors.begin(), errors.end(), warning), errors.end());
  EXPECT_EQ(errors.back(), "SIMULATION COMPLETE :)");
  EXPECT_EQ(ended.err, read_text(real / "console-stderr.txt"));
  EXPECT_TRUE(fs::exists(out("B2") / "Hydrographs.csv"));
}

TEST_F(StandInRaven, ForcingThatRavenRefusesStopsTheRun) {
  const std::string meteo = "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt";
  struct Case {
    const char* parameters;
    const char* rows;
    std::string error;
  };
  // The first case has the blank value -1.2345 in its PRECIP column, the second has no PRECIP
  // column at all, and the third names a type that MultiData does not know.
  const Case cases[] = {
      {"PRECIP TEMP_DAILY_MIN TEMP_DAILY_MAX", "0 -5 1\n-1.2345 -5 1\n",
       "CGauge::Initialize: Raven cannot have blank data in precipitation time series"},
      {"TEMP_DAILY_MIN TEMP_DAILY_MAX", "-5 1\n-5 1\n",
       "GenerateGaugeWeights: no gauges present with the following data: PRECIP"},
      {"PRECIP STAGE", "0 1\n0 1\n", "CTimeSeries::ParseMultiple : unrecognized time series type STAGE in MultiData command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto m = model("Salmon_HBV");
    // Replaces the whole forcing file by a block of two rows, which is the count given behind the
    // step of 1.0 in its second line.
    write_text(m / meteo, std::string(":MultiData\n 1954-01-01 00:00:00 1.0 2\n:Parameters ") + c.parameters +
                              "\n:Units x x x\n" + c.rows + ":EndMultiData\n");
    // model() has just raised the counter, so the number is new for each case.
    auto ours = out(std::to_string(copies_));
    auto ended = raven(m, "raven-hbv-salmon", ours);
    EXPECT_EQ(error_lines(read_text(ours / "Raven_errors.txt")), std::vector<std::string>{"ERROR    : " + c.error});
    EXPECT_NE(ended.err.find("Exiting Gracefully: " + c.error), std::string::npos);
    EXPECT_FALSE(fs::exists(ours / "Hydrographs.csv"));
  }
}

TEST_F(StandInRaven, ObservationsOfAnUnknownSubbasinAreIgnoredWithAWarning) {
  auto m = model("Salmon_HBV");
  write_text(m / "observed_hydrograph_7.rvt",
             ":ObservationData HYDROGRAPH 7 m3/s\n  1954-01-01 00:00:00 1.0 2\n  5\n  -1.2345\n:EndObservationData\n");
  append(m / "raven-hbv-salmon.rvt", ":RedirectToFile observed_hydrograph_7.rvt");
  auto ours = out("unknown-subbasin");
  raven(m, "raven-hbv-salmon", ours);
  const auto errors = lines_of(read_text(ours / "Raven_errors.txt"));
  // The doubled slash belongs to the message: the model folder is followed by "//" and the file
  // name.
  const std::string warning = "WARNING  : ParseTimeSeries:: Invalid subbasin ID in observation hydrograph time series [" +
                              m.string() + "//observed_hydrograph_7.rvt]. Will be ignored";
  EXPECT_NE(std::find(errors.begin(), errors.end(), warning), errors.end());
  EXPECT_EQ(errors.back(), "SIMULATION COMPLETE :)");
  EXPECT_EQ(read_text(ours / "Diagnostics.csv").find("observed_hydrograph_7"), std::string::npos);
  // Also gives the check above its meaning, since a missing file reads as empty text and would
  // contain no observation either.
  EXPECT_NE(read_text(ours / "Diagnostics.csv").find("Qobs_daily.rvt"), std::string::npos);
}

TEST_F(StandInRaven, MissingOutputParentFailsEarly) {
  auto ended = raven(model("Irondequoit"), "Irondequoit", dir_.path() / "no-such-parent" / "out");
  EXPECT_EQ(ended.exit_code, 0);
  EXPECT_NE(ended.err.find("Early Gracefully Exit"), std::string::npos);
  EXPECT_NE(ended.err.find("Unable to open Raven_errors.txt. Bad output directory specified?"), std::string::npos);
  // The run must not create the missing folder on its way to failing.
  EXPECT_FALSE(fs::exists(dir_.path() / "no-such-parent"));
}

// Diagnostics of the whole period, metric name -> value.
std::map<std::string, double> diagnostics_all(const fs::path& file) {
  auto csv = read_csv(file);
  // Columns 0 and 1 hold the series and its file, so metrics start at 2. A header that ends in a
  // comma gives one more, empty name, which the loop skips.
  auto names = cells(csv.header);
  std::map<std::string, double> values;
  for (const auto& row : csv.rows)
    if (row.at(0).starts_with("HYDROGRAPH_ALL["))
      for (std::size_t i = 2; i < names.size() && i < row.size(); ++i)
        if (!names[i].empty()) values[names[i]] = std::stod(row[i]);
  return values;
}

TEST_F(StandInRaven, FlowsHaveTheirOneOptimumAtTheDocumentedParameters) {
  // One copy serves all trials; only its .rvp file is written anew for each of them.
  auto pristine = model("Irondequoit");
  append(pristine / "Irondequoit.rvi",
         ":EvaluationMetrics NASH_SUTCLIFFE KLING_GUPTA RMSE PCT_BIAS\n:EvaluationPeriod SPRING 2000-03-01 2000-05-31");
  const auto rvp = read_text(pristine / "Irondequoit.rvp");
  // Without this text replaced() would change nothing, and the trials would not vary the melt
  // factor.
  ASSERT_NE(rvp.find("7.73"), std::string::npos);
  int runs = 0;
  // Starts from the untouched text in `rvp` each time, so settings of earlier trials do not pile
  // up. Every call writes to a new folder, trial-1, trial-2 and so on, and later checks rely on
  // that order.
  auto score = [&](double melt_factor, double rainsnow_temp) {
    auto text = replaced(rvp, "7.73", std::to_string(melt_factor));
    write_text(pristine / "Irondequoit.rvp", text + "\n:GlobalParameter RAINSNOW_TEMP " + std::to_string(rainsnow_temp) + "\n");
    auto o = out("trial-" + std::to_string(++runs));
    raven(pristine, "Irondequoit", o);
    return diagnostics_all(o / "run1_Diagnostics.csv");
  };

  auto best = score(4.0, 1.0);
  EXPECT_NEAR(best.at("DIAG_NASH_SUTCLIFFE"), 1.0, 1e-9);
  EXPECT_NEAR(best.at("DIAG_KLING_GUPTA"), 1.0, 1e-9);
  EXPECT_NEAR(best.at("DIAG_RMSE"), 0.0, 1e-9);
  EXPECT_NEAR(best.at("DIAG_PCT_BIAS"), 0.0, 1e-9);
  auto hydrographs = read_csv(out("trial-1") / "run1_Hydrographs.csv");
  // Column 4 is compared with the observation in column 5. Rows without one are passed over, as
  // stod throws on empty text.
  for (const auto& row : hydrographs.rows)
    if (!row.at(5).empty()) {
      ASSERT_EQ(std::stod(row.at(4)), std::stod(row.at(5))) << row.at(1);
    }

  // Every step away from the optimum, along either parameter and either way, is worse.
  for (auto [dm, dt] : {std::pair{0.5, 0.0}, {-0.5, 0.0}, {0.0, 0.5}, {0.0, -0.5}}) {
    SCOPED_TRACE(::testing::Message() << "step " << dm << ", " << dt);
    // Two steps in the same direction, for instance melt factors 4.5 and 5.0 or temperatures 0.5
    // and 0.0, show that the score keeps falling with distance and not just beside the optimum.
    auto near = score(4.0 + dm, 1.0 + dt), far = score(4.0 + 2 * dm, 1.0 + 2 * dt);
    EXPECT_LT(near.at("DIAG_NASH_SUTCLIFFE"), best.at("DIAG_NASH_SUTCLIFFE"));
    EXPECT_LT(far.at("DIAG_NASH_SUTCLIFFE"), near.at("DIAG_NASH_SUTCLIFFE"));
    EXPECT_LT(far.at("DIAG_KLING_GUPTA"), near.at("DIAG_KLING_GUPTA"));
    EXPECT_GT(far.at("DIAG_RMSE"), near.at("DIAG_RMSE"));
  }

  // trial-2 is the first step off the optimum, 4.5 and 1.0. At the optimum both periods would
  // score 1, and the last check could not tell their rows apart.
  auto diagnostics = read_csv(out("trial-2") / "run1_Diagnostics.csv");
  ASSERT_EQ(diagnostics.rows.size(), 2u);
  EXPECT_EQ(diagnostics.rows[1].at(0), "HYDROGRAPH_SPRING[1]");
  EXPECT_EQ(diagnostics.rows[1].at(1), pristine.string() + "//IrondequoitObserved.rvt");
  EXPECT_NE(diagnostics.rows[1].at(2), diagnostics.rows[0].at(2));  // its own pairs
}

// `change` edits the model copy before the run; the two lists name files that must and must not be
// in the output folder afterwards.
struct OutputOption {
  std::string name;
  std::function<void(const fs::path&)> change;
  std::vector<std::string> written, not_written;
};

TEST_F(StandInRaven, OutputDirectivesDecideTheFiles) {
  const auto rvi = [](const fs::path& m) { return m / "Irondequoit.rvi"; };
  const std::vector<OutputOption> cases = {
      {"suppressed",
       [&](const fs::path& m) { append(rvi(m), ":SuppressOutput\n:EvaluationMetrics NASH_SUTCLIFFE"); },
       {"Raven_errors.txt", "run1_Diagnostics.csv"},
       {"run1_Hydrographs.csv", "run1_WatershedStorage.csv", "run1_solution.rvc"}},
      {"EnSim", [&](const fs::path& m) { append(rvi(m), ":WriteEnsimFormat yes"); },
       {"run1_Hydrographs.tb0", "run1_WatershedStorage.tb0"},
       {"run1_Hydrographs.csv", "run1_WatershedStorage.csv"}},
      {"no run name", [&](const fs::path& m) { ASSERT_TRUE(edit(rvi(m), ":RunName", "# :RunName")); },
       {"Hydrographs.csv", "WatershedStorage.csv", "solution.rvc"},
       {"run1_Hydrographs.csv"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = model("Irondequoit");
    c.change(m);
    auto o = out(c.name);
    // Passes the file name with its extension, where other tests pass the bare stem; both have to
    // work.
    raven(m, "Irondequoit.rvi", o);
    EXPECT_EQ(lines_of(read_text(o / "Raven_errors.txt")).back(), "SIMULATION COMPLETE :)");
    for (const auto& f : c.written) EXPECT_TRUE(fs::exists(o / f)) << f;
    for (const auto& f : c.not_written) EXPECT_FALSE(fs::exists(o / f)) << f;
  }
}

TEST_F(StandInRaven, SubDailyStepsAndAnEndDate) {
  auto m = model("Irondequoit");
  // edit() needs the exact spacing of the fixture, and the assertion stops the test if that text
  // is not there; otherwise the run would quietly use daily steps.
  ASSERT_TRUE(edit(m / "Irondequoit.rvi", ":TimeStep            1.0", ":TimeStep 06:00:00"));
  ASSERT_TRUE(edit(m / "Irondequoit.rvi", ":Duration            366", ":EndDate 2000-03-01 00:00:00"));
  auto ended = raven(m, "Irondequoit", out("6h"));
  auto csv = read_csv(out("6h") / "run1_Hydrographs.csv");
  // From 1 January to 1 March 2000 is 31 + 29 = 60 days; four steps a day and the starting row
  // make 241 rows.
  ASSERT_EQ(csv.rows.size(), 60u * 4 + 1);
  EXPECT_EQ(csv.rows[1].at(2), "06:00:00.00");
  // Row 0 is the start, so rows 1 to 4 are the four steps of the first day and row 5 opens the
  // second.
  for (std::size_t k = 1; k <= 4; ++k) EXPECT_EQ(csv.rows[k].at(5), "1.8689");  // the day's observation
  EXPECT_EQ(csv.rows[5].at(5), "1.9255");
  EXPECT_EQ(csv.rows.back().at(1), "2000-03-01");
  EXPECT_EQ(progress_lines(ended.out), (std::vector<std::string>{"2000-01-01", "2000-02-01", "2000-03-01"}));
}

TEST_F(StandInRaven, CrashSwitchDiesBySignalHalfWayThrough) {
  fs::create_directories(dir_.path() / "running");
  // The child inherits the test's environment, so the switches must be set before the program is
  // started.
  ScopedEnv crash("STAND_IN_RAVEN_CRASH", "1");
  ScopedEnv running("STAND_IN_RAVEN_RUNNING_DIR", (dir_.path() / "running").string());
  auto ended = raven(model("Irondequoit"), "Irondequoit", out("crash"));
  EXPECT_FALSE(ended.exited);
  EXPECT_EQ(ended.signal, SIGSEGV);
  auto dates = progress_lines(ended.out);
  EXPECT_GE(dates.size(), 2u);
  // A complete run of this model prints 13 dates and writes 367 rows, the start and 366 days.
  // Staying below both shows that the run broke off, the lower bounds that it had got going.
  EXPECT_LT(dates.size(), 13u);
  EXPECT_EQ(ended.out.find("Simulation Complete"), std::string::npos);
  auto rows = read_csv(out("crash") / "run1_Hydrographs.csv").rows.size();
  EXPECT_GT(rows, 1u);
  EXPECT_LT(rows, 367u);
  EXPECT_EQ(read_text(out("crash") / "Raven_errors.txt").find("SIMULATION COMPLETE"), std::string::npos);
  // The marker of a running process must be gone even when it dies by a signal.
  EXPECT_TRUE(fs::is_empty(dir_.path() / "running"));
}

TEST_F(StandInRaven, ExitCodeAndLargeOutputSwitches) {
  ScopedEnv code("STAND_IN_RAVEN_EXIT_CODE", "3");
  ScopedEnv large("STAND_IN_RAVEN_LARGE", "5000");
  auto ended = raven(model("Irondequoit"), "Irondequoit", out("switches"));
  EXPECT_TRUE(ended.exited);
  // The exit code is independent of the result: the log still ends with the completion line.
  EXPECT_EQ(ended.exit_code, 3);
  EXPECT_GE(lines_of(ended.out).size(), 5000u + 13u);
  // The 5000 additional lines must not look like dates, or a reader counting progress would be
  // misled.
  EXPECT_EQ(progress_lines(ended.out).size(), 13u);
  EXPECT_EQ(lines_of(read_text(out("switches") / "Raven_errors.txt")).back(), "SIMULATION COMPLETE :)");
}

TEST_F(StandInRaven, SlowRunIsSeenRunningFromOutside) {
  const auto running = dir_.path() / "running";
  fs::create_directories(running);
  ScopedEnv delay("STAND_IN_RAVEN_DELAY_MS", "100");
  ScopedEnv marker("STAND_IN_RAVEN_RUNNING_DIR", running.string());
  auto m = model("Irondequoit");
  // Uses start() instead of raven(), which would return only after the run has ended.
  auto started = start(m, {"Irondequoit", "-o", out("slow").string()}, dir_.path() / "logs");
  bool seen = false;
  // Polls for up to 200 times 10 ms, about two seconds, and stops at the first sight of the
  // marker, a file named after the child's process id.
  for (int i = 0; i < 200 && !seen; ++i) {
    seen = fs::exists(running / std::to_string(started.pid));
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(seen);
  int status = 0;
  // With WNOHANG, 0 means the child is still running. A child that had already ended would be
  // reaped here, leaving nothing for wait() to collect.
  EXPECT_EQ(::waitpid(started.pid, &status, WNOHANG), 0) << "13 progress lines at 100 ms each take a while";
  auto ended = wait(started);
  EXPECT_EQ(ended.exit_code, 0);
  EXPECT_TRUE(fs::is_empty(running));
}

TEST_F(StandInRaven, GrandchildKeepsTheOutputStreamsInTheChildsGroup) {
  const auto pid_file = dir_.path() / "grandchild.pid";
  ScopedEnv grandchild("STAND_IN_RAVEN_GRANDCHILD_PID", pid_file.string());
  // The last argument makes the child lead its own process group, so its process id is also the
  // group id compared below.
  auto started = start(model("Irondequoit"), {"Irondequoit", "-o", out("gc").string()}, dir_.path() / "logs", true);
  // Returns as soon as the child itself ends. The output goes to files and not to pipes, so a
  // grandchild that still holds them open does not delay it.
  auto ended = wait(started);
  ASSERT_EQ(ended.exit_code, 0);
  // Read straight after wait(), so the process id must be in the file before the child exits.
  pid_t gc = std::stoi(read_text(pid_file));
  // Signal 0 delivers nothing and only tests whether the process exists.
  EXPECT_EQ(::kill(gc, 0), 0) << "the grandchild outlives the run";
  EXPECT_EQ(::getpgid(gc), started.pid);
  // The link in /proc shows the resolved path of the open file, hence canonical() on the other
  // side.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(gc) + "/fd/1"), fs::canonical(started.out));
  ::kill(gc, SIGKILL);
}

}  // namespace
}  // namespace tolvane::testing

// Ostrich's exchange files against what the real Ostrich accepted (the fixture runs) and
// the number forms they use.
#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/atomic_write.hpp"
#include "services/ostrich/exchange_files.hpp"
#include "services/ostrich/number_forms.hpp"
#include "services/ostrich/run.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <fstream>
#include <limits>

namespace tolvane::ostrich {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// exponent_form writes the shortest digits that give the same double back, cost_form always twelve
// decimals, and plain_decimal no exponent even for 1e10. The sum 0.1 + 0.2 shows the difference:
// the first and last keep the trailing 4, while the cost form rounds it away. Exponents carry
// neither a plus sign nor leading zeros.
TEST(OstrichNumbers, EachFormAsOstrichReadsIt) {
  struct Case {
    double value;
    const char* exponent;
    const char* cost;
    const char* plain;
  } cases[] = {
      {0.2, "2e-1", "2.000000000000e-1", "0.2"},
      {150, "1.5e2", "1.500000000000e2", "150"},
      {1, "1e0", "1.000000000000e0", "1"},
      {0, "0e0", "0.000000000000e0", "0"},
      {-0.004, "-4e-3", "-4.000000000000e-3", "-0.004"},
      {0.05, "5e-2", "5.000000000000e-2", "0.05"},
      {-0.8125, "-8.125e-1", "-8.125000000000e-1", "-0.8125"},
      {1e10, "1e10", "1.000000000000e10", "10000000000"},
      {-0.731, "-7.31e-1", "-7.310000000000e-1", "-0.731"},
      {0.1 + 0.2, "3.0000000000000004e-1", "3.000000000000e-1", "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exponent_form(c.value), c.exponent) << c.value;
    EXPECT_EQ(cost_form(c.value), c.cost) << c.value;
    EXPECT_EQ(plain_decimal(c.value), c.plain) << c.value;
  }
}

// The four parameters of the fixture runs.
Setup fixture_setup(OstrichAlgorithm algorithm, std::uint32_t budget) {
  Setup s;
  s.algorithm = algorithm;
  // Each entry is lower bound, upper bound and transform. A missing transform, "none" and an
  // upper-case "LOG" are mixed on purpose, so that the written file shows how each is spelled out.
  s.parameters = {{0, 1, std::nullopt}, {50, 300, "none"}, {1e-7, 1e-3, "LOG"}, {-5, 5, std::nullopt}};
  s.start = {0.5, 120, 1e-5, -2.5};
  s.budget = budget;
  // The seed is part of the compared text, so it has to equal the one in the fixture files.
  s.seed = 12345;
  return s;
}

// Compares whole files byte for byte, so any change of spacing, order or number form in ostin_text
// fails here. Changing the expected side means a new run of the real program, not an edit of the
// text.
TEST(OstrichInput, MatchesWhatTheRealOstrichRan) {
  TOLVANE_REQUIRE_FIXTURES();
  const auto dir = *testing::fixtures_dir() / "ostrich";
  EXPECT_EQ(ostin_text(fixture_setup(OstrichAlgorithm::Dds, 30)), files::read_file(dir / "dds" / "ostIn.txt"));
  EXPECT_EQ(ostin_text(fixture_setup(OstrichAlgorithm::Sce, 30)),
            files::read_file(dir / "sce-budget-30" / "ostIn.txt"));
  // The fixture's swarm was sized for budget 30: S 6, G 4.
  EXPECT_EQ(ostin_text(fixture_setup(OstrichAlgorithm::Pso, 30)), files::read_file(dir / "pso" / "ostIn.txt"));
  EXPECT_EQ(ostin_text(fixture_setup(OstrichAlgorithm::Dds, 10)),
            files::read_file(dir / "dds-stopped-at-budget" / "ostIn.txt"));
  // The template depends only on the number of parameters, so one fixture is enough for all
  // algorithms.
  EXPECT_EQ(params_template(4), files::read_file(dir / "dds" / "params.tpl"));
}

TEST(OstrichInput, MethodBlocksAndParameterLines) {
  auto s = fixture_setup(OstrichAlgorithm::Sce, 40);
  // Zero has no logarithm, so the transform must be written as none although "log" is set. The
  // line then shows the start 120 as 1.2e2 and the bounds 0 and 300 as 0e0 and 3e2.
  s.parameters[1].lower = 0;
  s.parameters[1].transform = "log";  // a log transform needs a positive lower bound
  s.settings.complexes = 3;
  const auto text = ostin_text(s);
  EXPECT_NE(text.find("tvp002  1.2e2  0e0  3e2  none  none  none  free\n"), std::string::npos);
  EXPECT_NE(text.find("BeginSCEUA\nBudget 40\nNumComplexes 3\nUseInitialPoint yes\nEndSCEUA\n"), std::string::npos);
  EXPECT_NE(text.find("ModelExecutable      ./trial.sh\n"), std::string::npos);

  // Without a swarm size both numbers follow from the budget: 10 particles, evaluated once at the
  // start and in 4 generations, use 10 * 5 = 50 runs. With a fixed swarm of 7, 6 generations use 7
  // * 7 = 49 and a seventh would pass 50.
  auto p = fixture_setup(OstrichAlgorithm::Pso, 50);
  EXPECT_NE(ostin_text(p).find("SwarmSize 10\nNumGenerations 4\n"), std::string::npos);
  p.settings.swarm_size = 7;
  EXPECT_NE(ostin_text(p).find("SwarmSize 7\nNumGenerations 6\n"), std::string::npos);

  auto d = fixture_setup(OstrichAlgorithm::Dds, 12);
  d.settings.r = 0.05;
  // ends_with also pins the algorithm block as the last thing in the file. The perturbation value
  // is in plain decimals here, unlike the parameter lines.
  EXPECT_TRUE(ostin_text(d).ends_with("PerturbationValue 0.05\nMaxIterations 12\nUseInitialParamValues\nEndDDSAlg\n"));
}

// The swarm times one more than the generations stays within the budget where it can: 4 * 3 = 12
// and 20 * 100 = 2000. A budget of 2 is the exception, because the smallest result, 4 particles
// and 1 generation, already needs 8 runs.
TEST(OstrichInput, SwarmSizesFromTheBudget) {
  struct Case {
    std::uint32_t budget;
    std::uint32_t swarm, generations;
  } cases[] = {{50, 10, 4}, {12, 4, 2}, {2, 4, 1}, {2000, 20, 99}, {30, 6, 4}};
  for (const auto& c : cases)
    EXPECT_EQ(pso_sizes(std::nullopt, c.budget), std::make_pair(c.swarm, c.generations)) << c.budget;
}

// The index counts from zero and the name from one, so index 998 gives tvp999 and index 999 is the
// first with four digits. parse_algorithm takes the full identifier and gives nothing for any
// other word.
TEST(OstrichInput, NamesCarryThePositionWithAtLeastThreeDigits) {
  EXPECT_EQ(parameter_name(0), "tvp001");
  EXPECT_EQ(parameter_name(998), "tvp999");
  EXPECT_EQ(parameter_name(999), "tvp1000");
  EXPECT_EQ(parse_algorithm("ostrich-sce-ua"), OstrichAlgorithm::Sce);
  EXPECT_EQ(parse_algorithm("OSTRICH"), std::nullopt);
}

TEST(OstrichSetup, ReplacesAnOldFolderWithTheThreeFiles) {
  TempDir tmp;
  const auto folder = tmp.path() / "scratch" / "ostrich";
  fs::create_directories(folder);
  // A request left over from an earlier run must be gone afterwards, or it could be taken for one
  // from the new run.
  std::ofstream(folder / "trial.request") << "";
  write_setup(files::env(), folder, fixture_setup(OstrichAlgorithm::Dds, 30));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // A directory iterator promises no order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ostIn.txt", "params.tpl", "trial.sh"}));
  struct stat st{};
  ASSERT_EQ(::stat((folder / "trial.sh").c_str(), &st), 0);
  // Ostrich starts the script as ./trial.sh, so the execute bits are needed.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  const auto pid = std::to_string(::getpid());
  // The script removes the old cost before it makes the request. Without that removal a leftover
  // cost would end the wait at once, and removing it after the request could delete a fresh
  // answer. kill -0 sends no signal and only asks whether the process exists.
  EXPECT_EQ(files::read_file(folder / "trial.sh"),
            "#!/bin/sh\n"
            "# Written by Tolvane: asks Tolvane to run Raven on params.txt, then waits for cost.txt.\n"
            "cd \"$(dirname \"$0\")\" || exit 1\n"
            "rm -f cost.txt\n"
            ": > trial.request\n"
            "# Give up if Tolvane (process " + pid + ") has closed.\n"
            "while [ ! -f cost.txt ]; do kill -0 " + pid + " 2>/dev/null || exit 1; sleep 0.2; done\n");
}

// The script gives up soon after the program it waits for has gone, so that Ostrich does
// not wait for a cost forever.
TEST(OstrichSetup, TheScriptEndsOnceTheProgramIsGone) {
  TempDir tmp;
  // This child only sleeps and plays the program whose process id goes into the script, so the
  // test can end it without ending itself.
  const pid_t program = ::fork();
  if (program == 0) {
    ::pause();
    ::_exit(0);
  }
  const auto script = tmp.path() / "trial.sh";
  std::ofstream(script) << trial_script(program);
  const pid_t shell = ::fork();
  if (shell == 0) {
    ::execl("/bin/sh", "sh", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto request = tmp.path() / "trial.request";
  // Waits at most 500 * 10 ms = 5 s for the script to reach its request.
  for (int i = 0; i < 500 && !fs::exists(request); ++i) ::usleep(10'000);
  ASSERT_TRUE(fs::exists(request));
  ::usleep(300'000);  // it waits for the cost while the program lives
  int status = 0;
  // With WNOHANG a result of 0 means that the shell is still running.
  ASSERT_EQ(::waitpid(shell, &status, WNOHANG), 0);

  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  // The clock starts only after the killed child has been reaped. Until then it remains as a
  // zombie that still answers kill -0, and the script would go on waiting.
  const auto gone = std::chrono::steady_clock::now();
  ASSERT_EQ(::waitpid(shell, &status, 0), shell);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  // One 0.2 s nap of the script at most; the margin is for a loaded machine.
  EXPECT_LT(seconds, 1.0);
  std::cout << "trial.sh ended " << seconds << " s after the program\n";
}

TEST(OstrichSetup, AFolderThatCannotBeMadeIsAnIoError) {
  TempDir tmp;
  // A regular file stands where the parent folder should be, so creating the folder fails whatever
  // rights the test runs with.
  std::ofstream(tmp.path() / "file") << "x";
  try {
    write_setup(files::env(), tmp.path() / "file" / "ostrich", fixture_setup(OstrichAlgorithm::Dds, 30));
    FAIL() << "expected an error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
  }
}

// Returns the message so that callers can compare it whole. If nothing is thrown, "no error" comes
// back and the comparison fails with a readable text.
std::string read_error(const fs::path& file, const std::vector<Parameter>& params) {
  try {
    read_values(files::env(), file, params);
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Internal);
    return e.text();
  }
  return "no error";
}

TEST(OstrichValues, ReadClampedByPosition) {
  TempDir tmp;
  const auto file = tmp.path() / "params.txt";
  const std::vector<Parameter> params{{0, 1, {}}, {50, 300, {}}, {1e-7, 1e-3, "log"}};
  std::ofstream(file) << "0.4\n130\n2e-5\n";
  EXPECT_EQ(read_values(files::env(), file, params), (std::vector<double>{0.4, 130, 2e-5}));
  // Spaces, tabs and Windows line ends separate values just as newlines do. The first value, 1.5,
  // lies above its upper bound and comes back as 1.
  std::ofstream(file) << "1.5 130\t2e-5\r\n";
  EXPECT_EQ(read_values(files::env(), file, params), (std::vector<double>{1, 130, 2e-5}));
  // -120 is raised to the lower bound 50, but NaN passes through unchanged because no bound
  // applies to it.
  std::ofstream(file) << "5.000000000000E-01\n-1.200000000000E+02\nNaN\n";
  auto v = read_values(files::env(), file, params);
  EXPECT_EQ(v[1], 50);
  EXPECT_TRUE(std::isnan(v[2]));
  // Infinities are clamped like any other number: inf becomes the upper bound 1 and -Infinity the
  // lower bound 50.
  std::ofstream(file) << "inf -Infinity 1e-4";
  EXPECT_EQ(read_values(files::env(), file, params), (std::vector<double>{1, 50, 1e-4}));

  std::ofstream(file) << "0.4\n130\n";
  EXPECT_EQ(read_error(file, params), "Ostrich wrote 2 values for 3 parameters.");
  // There are three words for three parameters, so the count is right and the complaint is about
  // abc. The message drops the blank lines around the text but keeps those line breaks inside it.
  std::ofstream(file) << "\n0.4\nabc\n2e-5\n\n";
  EXPECT_EQ(read_error(file, params), "Ostrich wrote values that aren't numbers: 0.4\nabc\n2e-5");
  // Hexadecimal counts as not a number, although the C library's strtod would accept it.
  std::ofstream(file) << "0x10 1 1e-5";
  EXPECT_EQ(read_error(file, params), "Ostrich wrote values that aren't numbers: 0x10 1 1e-5");
  EXPECT_EQ(read_error(tmp.path() / "missing.txt", params),
            "Could not read the values Ostrich wrote (" + (tmp.path() / "missing.txt").string() +
                "): No such file or directory");
}

// The values are read through the file environment: a read it refuses is said as such, and
// a pipe in the file's place is refused at once rather than waited on.
TEST(OstrichValues, AReadTheFileEnvironmentRefusesIsSaid) {
  TempDir tmp;
  const auto file = tmp.path() / "params.txt";
  const std::vector<Parameter> params{{0, 1, {}}};
  std::ofstream(file) << "0.4\n";
  // The file exists and is readable, so the refusal can only come from the environment passed in.
  // Reading past that environment would return 0.4 and reach the FAIL below.
  files::FaultPlanEnv denied("denied read 1 params.txt");
  try {
    read_values(denied, file, params);
    FAIL() << "a refused read gave values";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Internal);
    EXPECT_EQ(e.text(), "Could not read the values Ostrich wrote (" + file.string() + "): Permission denied");
  }
  // The file has to go first, since mkfifo fails on a path that exists. Opening a pipe for reading
  // normally blocks until a writer comes, so a missing check would show as a hanging test.
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(read_error(file, params), "Could not read the values Ostrich wrote (" + file.string() + "): params.txt is not a regular file");
}

TEST(OstrichCost, PublishedByRename) {
  TempDir tmp;
  write_cost(files::env(), tmp.path(), -0.8125);
  EXPECT_EQ(files::read_file(tmp.path() / "cost.txt"), "TolvaneCost -8.125000000000e-1\n");
  // The second write must replace the first cost completely, not append to it.
  write_cost(files::env(), tmp.path(), 1e10);
  EXPECT_EQ(files::read_file(tmp.path() / "cost.txt"), "TolvaneCost 1.000000000000e10\n");
  // The waiting script stops as soon as cost.txt exists, so the text is completed under another
  // name and then renamed. No temporary file may stay behind.
  EXPECT_FALSE(fs::exists(tmp.path() / "cost.tmp"));
  EXPECT_THROW(write_cost(files::env(), tmp.path() / "gone", 1), AppError);
}

TEST(OstrichCost, MinusTheScoreOrTheFailureCost) {
  using Kind = Trial::Kind;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Ostrich minimises while a larger score is better, hence the changed sign.
  EXPECT_EQ(cost_of({Kind::Scored, 0.8125}), -0.8125);
  EXPECT_EQ(cost_of({Kind::Scored, -2.5}), 2.5);
  EXPECT_EQ(cost_of({Kind::Unscored, 0.0}), 1e10);
  // A score that isn't finite would be useless to the search, so NaN and infinity cost 1e10, the
  // same as a run without a score.
  EXPECT_EQ(cost_of({Kind::Scored, nan}), 1e10);
  EXPECT_EQ(cost_of({Kind::Scored, -std::numeric_limits<double>::infinity()}), 1e10);
  EXPECT_LT(draw_seed(), 1'000'000'000u);
}

}  // namespace
}  // namespace tolvane::ostrich

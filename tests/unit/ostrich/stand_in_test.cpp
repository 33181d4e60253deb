// The stand-in Ostrich against what the real program did in the fixture runs, driven the
// same way: the fixture's inputs and its tiny model script, no arguments, no input.
#include "core/atomic_write.hpp"
#include "support/paths.hpp"
#include "services/model_runner/env.hpp"
#include "services/settings/engine_process.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace tolvane::ostrich {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The folder is all that differs between runs. Callers check that the outcome is Finished, since a
// run that is cut off at the time limit leaves files that prove nothing.
settings::BoundedOutcome run_stand_in(const fs::path& folder) {
  return settings::run_bounded(
      {TOLVANE_STAND_IN_OSTRICH, {}, folder, model_runner::engine_environment(), std::chrono::milliseconds(240000)});  // 160 shell-script trials on a loaded machine
}

// A missing file gives an empty list and no exception, so it shows up as a wrong count in the
// caller.
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A working folder laid out as for the fixture run `name`, with its seed replaced.
fs::path lay_out(const fs::path& root, const std::string& name, const std::string& seed = "12345") {
  const auto from = *testing::fixtures_dir() / "ostrich" / name;
  // The seed is part of the folder name, so runs with different seeds can share a root. Two runs
  // with the same seed need separate roots, because copy_file refuses to overwrite.
  const auto to = root / (name + "-" + seed);
  fs::create_directories(to);
  for (const char* f : {"params.tpl", "trial.sh"}) fs::copy_file(from / f, to / f);
  fs::permissions(to / "trial.sh", fs::perms::owner_all, fs::perm_options::add);
  std::string ostin = files::read_file(from / "ostIn.txt");
  // The pattern has to match the fixture's spacing exactly. If it didn't, nothing would be
  // replaced and the old seed would stay without any error.
  ostin = std::regex_replace(ostin, std::regex("RandomSeed           12345"), "RandomSeed           " + seed);
  std::ofstream(to / "ostIn.txt") << ostin;
  return to;
}

TEST(StandInOstrich, SelfTestAnswerIsTheRealOne) {
  TOLVANE_REQUIRE_FIXTURES();
  TempDir tmp;
  // The folder is empty, so the program finds no input file and must end by itself with the same
  // complaint as the real one.
  auto outcome = run_stand_in(tmp.path());
  ASSERT_EQ(outcome.end, settings::BoundedOutcome::End::Finished);
  const auto real = *testing::fixtures_dir() / "ostrich" / "self-test";
  EXPECT_EQ(files::read_file(tmp.path() / "OstErrors0.txt"), files::read_file(real / "OstErrors0.txt"));
  // Only the start-up time differs.
  const std::regex seconds("required [0-9.]+ seconds");
  EXPECT_EQ(std::regex_replace(outcome.out, seconds, "required s seconds"),
            std::regex_replace(files::read_file(real / "console-stdout.txt"), seconds, "required s seconds"));
  EXPECT_EQ(outcome.err, "");
  // The error report must be the only file left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(StandInOstrich, CountsAndStartsLikeOstrich) {
  TOLVANE_REQUIRE_FIXTURES();
  TempDir tmp;
  // DDS and PSO make one run more than their budget of 30. SCE goes well beyond its own and is
  // held only to a lower bound, so the exact count is checked just for the other two.
  struct Case {
    const char* run;
    std::size_t evaluations;
  } cases[] = {{"dds", 31}, {"pso", 31}, {"sce-budget-30", 100}};
  for (const auto& c : cases) {
    const auto folder = lay_out(tmp.path(), c.run);
    auto outcome = run_stand_in(folder);
    ASSERT_EQ(outcome.end, settings::BoundedOutcome::End::Finished) << c.run;
    const auto calls = lines_of(folder / "model-calls.txt");
    EXPECT_GE(calls.size(), c.evaluations) << c.run;
    if (std::string(c.run) != "sce-budget-30") {
      EXPECT_EQ(calls.size(), c.evaluations) << c.run;
    }
    ASSERT_FALSE(calls.empty());
    // The first run must use the start point from the input, 0.5, 120, 1e-5 and -2.5, in the
    // padded exponent form and with the space that follows each value.
    EXPECT_EQ(calls[0], "5.000000000000E-01 1.200000000000E+02 1.000000000000E-05 -2.500000000000E+00 ") << c.run;
    // The extra line is the heading of the table.
    EXPECT_EQ(lines_of(folder / "OstModel0.txt").size(), calls.size() + 1) << c.run;
    const auto errors = files::read_file(folder / "OstErrors0.txt");
    EXPECT_NE(errors.find("FILE I/O ERROR             : No constraints specified. \n"), std::string::npos);
    EXPECT_EQ(errors.find("Defaulting to 100") != std::string::npos, std::string(c.run) == "sce-budget-30");
    const auto output = files::read_file(folder / "OstOutput0.txt");
    EXPECT_NE(output.find("Model                  : ./trial.sh > OstExeOut.txt 2>&1\n"), std::string::npos);
    EXPECT_NE(output.find("Seed for Random Nums.  : 12345\n"), std::string::npos);
    EXPECT_NE(output.find("Optimal Parameter Set"), std::string::npos);
    EXPECT_TRUE(std::regex_search(output, std::regex(R"(\n OSTRICH version \d\d\.\d\d\.\d\d \(Built )")));
    EXPECT_NE(outcome.out.find("num CTORS"), std::string::npos);
  }
}

TEST(StandInOstrich, TheSeedGivesTheSequence) {
  TOLVANE_REQUIRE_FIXTURES();
  TempDir tmp;
  // The copy name gives each run its own root, which lets the seed 12345 be laid out twice.
  auto model_rows = [&](const std::string& seed, const std::string& copy) {
    const auto folder = lay_out(tmp.path() / copy, "dds", seed);
    run_stand_in(folder);
    return lines_of(folder / "OstModel0.txt");
  };
  const auto first = model_rows("12345", "a");
  EXPECT_EQ(model_rows("12345", "b"), first);
  const auto other = model_rows("54321", "c");
  // The sizes are compared first because the next lines index both lists. Row 0 is the heading,
  // row 1 the start point and row 2 the first one that depends on random numbers.
  ASSERT_EQ(other.size(), first.size());
  EXPECT_EQ(other[1], first[1]);  // the start point
  EXPECT_NE(other[2], first[2]);
}

TEST(StandInOstrich, NoCostEndsItAtOnce) {
  TOLVANE_REQUIRE_FIXTURES();
  TempDir tmp;
  const auto folder = lay_out(tmp.path(), "dds");
  // Rewriting an existing file keeps its mode, so the script can still be executed. It reports
  // success but writes no cost, which is the case under test.
  std::ofstream(folder / "trial.sh") << "#!/bin/sh\nexit 0\n";
  auto outcome = run_stand_in(folder);
  ASSERT_EQ(outcome.end, settings::BoundedOutcome::End::Finished);
  EXPECT_NE(files::read_file(folder / "OstErrors0.txt")
                .find("FILE I/O ERROR             : ValueExtractor::CTOR(): couldn't open |cost.txt|\n \n"),
            std::string::npos);
  // Only the heading is left: a run without a cost is not recorded as an evaluation.
  EXPECT_EQ(lines_of(folder / "OstModel0.txt").size(), 1u);
}

}  // namespace
}  // namespace tolvane::ostrich

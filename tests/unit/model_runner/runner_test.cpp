#include "services/model_runner/runner.hpp"

#include "core/app_error.hpp"
#include "run_helpers.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

namespace tolvane::model_runner {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::pid_in;
using testing::process_gone;
using testing::run_sync;
using testing::write_file;
using testing::write_script;

// One run of a script standing in for Raven, in a model folder of its own.
struct ScriptRun {
  testing::TempDir tmp;
  fs::path model = tmp.path() / "model";
  fs::path output = tmp.path() / "out" / "run";
  std::vector<std::string> lines;
  concurrency::CancelToken cancel;
  std::optional<std::chrono::seconds> time_limit;
  std::function<void(std::string_view)> on_line;  // extra reaction to each line
  int batches = 0;                                 // calls of the line handler

  explicit ScriptRun(std::string_view body) {
    fs::create_directories(model);
    write_script(tmp.path() / "raven.sh", body);
  }
  fs::path exe() const { return tmp.path() / "raven.sh"; }
  RunOutcome run(std::string exe_text = "") {
    if (exe_text.empty()) exe_text = exe().string();
    return run_sync(run_raven(exe_text, model, "model", output, cancel, time_limit,
                              [this](std::span<const std::string> batch) {
                                ++batches;
                                for (const auto& line : batch) {
                                  lines.push_back(line);
                                  if (on_line) on_line(line);
                                }
                              }));
  }
};

TEST(RunRaven, StartsTheEngineWithStemOutputFolderAndNoInput) {
  ScriptRun r(R"(echo "args:$#:$1|$2|$3"; pwd; cat; echo "read nothing"; touch "$3/Hydrographs.csv")");
  auto o = r.run();
  EXPECT_TRUE(o.succeeded) << o.error.value_or("");
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[0], "args:3:model|-o|" + r.output.string() + "/");
  EXPECT_EQ(r.lines[1], fs::canonical(r.model).string());
  EXPECT_EQ(r.lines[2], "read nothing");
  EXPECT_TRUE(fs::is_directory(r.output));  // made with its parents
}

TEST(RunRaven, OutputArgumentEndsInOneSlash) {
  EXPECT_EQ(output_argument("/data/out"), "/data/out/");
  EXPECT_EQ(output_argument("/data/out/"), "/data/out/");
  EXPECT_EQ(output_argument(""), "/");
}

TEST(RunRaven, LinesOfBothStreamsArriveWithoutLineEndings) {
  ScriptRun r(R"(printf 'a\r\nb'; printf 'e1\n' >&2; printf 'bad \377 byte\n' >&2)");
  auto o = r.run();
  std::sort(r.lines.begin(), r.lines.end());
  EXPECT_EQ(r.lines, (std::vector<std::string>{"a", "b", "bad \xEF\xBF\xBD byte", "e1"}));
  EXPECT_EQ(o.error, kNoHydrographError);
}

TEST(RunRaven, LargeOutputArrivesWholeAndInOrder) {
  ScriptRun r("seq 1 200000");
  r.run();
  ASSERT_EQ(r.lines.size(), 200000u);
  EXPECT_EQ(r.lines.front(), "1");
  EXPECT_EQ(r.lines[99999], "100000");
  EXPECT_EQ(r.lines.back(), "200000");
}

// Raven writes each progress line on its own: the lines still arrive whole and in order,
// the last one written just before the exit included, but taken together in batches.
TEST(RunRaven, LinesWrittenOneByOneArriveInBatches) {
  ScriptRun r(R"(i=0; while [ $i -lt 800 ]; do i=$((i+1)); echo "line $i"; done; printf "last")");
  auto o = r.run();
  ASSERT_EQ(r.lines.size(), 801u) << o.error.value_or("");
  for (int i = 0; i < 800; ++i) EXPECT_EQ(r.lines[static_cast<std::size_t>(i)], "line " + std::to_string(i + 1));
  EXPECT_EQ(r.lines.back(), "last");
  EXPECT_LT(r.batches, 400);
}

// Output in bursts with quiet spells between them: each spell hands the pipe back to the
// reactor, and what comes after it is still read, a line split across a spell included.
TEST(RunRaven, OutputAfterAQuietSpellIsStillRead) {
  ScriptRun r(R"(printf 'a'; sleep 0.3; printf 'b\n'; sleep 0.3; echo c; echo e1 >&2; sleep 0.3; echo e2 >&2; echo d)");
  auto o = r.run();
  std::vector<std::string> out, err;
  for (const auto& line : r.lines) (line.starts_with('e') ? err : out).push_back(line);
  EXPECT_EQ(out, (std::vector<std::string>{"ab", "c", "d"})) << o.error.value_or("");
  EXPECT_EQ(err, (std::vector<std::string>{"e1", "e2"}));
}

// A run that keeps no lines does not read standard output at all: far more of it than a
// pipe holds must not stop the child, and the early-exit statement on standard error
// still reaches the outcome.
TEST(RunRaven, WithoutALineHandlerStandardOutputIsNotReadAndTheEarlyExitStillCounts) {
  ScriptRun r(R"(seq 1 200000; echo "Error Statement: Cannot find or read .rvi file" >&2)");
  const auto o = run_sync(run_raven(r.exe().string(), r.model, "model", r.output, r.cancel, 60s, nullptr));
  EXPECT_FALSE(o.succeeded);
  EXPECT_EQ(o.error, "Raven stopped before the simulation: Cannot find or read .rvi file");
}

TEST(RunRaven, ExitCodeSignalAndSuppressedOutputAreJudged) {
  {
    ScriptRun r(R"(touch "$3/Hydrographs.csv"; exit 3)");
    auto o = r.run();
    EXPECT_EQ(o.error, "Raven exited with code 3");
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.exit_code, 3);
  }
  {
    ScriptRun r("kill -SEGV $$");
    auto o = r.run();
    EXPECT_EQ(o.error, "Raven was terminated");
    EXPECT_FALSE(o.exited);
    EXPECT_EQ(o.exit_code, 0);
  }
  {
    ScriptRun r("exit 0");
    write_file(r.model / "model.rvi", ":SuppressOutput\n");
    auto o = r.run();
    EXPECT_TRUE(o.succeeded);
    EXPECT_EQ(o.warnings, (std::vector<std::string>{"Hydrograph output is turned off (:SuppressOutput in the .rvi), "
                                                     "so there are no hydrographs to show."}));
  }
  {
    ScriptRun r("echo 'Error Statement: Cannot find or read .rvi file' >&2");
    EXPECT_EQ(r.run().error, "Raven stopped before the simulation: Cannot find or read .rvi file");
  }
}

// Raven names a file it cannot open, not the line that named it: the line added is the one
// in the file Raven read, not one of an old file beside it or a line Raven ignores.
TEST(RunRaven, AMissingFileIsNamedWithTheLineOfTheFileRavenRead) {
  ScriptRun r("echo 'Error Statement: Cannot find file data/missing.rvt' >&2");
  write_file(r.model / "model.rvi", ":RunName x\n");
  write_file(r.model / "a_old.rvt", ":RedirectToFile data/missing.rvt\n");
  write_file(r.model / "model.rvt", ":redirecttofile data/missing.rvt\n:Gauge G\n  :RedirectToFile data/missing.rvt\n"
                                    ":EndGauge\n");
  EXPECT_EQ(r.run().error, "Raven stopped before the simulation: Cannot find file data/missing.rvt (named by "
                           ":RedirectToFile on line 3 of model.rvt)");
}

// A usual errors log is read on the run's own strand, a large one on the blocking pool:
// both are judged alike.
TEST(RunRaven, AnErrorsLogOfAnySizeIsJudged) {
  for (std::size_t warnings : {std::size_t{3}, std::size_t{20000}}) {
    ScriptRun r(R"(touch "$3/Hydrographs.csv"; exit 0)");
    std::string log = "ERROR : bad parameter\n";
    for (std::size_t i = 0; i < warnings; ++i) log += "WARNING : a gauge has no data for this day\n";
    write_file(r.output / "Raven_errors.txt", log);
    auto o = r.run();
    EXPECT_FALSE(o.succeeded) << log.size();
    EXPECT_EQ(o.error, "Raven reported a simulation error: ERROR : bad parameter") << log.size();
  }
}

TEST(RunRaven, FailuresToStartAreErrors) {
  ScriptRun r("exit 0");
  try {
    r.run((r.tmp.path() / "no-such-raven").string());
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Internal);
    EXPECT_EQ(e.text(), "Failed to start Raven (" + (r.tmp.path() / "no-such-raven").string() +
                            "): No such file or directory");
  }
  write_file(r.tmp.path() / "plain.txt", "not a program");
  EXPECT_THROW(r.run((r.tmp.path() / "plain.txt").string()), AppError);

  ScriptRun blocked("exit 0");
  write_file(blocked.tmp.path() / "out", "a file where the output folder's parent should be");
  try {
    blocked.run();
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
  }
}

TEST(RunRaven, CancelKillsTheWholeGroupAtOnce) {
  ScriptRun r(R"(sleep 60 & echo $! > "$3/helper.pid"; echo started; sleep 60; exit 0)");
  r.on_line = [&](std::string_view line) {
    if (line == "started") r.cancel.cancel();
  };
  auto begun = std::chrono::steady_clock::now();
  auto o = r.run();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s);
  EXPECT_TRUE(o.cancelled);
  EXPECT_EQ(o.error, "Cancelled");
  EXPECT_FALSE(o.succeeded);
  auto helper = pid_in(r.output / "helper.pid");
  ASSERT_GT(helper, 0);
  EXPECT_TRUE(eventually([&] { return process_gone(helper); }));
}

TEST(RunRaven, TheTimeLimitStopsARunAndCancelWinsOverIt) {
  {
    ScriptRun r("echo started; sleep 60");
    r.time_limit = 1s;
    auto begun = std::chrono::steady_clock::now();
    auto o = r.run();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s);
    EXPECT_FALSE(o.cancelled);
    EXPECT_EQ(o.error, time_limit_message(1s));
    EXPECT_EQ(r.lines, (std::vector<std::string>{"started"}));
  }
  {
    ScriptRun r("sleep 60");
    r.time_limit = 1s;
    r.cancel.cancel();
    auto o = r.run();
    EXPECT_TRUE(o.cancelled);
    EXPECT_EQ(o.error, "Cancelled");
  }
}

TEST(RunRaven, AHelperHoldingThePipesDoesNotHoldTheRunAndDiesWithIt) {
  ScriptRun r(R"(sleep 60 & echo $! > "$3/helper.pid"; echo done; touch "$3/Hydrographs.csv")");
  auto begun = std::chrono::steady_clock::now();
  auto o = r.run();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s);
  EXPECT_TRUE(o.succeeded) << o.error.value_or("");
  EXPECT_EQ(r.lines, (std::vector<std::string>{"done"}));
  EXPECT_TRUE(eventually([&] { return process_gone(pid_in(r.output / "helper.pid")); }));
}

TEST(RunRaven, TheChildGetsTheEngineEnvironment) {
  testing::ScopedEnv appdir("APPDIR", "/tmp/.mount_x");
  testing::ScopedEnv argv0("ARGV0", "Tolvane.AppImage");
  testing::ScopedEnv path("PATH", "/tmp/.mount_x/usr/bin:/usr/bin:/bin");
  ScriptRun r(R"(echo "APPDIR=${APPDIR-unset} ARGV0=${ARGV0-unset} PATH=$PATH")");
  r.run();
  EXPECT_EQ(r.lines, (std::vector<std::string>{"APPDIR=unset ARGV0=unset PATH=/usr/bin:/bin"}));
}

}  // namespace
}  // namespace tolvane::model_runner

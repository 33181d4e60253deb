/*
 * Runs small shell scripts as real child processes to check how run_bounded starts a program,
 * collects its output, enforces the time limit and cleans up. Each test writes its scripts into a
 * temporary folder, runs them through the helper run or directly, and looks at the outcome. Where
 * a script starts a helper in the background, it writes the helper's process id to a file so that
 * the test can see whether it is gone. The conversion of broken UTF-8 is checked at the end.
 */
#include "helpers.hpp"
#include "support/paths.hpp"
#include "services/settings/engine_process.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <thread>

namespace tolvane::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::read_file;
using testing::write_file;
using testing::write_script;

// The two variables are set explicitly, and the scripts need PATH to find cat, sleep and grep.
BoundedOutcome run(const fs::path& program, std::chrono::milliseconds limit = 5000ms,
                   std::vector<std::string> args = {}, const fs::path& cwd = {}) {
  return run_bounded({program.string(), std::move(args), cwd, {"PATH=/usr/bin:/bin", "GREETING=hello"}, limit});
}

// Gone, or a zombie waiting for its new parent to reap it: either way no longer running.
bool stopped(pid_t pid) {
  // Waits up to about a second, 100 rounds of 10 ms, since a killed process may take a moment to
  // go. Signal 0 sends nothing and only asks whether the process exists.
  for (int i = 0; i < 100; ++i) {
    if (::kill(pid, 0) != 0) return true;
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The state letter stands two characters after the bracket that closes the command name. The
    // search runs from the end because the name itself may contain a bracket.
    auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

pid_t pid_in(const fs::path& file) { return static_cast<pid_t>(std::stol(read_file(file))); }

void expect_no_children_left() {
  errno = 0;
  // -1 with ECHILD means there is no child at all; 0 would mean one still running, and a process
  // id one that had ended but was not yet reaped.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(BoundedRun, CapturesBothStreamsWithTheGivenEnvironmentFolderAndNullInput) {
  TempDir dir;
  // cat ends at once and prints nothing only if the input is empty; with an open input it would
  // wait until the time limit.
  auto script = write_script(dir.path() / "talk",
                             "cat; echo \"$GREETING from $(pwd) with $#\"; echo oops >&2; exit 3");
  auto work = dir.path() / "work";
  fs::create_directories(work);
  auto outcome = run(script, 5000ms, {"a", "b"}, work);
  EXPECT_EQ(outcome.end, BoundedOutcome::End::Finished);
  EXPECT_EQ(outcome.out, "hello from " + work.string() + " with 2\n");
  EXPECT_EQ(outcome.err, "oops\n");
  expect_no_children_left();
}

TEST(BoundedRun, ARelativeProgramIsTheOneBesideUsNotInTheWorkingFolder) {
  TempDir dir;
  auto work = dir.path() / "work";
  write_script(work / "tool", "echo wrong");
  write_script(dir.path() / "tool", "echo right");
  auto old = fs::current_path();
  // The working folder belongs to the whole process, so it is put back before the check.
  fs::current_path(dir.path());
  auto outcome = run_bounded({"tool", {}, work, {}, 5000ms});
  fs::current_path(old);
  EXPECT_EQ(outcome.out, "right\n");
}

TEST(BoundedRun, TheTimeLimitKillsTheWholeGroup) {
  TempDir dir;
  auto script = write_script(dir.path() / "slow", "sleep 30 & echo $! > " + (dir.path() / "helper").string() +
                                                      "; echo started; sleep 30");
  auto begin = std::chrono::steady_clock::now();
  auto outcome = run(script, 400ms);
  // Both sleeps last 30 s, so ending within 2 s shows that neither was waited for. The output
  // written before the limit is still returned.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
  EXPECT_EQ(outcome.end, BoundedOutcome::End::TimedOut);
  EXPECT_EQ(outcome.out, "started\n");
  EXPECT_TRUE(stopped(pid_in(dir.path() / "helper")));
  expect_no_children_left();
}

TEST(BoundedRun, AHelperHoldingTheOutputOpenDoesNotHoldTheCaller) {
  TempDir dir;
  // The helper inherits the output pipe and keeps it open for 30 s after the script has ended, so
  // a reader waiting for end of file would hang that long.
  auto script =
      write_script(dir.path() / "leaves", "sleep 30 & echo $! > " + (dir.path() / "helper").string() + "; echo done");
  auto begin = std::chrono::steady_clock::now();
  auto outcome = run(script);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
  EXPECT_EQ(outcome.end, BoundedOutcome::End::Finished);
  EXPECT_EQ(outcome.out, "done\n");
  EXPECT_TRUE(stopped(pid_in(dir.path() / "helper")));
}

TEST(BoundedRun, ProgramsThatCannotStartSayWhy) {
  TempDir dir;
  auto no_exec = write_script(dir.path() / "no-exec", "true", 0644);
  auto foreign = dir.path() / "foreign";
  write_file(foreign, "just text, no interpreter line");
  ::chmod(foreign.c_str(), 0755);
  struct Case {
    fs::path program;
    fs::path cwd;
    const char* error;
  };
  // In the last case the program exists and the folder does not, so the same error text comes from
  // the working folder.
  for (const auto& c : {Case{no_exec, {}, "Permission denied"},
                        Case{dir.path() / "missing", {}, "No such file or directory"},
                        Case{foreign, {}, "Exec format error"},
                        Case{TOLVANE_STAND_IN_RAVEN, dir.path() / "no-such-folder", "No such file or directory"}}) {
    auto outcome = run(c.program, 5000ms, {}, c.cwd);
    EXPECT_EQ(outcome.end, BoundedOutcome::End::NotStarted) << c.program;
    EXPECT_EQ(outcome.start_error, c.error) << c.program;
  }
  expect_no_children_left();
}

TEST(BoundedRun, SignalsBlockedHereAreNotBlockedInTheChild) {
  TempDir dir;
  auto script = write_script(dir.path() / "mask", "grep SigBlk /proc/self/status");
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  // A blocked signal stays blocked across fork and exec, so without a reset the child would start
  // with SIGTERM blocked too.
  pthread_sigmask(SIG_BLOCK, &block, &old);
  auto outcome = run(script);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(outcome.out, "SigBlk:\t0000000000000000\n");
}

struct LossyCase {
  std::string in;
  std::string out;
};

// A sequence cut short counts once: E2 82 gives one mark, and a following x is kept. Bytes that
// cannot begin or continue a valid sequence count one by one: C0 AF gives two, the surrogate ED A0
// 80 three, and F4 90 80 80, beyond U+10FFFF, four.
TEST(LossyUtf8, ReplacesEachBrokenSequenceOnce) {
  const std::string r = "\xEF\xBF\xBD";
  for (const auto& c : std::vector<LossyCase>{
           {"plain", "plain"},
           {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
           {"a\xFF" "b", "a" + r + "b"},
           {"\xE2\x82", r},
           {"\xE2\x82x", r + "x"},
           {"\xC0\xAF", r + r},
           {"\xED\xA0\x80", r + r + r},
           {"\xF4\x90\x80\x80", r + r + r + r},
           {"\x80\x80", r + r},
       })
    EXPECT_EQ(lossy_utf8(c.in), c.out);
}

}  // namespace
}  // namespace tolvane::settings

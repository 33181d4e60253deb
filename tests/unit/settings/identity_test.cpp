#include "helpers.hpp"
#include "support/paths.hpp"
#include "services/settings/identity.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace tolvane::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;
using testing::read_file;
using testing::stand_in_link;
using testing::write_script;

struct OutputCase {
  const char* text;
  Identity verdict;
};

TEST(RavenOutput, ClassifiedAndItsVersionRead) {
  const std::string long_line = "Raven " + std::string(130, 'x');
  // Six plus 113 one-byte characters and three of two bytes make 122 characters in 125 bytes. The
  // limit of 120 counts characters: a cut at byte 120 would split the first accented letter.
  const std::string accented = "raven " + std::string(113, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9";  // 122 characters
  // A dotted number after a version mark is the version, without the punctuation behind it:
  // "V3.8.1," gives 3.8.1. Where none can be read, the line itself serves, as with "Raven V3
  // build", which has no dot. "Gracefully exit" marks a Raven but is not taken as a version, so
  // the text after it is used if there is one. A bare number such as "4.12 w/ netCDF" does not
  // make a program Raven.
  std::vector<OutputCase> cases{
      {"Raven V3.8.1, Build 12\n", Identity::raven("3.8.1")},
      {"RAVEN version 3.7 (release)", Identity::raven("3.7")},
      {"Raven Version 3.7,;\n", Identity::raven("3.7")},
      {"raven.exe: Version: 4.0\n", Identity::raven("raven.exe: Version: 4.0")},
      {"Raven version V3.8\n", Identity::raven("Raven version V3.8")},
      {"Raven v 2.9;\n", Identity::raven("2.9")},
      {"Raven V3 build\n", Identity::raven("Raven V3 build")},
      {"Gracefully exit\n", Identity::raven(std::nullopt)},
      {"  \n============== Early Gracefully Exit ==============\n  build 7 \n", Identity::raven("build 7")},
      {"RAVEN version\nthen v1.2.3 here\n", Identity::raven("1.2.3")},
      {"Raven\xC2\xA0V5.1\n", Identity::raven("5.1")},  // a non-breaking blank separates words too
      {"OK\n", Identity::not_raven()},
      {"4.12 w/ netCDF\n\n", Identity::not_raven()},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_output(c.text), c.verdict) << c.text;
  EXPECT_EQ(read_version(long_line), long_line.substr(0, 120));
  EXPECT_EQ(read_version(accented), accented.substr(0, 121));  // 119 one-byte characters, then one of two bytes
}

TEST(RavenOutput, BareVersionLines) {
  struct Case {
    const char* text;
    std::optional<std::string> version;
  };
  // The text must be one line holding a dotted number, with blanks or line ends around it and at
  // most the exact ending "w/ netCDF". A lone 4, a leading v, an empty part or a second line is
  // refused.
  for (const auto& c : std::vector<Case>{{"4.12 w/ netCDF\n\n", "4.12"},
                                         {"4.12\n", "4.12"},
                                         {" 10.2.3 \r\n", "10.2.3"},
                                         {"4\n", std::nullopt},
                                         {"4.12 with netCDF", std::nullopt},
                                         {"v4.12", std::nullopt},
                                         {"4..12", std::nullopt},
                                         {"4.12\n4.13", std::nullopt},
                                         {"", std::nullopt}})
    EXPECT_EQ(bare_version(c.text), c.version) << c.text;
}

// Probes of the stand-in engines, each under its own temporary folder and call log.
class Probe : public ::testing::Test {
 protected:
  fs::path stand_in(const std::string& name) { return stand_in_link(dir_.path() / "bin", name, TOLVANE_STAND_IN_RAVEN); }
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(calls_file_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool tmp_is_empty() const { return fs::is_empty(dir_.path() / "tmp"); }

  TempDir dir_;
  fs::path calls_file_ = dir_.path() / "calls.txt";
  ScopedEnv calls_{"STAND_IN_RAVEN_CALLS", calls_file_.string()};
  // Kept as a member so that the folder is made at this point, after dir_ and before TMPDIR names
  // it. tmp_is_empty would throw if it were missing.
  bool made_tmp_ = fs::create_directories(dir_.path() / "tmp");
  ScopedEnv tmp_{"TMPDIR", (dir_.path() / "tmp").string()};
};

TEST_F(Probe, Raven412IsKnownByItsBannerWhenItOnlyPrintsItsVersion) {
  auto raven = stand_in("raven");
  EXPECT_EQ(raven_identity(raven.string()), Identity::raven("4.12"));
  // The answer to -v is only a bare version, which another program could print as well, so a
  // second start without arguments looks for the banner.
  EXPECT_EQ(calls(), (std::vector<std::string>{"-v", "(no arguments)"}));
  EXPECT_TRUE(tmp_is_empty()) << "the probe folder and what Raven wrote into it are removed";
}

TEST_F(Probe, VerdictsOfTheStandIns) {
  struct Case {
    const char* name;
    Identity verdict;
    std::vector<std::string> calls;
  };
  // The call lists show when probing stops: a clear answer to -v ends it either way, an empty one
  // leads to --version, and a bare version leads to a start without arguments. raven-bare has no
  // Raven banner to show there, so its version alone does not save it.
  for (const auto& c : std::vector<Case>{
           {"raven-classic", Identity::raven("3.8.1"), {"-v"}},
           {"raven-late", Identity::raven("3.7"), {"-v", "--version"}},
           {"raven-ok", Identity::not_raven(), {"-v"}},
           {"raven-blank", Identity::no_answer("no output"), {"-v", "--version"}},
           {"raven-silent", Identity::no_answer("no output"), {"-v", "--version"}},
           {"raven-bare", Identity::not_raven(), {"-v", "(no arguments)"}},
       }) {
    std::filesystem::remove(calls_file_);
    EXPECT_EQ(raven_identity(stand_in(c.name).string()), c.verdict) << c.name;
    EXPECT_EQ(calls(), c.calls) << c.name;
  }
  EXPECT_TRUE(tmp_is_empty());
}

// Its version came at once but its banner did not: that is no answer, never "not Raven",
// which would keep a slow machine from running the model all session.
TEST_F(Probe, ABannerThatTakesTooLongIsNoAnswer) {
  auto slow = write_script(dir_.path() / "raven-slow-banner", "if [ \"$1\" = -v ]; then echo 4.12; else sleep 30; fi");
  EXPECT_EQ(raven_identity(slow.string()), Identity::no_answer(std::string(kProbeTimedOut)));
}

TEST_F(Probe, AProgramThatCannotStartGivesTheSystemsReasonAndNoSecondTry) {
  // If it were started, the script would write to the call log, so the missing file below proves
  // that it never ran.
  auto no_exec = write_script(dir_.path() / "raven-no-exec", "echo RAVEN >> " + calls_file_.string(), 0644);
  EXPECT_EQ(raven_identity(no_exec.string()), Identity::no_answer("Permission denied"));
  EXPECT_FALSE(fs::exists(calls_file_));
}

TEST_F(Probe, AHelperLeftHoldingTheOutputNeitherHoldsTheProbeNorSurvivesIt) {
  ScopedEnv helper("STAND_IN_RAVEN_HELPER_PID", (dir_.path() / "helper.pid").string());
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(raven_identity(stand_in("raven-holds-output").string()), Identity::raven("4.12"));
  // The helper still holds the output open, so a probe that waited for the end of the output would
  // be held up here.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
  auto pid = static_cast<pid_t>(std::stol(read_file(dir_.path() / "helper.pid")));
  bool gone = false;
  // A killed process may take a moment to vanish, so this waits up to 100 times 10 ms. An empty
  // stat file means it is gone; state Z means it has ended and only waits to be collected by its
  // parent.
  for (int i = 0; i < 100 && !gone; ++i) {
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    gone = stat.empty() || stat.find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

TEST_F(Probe, TheProgramRunsInAPrivateFolderWithTheEngineEnvironment) {
  // Without a value in APPDIR the environment would be passed on unchanged and APPIMAGE would stay
  // set.
  ScopedEnv appdir("APPDIR", (dir_.path() / "image").string());
  ScopedEnv appimage("APPIMAGE", "/somewhere/app.AppImage");
  // Prints the mode and name of its working folder and the value of APPIMAGE on one line. The line
  // holds no version number, so it comes back whole as the version, and the checks below can take
  // it apart.
  auto script = write_script(dir_.path() / "raven-where",
                             "echo \"RAVEN $(stat -c %a .) $(basename \"$PWD\") ${APPIMAGE:-unset}\"");
  auto verdict = raven_identity(script.string());
  ASSERT_TRUE(verdict.is_raven());
  auto prefix = "RAVEN 700 tolvane-probe-" + std::to_string(::getpid()) + "-";
  EXPECT_TRUE(verdict.version()->starts_with(prefix)) << *verdict.version();
  EXPECT_TRUE(verdict.version()->ends_with(" unset")) << *verdict.version();
}

TEST_F(Probe, VerdictsAreCachedUntilTheFileChanges) {
  auto copy = dir_.path() / "raven-copy-classic";
  fs::copy_file(TOLVANE_STAND_IN_RAVEN, copy);
  EXPECT_EQ(raven_identity(copy.string()), Identity::raven("3.8.1"));
  EXPECT_EQ(raven_identity(copy.string()), Identity::raven("3.8.1"));
  EXPECT_EQ(calls().size(), 1u);
  // Only the time changes, not the content or size, and that alone must lead to a new probe. Two
  // seconds also show on file systems with coarse times.
  fs::last_write_time(copy, fs::last_write_time(copy) + 2s);
  EXPECT_EQ(raven_identity(copy.string()), Identity::raven("3.8.1"));
  EXPECT_EQ(calls().size(), 2u);
}

TEST_F(Probe, ConcurrentCallsForOneNewFileRunItOnce) {
  auto raven = stand_in("raven-concurrent-classic");
  std::vector<std::future<Identity>> answers;
  for (int i = 0; i < 4; ++i)
    answers.push_back(std::async(std::launch::async, [&] { return raven_identity(raven.string()); }));
  for (auto& a : answers) EXPECT_EQ(a.get(), Identity::raven("3.8.1"));
  EXPECT_EQ(calls(), (std::vector<std::string>{"-v"}));
}

TEST_F(Probe, AHangingProbeHoldsUpNoProbeOfAnotherFile) {
  auto sleeper = stand_in("raven-sleeps").string();
  auto other = stand_in("raven-other-classic").string();
  auto hanging = std::async(std::launch::async, [&] { return raven_identity(sleeper); });
  std::this_thread::sleep_for(300ms);  // its probe is running now
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(identity_if_known(sleeper), std::nullopt);  // never waits
  EXPECT_EQ(raven_identity(other), Identity::raven("3.8.1"));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
  // A second caller for the hanging file shares the running probe's answer.
  auto second = std::async(std::launch::async, [&] { return raven_identity(sleeper); });
  EXPECT_EQ(hanging.get(), Identity::no_answer(std::string(kProbeTimedOut)));
  EXPECT_EQ(second.get(), Identity::no_answer(std::string(kProbeTimedOut)));
  // A timeout is cached like any other verdict, so asking again returns it at once.
  EXPECT_EQ(identity_if_known(sleeper), Identity::no_answer(std::string(kProbeTimedOut)));
  std::size_t sleeper_starts = 0;
  for (const auto& line : calls()) sleeper_starts += line == "-v";
  EXPECT_EQ(sleeper_starts, 2u) << "one -v for the hanging file, one for the other";
}

TEST_F(Probe, AnUnknownFileIsProbedInTheBackground) {
  auto raven = stand_in("raven-background").string();
  // This call has no verdict to give but starts the probe itself; nothing else in the test does.
  EXPECT_EQ(identity_if_known(raven), std::nullopt);
  std::optional<Identity> verdict;
  for (int i = 0; i < 300 && !verdict; ++i) {
    std::this_thread::sleep_for(10ms);
    verdict = identity_if_known(raven);
  }
  EXPECT_EQ(verdict, Identity::raven("4.12"));
  // The repeated questions while the probe was running must not have started another one.
  EXPECT_EQ(calls(), (std::vector<std::string>{"-v", "(no arguments)"}));
}

TEST_F(Probe, AKnownVersionOutlivesAReplacementThatPrintsNone) {
  auto path = dir_.path() / "engine";
  write_script(path, "echo 'RAVEN version 3.7 (release)'");
  EXPECT_EQ(version_for(path.string()), "3.7");
  write_script(path, "echo 'Gracefully exit'; echo padding so the size changes");
  // The verdict for the new file has no version, yet the two calls below still give 3.7, which is
  // remembered for the path and not for the file's content.
  EXPECT_EQ(raven_identity(path.string()), Identity::raven(std::nullopt));
  EXPECT_EQ(version_for(path.string()), "3.7");
  EXPECT_EQ(known_version(path.string()), "3.7");
}

TEST_F(Probe, VersionForLooksAtNothingThatFailsTheFileCheck) {
  // The script would report version 1.0 if it ran, so an empty result shows that the file check
  // stopped it.
  auto plain = write_script(dir_.path() / "raven-plain", "echo RAVEN V1.0", 0644);
  EXPECT_EQ(version_for(plain.string()), std::nullopt);
  EXPECT_EQ(version_for((dir_.path() / "missing").string()), std::nullopt);
  EXPECT_EQ(known_version(plain.string()), std::nullopt);
}

}  // namespace
}  // namespace tolvane::settings

/*
 * Checks the search for an installed Ostrich and the self-test that tells whether a chosen file is
 * one. detect_ostrich goes through the folder beside Raven, the install places and PATH in a fixed
 * order, using version_key to choose among version folders; the tests fill temporary roots from
 * the least preferred place upward. test_ostrich refuses a blank path or unsuitable file, runs the
 * program in a folder of its own and reports the result. The last test gives judge_self_test
 * made-up outcomes, so no program is started.
 */
#include "core/json.hpp"
#include "support/paths.hpp"
#include "helpers.hpp"
#include "services/settings/ostrich_search.hpp"
#include "services/ostrich/self_test.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <future>

namespace tolvane::ostrich {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::stand_in_link;
using testing::write_file;
using testing::write_script;

// Every search root under a temporary folder (only /opt and /usr/local stay real).
class OstrichSearch : public ::testing::Test {
 protected:
  fs::path at(const std::string& rel) const { return dir_.path() / rel; }
  fs::path put(const std::string& rel) { return write_script(at(rel), "true"); }

  TempDir dir_;
  ScopedEnv pf1_{"ProgramFiles", (dir_.path() / "pf").string()};
  ScopedEnv pf2_{"ProgramFiles(x86)", std::nullopt};
  ScopedEnv pf3_{"ProgramW6432", std::nullopt};
  ScopedEnv home_{"HOME", (dir_.path() / "home").string()};
  ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
  ScopedEnv path_{"PATH", (dir_.path() / "on-path").string()};
};

// The real /opt and /usr/local are searched too, so this holds only on a machine without an
// Ostrich there.
TEST_F(OstrichSearch, NothingInstalledFindsNothing) { EXPECT_EQ(settings::detect_ostrich(std::nullopt), std::nullopt); }

TEST_F(OstrichSearch, NextToRavenComesBeforeTheInstallPlaces) {
  put("home/Downloads/Ostrich/Ostrich");
  auto beside = put("engines/ostrich");
  // No Raven exists at this path: the search only uses the folder it names.
  EXPECT_EQ(settings::detect_ostrich(at("engines/Raven")), beside.string());
  EXPECT_EQ(settings::detect_ostrich(std::nullopt), at("home/Downloads/Ostrich/Ostrich").string());
}

TEST_F(OstrichSearch, OnlyFoldersWhoseNameStartsWithOstrichAreLookedInto) {
  // One name is a letter short and the other belongs to a file, so neither may be looked into. The
  // upper-case folder further down shows that letter case does not matter.
  put("home/Downloads/ostric/Ostrich");
  write_file(at("home/Downloads/ostrich"), "a file, not a folder");
  EXPECT_EQ(settings::detect_ostrich(std::nullopt), std::nullopt);
  auto upper = put("pf/OSTRICH-2/OstrichGCC");
  EXPECT_EQ(settings::detect_ostrich(std::nullopt), upper.string());
}

// Each group of files must win over those before it. From best to worst the order is the Ostrich
// folder itself, its Ostrich/Windows folder, bin, and then the newest version under Linux/openmpi.
// The place counts before the file name, so OstrichGCC in a better folder beats an Ostrich in a
// worse one.
TEST_F(OstrichSearch, NamesAndSubfoldersInTheirOrder) {
  put("home/Ostrich_v17/Linux/openmpi/4.0/Ostrich");
  EXPECT_EQ(settings::detect_ostrich(std::nullopt), at("home/Ostrich_v17/Linux/openmpi/4.0/Ostrich").string());
  put("home/Ostrich_v17/Linux/openmpi/beta/Ostrich");
  // Versions are compared as numbers, so 4.1.6 wins over 4.1.1 and 4.0, and beta counts as 0.
  put("home/Ostrich_v17/Linux/openmpi/4.1.1/Ostrich");
  put("home/Ostrich_v17/Linux/openmpi/4.1.6/Ostrich");
  EXPECT_EQ(settings::detect_ostrich(std::nullopt), at("home/Ostrich_v17/Linux/openmpi/4.1.6/Ostrich").string());
  put("home/Ostrich_v17/bin/ostrich");
  EXPECT_EQ(settings::detect_ostrich(std::nullopt), at("home/Ostrich_v17/bin/ostrich").string());
  put("home/Ostrich_v17/Ostrich/Windows/OstrichGCC");
  EXPECT_EQ(settings::detect_ostrich(std::nullopt), at("home/Ostrich_v17/Ostrich/Windows/OstrichGCC").string());
  put("home/Ostrich_v17/OstrichGCC");
  EXPECT_EQ(settings::detect_ostrich(std::nullopt), at("home/Ostrich_v17/OstrichGCC").string());
}

// Within one folder Ostrich comes first, then ostrich, then OstrichGCC.
TEST_F(OstrichSearch, FileNamesInTheirOrderWithinAFolder) {
  put("home/ostrich-3/OstrichGCC");
  put("home/ostrich-3/ostrich");
  EXPECT_EQ(settings::detect_ostrich(std::nullopt), at("home/ostrich-3/ostrich").string());
  put("home/ostrich-3/Ostrich");
  EXPECT_EQ(settings::detect_ostrich(std::nullopt), at("home/ostrich-3/Ostrich").string());
}

// Added in reverse order of preference, so each new file must win: the order ends up as program
// folder, local data, home, Downloads, Documents and PATH.
TEST_F(OstrichSearch, RootsInTheirOrderAndPathLast) {
  auto on_path = put("on-path/Ostrich");
  EXPECT_EQ(settings::detect_ostrich(std::nullopt), on_path.string());
  put("home/Documents/ostrich/Ostrich");
  EXPECT_EQ(settings::detect_ostrich(std::nullopt), at("home/Documents/ostrich/Ostrich").string());
  put("home/Downloads/ostrich/Ostrich");
  EXPECT_EQ(settings::detect_ostrich(std::nullopt), at("home/Downloads/ostrich/Ostrich").string());
  put("home/ostrich/Ostrich");
  EXPECT_EQ(settings::detect_ostrich(std::nullopt), at("home/ostrich/Ostrich").string());
  put("data/Programs/Ostrich/Ostrich");
  EXPECT_EQ(settings::detect_ostrich(std::nullopt), at("data/Programs/Ostrich/Ostrich").string());
  put("pf/Ostrich/Windows/Ostrich");
  EXPECT_EQ(settings::detect_ostrich(std::nullopt), at("pf/Ostrich/Windows/Ostrich").string());
}

TEST(OstrichVersionKey, FolderNamesReadAsVersions) {
  using Key = std::vector<std::uint32_t>;
  struct Case {
    const char* name;
    Key key;
  };
  // The last part of the path is split at dots and each piece read as a 32-bit number. A piece
  // that is empty, negative, not a number or too large becomes 0: 99999999999 exceeds 4294967295,
  // so "99999999999.1" gives {0, 1}. A leading plus sign is accepted.
  for (const auto& c : std::vector<Case>{{"4.1.6", {4, 1, 6}},
                                         {"beta", {0}},
                                         {"+3.x", {3, 0}},
                                         {"1..2", {1, 0, 2}},
                                         {"99999999999.1", {0, 1}},
                                         {"4294967295", {4294967295u}},
                                         {"-1", {0}}})
    EXPECT_EQ(settings::version_key(fs::path("/opt/o") / c.name), c.key) << c.name;
  // The root has no last part, so its key is empty and sorts below the others.
  EXPECT_EQ(settings::version_key("/"), Key{});
  // Keys compare piece by piece, and a longer key wins when the shorter one is its beginning: {4,
  // 1, 1} is above {4, 1}.
  EXPECT_GT(settings::version_key("4.1.1"), settings::version_key("4.1"));
  EXPECT_GT(settings::version_key("4.0"), settings::version_key("beta"));
}

// Self-tests run in their own temporary folder; TMPDIR points at one the test can inspect.
class OstrichSelfTest : public ::testing::Test {
 protected:
  std::string stand_in(const std::string& name) {
    return stand_in_link(dir_.path() / "bin", name, TOLVANE_STAND_IN_OSTRICH).string();
  }
  bool tmp_is_empty() const { return fs::is_empty(dir_.path() / "tmp"); }

  TempDir dir_;
  // The initialiser does the work: the folder must exist before a self-test uses TMPDIR and before
  // tmp_is_empty looks into it.
  bool made_tmp_ = fs::create_directories(dir_.path() / "tmp");
  ScopedEnv tmp_{"TMPDIR", (dir_.path() / "tmp").string()};
};

TEST_F(OstrichSelfTest, AnswersForEachKindOfFile) {
  auto plain = write_script(dir_.path() / "plain", "true", 0644).string();
  auto foreign = dir_.path() / "foreign";
  // With the execute bit set below, this file passes the file check but has no "#!" line or
  // program format, so the system refuses to start it. The expected message shows that it is not
  // handed to a shell instead.
  write_file(foreign, "no interpreter line");
  ::chmod(foreign.c_str(), 0755);
  const std::string not_like = " ran but didn't answer like Ostrich. Choose the serial Ostrich program (Ostrich.exe "
                               "on Windows), not OstrichMPI or IsoFit.";
  struct Case {
    std::string path;
    bool success;
    std::string message;
  };
  auto ostrich = stand_in("Ostrich");
  auto on_stderr = stand_in("ostrich-stderr");
  auto silent = stand_in("ostrich-silent");
  auto no_bars = stand_in("ostrich-no-bars");
  // The answer counts on standard error as well as on standard output. The blank before the path
  // is kept, so that file is not found, and each answer repeats the path exactly as given.
  for (const auto& c : std::vector<Case>{
           {ostrich, true, "Ostrich is ready for calibration"},
           {on_stderr, true, "Ostrich is ready for calibration"},
           {silent, false, silent + not_like},
           {no_bars, false, no_bars + not_like},
           {" " + ostrich, false, "Ostrich executable not found at  " + ostrich},
           {plain, false, plain + " is not an executable program"},
           {foreign.string(), false, "Could not start " + foreign.string() + ": Exec format error"},
       }) {
    auto answer = test_ostrich(c.path);
    EXPECT_EQ(json::write_compact(answer), json::write_compact(json::object{
                                               {"success", c.success}, {"message", c.message}, {"path", c.path}}));
  }
  // Covers the failed runs as well: a program that could not start must not leave its folder
  // behind either.
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(OstrichSelfTest, ABlankPathIsNotTested) {
  // The answer has no path key, unlike those for a path that was tested.
  EXPECT_EQ(json::write_compact(test_ostrich(" \t ")), R"({"success":false,"message":"No Ostrich path provided"})");
}

// With a shared folder, one run could read or remove the files of the other.
TEST_F(OstrichSelfTest, TestsAtTheSameTimeUseTheirOwnFolders) {
  auto ostrich = stand_in("Ostrich");
  auto a = std::async(std::launch::async, [&] { return test_ostrich(ostrich); });
  auto b = std::async(std::launch::async, [&] { return test_ostrich(ostrich); });
  EXPECT_EQ(a.get().at("success"), true);
  EXPECT_EQ(b.get().at("success"), true);
  EXPECT_TRUE(tmp_is_empty());
}

TEST(OstrichVerdict, JudgesTheRunItWasGiven) {
  using End = settings::BoundedOutcome::End;
  // The start error is filled in for every case, so the checks also show that it is reported only
  // for a program that did not start. Nothing needs to exist at /x/Ostrich, since only the given
  // outcome is judged.
  auto verdict = [](End end, std::string out, std::string err, std::string file) {
    settings::BoundedOutcome o;
    o.end = end;
    o.out = std::move(out);
    o.err = std::move(err);
    o.start_error = "Permission denied";
    return std::string(judge_self_test("/x/Ostrich", o, file).at("message").as_string());
  };
  // The output holds the expected text, but a run that did not finish in time fails regardless.
  EXPECT_EQ(verdict(End::TimedOut, "|ostIn.txt|", "", ""),
            "/x/Ostrich didn't finish within 10 seconds, so it doesn't look like Ostrich.");
  EXPECT_EQ(verdict(End::NotStarted, "", "", ""), "Could not start /x/Ostrich: Permission denied");
  // The text may also come from the file alone, with nothing printed on either output.
  EXPECT_EQ(verdict(End::Finished, "", "", "Error opening |ostIn.txt|"), "Ostrich is ready for calibration");
  // Each source is searched by itself: the two halves would make the expected text if the outputs
  // were joined.
  EXPECT_EQ(verdict(End::Finished, "|ostIn", ".txt|", ""),
            "/x/Ostrich ran but didn't answer like Ostrich. Choose the serial Ostrich program (Ostrich.exe on "
            "Windows), not OstrichMPI or IsoFit.");
  // The match is case-sensitive, so the upper-case text is judged like no output at all.
  EXPECT_EQ(verdict(End::Finished, "|OSTIN.TXT|", "", ""), verdict(End::Finished, "", "", ""));
}

}  // namespace
}  // namespace tolvane::ostrich

#include "core/json.hpp"
#include "support/paths.hpp"
#include "core/time.hpp"
#include "helpers.hpp"
#include "services/settings/engine_status.hpp"
#include "services/settings/identity.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

namespace tolvane::settings {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::stand_in_link;
using testing::write_script;

std::string compact(const json::object& o) { return json::write_compact(o); }

// Checks that the hints are there before removing them, so that comparing the rest cannot hide a
// lost key. The object is taken by value, which leaves the caller's copy whole.
json::object without_hints(json::object o) {
  EXPECT_TRUE(o.contains("download_info"));
  o.erase("download_info");
  return o;
}

TEST(EngineStatus, UnavailableEnginesSayWhyAndWhereToGetThem) {
  TempDir dir;
  auto says_ok = stand_in_link(dir.path(), "raven-ok", TOLVANE_STAND_IN_RAVEN).string();
  const auto folder = dir.path().string();
  (void)raven_identity(says_ok);  // the status reads the cached verdict
  EXPECT_EQ(compact(without_hints(probe_engine_status(std::nullopt, "Raven"))),
            R"({"available":false,"message":"Raven executable not found"})");
  // A folder exists but is no program, so it is reported as not found. The path key appears only
  // when a path was given, unlike in the case above.
  EXPECT_EQ(compact(without_hints(probe_engine_status(folder, "Raven"))),
            R"({"available":false,"path":")" + folder + R"(","message":"Raven executable not found at )" + folder +
                R"("})");
  // The file itself passes as an executable; the refusal comes from the verdict cached above.
  // Without that call the engine would still be reported as available.
  EXPECT_EQ(without_hints(probe_engine_status(says_ok, "Raven")).at("message").as_string(), kNotRavenMessage);
  EXPECT_EQ(probe_engine_status(std::nullopt, "Ostrich").at("download_info"), json::value(download_info("Ostrich")));
}

TEST(EngineStatus, AvailableEngines) {
  TempDir dir;
  auto raven = stand_in_link(dir.path(), "raven", TOLVANE_STAND_IN_RAVEN).string();
  auto blank = stand_in_link(dir.path(), "raven-blank", TOLVANE_STAND_IN_RAVEN).string();
  auto marker = dir.path() / "ran";
  // The script leaves a marker file if it is ever started, which lets the last check prove that it
  // was not.
  auto ostrich = write_script(dir.path() / "Ostrich", "touch " + marker.string()).string();
  // Without a verdict yet the status does not wait for one: a probe starts on its own.
  EXPECT_EQ(compact(probe_engine_status(raven, "Raven")),
            R"({"available":true,"path":")" + raven +
                R"(","version":null,"message":"Raven executable found; checking what it is"})");
  (void)raven_identity(raven);
  (void)raven_identity(blank);
  // The same call now finds a finished verdict, so the version is filled in and the message no
  // longer speaks of checking.
  EXPECT_EQ(compact(probe_engine_status(raven, "Raven")),
            R"({"available":true,"path":")" + raven + R"(","version":"4.12","message":"Raven executable found"})");
  // A Raven that gives no answer may still run.
  EXPECT_EQ(compact(probe_engine_status(blank, "Raven")),
            R"({"available":true,"path":")" + blank + R"(","version":null,"message":"Raven executable found"})");
  EXPECT_EQ(compact(probe_engine_status(ostrich, "Ostrich")),
            R"({"available":true,"path":")" + ostrich + R"(","version":null,"message":"Ostrich executable found"})");
  EXPECT_FALSE(fs::exists(marker)) << "the Ostrich status never runs the program";
}

TEST(EngineStatus, DownloadHintsPerEngine) {
  auto raven = download_info("Raven");
  std::vector<std::string> keys;
  for (const auto& kv : raven) keys.emplace_back(kv.key());
  // The comparison is with an ordered list, so a new key or a changed order fails here too.
  EXPECT_EQ(keys, (std::vector<std::string>{"url", "instructions", "platform", "expected_location"}));
  EXPECT_EQ(raven.at("platform"), "linux");
  EXPECT_EQ(raven.at("instructions").as_array().size(), 3u);
  EXPECT_EQ(raven.at("instructions").at(0), "1. Download Raven from the official Downloads page");
  EXPECT_EQ(raven.at("expected_location"), "Raven.exe (Windows) or Raven (Unix)");
  // An unknown name and a lower-case "ostrich" both get Raven's hints: the name must match
  // "Ostrich" exactly.
  EXPECT_EQ(download_info("anything"), raven);
  EXPECT_EQ(download_info("ostrich"), raven);
  auto ostrich = download_info("Ostrich");
  EXPECT_EQ(ostrich.at("expected_location"), "Ostrich.exe (Windows) or Ostrich (macOS, Linux)");
  EXPECT_NE(ostrich.at("url"), raven.at("url"));
  EXPECT_TRUE(ostrich.at("instructions").at(2).as_string().starts_with("3. Reopen Settings: Tolvane finds Ostrich"));
}

TEST(RavenTest, AnswersForEachKindOfFile) {
  TempDir dir;
  auto p = [&](const std::string& name) { return stand_in_link(dir.path(), name, TOLVANE_STAND_IN_RAVEN).string(); };
  // Would pass as a Raven if it were run. The missing execute bit has to stop it first.
  auto plain = write_script(dir.path() / "plain", "echo RAVEN", 0644).string();
  // This text marks the program as a Raven but holds no version, so the test succeeds with a null
  // version.
  auto unversioned = write_script(dir.path() / "unversioned", "echo 'Gracefully exit'").string();
  auto raven = p("raven");
  auto ok = p("raven-ok");
  auto blank = p("raven-blank");
  struct Case {
    std::string path;
    std::string answer;
  };
  // A blank path is answered without a path key; the other answers repeat the path they were
  // given. A Raven that prints nothing fails here, although probe_engine_status calls the same
  // kind of file available.
  for (const auto& c : std::vector<Case>{
           {"  \t", R"({"success":false,"message":"No Raven path provided"})"},
           {plain, R"({"success":false,"message":")" + plain + R"( is not an executable program","path":")" + plain + "\"}"},
           {ok, R"({"success":false,"message":")" + std::string(kNotRavenMessage) + R"(","path":")" + ok + "\"}"},
           {blank, R"({"success":false,"message":"Raven didn't answer when asked for its version (no output). Check )"
                   R"(that this is the Raven executable and that it can run on this computer.","path":")" +
                       blank + "\"}"},
           {raven, R"({"success":true,"message":"Valid Raven executable","version":"4.12","path":")" + raven + "\"}"},
           {unversioned,
            R"({"success":true,"message":"Valid Raven executable","version":null,"path":")" + unversioned + "\"}"},
       })
    EXPECT_EQ(compact(test_executable(c.path, "Raven")), c.answer);
}

TEST(SystemHealth, SummaryFollowsRaven) {
  auto healthy = system_health_summary(true);
  EXPECT_EQ(healthy.at("status"), "healthy");
  EXPECT_EQ(compact(healthy.at("summary").as_object()),
            R"({"total":2,"healthy":2,"critical_failed":[],"warning_failed":[]})");
  // The total stays 2 when Raven is missing: one check still passes, and the other is listed by
  // name among the critical ones.
  auto sick = system_health_summary(false);
  EXPECT_EQ(sick.at("status"), "unhealthy");
  EXPECT_EQ(compact(sick.at("summary").as_object()),
            R"({"total":2,"healthy":1,"critical_failed":["raven_executable"],"warning_failed":[]})");
  std::string stamp(sick.at("timestamp").as_string());
  // The offset has to be written as numbers, not as "Z", and the stamp must be readable by the
  // program's own parser.
  EXPECT_TRUE(stamp.ends_with("+00:00")) << stamp;
  EXPECT_TRUE(timefmt::parse(stamp)) << stamp;
  std::vector<std::string> keys;
  for (const auto& kv : sick) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "timestamp", "summary"}));
}

}  // namespace
}  // namespace tolvane::settings

#include "core/json.hpp"
#include "support/paths.hpp"
#include "services/settings/document.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace json = tolvane::json;
using namespace std::chrono_literals;
using tolvane::testing::HttpResponse;
using tolvane::testing::ScopedEnv;
using tolvane::testing::ServerConfig;
using tolvane::testing::TempDir;
using tolvane::testing::TestServer;

// Reads in binary mode so that comparisons see the exact bytes on disk. A file that cannot be
// opened gives an empty string, not an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Parses and rewrites the body, so whitespace in the answer does not matter while key order still
// does.
std::string compact(const HttpResponse& r) { return json::write_compact(r.json()); }

// Gives a string without its JSON quotes. Any other type comes back as JSON text, so a wrong type
// fails the comparison readably instead of throwing.
std::string text(const json::value& v) { return v.is_string() ? std::string(v.get_string()) : json::write_compact(v); }

std::string detail(const HttpResponse& r) { return text(r.json().at("detail")); }

fs::path link_to(const fs::path& dir, const std::string& name, const char* target) {
  fs::create_directories(dir);
  fs::create_symlink(target, dir / name);
  return dir / name;
}

std::string path_body(const std::string& path) { return json::write_compact(json::object{{"executable_path", path}}); }

// Percent-encodes a path for the query string.
std::string query_path(const std::string& path) {
  std::string out;
  // Unsigned, because isalnum is undefined for negative values, which bytes above 127 would be
  // where char is signed.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') out.push_back(static_cast<char>(c));
    else {
      // Room for the percent sign, two hex digits and the terminator: a space, 0x20, becomes
      // "%20".
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// The snapshot's Raven status once its identity probe has answered.
json::value settled_raven(const TestServer& s) {
  json::value raven;
  // Allows at least 10 s (500 waits of 20 ms). If the probe is still running after that, the
  // unsettled status is returned and the caller's own expectation fails.
  for (int i = 0; i < 500; ++i) {
    raven = s.get("/api/settings").json().at("raven");
    if (raven.at("message") != "Raven executable found; checking what it is") break;
    std::this_thread::sleep_for(20ms);
  }
  return raven;
}

// A machine where no engine is installed: the search finds only what a test puts down.
class SettingsRoutes : public ::testing::Test {
 protected:
  // Must stay the first member: home_ and path_ are built from its path, and members are
  // initialised in declaration order.
  TempDir machine_;
  ScopedEnv raven1_{"RAVEN_EXECUTABLE", std::nullopt};
  ScopedEnv raven2_{"RAVEN_EXECUTABLE_PATH", std::nullopt};
  ScopedEnv ostrich_{"OSTRICH_EXECUTABLE", std::nullopt};
  ScopedEnv settings_file_{"RAVEN_SETTINGS_FILE", std::nullopt};
  ScopedEnv home_{"HOME", (machine_.path() / "home").string()};
  ScopedEnv data_{"XDG_DATA_HOME", std::nullopt};
  // No test creates this bin folder. Engines that tests put in "engines" are therefore not found
  // by the search and count only when a request names their path.
  ScopedEnv path_{"PATH", (machine_.path() / "bin").string()};
  ScopedEnv pf_{"ProgramFiles", std::nullopt};
  ScopedEnv calls_{"STAND_IN_RAVEN_CALLS", std::nullopt};
};

TEST_F(SettingsRoutes, FirstStartWritesTheDefaultsAndEveryReadShowsThem) {
  TestServer s;
  // Read before any request is sent, so the file must come from the server's start and not from a
  // first read or change.
  EXPECT_EQ(read_file(s.store() / "settings.json"), json::write_pretty(tolvane::settings::default_settings()));
  auto settings = s.get("/api/settings");
  ASSERT_EQ(settings.status, 200);
  auto body = settings.json().as_object();
  std::vector<std::string> keys;
  for (const auto& kv : body) keys.emplace_back(kv.key());
  // Compared as a list, so the order of the sections is checked as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"raven", "ostrich", "system", "preferences"}));
  EXPECT_EQ(body.at("preferences"), json::value(tolvane::settings::default_preferences()));
  EXPECT_EQ(body.at("raven").at("message"), "Raven executable not found");
  EXPECT_EQ(body.at("raven").at("detected"), false);
  EXPECT_FALSE(body.at("raven").as_object().contains("path"));

  const auto defaults = compact(s.get("/api/settings/defaults"));
  EXPECT_EQ(defaults, json::write_compact(json::object{{"preferences", tolvane::settings::default_preferences()}}));
  EXPECT_EQ(compact(s.get("/api/settings/export")), json::write_compact(tolvane::settings::default_settings()));

  auto system = s.get("/api/settings/system").json();
  // Ostrich is missing here too, but neither list names it: of two checks one passes, and the
  // missing Raven alone makes the system unhealthy.
  EXPECT_EQ(system.at("status"), "unhealthy");
  EXPECT_EQ(json::write_compact(system.at("summary")),
            R"({"total":2,"healthy":1,"critical_failed":["raven_executable"],"warning_failed":[]})");

  // The defaults must stay the same after a preference changes, which would fail if the route
  // answered from the live settings.
  ASSERT_EQ(s.put_json("/api/settings/preferences", R"({"theme":"dark"})").status, 200);
  EXPECT_EQ(compact(s.get("/api/settings/defaults")), defaults);
}

TEST_F(SettingsRoutes, PathUpdates) {
  TestServer s;
  // An absent key is an error while an explicit null is a command to clear the path, so the two
  // must not be treated alike.
  auto missing = s.put_json("/api/settings/raven", "{}");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(detail(missing), "executable_path is required (null clears it).");
  EXPECT_EQ(s.put_json("/api/settings/ostrich", R"({"other":1})").status, 400);

  // Refused by the HTTP layer in plain text, before anything changes.
  for (const char* body : {R"({"executable_path":5})", R"({"executable_path":"/a","executable_path":"/b"})",
                           R"({"executable_path":{}})", "not json"}) {
    // The bodies cover a wrong type, a repeated key, a nested object and malformed text. The
    // repeated key is refused rather than letting one of its two values win.
    auto r = s.put_json("/api/settings/raven", body);
    EXPECT_TRUE(r.status == 400 || r.status == 422) << body << " " << r.status;
    EXPECT_NE(r.header("Content-Type").value_or(""), "application/json") << body;
  }
  EXPECT_EQ(s.request("PUT", "/api/settings/raven", R"({"executable_path":null})", "text/plain").status, 415);
  // Still byte for byte the defaults, so none of the refused requests above reached the file.
  EXPECT_EQ(read_file(s.store() / "settings.json"), json::write_pretty(tolvane::settings::default_settings()));

  // A blank path is kept as it is for Raven but stored as null for Ostrich, and an unknown key
  // beside it is ignored.
  ASSERT_EQ(s.put_json("/api/settings/raven", R"({"executable_path":"   "})").status, 200);
  ASSERT_EQ(s.put_json("/api/settings/ostrich", R"({"executable_path":"   ","ignored":true})").status, 200);
  auto doc = s.get("/api/settings/export").json();
  EXPECT_EQ(doc.at("raven").at("executable_path"), "   ");
  EXPECT_TRUE(doc.at("ostrich").at("executable_path").is_null());
  EXPECT_EQ(json::parse(read_file(s.store() / "settings.json")), doc);

  // Set while the server is already running, so the search has to see the current environment once
  // the stored path is cleared.
  ScopedEnv env("RAVEN_EXECUTABLE", TOLVANE_STAND_IN_RAVEN);
  auto cleared = s.put_json("/api/settings/raven", R"({"executable_path":null})");
  ASSERT_EQ(cleared.status, 200);
  auto raven = cleared.json().at("raven");
  EXPECT_EQ(raven.at("detected"), true);
  EXPECT_EQ(raven.at("configured_path"), TOLVANE_STAND_IN_RAVEN);
  // The answer never waits for the identity probe, which goes on in the background.
  EXPECT_EQ(raven.at("message"), "Raven executable found; checking what it is");
  EXPECT_EQ(settled_raven(s).at("version"), "4.12");

  // The same file as before, but now stored by request: detected turns false because it tells
  // where the path came from, not whether the file exists.
  auto chosen = s.put_json("/api/settings/raven", path_body(TOLVANE_STAND_IN_RAVEN));
  EXPECT_EQ(chosen.json().at("raven").at("detected"), false);
  EXPECT_EQ(chosen.json().at("system").at("status"), "healthy");
}

TEST_F(SettingsRoutes, PreferencesImportAndExport) {
  TestServer s;
  auto changed = s.put_json("/api/settings/preferences", R"({"simulation":{"max_parallel_runs":4}})");
  ASSERT_EQ(changed.status, 200);
  // Only the one nested value differs from the defaults, so this also proves that its neighbours
  // in "simulation" survive a partial change.
  auto expected = tolvane::settings::default_preferences();
  expected["simulation"].as_object()["max_parallel_runs"] = 4;
  EXPECT_EQ(changed.json().at("preferences"), json::value(expected));

  EXPECT_EQ(s.put_json("/api/settings/preferences", R"({"theme":)").status, 400);
  // Valid JSON that is not an object gets past the parser and is refused with a message of its
  // own.
  for (const char* body : {R"("dark")", "[1]", "null", "3"}) {
    auto refused = s.put_json("/api/settings/preferences", body);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(detail(refused), "Preferences to change must be a JSON object of preference names and values, such as "
                               "{\"theme\": \"dark\"}.");
  }
  EXPECT_EQ(s.request("PUT", "/api/settings/preferences", R"({"theme":"x"})", "text/plain").status, 415);
  EXPECT_EQ(s.request("POST", "/api/settings/import", R"({"theme":"x"})").status, 415);
  EXPECT_EQ(s.get("/api/settings").json().at("preferences"), json::value(expected));

  // Accepted although the fixture puts no such file there: storing a path does not require that it
  // exists.
  ASSERT_EQ(s.put_json("/api/settings/raven", R"({"executable_path":"/opt/raven/Raven"})").status, 200);
  auto exported = s.get("/api/settings/export").body;
  // Importing an export must change nothing, so the next export is compared byte for byte, for
  // both methods.
  for (const char* method : {"PUT", "POST"}) {
    auto imported = s.request(method, "/api/settings/import", exported, "application/json");
    ASSERT_EQ(imported.status, 200) << method;
    EXPECT_EQ(compact(imported), json::write_compact(json::object{{"success", true}, {"preferences", expected}}));
    EXPECT_EQ(s.get("/api/settings/export").body, exported);
  }

  // Import merges instead of replacing: theme changes, while max_parallel_runs stays 4 and the
  // Raven path stays although the body has no "raven" section. The unknown section "mine" is kept
  // and goes last.
  auto partial = s.post_json("/api/settings/import", R"({"preferences":{"theme":"dark"},"mine":{"x":[1]}})");
  ASSERT_EQ(partial.status, 200);
  auto doc = s.get("/api/settings/export").json().as_object();
  EXPECT_EQ(doc.at("preferences").at("theme"), "dark");
  EXPECT_EQ(doc.at("preferences").at("simulation").at("max_parallel_runs"), 4);
  EXPECT_EQ(doc.at("raven").at("executable_path"), "/opt/raven/Raven");
  EXPECT_EQ((doc.end() - 1)->key(), "mine");

  for (const char* body : {"[1,2]", "null", "\"settings\"", "7"}) {
    auto refused = s.put_json("/api/settings/import", body);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(detail(refused), "Settings to import must be a JSON object, such as a file saved by Export.");
  }
  // doc was taken before the refused imports, so a match in both places shows that they changed
  // neither memory nor disk.
  EXPECT_EQ(s.get("/api/settings/export").json(), json::value(doc));
  EXPECT_EQ(json::parse(read_file(s.store() / "settings.json")), json::value(doc));
}

TEST_F(SettingsRoutes, AFailedWriteAnswers500AndTheChangeStillShows) {
  // A regular file in the place of the parent folder makes creating that folder fail even for
  // root, which permission bits would not do.
  std::ofstream(machine_.path() / "blocker") << "a file where a folder should be";
  ScopedEnv file("RAVEN_SETTINGS_FILE", (machine_.path() / "blocker" / "settings.json").string());
  // The server has to start even though it cannot write its defaults to this location.
  TestServer s;
  auto r = s.put_json("/api/settings/preferences", R"({"theme":"dark"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(detail(r), "Could not create a folder in blocker: Not a directory.");
  // The change is kept in memory despite the 500, so a client must not read the error as a
  // rollback.
  EXPECT_EQ(s.get("/api/settings").json().at("preferences").at("theme"), "dark");
}

TEST_F(SettingsRoutes, AFolderIsNotARavenEvenForTheHealthSummary) {
  TestServer s;
  // Folders normally carry the execute bit, so a check of existence and permission alone would
  // accept this one.
  const auto folder = machine_.path().string();
  auto snap = s.put_json("/api/settings/raven", path_body(folder)).json();
  EXPECT_EQ(text(snap.at("raven").at("message")), "Raven executable not found at " + folder);
  EXPECT_EQ(snap.at("system").at("status"), "unhealthy");
  EXPECT_EQ(s.get("/api/settings/system").json().at("status"), "unhealthy");
}

TEST_F(SettingsRoutes, RavenTestOfEachKindOfFile) {
  TestServer s;
  auto bin = machine_.path() / "engines";
  auto raven = link_to(bin, "raven", TOLVANE_STAND_IN_RAVEN).string();
  auto says_ok = link_to(bin, "raven-ok", TOLVANE_STAND_IN_RAVEN).string();
  auto plain = (bin / "plain").string();
  // A newly created file has no execute bit, so it is refused for its mode before its content,
  // which would print RAVEN, can matter.
  std::ofstream(plain) << "#!/bin/sh\necho RAVEN\n";
  auto test = [&](const std::string& path) { return s.request("POST", "/api/settings/raven/test?path=" + query_path(path)); };

  EXPECT_EQ(compact(test(raven)),
            R"({"success":true,"message":"Valid Raven executable","version":"4.12","path":")" + raven + "\"}");
  EXPECT_EQ(compact(test(plain)),
            R"({"success":false,"message":")" + plain + R"( is not an executable program","path":")" + plain + "\"}");
  const json::object not_raven{
      {"success", false},
      {"message", "This program ran but doesn't look like Raven; choose the Raven executable (Raven.exe on Windows)"},
      {"path", says_ok}};
  EXPECT_EQ(compact(test(says_ok)), json::write_compact(not_raven));
  // Blank and empty paths get an ordinary JSON answer, unlike the absent parameter below, which is
  // refused with a 400 that is not JSON.
  EXPECT_EQ(compact(test("  ")), R"({"success":false,"message":"No Raven path provided"})");
  EXPECT_EQ(compact(s.request("POST", "/api/settings/raven/test?path=")),
            R"({"success":false,"message":"No Raven path provided"})");

  auto no_query = s.request("POST", "/api/settings/raven/test");
  EXPECT_EQ(no_query.status, 400);
  EXPECT_NE(no_query.header("Content-Type").value_or(""), "application/json");
  // A repeated parameter is refused, so neither path is silently picked.
  EXPECT_EQ(s.request("POST", "/api/settings/raven/test?path=/a&path=/b").status, 400);
  // Testing stores nothing.
  EXPECT_TRUE(s.get("/api/settings/export").json().at("raven").at("executable_path").is_null());
}

TEST_F(SettingsRoutes, ARavenThatNeverAnswersTimesOutOnceAndIsThenAnsweredFromTheCache) {
  TestServer s;
  auto sleeper = link_to(machine_.path() / "engines", "raven-sleeps", TOLVANE_STAND_IN_RAVEN).string();
  const auto target = "/api/settings/raven/test?path=" + query_path(sleeper);
  const std::string expected =
      R"({"success":false,"message":"Raven didn't answer when asked for its version (it didn't finish within 5 )"
      R"(seconds). Check that this is the Raven executable and that it can run on this computer.","path":")" +
      sleeper + "\"}";

  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(compact(s.request("POST", target)), expected);
  auto first = std::chrono::steady_clock::now() - begin;
  // The probe makes two tries of 5 s each, about 10 s in all; the bound leaves 1 s of slack.
  EXPECT_GE(first, 9s);
  EXPECT_LT(first, 45s);  // cut off, well before the stand-in's 60 s sleep ends

  begin = std::chrono::steady_clock::now();
  EXPECT_EQ(compact(s.request("POST", target)), expected);
  // Choosing the path uses the same cached result as the test route, so the message is already
  // settled instead of "checking what it is".
  auto snap = s.put_json("/api/settings/raven", path_body(sleeper)).json();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);  // shorter than one try: no probe ran
  // A timeout does not prove that the file is something else, so Raven stays available with a null
  // version. A program that answers wrongly, such as raven-ok, becomes unavailable.
  EXPECT_EQ(json::write_compact(snap.at("raven")),
            R"({"available":true,"path":")" + sleeper + R"(","version":null,"message":"Raven executable found",)"
            R"("configured_path":")" + sleeper + R"(","detected":false})");
}

TEST_F(SettingsRoutes, OstrichTest) {
  TestServer s;
  auto ostrich = link_to(machine_.path() / "engines", "Ostrich", TOLVANE_STAND_IN_OSTRICH).string();
  // Same program as above under another name, so the refusal rests on what it prints when run and
  // not on the file itself.
  auto silent = link_to(machine_.path() / "engines", "ostrich-silent", TOLVANE_STAND_IN_OSTRICH).string();
  auto test = [&](const std::string& path) {
    return compact(s.request("POST", "/api/settings/ostrich/test?path=" + query_path(path)));
  };
  EXPECT_EQ(test(ostrich), R"({"success":true,"message":"Ostrich is ready for calibration","path":")" + ostrich + "\"}");
  EXPECT_EQ(test(silent), R"({"success":false,"message":")" + silent +
                              R"( ran but didn't answer like Ostrich. Choose the serial Ostrich program (Ostrich.exe )"
                              R"(on Windows), not OstrichMPI or IsoFit.","path":")" + silent + "\"}");
  EXPECT_EQ(test(" "), R"({"success":false,"message":"No Ostrich path provided"})");
  EXPECT_EQ(s.request("POST", "/api/settings/ostrich/test").status, 400);
}

TEST_F(SettingsRoutes, AHangingProbeHoldsUpNeitherSettingsReadsNorOtherProbes) {
  TestServer s;
  auto bin = machine_.path() / "engines";
  auto raven = link_to(bin, "raven", TOLVANE_STAND_IN_RAVEN).string();
  auto other = link_to(bin, "raven-other", TOLVANE_STAND_IN_RAVEN).string();
  auto sleeper = link_to(bin, "raven-sleeps", TOLVANE_STAND_IN_RAVEN).string();
  auto test = [&](const std::string& path) { return s.request("POST", "/api/settings/raven/test?path=" + query_path(path)); };
  // Waits for the probe and so fills the cache, which lets the reads below show version 4.12 at
  // once while another probe hangs.
  ASSERT_EQ(test(raven).json().at("success"), true);
  ASSERT_EQ(s.put_json("/api/settings/raven", path_body(raven)).status, 200);

  // launch::async is needed: the default policy may put the call off until get(), and then nothing
  // would be hanging during the checks.
  auto hanging = std::async(std::launch::async, [&] { return test(sleeper); });
  std::this_thread::sleep_for(300ms);  // its probe runs now, for up to 10 s
  auto begin = std::chrono::steady_clock::now();
  auto settings = s.get("/api/settings").json();
  EXPECT_EQ(settings.at("raven").at("version"), "4.12");
  EXPECT_EQ(s.get("/api/settings/system").json().at("status"), "healthy");
  EXPECT_EQ(test(raven).json().at("success"), true);  // cached
  EXPECT_EQ(test(other).json().at("success"), true);  // a probe of its own
  auto chosen = s.put_json("/api/settings/raven", path_body(sleeper));
  EXPECT_EQ(chosen.status, 200);
  EXPECT_EQ(chosen.json().at("raven").at("message"), "Raven executable found; checking what it is");
  // The sleeper's first try began about 0.3 s before the clock, so it has some 4.7 s left. A
  // request that waited for it would break the 3 s limit.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
  // Collected only after the time check, because get() blocks until the slow probe has given up.
  EXPECT_EQ(hanging.get().json().at("success"), false);
}

TEST_F(SettingsRoutes, HealthUsesTheSnapshotsVerdictOnRaven) {
  TestServer s;
  auto says_ok = link_to(machine_.path() / "engines", "raven-ok", TOLVANE_STAND_IN_RAVEN).string();
  ASSERT_EQ(s.put_json("/api/settings/raven", path_body(says_ok)).status, 200);
  // The verdict comes from the background probe, so health is read only after it settles; before
  // that the file merely looks like a present executable.
  auto raven = settled_raven(s);
  EXPECT_EQ(raven.at("available"), false);
  EXPECT_EQ(s.get("/api/settings/system").json().at("status"), "unhealthy");
}

TEST_F(SettingsRoutes, APathWithANulByteIsRefused) {
  TestServer s;
  const std::string nul_detail = "Paths and file names cannot contain a NUL character (%00). Remove it and try again.";
  // Written out by hand because query_path would turn the percent sign into %25 and no NUL would
  // arrive. As a C string the decoded path would end at /opt/Raven, naming a different file.
  auto tested = s.request("POST", "/api/settings/raven/test?path=/opt/Raven%00x");
  EXPECT_EQ(tested.status, 400);
  EXPECT_EQ(detail(tested), nul_detail);
  for (const char* route : {"/api/settings/raven", "/api/settings/ostrich"}) {
    // In a raw string the escape reaches the server as six characters, and the JSON parser there
    // turns it into the NUL.
    auto r = s.put_json(route, R"({"executable_path":"/opt/Raven\u0000x"})");
    EXPECT_EQ(r.status, 400) << route;
    EXPECT_EQ(detail(r), nul_detail);
  }
  // Import can carry paths too, so it must apply the same rule and write nothing when it refuses.
  auto imported = s.put_json("/api/settings/import", R"({"raven":{"executable_path":"/opt/Raven\u0000x"}})");
  EXPECT_EQ(imported.status, 400);
  EXPECT_EQ(read_file(s.store() / "settings.json"), json::write_pretty(tolvane::settings::default_settings()));
}

TEST_F(SettingsRoutes, TheSettingsFileStaysPrivate) {
  auto mode_of = [](const fs::path& p) {
    struct stat st {};
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // Drops the file type bits and keeps the permission bits, so the result compares directly with
    // 0600.
    return st.st_mode & 07777;
  };
  TestServer s;
  const auto file = s.store() / "settings.json";
  EXPECT_EQ(mode_of(file), 0600u);  // written at first start
  ASSERT_EQ(s.put_json("/api/settings/preferences", R"({"theme":"dark"})").status, 200);
  EXPECT_EQ(mode_of(file), 0600u);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_EQ(s.put_json("/api/settings/preferences", R"({"theme":"light"})").status, 200);
  EXPECT_EQ(mode_of(file), 0640u);  // a mode the user chose is kept
}

TEST_F(SettingsRoutes, EnginesAreFoundInTheirSearchOrder) {
  auto usr_local = machine_.path() / "usr-local-bin";
  auto usr = machine_.path() / "usr-bin";
  link_to(usr, "raven", TOLVANE_STAND_IN_RAVEN);
  auto preferred = link_to(usr_local, "raven", TOLVANE_STAND_IN_RAVEN);
  auto ostrich = link_to(usr_local, "Ostrich", TOLVANE_STAND_IN_OSTRICH);
  // Both folders hold a raven, and the one listed first must win. The links were made in the
  // opposite order, so creation order cannot explain the result.
  ScopedEnv path("PATH", usr_local.string() + ":" + usr.string());
  TestServer s;
  auto snap = s.get("/api/settings").json();
  EXPECT_EQ(text(snap.at("raven").at("configured_path")), preferred.string());
  EXPECT_EQ(snap.at("raven").at("detected"), true);
  EXPECT_EQ(text(snap.at("ostrich").at("configured_path")), ostrich.string());
  EXPECT_EQ(snap.at("ostrich").at("detected"), true);
  EXPECT_EQ(s.get("/api/settings/system").json().at("status"), "healthy");

  // Names the copy that the PATH search passed over, so seeing it proves that the variable ranks
  // above PATH.
  ScopedEnv env("RAVEN_EXECUTABLE_PATH", (usr / "raven").string());
  EXPECT_EQ(text(s.get("/api/settings").json().at("raven").at("configured_path")), (usr / "raven").string());
  // A stored path ranks above both the variable and PATH. It is reported as not found, with no
  // fallback to the working engines.
  auto chosen = s.put_json("/api/settings/raven", R"({"executable_path":"/configured/Raven"})").json();
  EXPECT_EQ(chosen.at("raven").at("configured_path"), "/configured/Raven");
  EXPECT_EQ(chosen.at("raven").at("message"), "Raven executable not found at /configured/Raven");
  EXPECT_EQ(chosen.at("raven").at("detected"), false);
}

}  // namespace

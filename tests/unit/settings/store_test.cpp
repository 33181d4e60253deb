/*
 * Checks how the settings store reads, changes and writes its JSON document, and what its snapshot
 * says about the engines it can find. The fixture gives the tests a temporary folder and pins the
 * environment variables that could lead the store elsewhere. A typical test prepares a file or a
 * variable, calls load(), changes the store through a patch, an import or a path setter, then
 * compares memory with the file on disk. Preparation has to come before load(), because reading,
 * tidying up and the first write take place inside that call.
 */
#include "core/app_error.hpp"
#include "support/paths.hpp"
#include "core/json.hpp"
#include "helpers.hpp"
#include "services/settings/document.hpp"
#include "services/settings/identity.hpp"
#include "services/settings/settings_store.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

// No engine anywhere: the tests that need one put it where they want it.
class SettingsStoreTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path() / "store"; }
  fs::path file() const { return root() / "settings.json"; }
  std::shared_ptr<settings::SettingsStore> load() { return settings::SettingsStore::load_or_default(root()); }
  // Compact text keeps the order of the keys, so comparisons made through this helper also fail
  // when a key moves; spacing in the file plays no part.
  std::string doc(const settings::SettingsStore& s) { return json::write_compact(s.export_document()); }

  // Has to stay above the ScopedEnv members: path_ and home_ build their values from dir_.path(),
  // and members are initialised in the order of their declaration.
  TempDir dir_;
  ScopedEnv settings_file_{"RAVEN_SETTINGS_FILE", std::nullopt};
  ScopedEnv raven1_{"RAVEN_EXECUTABLE", std::nullopt};
  ScopedEnv raven2_{"RAVEN_EXECUTABLE_PATH", std::nullopt};
  ScopedEnv ostrich_{"OSTRICH_EXECUTABLE", std::nullopt};
  ScopedEnv path_{"PATH", (dir_.path() / "empty-bin").string()};
  ScopedEnv home_{"HOME", (dir_.path() / "home").string()};
  ScopedEnv data_{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv pf1_{"ProgramFiles", std::nullopt};
  ScopedEnv pf2_{"ProgramFiles(x86)", std::nullopt};
  ScopedEnv pf3_{"ProgramW6432", std::nullopt};
};

TEST_F(SettingsStoreTest, FirstStartWritesTheDefaultsFileAndShowsItsPreferences) {
  auto store = load();
  ASSERT_TRUE(fs::exists(file()));
  EXPECT_EQ(read_file(file()), json::write_pretty(settings::default_settings()));
  EXPECT_EQ(store->preferences(), settings::default_preferences());
  EXPECT_EQ(json::write_compact(store->snapshot().at("preferences")),
            json::write_compact(settings::default_preferences()));
}

TEST_F(SettingsStoreTest, TheEnvironmentNamesTheFileVerbatim) {
  auto elsewhere = dir_.path() / "a" / "b" / "mine.json";
  // Takes over from the fixture's settings_file_ for this test only, and must be in place before
  // load() picks the file.
  ScopedEnv env("RAVEN_SETTINGS_FILE", elsewhere.string());
  auto store = load();
  EXPECT_EQ(store->file(), elsewhere);
  EXPECT_TRUE(fs::exists(elsewhere));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsStoreTest, RetiredKeysAreRemovedAtStartAndTheFileRewritten) {
  write_file(file(), R"({"preferences": {"editor": {"auto_save": true, "font_size": 15, "tab_size": 4}}})");
  auto store = load();
  // The remaining keys come out in a new order. Removing auto_save from auto_save, font_size,
  // tab_size puts the last key into the gap, which leaves tab_size before font_size.
  EXPECT_EQ(read_file(file()), "{\n  \"preferences\": {\n    \"editor\": {\n      \"tab_size\": 4,\n"
                               "      \"font_size\": 15\n    }\n  }\n}");
  // Nothing is filled in from the defaults.
  EXPECT_EQ(doc(*store), R"({"preferences":{"editor":{"tab_size":4,"font_size":15}}})");
}

TEST_F(SettingsStoreTest, AFileWithoutRetiredKeysIsNotRewritten) {
  // The space in "[1, 2]" is what gives a rewrite away: the store would write either compact or
  // indented text, and neither looks like this.
  const std::string text = R"({"preferences":{"theme":"dark"},"extra":[1, 2]})";
  write_file(file(), text);
  auto store = load();
  EXPECT_EQ(read_file(file()), text);
  EXPECT_EQ(doc(*store), R"({"preferences":{"theme":"dark"},"extra":[1,2]})");
}

class UnreadableSettingsFile : public SettingsStoreTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnreadableSettingsFile, DefaultsInMemoryAndACopyKeptBeforeTheFirstChange) {
  const std::string original = GetParam();
  write_file(file(), original);
  auto store = load();
  EXPECT_EQ(read_file(file()), original) << "loading must not touch the file";
  EXPECT_EQ(store->export_document(), json::value(settings::default_settings()));

  store->patch_preferences(json::parse(R"({"theme":"dark"})"));
  // The patch lands on the defaults held in memory, so nothing of the unreadable content reaches
  // the new file.
  auto expected = settings::default_settings();
  expected["preferences"].as_object()["theme"] = "dark";
  EXPECT_EQ(read_file(file()), json::write_pretty(expected));

  std::vector<fs::path> copies;
  for (const auto& e : fs::directory_iterator(root()))
    if (e.path().filename().string().starts_with("settings.json.unreadable-")) copies.push_back(e.path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file(copies[0]), original);

  // Only the first write keeps a copy.
  store->patch_preferences(json::parse(R"({"theme":"light"})"));
  std::size_t count = 0;
  // Adds one for each entry that is not the settings file itself, so a leftover temporary file
  // would fail the test just as a second copy would.
  for (const auto& e : fs::directory_iterator(root())) count += e.path().filename() != "settings.json";
  EXPECT_EQ(count, 1u);
}

// The unclosed brace, the invalid UTF-8 byte and the empty text cannot be parsed; the array and
// null are valid JSON but not objects. Both kinds must end in the same fallback.
INSTANTIATE_TEST_SUITE_P(Contents, UnreadableSettingsFile,
                         ::testing::Values("{ not json", "{\"theme\": \"\xff\"}", "[1, 2, 3]", "", "null"));

TEST_F(SettingsStoreTest, PreferencePatchesMergeRecursively) {
  auto store = load();
  store->patch_preferences(json::parse(R"({"editor":{"syntax_colors":{"number":"#ff0000"}}})"));
  auto prefs = store->preferences().as_object();
  EXPECT_EQ(json::write_compact(prefs.at("editor").at("syntax_colors")), R"({"number":"#ff0000"})");
  // The patch named only syntax_colors, so the merge has to go down into editor and leave its
  // default font size alone.
  EXPECT_EQ(prefs.at("editor").at("font_size"), 13);

  // Three rules in one patch: an array replaces the old value whole, null is stored as a value and
  // does not delete the key, and a retired key is dropped from a patch as it is from a file.
  store->patch_preferences(json::parse(R"({"theme":["a"],"simulation":null,"editor":{"auto_save":true}})"));
  prefs = store->preferences().as_object();
  EXPECT_EQ(json::write_compact(prefs.at("theme")), R"(["a"])");
  EXPECT_TRUE(prefs.at("simulation").is_null());
  EXPECT_FALSE(prefs.at("editor").as_object().contains("auto_save"));
  EXPECT_EQ(json::parse(read_file(file())), store->export_document());
}

TEST_F(SettingsStoreTest, APatchWithoutPreferencesStartsFromTheDefaults) {
  write_file(file(), R"({"raven":{"executable_path":"/x"}})");
  auto store = load();
  auto snap = store->patch_preferences(json::parse(R"({"simulation":{"max_parallel_runs":4}})"));
  auto expected = settings::default_preferences();
  expected["simulation"].as_object()["max_parallel_runs"] = 4;
  EXPECT_EQ(snap.at("preferences"), json::value(expected));
  // The missing preferences section is added behind what the file already had, so raven stays the
  // first key.
  EXPECT_EQ(store->export_document().as_object().begin()->key(), "raven");
}

TEST_F(SettingsStoreTest, ExecutablePaths) {
  // Begins with raven as null, so setting its path also has to turn the section into an object.
  write_file(file(), R"({"preferences":{},"raven":null})");
  auto store = load();
  store->set_raven_path("");
  store->set_ostrich_path("   ");
  // An empty string is stored as it is, while the blank Ostrich path becomes null.
  EXPECT_EQ(doc(*store), R"({"preferences":{},"raven":{"executable_path":""},"ostrich":{"executable_path":null}})");
  // An empty configured path counts as none.
  EXPECT_FALSE(store->configured_path("/raven/executable_path"));
  {
    ScopedEnv env("RAVEN_EXECUTABLE", "/from/env");
    EXPECT_EQ(store->raven_executable(), fs::path("/from/env"));
  }
  store->set_raven_path("  /opt/raven  ");
  store->set_ostrich_path(" /opt/Ostrich ");
  // Surrounding spaces of a path that is not blank are kept, both in the document and in the
  // answer here.
  EXPECT_EQ(store->configured_path("/raven/executable_path"), "  /opt/raven  ");
  EXPECT_EQ(store->configured_path("/ostrich/executable_path"), " /opt/Ostrich ");
  // Clearing a path writes null and keeps the section, so raven also keeps its place before
  // ostrich.
  store->set_raven_path(std::nullopt);
  EXPECT_EQ(doc(*store),
            R"({"preferences":{},"raven":{"executable_path":null},"ostrich":{"executable_path":" /opt/Ostrich "}})");
}

TEST_F(SettingsStoreTest, ASectionThatIsNotAnObjectIsReplacedWhenAPathIsSet) {
  // The number 5 has no members to preserve and gives way to a new object; ostrich is an object
  // already, so only its path changes and "keep" survives.
  write_file(file(), R"({"raven":5,"ostrich":{"executable_path":1,"keep":true}})");
  auto store = load();
  store->set_raven_path("/r");
  store->set_ostrich_path("/o");
  EXPECT_EQ(doc(*store), R"({"raven":{"executable_path":"/r"},"ostrich":{"executable_path":"/o","keep":true}})");
}

TEST_F(SettingsStoreTest, ImportMergesIntoTheWholeDocument) {
  auto store = load();
  store->set_raven_path("/opt/raven/Raven");
  store->set_ostrich_path("/opt/Ostrich");
  store->patch_preferences(json::parse(R"({"theme":"dark","editor":{"font_size":20}})"));
  auto exported = store->export_document();

  auto answer = store->import_document(json::parse(R"({"mine":{"a":1}})"));
  EXPECT_EQ(answer.at("success"), true);
  EXPECT_EQ(answer.at("preferences"), store->preferences());
  auto after = store->export_document().as_object();
  // A section the store does not know is kept and goes to the end of the document.
  EXPECT_EQ((after.end() - 1)->key(), "mine");
  EXPECT_EQ(json::parse(read_file(file())), json::value(after));

  // A fresh store given the export restores everything.
  auto other = settings::SettingsStore(dir_.path() / "other.json", settings::default_settings());
  // Built directly instead of through load(), so it starts from the given defaults. The temporary
  // is constructed in place, which needs no copy or move constructor.
  other.import_document(exported);
  EXPECT_EQ(other.export_document(), exported);
  // A partial import changes only what it names: the theme turns light, the font size of 20 from
  // the earlier import stays, and the null clears the Raven path.
  other.import_document(json::parse(R"({"preferences":{"theme":"light"},"raven":{"executable_path":null}})"));
  auto prefs = other.preferences();
  EXPECT_EQ(prefs.at("theme"), "light");
  EXPECT_EQ(prefs.at("editor").at("font_size"), 20);
  EXPECT_FALSE(other.configured_path("/raven/executable_path"));
}

TEST_F(SettingsStoreTest, AnImportThatIsNotAnObjectIsRefusedAndChangesNothing) {
  auto store = load();
  const auto before = read_file(file());
  // All four bodies are valid JSON, so the refusal has to come from the store and not from the
  // parser.
  for (const char* body : {"[1]", "null", "\"x\"", "3"}) {
    try {
      store->import_document(json::parse(body));
      ADD_FAILURE() << body;
    } catch (const AppError& e) {
      EXPECT_EQ(e.status(), 400);
    }
  }
  EXPECT_EQ(store->export_document(), json::value(settings::default_settings()));
  EXPECT_EQ(read_file(file()), before);
}

TEST_F(SettingsStoreTest, AFailedWriteAnswersTheSystemErrorAndKeepsTheChange) {
  // A regular file in the place of the parent folder makes creating that folder fail with ENOTDIR,
  // whatever rights the test runs with.
  write_file(dir_.path() / "blocker", "a file where a folder should be");
  ScopedEnv env("RAVEN_SETTINGS_FILE", (dir_.path() / "blocker" / "settings.json").string());
  auto store = load();  // cannot create it: defaults in memory
  try {
    store->patch_preferences(json::parse(R"({"theme":"dark"})"));
    ADD_FAILURE() << "the write should fail";
  } catch (const AppError& e) {
    EXPECT_EQ(e.status(), 500);
    // The message names the folder by its last part only, not by its full path.
    EXPECT_EQ(e.text(), "Could not create a folder in blocker: Not a directory.");
  }
  // The change is made in memory although the write threw, so a caller that catches the error
  // still sees the new theme.
  EXPECT_EQ(store->preferences().at("theme"), "dark");
}

TEST_F(SettingsStoreTest, ALinkedSettingsFileStaysALink) {
  auto real = dir_.path() / "dotfiles" / "tolvane-settings.json";
  write_file(real, "{}");
  fs::create_directories(root());
  fs::create_symlink(real, file());
  auto store = load();
  store->patch_preferences(json::parse(R"({"theme":"dark"})"));
  // Renaming a new file onto the link's own path would replace the link with a regular file; the
  // write has to reach the link's target.
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(read_file(real), json::write_pretty(store->export_document()));
}

TEST_F(SettingsStoreTest, ConcurrentChangesLeaveTheLatestDocumentInTheFile) {
  auto store = load();
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        // Each thread writes a key of its own, k0 to k5, and counts it from 0 to 14, so the end
        // result is the same however the threads interleave.
        json::object patch{{"k" + std::to_string(t), i}};
        store->import_document(json::object{{"preferences", patch}});
      }
    });
  for (auto& th : threads) th.join();
  auto prefs = store->preferences().as_object();
  for (int t = 0; t < 6; ++t) EXPECT_EQ(prefs.at("k" + std::to_string(t)), 14);
  // Fails if an older document is written after a newer one: memory would be complete, but the
  // file would lack the last changes.
  EXPECT_EQ(json::parse(read_file(file())), store->export_document());
}

TEST_F(SettingsStoreTest, SnapshotWithoutAnyEngine) {
  auto snap = load()->snapshot();
  std::vector<std::string> keys;
  for (const auto& kv : snap) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"raven", "ostrich", "system", "preferences"}));
  auto raven = snap.at("raven").as_object();
  // Taken out before the exact comparison, so its content is not checked here.
  raven.erase("download_info");
  EXPECT_EQ(json::write_compact(raven), R"({"available":false,"message":"Raven executable not found","detected":false})");
  EXPECT_EQ(snap.at("ostrich").at("message"), "Ostrich executable not found");
  EXPECT_EQ(snap.at("system").at("status"), "unhealthy");
}

TEST_F(SettingsStoreTest, SnapshotShowsTheEngineInUseAndWhetherItWasFound) {
  auto store = load();
  (void)settings::raven_identity(TOLVANE_STAND_IN_RAVEN);  // the snapshot reads the cached verdict
  {
    ScopedEnv env("RAVEN_EXECUTABLE", TOLVANE_STAND_IN_RAVEN);
    // Found through the variable and not through the document: detected is true, and
    // configured_path still shows the path in use.
    auto raven = store->snapshot().at("raven").as_object();
    EXPECT_EQ(json::write_compact(raven),
              std::string(R"({"available":true,"path":")") + TOLVANE_STAND_IN_RAVEN +
                  R"(","version":"4.12","message":"Raven executable found","configured_path":")" +
                  TOLVANE_STAND_IN_RAVEN + R"(","detected":true})");
  }
  // The variable is gone by now, so the same program counts as configured by the user and no
  // longer as detected.
  auto snap = store->set_raven_path(TOLVANE_STAND_IN_RAVEN);
  EXPECT_EQ(snap.at("raven").at("detected"), false);
  EXPECT_EQ(snap.at("raven").at("configured_path"), TOLVANE_STAND_IN_RAVEN);
  EXPECT_EQ(snap.at("system").at("status"), "healthy");
}

TEST_F(SettingsStoreTest, SystemStatusNeedsAnExecutableFile) {
  auto store = load();
  auto not_executable = dir_.path() / "raven-plain";
  write_file(not_executable, "x");
  // A program that is not Raven is not healthy either: the health uses the snapshot's verdict.
  auto says_ok = testing::stand_in_link(dir_.path(), "raven-ok", TOLVANE_STAND_IN_RAVEN).string();
  (void)settings::raven_identity(says_ok);
  struct Case {
    std::string path;
    const char* status;
  };
  // One store takes the paths in turn, so each status must follow the path just set and not an
  // earlier answer.
  for (const auto& c : {Case{dir_.path().string(), "unhealthy"}, Case{not_executable.string(), "unhealthy"},
                        Case{(dir_.path() / "missing").string(), "unhealthy"},
                        Case{says_ok, "unhealthy"}, Case{TOLVANE_STAND_IN_RAVEN, "healthy"}}) {
    store->set_raven_path(c.path);
    auto health = store->system_status();
    EXPECT_EQ(health.at("status"), c.status) << c.path;
    // The summary counts one healthy part even without a usable Raven; a healthy Raven makes it
    // two.
    EXPECT_EQ(health.at("summary").at("healthy"), std::string(c.status) == "healthy" ? 2 : 1);
  }
}

}  // namespace
}  // namespace tolvane

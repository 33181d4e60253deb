/*
 * Follows project records through the store, from creating and listing to updating and removing,
 * and checks the files behind them. A record lives in registry/<id>/metadata.json, and a workspace
 * made by the store holds a second copy in raven-project.json, so many tests read the disk
 * directly after a call. Two tests run threads against one project to check that no change is lost
 * and no file is seen half-written. The StoreRoot tests build their own stores to check where the
 * root folder lies, how scratch folders are emptied and which file environment does the writing.
 */
#include "store_fixture.hpp"

#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/logging.hpp"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <thread>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

using Registry = StoreTest;

TEST_F(Registry, ListIsEmptyWithoutRecordsAndSkipsUnreadableOnes) {
  EXPECT_TRUE(store_.list().empty());
  // The registry folder is removed under a living store: a missing folder must read as an empty
  // list, not as an error.
  fs::remove_all(root_ / "registry");
  EXPECT_TRUE(store_.list().empty());

  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  // The logger is shared by name, so the sink is taken off again before the ASSERT below, which
  // would leave the test early and keep it attached.
  logging::get("tolvane::project_store")->sinks().push_back(sink);
  // A folder without metadata.json stands for an unreadable record. It must be skipped with a log
  // line and must not hide the good project.
  fs::create_directories(root_ / "registry" / "empty-folder");
  write_text(root_ / "registry" / "not-a-folder", "x");
  project_store::Project kept = create("Kept");
  EXPECT_EQ(store_.list().size(), 1u);
  auto lines = sink->last_formatted();
  logging::get("tolvane::project_store")->sinks().pop_back();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("skip project empty-folder: Project not found"), std::string::npos) << lines.back();
}

TEST_F(Registry, CreateMakesASluggedManagedWorkspace) {
  project_store::Project p = create("My Model #1");
  // The folder name is the slug plus the first eight characters of the id, which keeps two
  // projects of the same name apart.
  fs::path ws = root_ / "projects" / ("my-model-1-" + p.id.substr(0, 8));
  EXPECT_EQ(p.workspace_path.value_or(""), ws.string());
  for (const char* sub : {"input", "output", "data"}) EXPECT_TRUE(fs::is_directory(ws / sub)) << sub;
  EXPECT_EQ(p.status, "idle");
  EXPECT_TRUE(p.is_managed());
  // One time stamp serves both fields, so a new project does not look changed.
  EXPECT_EQ(p.created_at, p.updated_at);

  // The record and the workspace description carry the same record, pretty-printed.
  std::string record = read_text(root_ / "registry" / p.id / "metadata.json");
  EXPECT_EQ(record, json::write_pretty(project_store::to_json(p)));
  json::object description;
  // The schema version has to go in first, because the file is compared as text and the keys are
  // written in this order.
  description["schema_version"] = 1;
  description["project"] = project_store::to_json(p);
  EXPECT_EQ(read_text(ws / "raven-project.json"), json::write_pretty(description));
  EXPECT_EQ(json::write_compact(project_store::to_json(store_.load(p.id))),
            json::write_compact(project_store::to_json(p)));
  EXPECT_TRUE(store_.is_app_copy(p));
}

TEST_F(Registry, CreateUnderAChosenFolder) {
  project_store::ProjectCreate c;
  c.name = "Chosen";
  c.workspace_path = (tmp_.path() / "missing").string();
  EXPECT_EQ(failure([&] { store_.create(c); }),
            std::pair(400, std::string("Chosen folder is not a directory or does not exist")));
  // A missing folder is refused, not created, and no record is left for it.
  EXPECT_FALSE(fs::exists(tmp_.path() / "missing"));
  EXPECT_TRUE(store_.list().empty());

  fs::create_directories(tmp_.path() / "mine");
  c.workspace_path = (tmp_.path() / "mine").string();
  project_store::Project p = store_.create(c);
  // The workspace is a new subfolder of the chosen folder, so whatever the user already keeps
  // there stays apart from it.
  EXPECT_TRUE(fs::is_directory(tmp_.path() / "mine" / ("chosen-" + p.id.substr(0, 8)) / "input"));
  EXPECT_TRUE(p.is_managed());
  EXPECT_FALSE(store_.is_app_copy(p));  // managed, but outside the store's projects folder
}

TEST_F(Registry, UpdateReplacesNameTypeAndDescription) {
  project_store::ProjectCreate c;
  c.name = "First";
  c.description = "about";
  c.model_type = "HBV";
  project_store::Project p = store_.create(c);
  // An update replaces the fields as a whole instead of merging them: the description left unset
  // here is cleared and the model type goes back to "custom". The workspace path in the request
  // has no effect.
  project_store::ProjectCreate change;
  change.name = "Second";
  change.workspace_path = "/ignored";
  project_store::Project q = store_.update(p.id, change);
  EXPECT_EQ(q.name, "Second");
  EXPECT_FALSE(q.description);
  EXPECT_EQ(q.model_type, "custom");
  EXPECT_EQ(q.workspace_path, p.workspace_path);
  EXPECT_GE(q.updated_at, p.updated_at);
  EXPECT_EQ(q.created_at, p.created_at);
  EXPECT_EQ(failure([&] { store_.update("nope", change); }), std::pair(404, std::string("Project not found")));
}

TEST_F(Registry, OlderRecordFormsAreWrittenBackInTheOneForm) {
  // The record is written by hand, in a folder named like its id. It mixes a stamp without a zone,
  // a stamp with an offset and a key the reader does not know.
  fs::create_directories(root_ / "registry" / "old");
  write_text(root_ / "registry" / "old" / "metadata.json",
             R"({"id":"old","name":"Old","model_type":"custom","created_at":"2024-05-01 10:00:00",)"
             R"("updated_at":"2024-05-01T12:00:00+02:00","legacy":true})");
  // A small change is enough to convert the record, because the whole record is read and written
  // again. The unknown key is gone after that.
  store_.record_run_status("old", "completed");
  std::string text = read_text(root_ / "registry" / "old" / "metadata.json");
  EXPECT_NE(text.find("\"created_at\": \"2024-05-01T10:00:00+00:00\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"status\": \"completed\""), std::string::npos);
  EXPECT_EQ(text.find("legacy"), std::string::npos);
}

TEST_F(Registry, ListIsNewestChangeFirst) {
  project_store::Project a = create("A");
  project_store::Project b = create("B");
  project_store::Project c = create("C");
  // A is the oldest project, but this moves its change time past the others. C and B were not
  // touched and follow by creation.
  store_.record_run_status(a.id, "failed");
  auto all = store_.list();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, a.id);
  EXPECT_EQ(all[1].id, c.id);
  EXPECT_EQ(all[2].id, b.id);
}

// The result of remove tells whether the workspace was deleted, not whether the record was. The
// record goes in every successful case shown here.
TEST_F(Registry, RemoveDeletesOnlyApplicationCopies) {
  project_store::Project managed = create("Managed");
  fs::path ws = *managed.workspace_path;
  fs::path user = tmp_.path() / "user-model";
  write_text(user / "m.rvi", ":StartDate 2000-01-01\n");
  project_store::Project opened = store_.open_folder(user.string());

  // Deletion is asked for, but the folder belongs to the user: the record goes, the files stay and
  // the answer is false.
  EXPECT_FALSE(store_.remove(opened.id, true));
  EXPECT_TRUE(fs::exists(user / "m.rvi"));
  EXPECT_FALSE(fs::exists(root_ / "registry" / opened.id));

  EXPECT_TRUE(store_.remove(managed.id, true));
  EXPECT_FALSE(fs::exists(ws));
  EXPECT_EQ(failure([&] { store_.load(managed.id); }), std::pair(404, std::string("Project not found")));
  EXPECT_EQ(failure([&] { store_.remove(managed.id, true); }), std::pair(404, std::string("Project not found")));

  project_store::Project kept = create("Kept");
  // Without the flag even a workspace made by the store is kept.
  EXPECT_FALSE(store_.remove(kept.id, false));
  EXPECT_TRUE(fs::exists(*kept.workspace_path));
}

TEST_F(Registry, AppCopyNeedsAWorkspaceStrictlyInsideTheProjectsFolder) {
  project_store::Project p = create("Copy");
  project_store::Project at_root = p;
  at_root.workspace_path = (root_ / "projects").string();
  EXPECT_FALSE(store_.is_app_copy(at_root));
  project_store::Project sibling = p;
  // The name begins with "projects", so comparing paths as plain text would take it for a folder
  // inside. It is created first so that the refusal cannot come from a missing folder.
  fs::create_directories(root_ / "projects-other" / "x");
  sibling.workspace_path = (root_ / "projects-other" / "x").string();
  EXPECT_FALSE(store_.is_app_copy(sibling));
  project_store::Project unmanaged = p;
  unmanaged.managed_workspace = false;
  EXPECT_FALSE(store_.is_app_copy(unmanaged));
  // The path still lies inside the projects folder, but a workspace that no longer exists does not
  // count as a copy.
  fs::remove_all(*p.workspace_path);
  EXPECT_FALSE(store_.is_app_copy(p));
}

TEST_F(Registry, SavingWithoutItsWorkspaceWritesTheRecordOnly) {
  project_store::Project p = create("Gone");
  fs::remove_all(*p.workspace_path);
  // Saving normally updates the description file too; here that part is skipped, and the deleted
  // workspace must not come back.
  store_.record_run_status(p.id, "completed");
  EXPECT_EQ(store_.load(p.id).status, "completed");
  EXPECT_FALSE(fs::exists(*p.workspace_path));
}

TEST_F(Registry, IdsThatAreNoPlainFolderNameNameNoProject) {
  create("Inside");
  fs::create_directories(tmp_.path() / "outside");
  // A valid record is placed outside the registry, where an id made of ".." steps could lead if it
  // were joined to the path unchecked.
  write_text(tmp_.path() / "metadata.json", read_text(root_ / "registry" / store_.list()[0].id / "metadata.json"));
  for (const char* id : {"", ".", "..", "../..", "x/../.."}) {
    EXPECT_EQ(failure([&] { store_.load(id); }), std::pair(404, std::string("Project not found"))) << id;
    // Removing matters most here, since such an id could otherwise delete folders above the
    // registry. The planted file is checked once more at the end.
    EXPECT_EQ(failure([&] { store_.remove(id, true); }), std::pair(404, std::string("Project not found"))) << id;
    EXPECT_EQ(failure([&] { store_.state_dir(id); }), std::pair(404, std::string("Project not found"))) << id;
  }
  EXPECT_TRUE(fs::exists(tmp_.path() / "metadata.json"));
}

// Both calls change one field of the same record. If their reading and writing could overlap, one
// thread would save an old value of the other's field. Each thread counts upwards, so after both
// have finished the record must hold "status-39" and "m39.rvi".
TEST_F(Registry, ConcurrentChangesOfOneProjectAreAllKept) {
  project_store::Project p = create("Busy");
  constexpr int kRounds = 40;
  std::thread statuses([&] {
    for (int i = 0; i < kRounds; ++i) store_.record_run_status(p.id, "status-" + std::to_string(i));
  });
  std::thread primaries([&] {
    for (int i = 0; i < kRounds; ++i) store_.set_primary_rvi(p.id, "m" + std::to_string(i) + ".rvi");
  });
  statuses.join();
  primaries.join();
  project_store::Project q = store_.load(p.id);
  EXPECT_EQ(q.status, "status-" + std::to_string(kRounds - 1));
  EXPECT_EQ(q.primary_rvi.value_or(""), "m" + std::to_string(kRounds - 1) + ".rvi");
}

// A reader never finds a state file half-written, however the writes interleave.
TEST_F(Registry, StateFilesAreNeverSeenHalfWritten) {
  project_store::ProjectCreate c;
  c.name = "Crash safe";
  project_store::Project p = store_.create(c);
  fs::path record = root_ / "registry" / p.id / "metadata.json";
  fs::path description = fs::path(*p.workspace_path) / "raven-project.json";
  fs::path preferences = root_ / "registry" / p.id / "preferences.json";
  // The preferences file must exist before the reader starts, or its first read would fail for
  // want of a file.
  store_.update_preferences(p.id, json::parse(R"({"preferences":{"n":0}})"));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {
      project_store::ProjectCreate change = c;
      // The length jumps up and down, from 57433 at i = 7 to 5352 at i = 8. Writing a short text
      // over a long one in place would leave a tail that does not parse.
      change.description = std::string(static_cast<std::size_t>(2000 + (i * 7919) % 60000), 'x');
      store_.update(p.id, change);
      json::object prefs;
      prefs["preferences"] = json::object{{"n", i}, {"pad", std::string(static_cast<std::size_t>(i * 97 % 50000), 'y')}};
      store_.update_preferences(p.id, prefs);
    }
    done = true;
  });
  int reads = 0;
  while (!done) {
    EXPECT_NO_THROW(project_store::parse_record(read_text(record)));
    EXPECT_NO_THROW(json::parse(read_text(description)));
    EXPECT_NO_THROW(json::parse(read_text(preferences)));
    // An unreadable record is skipped by the list, so one caught half-written would show here as a
    // size of 0.
    EXPECT_EQ(store_.list().size(), 1u);
    ++reads;
  }
  writer.join();
  // If the writer had finished before the first read, the loop would have checked nothing.
  EXPECT_GT(reads, 0);
  // No temporary files are left beside the state files.
  for (const auto& dir : {record.parent_path(), description.parent_path()})
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// Stands apart from StoreTest because these tests choose the root themselves. home_ serves as the
// home directory or as the parent of the roots.
class StoreRoot : public ::testing::Test {
 protected:
  TempDir home_;
};

TEST_F(StoreRoot, EnvironmentThenHomeWithTheLegacyFolder) {
  {
    // The inner scope ends this setting before the home directory is tested, since the variable
    // takes precedence over it. The folder need not exist.
    ScopedEnv dir("RAVEN_PROJECT_STORE_DIR", "/some/where");
    EXPECT_EQ(project_store::ProjectStore::default_root(), fs::path("/some/where"));
  }
  ScopedEnv home("HOME", home_.path().string());
  // An empty value counts as unset rather than as the current folder.
  for (std::optional<std::string> value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv dir("RAVEN_PROJECT_STORE_DIR", value);
    // Both folders are removed at the start of each round, because the round before leaves them
    // behind.
    fs::remove_all(home_.path() / ".tolvane");
    fs::remove_all(home_.path() / ".raven-gui");
    // With neither folder there, the new name is the default. The older .raven-gui is used only
    // while it exists alone; once .tolvane exists too, that one wins.
    EXPECT_EQ(project_store::ProjectStore::default_root(), home_.path() / ".tolvane");
    fs::create_directories(home_.path() / ".raven-gui");
    EXPECT_EQ(project_store::ProjectStore::default_root(), home_.path() / ".raven-gui");
    fs::create_directories(home_.path() / ".tolvane");
    EXPECT_EQ(project_store::ProjectStore::default_root(), home_.path() / ".tolvane");
  }
}

TEST_F(StoreRoot, NewStoreMakesItsFoldersAndPurgeEmptiesScratchFolders) {
  fs::path root = home_.path() / "r";
  project_store::ProjectStore store(root);
  EXPECT_TRUE(fs::is_directory(root / "registry"));
  EXPECT_TRUE(fs::is_directory(root / "projects"));
  store.purge_scratch();  // no "runs" folder yet: nothing happens
  write_text(root / "runs" / "a" / "b" / "x.rvi", "x");
  write_text(root / "runs" / "note.txt", "kept");
  fs::create_directories(home_.path() / "elsewhere");
  write_text(home_.path() / "elsewhere" / "keep.txt", "keep");
  // The link leads out of the runs folder. Following it while deleting would take keep.txt with
  // it, so that file is checked afterwards.
  fs::create_directory_symlink(home_.path() / "elsewhere", root / "runs" / "link");
  store.purge_scratch();
  EXPECT_FALSE(fs::exists(root / "runs" / "a"));
  // Only folders are emptied out of runs; a plain file lying there is kept.
  EXPECT_TRUE(fs::exists(root / "runs" / "note.txt"));
  EXPECT_TRUE(fs::exists(home_.path() / "elsewhere" / "keep.txt"));
}


// A store handed a file environment of its own changes its files through it; without one,
// through the process's.
TEST_F(StoreRoot, AStoreChangesItsFilesThroughTheEnvironmentItWasGiven) {
  // Notes each target and then hands the write to the base class, so the files really are written
  // and the store works as usual.
  struct Watching : files::Env {
    std::vector<fs::path> written;
    void write(const fs::path& target, std::string_view bytes, files::Flush flush, unsigned mode) override {
      written.push_back(target);
      files::Env::write(target, bytes, flush, mode);
    }
  };
  const auto env = std::make_shared<Watching>();
  project_store::ProjectStore store(home_.path() / "r", env);
  const project_store::Project p = store.create(project_store::ProjectCreate{"Watched"});
  EXPECT_EQ(&store.env(), env.get());
  const fs::path record = home_.path() / "r" / "registry" / p.id / "metadata.json";
  // Other writes may be noted as well, so the record is looked for anywhere in the list.
  EXPECT_NE(std::find(env->written.begin(), env->written.end(), record), env->written.end());
  // The addresses are compared, which shows that a store without its own environment uses the
  // process's object itself and not a copy.
  EXPECT_EQ(&project_store::ProjectStore(home_.path() / "s").env(), &files::env());
}

}  // namespace
}  // namespace tolvane::testing

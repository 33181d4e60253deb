/*
 * Opens model folders through the store's open_folder and checks the project record that comes
 * back, the files it leaves on disk and what later calls with the same id report. The tests mostly
 * build a small folder under the temporary directory, open it, and often open it a second time to
 * see which id it gets. An id stays with a folder through the saved record and, where there is
 * one, through the folder's raven-project.json, so several tests compare the two. The last tests
 * work on the example model and read it straight from the source tree.
 */
#include "store_fixture.hpp"
#include "support/paths.hpp"

#include "core/app_error.hpp"
#include "support/uuid_text.hpp"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

using OpenFolder = StoreTest;

// parent_path drops the last part of the tests directory, so resources is looked for beside it.
// With a trailing slash in the macro only the slash would be dropped: "/r/tests/" gives
// "/r/tests", not "/r".
fs::path example_folder() { return fs::path(TOLVANE_TESTS_DIR).parent_path() / "resources" / "examples" / "simple_lumped_hbv"; }

TEST_F(OpenFolder, NamesComeFromTheFolderOrItsParent) {
  struct Case {
    const char* relative;
    const char* name;
  };
  // Generic last parts such as model, input, src, raven and models give way to the parent's name,
  // in upper or lower case, while Plain keeps its own. The trailing slash and the trailing "/."
  // matter because the last path component is then empty or a dot, which must not become the name.
  const Case cases[] = {
      {"Moose/model", "Moose"}, {"Moose/Input", "Moose"}, {"Basin/SRC", "Basin"},
      {"Basin/raven/", "Basin"}, {"Plain", "Plain"},      {"Basin/Models/.", "Basin"},
  };
  for (const auto& c : cases) {
    fs::path folder = tmp_.path() / c.relative;
    write_text(folder / "basin.rvi", "x");
    project_store::Project p = store_.open_folder(folder.string());
    EXPECT_EQ(p.name, c.name) << c.relative;
  }
}

// A user's folder is used where it stands: the workspace path is the folder itself, the project is
// marked as not managed, and nothing is copied.
TEST_F(OpenFolder, RegistersAUserFolderInPlace) {
  fs::path folder = tmp_.path() / "u" / "Moose" / "model";
  write_text(folder / "basin.rvi", "x");
  project_store::Project p = store_.open_folder(folder.string());
  EXPECT_EQ(p.name, "Moose");
  EXPECT_EQ(p.workspace_path.value_or(""), folder.string());
  EXPECT_EQ(p.managed_workspace, std::optional<bool>(false));
  EXPECT_EQ(p.primary_rvi.value_or(""), "basin.rvi");
  EXPECT_EQ(p.status, "idle");
  // A clean open leaves the warnings unset, which is not the same as an empty list.
  EXPECT_FALSE(p.open_warnings);
  EXPECT_TRUE(is_uuid(p.id));
  // No description file was there before, so none is put into the user's folder. An existing one
  // is rewritten, as ReadsTheWorkspaceDescription shows.
  EXPECT_FALSE(fs::exists(folder / "raven-project.json"));
  EXPECT_FALSE(store_.is_app_copy(p));

  // Opening it again keeps the id, the name and the creation time.
  store_.record_run_status(p.id, "completed");
  project_store::Project again = store_.open_folder(folder.string());
  EXPECT_EQ(again.id, p.id);
  EXPECT_EQ(again.created_at, p.created_at);
  // The status set between the two opens proves that the saved record was loaded again; a record
  // built afresh would say "idle".
  EXPECT_EQ(again.status, "completed");
  EXPECT_GT(again.updated_at, p.updated_at);
  EXPECT_EQ(store_.list().size(), 1u);
}

TEST_F(OpenFolder, RefusesPathsThatHoldNoModel) {
  // An empty path is refused like a missing one, not read as the current directory. The
  // std::string around the literal gives both sides of the comparison the same pair type.
  EXPECT_EQ(failure([&] { store_.open_folder(""); }), std::pair(400, std::string("Path is not a directory")));
  EXPECT_EQ(failure([&] { store_.open_folder((tmp_.path() / "missing").string()); }),
            std::pair(400, std::string("Path is not a directory")));
  // Naming the .rvi file itself is refused as well: the path has to be its folder.
  write_text(tmp_.path() / "file.rvi", "x");
  EXPECT_EQ(failure([&] { store_.open_folder((tmp_.path() / "file.rvi").string()); }).first, 400);
  fs::path empty = tmp_.path() / "empty";
  // The folder exists and has a model file, but an .rvp alone does not make a model. The message
  // repeats the path that was passed in.
  write_text(empty / "only.rvp", "x");
  EXPECT_EQ(failure([&] { store_.open_folder(empty.string()); }),
            std::pair(400, "No Raven model (.rvi file) found in " + empty.string() +
                               ". Choose the folder that contains your .rvi file."));
  // A refused open must leave no record behind.
  EXPECT_TRUE(store_.list().empty());
}

TEST_F(OpenFolder, UsesTheInputSubfolderWhenItHoldsTheModel) {
  fs::path folder = tmp_.path() / "with-input";
  write_text(folder / "input" / "model.rvi", "x");
  // a.rvi sorts before model.rvi, yet model.rvi becomes the primary below, so the choice is not
  // simply the first name in order.
  write_text(folder / "input" / "a.rvi", "x");
  project_store::Project p = store_.open_folder(folder.string());
  EXPECT_EQ(p.primary_rvi.value_or(""), "model.rvi");
  auto info = store_.model_path_info(p.id);
  // The objects are compared as written text, which also pins the order of the keys and of the
  // listed files.
  EXPECT_EQ(json::write_compact(info), json::write_compact(json::object{
                                           {"workspace", folder.string()},
                                           {"model_dir", (folder / "input").string()},
                                           {"model_dir_relative", "input"},
                                           {"primary_rvi", "model.rvi"},
                                           {"rvi_files", json::array{"a.rvi", "model.rvi"}},
                                       }));
}

// The description is taken field by field. Usable values are kept, while an id that is a path, a
// primary file that is not in the folder and a managed flag that is no boolean are each replaced
// without failing the open. The described status is dropped too, so "failed" comes back as "idle".
TEST_F(OpenFolder, ReadsTheWorkspaceDescription) {
  fs::path folder = tmp_.path() / "described";
  write_text(folder / "real.rvi", "x");
  write_text(folder / "raven-project.json", R"({"schema_version":1,"project":{"id":"../x","name":"Demo",
    "description":"d","model_type":"GR4J","primary_rvi":"missing.rvi","created_at":"2020-01-02T03:04:05+01:00",
    "status":"failed","managed_workspace":"yes"}})");
  project_store::Project p = store_.open_folder(folder.string());
  EXPECT_TRUE(is_uuid(p.id));
  EXPECT_EQ(p.name, "Demo");
  EXPECT_EQ(p.description.value_or(""), "d");
  EXPECT_EQ(p.model_type, "GR4J");
  EXPECT_EQ(p.primary_rvi.value_or(""), "real.rvi");
  // The offset is taken off to reach UTC: 03:04:05+01:00 becomes 02:04:05+00:00.
  EXPECT_EQ(project_store::serialize_utc(p.created_at), "2020-01-02T02:04:05+00:00");
  EXPECT_EQ(p.status, "idle");
  EXPECT_FALSE(p.is_managed());
  // The description file existed, so it is rewritten with the saved record.
  auto rewritten = json::parse(read_text(folder / "raven-project.json"));
  EXPECT_EQ(rewritten.at("project").at("id").as_string(), p.id);

  // A broken description is ignored, and no registered record is looked up.
  write_text(folder / "raven-project.json", "{not json");
  project_store::Project fresh = store_.open_folder(folder.string());
  EXPECT_NE(fresh.id, p.id);
  // With the description unreadable, the name falls back to the folder's own instead of "Demo".
  EXPECT_EQ(fresh.name, "described");
}

// A described id is accepted when the registered record with that id points at this very folder.
// The managed flag then survives too, unlike for a folder known only from its description.
TEST_F(OpenFolder, KeepsADescribedIdForItsOwnFolder) {
  project_store::Project managed = create("Managed");
  fs::path ws = *managed.workspace_path;
  // A new workspace has an empty input folder, so without this file the open would be refused for
  // holding no model.
  write_text(ws / "input" / "m.rvi", "x");
  project_store::Project reopened = store_.open_folder(ws.string());
  EXPECT_EQ(reopened.id, managed.id);
  EXPECT_TRUE(reopened.is_managed());
  EXPECT_EQ(store_.model_dir(reopened.id), ws / "input");
  EXPECT_EQ(store_.list().size(), 1u);
}

// A copy of a workspace carries the original's id in its description file; opening it
// must not take over the original project's record.
TEST_F(OpenFolder, ACopiedWorkspaceGetsItsOwnId) {
  project_store::Project original = create("Original");
  fs::path ws = *original.workspace_path;
  write_text(ws / "input" / "m.rvi", "x");
  // Read before the copy is opened, so that the comparison below catches even a changed time stamp
  // in the original's record.
  std::string original_record = read_text(root_ / "registry" / original.id / "metadata.json");
  fs::path copy = tmp_.path() / "copy";
  // The recursive copy brings raven-project.json along, and with it the original's id.
  fs::copy(ws, copy, fs::copy_options::recursive);

  project_store::Project opened = store_.open_folder(copy.string());
  EXPECT_NE(opened.id, original.id);
  // Only the id is replaced; the name still comes from the copied description, not from the folder
  // name "copy".
  EXPECT_EQ(opened.name, "Original");
  EXPECT_EQ(read_text(root_ / "registry" / original.id / "metadata.json"), original_record);
  // Each description file must name its own project: the copy's is rewritten with the new id and
  // the original's stays as it was.
  EXPECT_EQ(json::parse(read_text(copy / "raven-project.json")).at("project").at("id").as_string(), opened.id);
  EXPECT_EQ(json::parse(read_text(ws / "raven-project.json")).at("project").at("id").as_string(), original.id);
  EXPECT_EQ(store_.list().size(), 2u);

  // Opened again, the copy keeps the id it was given.
  EXPECT_EQ(store_.open_folder(copy.string()).id, opened.id);
  EXPECT_EQ(store_.list().size(), 2u);
}

TEST_F(OpenFolder, RegistersEveryFixtureModelWithItsPrimaryRvi) {
  // This has to come before fixtures_dir() is dereferenced in the loop.
  TOLVANE_REQUIRE_FIXTURES();
  const std::pair<const char*, const char*> models[] = {
      {"Irondequoit", "Irondequoit.rvi"},
      {"Nith", "Nith.rvi"},
      {"Salmon_GR4J", "raven-gr4j-salmon.rvi"},
      {"Salmon_HBV", "raven-hbv-salmon.rvi"},
  };
  for (auto [folder_name, rvi] : models) {
    fs::path folder = *fixtures_dir() / "raven-models" / folder_name;
    project_store::Project p = store_.open_folder(folder.string());
    EXPECT_EQ(p.name, folder_name);
    EXPECT_EQ(p.primary_rvi.value_or(""), rvi) << folder_name;
    EXPECT_EQ(store_.model_dir(p.id), folder);
    EXPECT_EQ(store_.primary_rvi_stem(p.id), fs::path(rvi).stem().string());
    // The fixtures are opened in place, so a description written here would stay in the shared
    // folder after the test.
    EXPECT_FALSE(fs::exists(folder / "raven-project.json"));
    auto inventory = store_.import_inventory(p.id);
    EXPECT_TRUE(inventory.at("has_existing_model").as_bool());
    EXPECT_EQ(inventory.at("rvi_files").as_array().size(), 1u);
  }
  EXPECT_EQ(store_.list().size(), 4u);
}

TEST_F(OpenFolder, ImportInventoryDescribesTheModelFolder) {
  fs::path folder = tmp_.path() / "inv";
  write_text(folder / "a.rvp", "123");
  write_text(folder / "b.rvi", "x");
  write_text(folder / "c.rvt", "12");
  write_text(folder / "d.rvt", "1");
  project_store::Project p = store_.open_folder(folder.string());
  // Files are listed by name with their size in bytes, so "123" gives 3. Neither .rvt file shares
  // the stem b, and c.rvt is the one reported.
  EXPECT_EQ(json::write_compact(store_.import_inventory(p.id)),
            json::write_compact(json::object{
                {"files", json::array{json::object{{"filename", "a.rvp"}, {"size", 3u}, {"path", (folder / "a.rvp").string()}},
                                      json::object{{"filename", "b.rvi"}, {"size", 1u}, {"path", (folder / "b.rvi").string()}},
                                      json::object{{"filename", "c.rvt"}, {"size", 2u}, {"path", (folder / "c.rvt").string()}},
                                      json::object{{"filename", "d.rvt"}, {"size", 1u}, {"path", (folder / "d.rvt").string()}}}},
                {"warnings", json::array{}},
                {"primary_rvi", "b.rvi"},
                {"primary_rvt", "c.rvt"},
                {"project_stem", "b"},
                {"rvi_files", json::array{"b.rvi"}},
                {"has_existing_model", true},
            }));
  // A model at the top of the workspace gives an empty relative path, not ".".
  EXPECT_EQ(json::write_compact(store_.model_path_info(p.id).at("model_dir_relative")), R"("")");

  // Repeated lower-case endings all go, so "Model.rvi.rvi" gives "Model", but after an upper-case
  // ending is cut the rest is left alone, so "x.rvi.RVI" gives "x.rvi". The mixed-case ".Rvi" is
  // not treated as an ending.
  for (auto [primary, stem] : {std::pair("Model.rvi.rvi", "Model"), std::pair("Model.RVI", "Model"),
                               std::pair("Model.Rvi", "Model.Rvi"), std::pair("x.rvi.RVI", "x.rvi")}) {
    // None of these files exists in the folder: the name is stored as given, and the stem follows
    // the stored name.
    store_.set_primary_rvi(p.id, primary);
    EXPECT_EQ(store_.import_inventory(p.id).at("project_stem").as_string(), stem) << primary;
  }

  project_store::Project empty = create("Empty");
  // Without a model the keys stay and hold null or empty lists, so a reader can count on finding
  // them.
  EXPECT_EQ(json::write_compact(store_.import_inventory(empty.id)),
            R"({"files":[],"warnings":[],"primary_rvi":null,"primary_rvt":null,"project_stem":null,)"
            R"("rvi_files":[],"has_existing_model":false})");
}

// As the example's route makes it: a new project whose workspace the example's files fill.
TEST_F(OpenFolder, ExampleCopyFillsTheWorkspaceAndRecordsItsPrimary) {
  ASSERT_TRUE(fs::is_directory(example_folder()));
  project_store::ProjectCreate request;
  request.name = "Example";
  // The callback runs inside create, once the workspace path is known, and fills the folder before
  // the project is returned.
  project_store::Project p = store_.create(request, [&](const project_store::ProjectStore::NewProjectFolders& f) {
    store_.copy_example_files(example_folder(), f.workspace);
  });
  // Loading again checks what was saved, not just what create returned.
  project_store::Project q = store_.load(p.id);
  EXPECT_EQ(q.primary_rvi.value_or(""), "simple_lumped_hbv.rvi");
  fs::path input = fs::path(*q.workspace_path) / "input";
  EXPECT_EQ(store_.model_dir(p.id), input);
  for (const char* f : {"simple_lumped_hbv.rvi", "simple_lumped_hbv.rvp", "simple_lumped_hbv.rvh",
                        "simple_lumped_hbv.rvt", "simple_lumped_hbv.rvc", "data_obs/meteo_daily.rvt",
                        "data_obs/flow_obs_daily.rvt"})
    EXPECT_EQ(read_text(input / f), read_text(example_folder() / "input" / f)) << f;
}

// The example is a complete model: every file its .rvi and .rvt name is there.
TEST(ExampleModel, NamesOnlyFilesItCarries) {
  fs::path input = example_folder() / "input";
  std::string rvt = files::read_file(input / "simple_lumped_hbv.rvt");
  for (const char* redirect : {"data_obs/meteo_daily.rvt", "data_obs/flow_obs_daily.rvt"}) {
    // A redirect is resolved here against the folder of the .rvt file, so data_obs has to sit
    // beside it.
    EXPECT_NE(rvt.find(std::string(":RedirectToFile ") + redirect), std::string::npos) << redirect;
    EXPECT_TRUE(fs::is_regular_file(input / redirect)) << redirect;
  }
  for (const char* ext : {"rvi", "rvp", "rvh", "rvt", "rvc"})
    EXPECT_TRUE(fs::is_regular_file(input / (std::string("simple_lumped_hbv.") + ext))) << ext;
  std::string rvi = files::read_file(input / "simple_lumped_hbv.rvi");
  // The search includes the exact run of spaces, so realigning the columns in the example file
  // makes this fail.
  EXPECT_NE(rvi.find(":StartDate             1990-01-01 00:00:00"), std::string::npos);
  // 1826 days from 1990-01-01 are five years with the leap day of 1992, 5 * 365 + 1, and end with
  // 1994-12-31.
  EXPECT_NE(rvi.find(":Duration              1826"), std::string::npos);
  // The forcing and observation blocks cover the simulated days exactly.
  for (const char* data : {"data_obs/meteo_daily.rvt", "data_obs/flow_obs_daily.rvt"})
    EXPECT_NE(files::read_file(input / data).find(" 1990-01-01  0:00:00   1  1826\n"), std::string::npos) << data;
}

}  // namespace
}  // namespace tolvane::testing

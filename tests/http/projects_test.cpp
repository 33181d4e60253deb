/*
 * Sends requests to a test server and checks each answer together with what it leaves on disk,
 * from creating or opening a project to removing it. Each test starts with an empty store and a
 * separate temporary folder that stands for the user's own files, since much depends on which side
 * of that border a project's folder lies. The helpers create or open a project and return its
 * JSON, whose id and workspace_path lead the later requests and the looks on disk. Refusals are
 * checked for their wording and for leaving nothing behind. Two tests start requests at the same
 * moment, and one holds a project's lock itself.
 */
#include "services/project_store/project_store.hpp"
#include "support/json_fields.hpp"
#include "support/test_server.hpp"

#include "core/atomic_write.hpp"
#include "support/uuid_text.hpp"
#include "core/json.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <future>
#include <set>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

// Makes the parent folders first, so callers can name a file in a folder that does not exist yet.
// The stream is a temporary that closes at the end of its statement, so the text is on disk when
// the function returns.
void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// GoogleTest builds a new object of this class for each test, so no project, registry entry or
// user folder carries over from one test to the next.
class ProjectRoutes : public ::testing::Test {
 protected:
  TestServer server_;
  TempDir user_;

  // The check is EXPECT because ASSERT cannot be used in a function that returns a value. After a
  // failure the body is still returned, and the caller's own checks fail as well.
  boost::json::value created(const std::string& body) {
    auto r = server_.post_json("/api/projects", body);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json();
  }

  // A user's model folder with one .rvi, outside the store.
  fs::path user_model(const std::string& relative) {
    // The relative path may have several parts, as in "Moose/model"; write_text makes the folders
    // between.
    fs::path folder = user_.path() / relative;
    write_text(folder / "basin.rvi", ":StartDate 2000-01-01 00:00:00\n");
    return folder;
  }

  // Also used to open a folder a second time: the route answers 201 then too, so the status does
  // not tell a new registration from a known one.
  boost::json::value opened(const fs::path& folder) {
    auto r = server_.post_json("/api/projects/open-folder", json::write_compact(boost::json::object{{"path", folder.string()}}));
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json();
  }
};

TEST_F(ProjectRoutes, CreateListGetAndUpdate) {
  EXPECT_EQ(server_.get("/api/projects").body, "[]");

  auto p = created(R"({"name":"My Model #1","description":"first"})");
  std::string id = str(p, "id");
  EXPECT_TRUE(is_uuid(id));
  // The keys are compared in order. There is no primary_rvi among them, because a blank project
  // has no .rvi file to name.
  EXPECT_EQ(keys_of(p.as_object()), (std::vector<std::string>{"id", "name", "description", "model_type", "created_at",
                                                               "updated_at", "status", "workspace_path",
                                                               "managed_workspace"}));
  EXPECT_EQ(str(p, "model_type"), "custom");
  EXPECT_EQ(str(p, "status"), "idle");
  EXPECT_TRUE(str(p, "created_at").ends_with("+00:00"));
  // The folder's name is the project's name in lower case with each run of other characters turned
  // into one hyphen, then the first eight characters of the id. "My Model #1" gives my-model-1:
  // the space and the # together make a single hyphen.
  fs::path ws = server_.store() / "projects" / ("my-model-1-" + id.substr(0, 8));
  EXPECT_EQ(str(p, "workspace_path"), ws.string());
  for (const char* sub : {"input", "output", "data"}) EXPECT_TRUE(fs::is_directory(ws / sub)) << sub;
  auto description = json::parse(files::read_file(ws / "raven-project.json"));
  EXPECT_EQ(description.at("schema_version").as_int64(), 1);
  // The description file in the workspace holds the same object as the answer, so a change to the
  // project's fields shows in both.
  EXPECT_EQ(json::write_compact(description.at("project")), json::write_compact(p));
  EXPECT_TRUE(fs::is_empty(ws / "input"));

  auto list = server_.get("/api/projects").json().as_array();
  ASSERT_EQ(list.size(), 1u);
  // The listing adds app_copy after the project's own keys. The single project read further down
  // must not have it, as its body is compared with the answer to the creation.
  EXPECT_EQ(keys_of(list[0].as_object()).back(), "app_copy");
  EXPECT_TRUE(list[0].at("app_copy").as_bool());

  auto got = server_.get("/api/projects/" + id);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, json::write_compact(p));

  // The update replaces and does not merge: the description is not sent, so it is gone afterwards.
  // The workspace_path that is sent has no effect, so an update cannot point a project at another
  // folder. The creation time stays as well.
  auto updated = server_.put_json("/api/projects/" + id, R"({"name":"Renamed","workspace_path":"/elsewhere"})");
  ASSERT_EQ(updated.status, 200) << updated.body;
  auto u = updated.json();
  EXPECT_EQ(str(u, "name"), "Renamed");
  EXPECT_EQ(str(u, "model_type"), "custom");
  EXPECT_FALSE(u.as_object().contains("description"));
  EXPECT_EQ(str(u, "workspace_path"), ws.string());
  EXPECT_EQ(str(u, "created_at"), str(p, "created_at"));

  // Null description is no description; "model_type" may not be null.
  EXPECT_FALSE(created(R"({"name":"N","description":null})").as_object().contains("description"));
}

TEST_F(ProjectRoutes, CreateAndUpdateRefusals) {
  // text is a part the body must contain. An empty text is found in every body, so those cases
  // check only the status and that there is no "detail".
  struct Case {
    const char* body;
    const char* content_type;
    int status;
    const char* text;
  };
  // Broken JSON gives 400, sound JSON of the wrong shape 422, and another content type 415. A
  // field sent twice is refused, so neither value is quietly chosen.
  const Case cases[] = {
      {R"({"description":"x"})", "application/json", 422, "missing field `name`"},
      {R"({"name":"x","model_type":null})", "application/json", 422, "invalid type: null"},
      {"[]", "application/json", 422, ""},
      {"5", "application/json", 422, "struct ProjectCreate"},
      {R"({"name":"x","name":"y"})", "application/json", 422, "duplicate field `name`"},
      {"{", "application/json", 400, ""},
      {R"({"name":"x"})", "text/plain", 415, ""},
  };
  for (const auto& c : cases) {
    auto r = server_.request("POST", "/api/projects", c.body, c.content_type);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_NE(r.body.find(c.text), std::string::npos) << c.body << " -> " << r.body;
    // These refusals do not use the {"detail": ...} form that the refusals below have.
    EXPECT_EQ(r.body.find("\"detail\""), std::string::npos) << r.body;
  }
  // The parent folder must already exist. It is not created on the way, and the refusal comes in
  // the "detail" form.
  auto missing_parent = server_.post_json("/api/projects", json::write_compact(boost::json::object{
                                                               {"name", "x"}, {"workspace_path", (user_.path() / "none").string()}}));
  EXPECT_EQ(missing_parent.status, 400);
  EXPECT_EQ(missing_parent.body, R"({"detail":"Chosen folder is not a directory or does not exist"})");
  // None of the refused requests may have registered a project.
  EXPECT_EQ(server_.get("/api/projects").body, "[]");

  EXPECT_EQ(server_.put_json("/api/projects/nope", R"({"name":"x"})").body, R"({"detail":"Project not found"})");
  auto id = str(created(R"({"name":"x"})"), "id");
  // "nom" is not "name", so the required field is missing even though the project exists.
  EXPECT_EQ(server_.put_json("/api/projects/" + id, R"({"nom":"x"})").status, 422);
}

TEST_F(ProjectRoutes, CreateInAChosenParentFolder) {
  // workspace_path means two things: in the request it is the parent the user chose, in the answer
  // it is the new folder made inside that parent.
  auto p = created(json::write_compact(boost::json::object{{"name", "Chosen"}, {"workspace_path", user_.path().string()}}));
  fs::path ws = user_.path() / ("chosen-" + str(p, "id").substr(0, 8));
  EXPECT_EQ(str(p, "workspace_path"), ws.string());
  EXPECT_TRUE(fs::is_directory(ws / "input"));
  // The server made this folder, but it lies outside the store, so it is not listed as an
  // application copy.
  EXPECT_FALSE(server_.get("/api/projects").json().as_array()[0].at("app_copy").as_bool());
}

TEST_F(ProjectRoutes, UnknownAndUnsafeIdsNameNoProject) {
  // %2e%2e is ".." and %2F is a slash once decoded. An id of that kind used as a folder name would
  // climb out of the registry, so it must get the same answer as an id nobody has.
  const char* paths[] = {"/api/projects/nope", "/api/projects/%2e%2e", "/api/projects/..%2F..",
                         "/api/projects/%2e%2e/model-path", "/api/projects/%2e%2e/preferences",
                         "/api/projects/%2e%2e/import-inventory"};
  for (const char* path : paths) {
    auto r = server_.get(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, R"({"detail":"Project not found"})") << path;
  }
  // The request with the most to lose: were ".." taken for a project, its files would be deleted.
  // The check on the registry folder below shows that the store is still there.
  EXPECT_EQ(server_.del("/api/projects/%2e%2e?delete_files=true").status, 404);
  EXPECT_EQ(server_.put_json("/api/projects/%2e%2e/preferences", R"({"preferences":{}})").status, 404);
  EXPECT_EQ(server_.put_json("/api/projects/%2e%2e/primary-rvi", R"({"primary_rvi":"x.rvi"})").status, 404);
  EXPECT_TRUE(fs::is_directory(server_.store() / "registry"));
  EXPECT_EQ(server_.request("PATCH", "/api/projects").status, 405);
}

TEST_F(ProjectRoutes, OpenFolderRegistersInPlaceAndKeepsTheIdOnReopen) {
  // The .rvi lies in a folder called "model", and the project is named after the folder above it,
  // "Moose".
  fs::path folder = user_model("Moose/model");
  auto p = opened(folder);
  EXPECT_EQ(str(p, "name"), "Moose");
  EXPECT_EQ(str(p, "workspace_path"), folder.string());
  EXPECT_FALSE(p.at("managed_workspace").as_bool());
  EXPECT_EQ(str(p, "primary_rvi"), "basin.rvi");
  EXPECT_FALSE(p.as_object().contains("open_warnings"));
  // Opening a folder in place does not write the description file that a created project gets in
  // its workspace.
  EXPECT_FALSE(fs::exists(folder / "raven-project.json"));

  // The same id and creation time show that the first record was found again, not replaced by a
  // new one for the same path.
  auto again = opened(folder);
  EXPECT_EQ(str(again, "id"), str(p, "id"));
  EXPECT_EQ(str(again, "created_at"), str(p, "created_at"));
  auto list = server_.get("/api/projects").json().as_array();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].at("app_copy").as_bool());

  // The .rvi lies directly in the opened folder, so the model folder is the workspace itself and
  // the relative path between them is empty. A created project keeps its model in "input" instead.
  auto info = server_.get("/api/projects/" + str(p, "id") + "/model-path").json();
  EXPECT_EQ(json::write_compact(info),
            json::write_compact(boost::json::object{{"workspace", folder.string()},
                                                    {"model_dir", folder.string()},
                                                    {"model_dir_relative", ""},
                                                    {"primary_rvi", "basin.rvi"},
                                                    {"rvi_files", boost::json::array{"basin.rvi"}}}));
}

// A double click, two tabs or two spellings of one folder opened at once: each open finds
// the one project the first registered.
TEST_F(ProjectRoutes, ConcurrentOpensOfOneFolderThroughAnySpellingGiveOneProject) {
  // Each round uses a new folder, so each one races on a first registration; repeating it gives a
  // rare interleaving more chances to show.
  for (int round = 0; round < 10; ++round) {
    const fs::path folder = user_model("round" + std::to_string(round) + "/Basin");
    const fs::path link = user_.path() / ("link" + std::to_string(round));
    fs::create_directory_symlink(folder, link);
    // Eight spellings of one folder: the plain path twice, with a slash at the end, through "..",
    // through ".", and through a symbolic link with and without a slash. Comparing paths as text
    // would make several projects of them.
    const std::vector<std::string> spellings{folder.string(),
                                             folder.string() + "/",
                                             (folder / ".." / "Basin").string(),
                                             (folder / ".").string(),
                                             link.string(),
                                             link.string() + "/",
                                             folder.string(),
                                             (folder.parent_path() / "." / "Basin").string()};
    // std::launch::async starts the requests at once on their own threads. With the default policy
    // they could be put off until get() and run one after the other, and nothing would race.
    std::vector<std::future<HttpResponse>> answers;
    for (const auto& path : spellings)
      answers.push_back(std::async(std::launch::async, [&, path] {
        return server_.post_json("/api/projects/open-folder", json::write_compact(boost::json::object{{"path", path}}));
      }));
    // Collects the distinct ids, so two projects for one folder show as a size above one.
    std::set<std::string> ids;
    for (auto& a : answers) {
      auto r = a.get();
      ASSERT_EQ(r.status, 201) << r.body;
      ids.insert(str(r.json(), "id"));
    }
    EXPECT_EQ(ids.size(), 1u) << "round " << round;
  }
  // One project for each of the ten rounds, which also catches a duplicate record whose id
  // appeared in no answer.
  EXPECT_EQ(server_.get("/api/projects").json().as_array().size(), 10u);
}

TEST_F(ProjectRoutes, OpenFolderRefusals) {
  auto empty = server_.post_json("/api/projects/open-folder", R"({"path":""})");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body, R"({"detail":"Path is not a directory"})");
  fs::path no_model = user_.path() / "no-model";
  // The folder exists and holds a Raven file, but no .rvi, so it must be refused for that reason
  // and not as a missing folder.
  write_text(no_model / "a.rvp", "x");
  auto r = server_.post_json("/api/projects/open-folder", json::write_compact(boost::json::object{{"path", no_model.string()}}));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(str(r.json(), "detail"), "No Raven model (.rvi file) found in " + no_model.string() +
                                         ". Choose the folder that contains your .rvi file.");
  // The body is valid JSON, but a string where an object is expected, so it is refused for its
  // shape before any path is looked at.
  auto shape = server_.post_json("/api/projects/open-folder", R"("path")");
  EXPECT_EQ(shape.status, 422);
  EXPECT_NE(shape.body.find("struct OpenFolderRequest"), std::string::npos) << shape.body;
  EXPECT_EQ(server_.post_json("/api/projects/open-folder", "{}").status, 422);
  EXPECT_EQ(server_.get("/api/projects").body, "[]");
}

TEST_F(ProjectRoutes, OpeningEveryFixtureModelFindsItsPrimaryRvi) {
  TOLVANE_REQUIRE_FIXTURES();
  for (auto [folder, rvi] : {std::pair("Irondequoit", "Irondequoit.rvi"), std::pair("Nith", "Nith.rvi"),
                             std::pair("Salmon_GR4J", "raven-gr4j-salmon.rvi"),
                             std::pair("Salmon_HBV", "raven-hbv-salmon.rvi")}) {
    // The two Salmon folders hold an .rvi whose name differs from the folder's, so the primary
    // file cannot be worked out from the folder's name.
    auto p = opened(*fixtures_dir() / "raven-models" / folder);
    EXPECT_EQ(str(p, "name"), folder);
    EXPECT_EQ(str(p, "primary_rvi"), rvi);
  }
  EXPECT_EQ(server_.get("/api/projects").json().as_array().size(), 4u);
}

TEST_F(ProjectRoutes, TheExampleIsANewWritableCopyEachTime) {
  // The same example is opened twice before anything is compared, so the second copy has to be
  // made beside the first.
  auto a = server_.post_json("/api/projects/examples/simple-lumped-hbv/open", "");
  auto b = server_.post_json("/api/projects/examples/simple-lumped-hbv/open", "");
  ASSERT_EQ(a.status, 201) << a.body;
  ASSERT_EQ(b.status, 201) << b.body;
  auto pa = a.json(), pb = b.json();
  EXPECT_NE(str(pa, "id"), str(pb, "id"));
  EXPECT_NE(str(pa, "workspace_path"), str(pb, "workspace_path"));
  for (const auto& p : {pa, pb}) {
    EXPECT_EQ(str(p, "name"), "Simple Lumped HBV Example");
    EXPECT_EQ(str(p, "description"), "Writable copy of the bundled simple lumped HBV example.");
    EXPECT_EQ(str(p, "model_type"), "HBV");
    EXPECT_EQ(str(p, "primary_rvi"), "simple_lumped_hbv.rvi");
    // The copy is laid out like a created project, with the model under "input".
    EXPECT_TRUE(fs::is_regular_file(fs::path(str(p, "workspace_path")) / "input" / "simple_lumped_hbv.rvi"));
  }
  auto inventory = server_.get("/api/projects/" + str(pa, "id") + "/import-inventory").json();
  std::vector<std::string> files;
  for (const auto& f : inventory.at("files").as_array()) files.push_back(str(f, "filename"));
  // The list is compared in order, so the inventory must give the names sorted.
  EXPECT_EQ(files, (std::vector<std::string>{"simple_lumped_hbv.rvc", "simple_lumped_hbv.rvh", "simple_lumped_hbv.rvi",
                                             "simple_lumped_hbv.rvp", "simple_lumped_hbv.rvt"}));
  EXPECT_EQ(str(inventory, "primary_rvt"), "simple_lumped_hbv.rvt");
  EXPECT_EQ(str(inventory, "project_stem"), "simple_lumped_hbv");
  EXPECT_TRUE(inventory.at("has_existing_model").as_bool());
  EXPECT_TRUE(inventory.at("warnings").as_array().empty());
}

// A listed project whose folder lost its model files says so on the roads that read the
// model, instead of answering an empty model; a blank new project is no such project.
TEST_F(ProjectRoutes, AProjectWhoseModelFilesAreGoneSaysSo) {
  const auto made = server_.post_json("/api/projects/examples/simple-lumped-hbv/open", "").json();
  const fs::path input = fs::path(str(made, "workspace_path")) / "input";
  // Only the contents are removed. The input folder itself stays, so the server has to notice that
  // the files are gone, not that the folder is.
  for (const auto& entry : fs::directory_iterator(input)) fs::remove_all(entry.path());
  const std::string id = str(made, "id");
  for (const std::string& path : {"/api/models/" + id + "/files", "/api/models/" + id + "/reads"}) {
    const auto r = server_.get(path);
    // A 409 with the folder's path: the project is known, so 404 would be wrong, and an empty list
    // with 200 would hide the loss.
    EXPECT_EQ(r.status, 409) << path << " " << r.body;
    EXPECT_EQ(str(r.json(), "detail"), "This project's model files are missing from " + input.string()) << path;
  }
  // A blank project's input folder is just as empty, yet it never had a model to lose, so the same
  // route answers 200.
  const std::string blank = str(created(R"({"name":"Blank"})"), "id");
  EXPECT_EQ(server_.get("/api/models/" + blank + "/files").status, 200);
}

TEST_F(ProjectRoutes, PrimaryRviAndPreferences) {
  const auto project = created(R"({"name":"Prefs"})");
  auto id = str(project, "id");
  const fs::path model = fs::path(str(project, "workspace_path")) / "input";
  // One file for each way to be wrong: model.rvt is in the right folder with the wrong extension,
  // and x.rvi has the right extension but lies one level above the model folder. Without them the
  // names below would be refused merely for not existing.
  files::atomic_write(model / "model.rvi", ":Duration 5\n");
  files::atomic_write(model / "model.rvt", ":Gauge g\n");
  files::atomic_write(model.parent_path() / "x.rvi", ":Duration 5\n");
  // Raven is started with the name in the model folder: only a .rvi there is taken.
  for (const std::string& name : {std::string("../x.rvi"), std::string("../../x.rvi"), (model / "model.rvi").string(),
                                  std::string(""), std::string("model.rvt"), std::string("model.rvi\nx"),
                                  std::string("not-there.rvi"), std::string("./model.rvi")}) {
    SCOPED_TRACE(name);
    // Even "./model.rvi" and the absolute path of the right file are refused: the name must be the
    // bare file name, not just a path that leads to the file.
    auto refused = server_.put_json("/api/projects/" + id + "/primary-rvi",
                                    json::write_compact(boost::json::object{{"primary_rvi", name}}));
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(str(refused.json(), "detail"), "“" + name + "” is not a .rvi file in the model folder.");
    // A refused name may not be stored either, so after each try the project still has no
    // primary_rvi.
    EXPECT_FALSE(server_.get("/api/projects/" + id).json().as_object().contains("primary_rvi"));
  }
  auto set = server_.put_json("/api/projects/" + id + "/primary-rvi", R"({"primary_rvi":"model.rvi"})");
  EXPECT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(str(set.json(), "primary_rvi"), "model.rvi");
  // A number where a text belongs fails on the body's shape with 422, unlike a text that names no
  // usable file, which gives 400.
  auto bad = server_.put_json("/api/projects/" + id + "/primary-rvi", R"({"primary_rvi":5})");
  EXPECT_EQ(bad.status, 422);
  auto shape = server_.put_json("/api/projects/" + id + "/primary-rvi", "5");
  EXPECT_EQ(shape.status, 422);
  EXPECT_NE(shape.body.find("struct PrimaryRviBody"), std::string::npos) << shape.body;

  std::string prefs = "/api/projects/" + id + "/preferences";
  EXPECT_EQ(server_.get(prefs).body, R"({"preferences":{},"uses_project_overrides":false,"effective_preferences":{}})");
  EXPECT_EQ(server_.put_json(prefs, R"({"preferences":{"charts":{"theme":"dark"}}})").body,
            R"({"preferences":{"charts":{"theme":"dark"}},"uses_project_overrides":true,"effective_preferences":{"charts":{"theme":"dark"}}})");
  // Reads the preferences back, which shows that the answer to the PUT was stored and not merely
  // echoed.
  EXPECT_EQ(server_.get(prefs).body,
            R"({"preferences":{"charts":{"theme":"dark"}},"uses_project_overrides":true,"effective_preferences":{"charts":{"theme":"dark"}}})");
  // Clearing removes the project's own preferences, and the answer is again the one a new project
  // gives.
  EXPECT_EQ(server_.put_json(prefs, R"({"clear":true})").body,
            R"({"preferences":{},"uses_project_overrides":false,"effective_preferences":{}})");
  EXPECT_EQ(server_.put_json(prefs, "{bad").status, 400);
}

TEST_F(ProjectRoutes, RemoveKeepsUserFoldersAndDeletesApplicationCopies) {
  fs::path folder = user_model("Mine");
  auto user = opened(folder);
  // The deletion of files is asked for, but the folder is the user's own. The project is removed
  // from the list, and files_deleted says false.
  auto removed = server_.del("/api/projects/" + str(user, "id") + "?delete_files=true");
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(removed.body, json::write_compact(boost::json::object{
                              {"removed", true}, {"files_deleted", false}, {"folder", folder.string()}}));
  EXPECT_TRUE(fs::exists(folder / "basin.rvi"));
  EXPECT_EQ(server_.get("/api/projects/" + str(user, "id")).status, 404);

  auto managed = created(R"({"name":"Managed"})");
  fs::path ws = str(managed, "workspace_path");
  // "yes" is refused, not read as false. The project must survive this, as the next request still
  // has to remove it.
  EXPECT_EQ(server_.del("/api/projects/" + str(managed, "id") + "?delete_files=yes").status, 400);
  // Without the flag the record goes and the folder stays, even for a copy the application made.
  auto kept = server_.del("/api/projects/" + str(managed, "id"));
  EXPECT_EQ(kept.body, json::write_compact(boost::json::object{{"removed", true}, {"files_deleted", false}, {"folder", ws.string()}}));
  EXPECT_TRUE(fs::is_directory(ws));

  // The project above is already removed, so the case that does delete files needs a new one.
  auto again = created(R"({"name":"Again"})");
  fs::path ws2 = str(again, "workspace_path");
  auto gone = server_.del("/api/projects/" + str(again, "id") + "?delete_files=true");
  EXPECT_EQ(gone.body, json::write_compact(boost::json::object{{"removed", true}, {"files_deleted", true}, {"folder", ws2.string()}}));
  EXPECT_FALSE(fs::exists(ws2));
  // A second removal finds nothing, which shows that the record went together with the files.
  EXPECT_EQ(server_.del("/api/projects/" + str(again, "id")).body, R"({"detail":"Project not found"})");
  EXPECT_EQ(server_.get("/api/projects").body, "[]");
}

// Whoever holds a project's gate (a run being started, say) keeps its removal waiting.
TEST_F(ProjectRoutes, RemovalWaitsForTheProjectGate) {
  auto id = str(created(R"({"name":"Gated"})"), "id");
  // Takes the lock directly from the server's store, in place of a request that would hold it.
  auto gate = server_.state().projects->hold_project(id);
  auto removal = std::async(std::launch::async, [&] { return server_.del("/api/projects/" + id); });
  // EXPECT, so that the test goes on to unlock after a failure. An early return would destroy
  // removal first, whose destructor waits for its thread, while gate, destroyed after it, still
  // held the lock: the test would hang.
  EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // Reading the project does not wait for the gate, and the waiting removal has not taken the
  // record away yet.
  EXPECT_EQ(server_.get("/api/projects/" + id).status, 200);
  // The lock must be released before get() below, which would otherwise wait forever.
  gate.unlock();
  EXPECT_EQ(removal.get().status, 200);
  EXPECT_EQ(server_.get("/api/projects/" + id).status, 404);
}

// Removal and every writer of a project's files, at once, over and over: each request
// answers as if it came wholly before or after the removal, and nothing is left half there.
TEST_F(ProjectRoutes, RemovalRacingTheWritersLeavesNoOrphanAndNoServerError) {
  // A multipart body written by hand. Its XyZ must match the boundary in the content type sent
  // with it, and its lines must end in CRLF.
  const std::string form = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"up.rvt\"\r\n\r\n"
                           ":Gauge\r\n--XyZ--\r\n";
  for (int round = 0; round < 25; ++round) {
    auto id = str(created(R"({"name":"Race","model_type":"HBV-EC"})"), "id");
    const std::string models = "/api/models/" + id;
    // The lambdas refer to this round's id and models. That holds because the loop below collects
    // all the answers before the round ends.
    std::vector<std::function<HttpResponse()>> requests = {
        [&] { return server_.del("/api/projects/" + id + "?delete_files=true"); },
        [&] { return server_.post_json("/api/templates/apply", R"({"project_id":")" + id + R"(","template_id":"gr4j"})"); },
        [&] { return server_.post_json(models + "/files/extra.rvt", R"({"content":":Gauge\n"})"); },
        [&] { return server_.request("POST", models + "/upload", form, "multipart/form-data; boundary=XyZ"); },
        [&] { return server_.del(models + "/files/model.rvc"); },
        [&] {
          return server_.post_json("/api/projects/" + id + "/output-options/apply-preset",
                                   R"({"preset_id":"snowpack_storage"})");
        },
        [&] { return server_.request("POST", models + "/repair-rvp-visual-format"); },
        [&] { return server_.put_json("/api/projects/" + id + "/preferences", R"({"preferences":{"a":1}})"); },
    };
    std::vector<std::future<HttpResponse>> answers;
    // The removal starts first, but the threads may reach the server in any order, so no single
    // answer can be foretold.
    for (auto& request : requests) answers.push_back(std::async(std::launch::async, request));
    for (std::size_t i = 0; i < answers.size(); ++i) {
      auto r = answers[i].get();
      // A writer may succeed or be refused, but it must not fail halfway on files that vanish
      // under it, which would show as a 5xx.
      EXPECT_LT(r.status, 500) << "request " << i << " of round " << round << ": " << r.body;
      // If a writer gets 404, the reason must be the missing project and not a file that had
      // already gone while the project still seemed to be there.
      if (r.status == 404) {
        EXPECT_EQ(r.body, R"({"detail":"Project not found"})") << i;
      }
    }
    // However the requests fell, the project must be gone. A writer that finished late may not
    // bring its record back.
    ASSERT_EQ(server_.get("/api/projects/" + id).status, 404);
  }
  // No registry folder without its record, no workspace without its project.
  std::set<std::string> workspaces;
  auto listed = server_.get("/api/projects").json();
  // Gathers the workspaces of the projects still listed. Each round removed its project, so this
  // should be empty, and then a workspace left in the store counts as an orphan.
  for (const auto& p : listed.as_array()) workspaces.insert(str(p, "workspace_path"));
  for (const auto& e : fs::directory_iterator(server_.store() / "registry"))
    EXPECT_TRUE(fs::exists(e.path() / "metadata.json")) << e.path();
  for (const auto& e : fs::directory_iterator(server_.store() / "projects"))
    EXPECT_TRUE(workspaces.contains(e.path().string())) << "orphan workspace " << e.path();
  // The .removing folder may be missing or empty. Something left inside it would be a removal that
  // began and did not finish.
  EXPECT_FALSE(fs::exists(server_.store() / ".removing") && !fs::is_empty(server_.store() / ".removing"));
}

TEST_F(ProjectRoutes, LongNamesAreCutOrRefusedWithASentence) {
  // The name itself is kept in full; only the folder's name is cut. It has 80 letters, a hyphen
  // and eight characters of the id, 89 bytes in all, well within the 255 a file name may have.
  auto project = created(json::write_compact(boost::json::object{{"name", std::string(247, 'n')}}));
  EXPECT_EQ(str(project, "name"), std::string(247, 'n'));
  auto folder = fs::path(str(project, "workspace_path")).filename().string();
  EXPECT_EQ(folder, std::string(80, 'n') + "-" + str(project, "id").substr(0, 8));

  const std::string files = "/api/models/" + str(project, "id") + "/files/";
  // 252 letters and the four of ".rvt" make 256 bytes, one too many. The request at the end has
  // 251 and 4, exactly 255, and is accepted.
  auto too_long = server_.post_json(files + std::string(252, 'f') + ".rvt", R"({"content":""})");
  EXPECT_EQ(too_long.status, 400);
  EXPECT_EQ(too_long.json().at("detail"),
            "The file name is 256 bytes long; file names can be at most 255 bytes. Choose a shorter name.");
  EXPECT_EQ(server_.post_json(files + std::string(251, 'f') + ".rvt", R"({"content":""})").status, 200);
}

TEST_F(ProjectRoutes, APathWithANulByteIsRefused) {
  const std::string nul = R"({"detail":"Paths and file names cannot contain a NUL character (%00). Remove it and try again."})";
  auto id = str(created(R"({"name":"Nul"})"), "id");
  fs::path folder = user_model("Mine");
  // The part before the NUL is a folder that could be opened. The C file functions stop at the
  // NUL, so without the check that folder would be opened under a path the user did not send.
  EXPECT_EQ(server_.post_json("/api/projects/open-folder", R"({"path":")" + folder.string() + R"(\u0000x"})").body, nul);
  EXPECT_EQ(server_.post_json("/api/projects", R"({"name":"N","workspace_path":")" + user_.path().string() + R"(\u0000"})").body,
            nul);
  // Up to the NUL this reads "model.rvi", a name with the right extension, though the whole text
  // ends in ".txt".
  auto primary = server_.put_json("/api/projects/" + id + "/primary-rvi", R"({"primary_rvi":"model.rvi\u0000.txt"})");
  EXPECT_EQ(primary.status, 400);
  EXPECT_EQ(primary.body, nul);
  auto file = server_.post_json("/api/models/" + id + "/files/model.rvi%00.txt", R"({"content":""})");
  EXPECT_EQ(file.status, 400);
  EXPECT_EQ(file.body, nul);
  // Only the project created at the start is there: neither the folder with the model nor the
  // chosen parent became a project.
  EXPECT_EQ(server_.get("/api/projects").json().as_array().size(), 1u);
  auto project = server_.get("/api/projects/" + id).json();
  // The key may be absent or null; a text there would mean that the refused name was stored.
  const auto* primary_rvi = project.as_object().if_contains("primary_rvi");
  EXPECT_TRUE(!primary_rvi || !primary_rvi->is_string());
}

TEST_F(ProjectRoutes, SavingAModelFileKeepsItsMode) {
  auto project = created(R"({"name":"Modes"})");
  fs::path rvi = fs::path(str(project, "workspace_path")) / "input" / "model.rvi";
  write_text(rvi, ":End\n");
  // 0600 is narrower than the mode new files usually get, so a save that put a new file in place
  // of the old one without copying its mode would show.
  ASSERT_EQ(::chmod(rvi.c_str(), 0600), 0);
  auto saved = server_.post_json("/api/models/" + str(project, "id") + "/files/model.rvi", R"({"content":":End\n\n"})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  // The word struct is needed because stat is also the name of the function called on the next
  // line.
  struct stat st {};
  ASSERT_EQ(::stat(rvi.c_str(), &st), 0);
  // The mask drops the bits for the file's type, which st_mode also holds, and leaves the
  // permissions with the set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace tolvane::testing

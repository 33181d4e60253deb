/*
 * Checks how the project store gets from a project to its folders and files: hashes name the
 * scratch folders, and the workspace leads to the model folder, the primary .rvi and the output
 * folder. On those paths the store then reads, writes, lists and deletes model files and keeps the
 * project's preferences. The Folders tests use the StoreTest fixture's store_ and root_; the
 * others call free functions or work in a TempDir. Many steps change the disk directly between two
 * calls and expect the next answer to follow, so a cached path would break them. Refusals are
 * compared as a pair of status and text.
 */
#include "store_fixture.hpp"

#include "core/app_error.hpp"
#include "services/model_reader/model_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

using Folders = StoreTest;

TEST(ScratchHash, MatchesTheKnownValues) {
  // Pins the value itself, because the hash names folders on disk: another algorithm would look
  // for existing scratch data under a different name.
  EXPECT_EQ(project_store::scratch_hash("abc"), "895a251d");
  std::set<std::string> distinct;
  // Lengths 0, 1, 7, 8, 9 and 36, to cover the empty text and both sides of eight bytes.
  for (const char* t : {"", "a", "abcdefg", "abcdefgh", "abcdefghi", "0b6c3c1e-6a4a-4c8e-9d0e-2a9f3c7d5e11"}) {
    std::string h = project_store::scratch_hash(t);
    // The width is fixed, so a small hash value has to keep its leading zeros.
    EXPECT_EQ(h.size(), 8u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
    distinct.insert(h);
  }
  EXPECT_EQ(distinct.size(), 6u);
}

// A fingerprint fed in pieces is the one of the whole, however the pieces fall on its
// eight-byte words; a file gives the fingerprint of its bytes.
TEST(Digest, PiecesGiveTheValueOfTheWhole) {
  std::string text;
  // 251 is prime, so the bytes run 0, 37, 74 and so on without a repeat for 251 steps, and a piece
  // taken from the wrong place shows. 300 is 37 words of eight and 4 bytes over, so a partial last
  // word is covered too.
  for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>(i * 37 % 251));
  const std::string whole = project_store::content_version(text);
  EXPECT_EQ(whole.size(), 16u);
  // The cuts fall before, on and after word borders. With cut 7 and second 1, the second piece
  // just completes the first word; with second 0, an empty piece must change nothing.
  for (std::size_t cut : {0u, 1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 299u, 300u}) {
    for (std::size_t second : {0u, 1u, 5u, 8u, 13u}) {
      // substr throws when its start lies past the end: 299 + 5 is skipped, while 299 + 1 leaves
      // an empty third piece, which is allowed.
      if (cut + second > text.size()) continue;
      project_store::Digest d;
      d.add(std::string_view(text).substr(0, cut));
      d.add(std::string_view(text).substr(cut, second));
      d.add(std::string_view(text).substr(cut + second));
      EXPECT_EQ(d.hex(), whole) << cut << "+" << second;
    }
  }
  EXPECT_NE(project_store::content_version(text + " "), whole);
  // The length has to count: if a short last word were merely filled up with zeros, these two
  // could come out equal.
  EXPECT_NE(project_store::content_version(""), project_store::content_version(std::string(1, '\0')));

  TempDir dir;
  const fs::path file = dir.path() / "bytes.bin";
  files::atomic_write(file, text);
  project_store::Digest from_file;
  from_file.add_file(file);
  EXPECT_EQ(from_file.hex(), whole);
}

TEST_F(Folders, ScratchFolderIsDerivedNotCreated) {
  // Both arguments are hashed separately, so equal texts give the same folder name at both levels.
  EXPECT_EQ(store_.scratch_dir("abc", "abc"), root_ / "runs" / "895a251d" / "895a251d");
  EXPECT_FALSE(fs::exists(root_ / "runs" / "895a251d"));
}

// Extensions match in any letter case. Byte order puts capitals first, so "Main.RVI" comes before
// "a.rvh". A link to a file is listed under its own name, while the text file, the directory named
// folder.rvi and the dangling link are left out.
TEST(RavenFiles, ListedInByteOrderAndPrimaryChosen) {
  TempDir d;
  for (const char* n : {"Main.RVI", "b.rvi", "a.rvh", "notes.txt", "c.RvT", "x.rve", "y.rvd", "z.rvc", "q.rvp"})
    write_text(d.path() / n, "x");
  fs::create_directories(d.path() / "folder.rvi");
  fs::create_symlink(d.path() / "b.rvi", d.path() / "link.rvi");
  fs::create_symlink(d.path() / "missing.rvi", d.path() / "dangling.rvi");
  EXPECT_EQ(project_store::list_raven_files(d.path()),
            (std::vector<std::string>{"Main.RVI", "a.rvh", "b.rvi", "c.RvT", "link.rvi", "q.rvp", "x.rve", "y.rvd",
                                      "z.rvc"}));
  EXPECT_EQ(project_store::infer_primary_rvi(d.path()).value_or(""), "Main.RVI");
  // Takes over as primary although it was written last; it also sorts before Main.RVI, since 'O'
  // is 0x4F and 'a' is 0x61.
  write_text(d.path() / "MODEL.rvi", "x");
  EXPECT_EQ(project_store::infer_primary_rvi(d.path()).value_or(""), "MODEL.rvi");
  // A folder that does not exist gives an empty list and no primary, not an error.
  EXPECT_TRUE(project_store::list_raven_files(d.path() / "nothing").empty());
  EXPECT_FALSE(project_store::infer_primary_rvi(d.path() / "nothing"));
}

TEST_F(Folders, ModelFolderFollowsTheInputRule) {
  TempDir d;
  fs::create_directories(d.path() / "input");
  write_text(d.path() / "top.rvi", "x");
  // "input" exists but is empty. Without the flag it is passed over until it holds a Raven file;
  // with the flag its existence is enough.
  EXPECT_EQ(project_store::ProjectStore::model_dir_for_workspace(d.path(), false), d.path());
  EXPECT_EQ(project_store::ProjectStore::model_dir_for_workspace(d.path(), true), d.path() / "input");
  // Any Raven file will do, not just an .rvi, and top.rvi beside "input" no longer matters.
  write_text(d.path() / "input" / "in.rvp", "x");
  EXPECT_EQ(project_store::ProjectStore::model_dir_for_workspace(d.path(), false), d.path() / "input");
  fs::remove_all(d.path() / "input");
  // The flag does not invent a folder: without "input" the workspace itself is the model folder.
  EXPECT_EQ(project_store::ProjectStore::model_dir_for_workspace(d.path(), true), d.path());

  // Through a record: the model folder changes once a Raven file lands in "input".
  fs::create_directories(d.path() / "input");
  project_store::Project p = store_.open_folder(d.path().string());
  EXPECT_EQ(store_.model_dir(p.id), d.path());
  EXPECT_EQ(store_.output_dir(p.id), d.path());
  store_.write_model_file(p.id, "x.rvh", "x");  // lands beside top.rvi
  fs::create_directories(d.path() / "output");
  write_text(d.path() / "input" / "m.rvi", "x");
  EXPECT_EQ(store_.model_dir(p.id), d.path() / "input");
  // "output" is looked for in the workspace, not in the model folder, which by now is "input".
  EXPECT_EQ(store_.output_dir(p.id), d.path() / "output");
}

// A folder the user ran Raven in: its output lies where the .rvi's :OutputDirectory sends
// it, as the model reader reads the .rvi, until the program's own runs make "output".
TEST_F(Folders, TheOutputFolderTheRviNames) {
  TempDir d;
  // Neither later line is the command: one is commented out, the other a longer word that merely
  // begins like it.
  write_text(d.path() / "m.rvi", ":StartDate 2000-01-01\n# :OutputDirectory commented/\n:OutputDirectoryX other/\n");
  project_store::Project p = store_.open_folder(d.path().string());
  fs::create_directories(d.path() / "results_dir");
  EXPECT_EQ(store_.output_dir(p.id), d.path()) << "without the reader the .rvi is not read";
  // Taken away again so that the .rvi can name it below while it is missing.
  fs::remove(d.path() / "results_dir");
  // The store gets the reader as a function and hands it the model folder and the .rvi's name.
  // Until one is set, the output folder is found without opening the .rvi.
  store_.set_output_directory_reader([](const fs::path& folder, const std::string& rvi_name) {
    return model_reader::read(folder, rvi_name).output_directory;
  });
  EXPECT_EQ(store_.output_dir(p.id), d.path());
  write_text(d.path() / "m.rvi", ":StartDate 2000-01-01\n  :OutputDirectory   results_dir/   # the user's own\n");
  // Falls back to the workspace, so a caller is not sent to a path that does not exist.
  EXPECT_EQ(store_.output_dir(p.id), d.path()) << "a folder that is not there yet";
  fs::create_directories(d.path() / "results_dir");
  // Spaces, the comment and the closing slash are gone from the result; as a path, "results_dir/"
  // would not compare equal to "results_dir".
  EXPECT_EQ(store_.output_dir(p.id), d.path() / "results_dir");
  // In a file the .rvi redirects to, as Raven reads it; in another letter case, not at all.
  write_text(d.path() / "m.rvi", ":StartDate 2000-01-01\n:RedirectToFile options.rvi\n:outputdirectory elsewhere/\n");
  write_text(d.path() / "options.rvi", ":OutputDirectory results_dir/\n");
  // Made so that obeying the lower-case command would show: a missing folder would be passed over
  // anyway and hide the mistake.
  fs::create_directories(d.path() / "elsewhere");
  EXPECT_EQ(store_.output_dir(p.id), d.path() / "results_dir");
  fs::create_directories(d.path() / "output");
  EXPECT_EQ(store_.output_dir(p.id), d.path() / "output");
}

TEST_F(Folders, PrimaryStemAndItsFailures) {
  project_store::Project p = create("Stem");
  // A new project has no .rvi, neither recorded nor in its folder.
  EXPECT_EQ(failure([&] { store_.primary_rvi_stem(p.id); }),
            std::pair(400, std::string("No .rvi file found for this project")));
  write_text(fs::path(*p.workspace_path) / "input" / "zeta.rvi", "x");
  // With no primary recorded, the stem comes from the .rvi found in the model folder.
  EXPECT_EQ(store_.primary_rvi_stem(p.id), "zeta");
  // The recorded name wins over zeta.rvi on disk, and the test makes none of these files. Folders
  // and the last extension are dropped, so "scenario.final.rvi" keeps its inner dot. "x/.." has no
  // usable file name and gives "model".
  for (auto [primary, stem] : {std::pair("scenario.final.rvi", "scenario.final"), std::pair("sub/base.case.rvi", "base.case"),
                               std::pair("model.rvi", "model"), std::pair("x/..", "model")}) {
    store_.set_primary_rvi(p.id, primary);
    EXPECT_EQ(store_.primary_rvi_stem(p.id), stem) << primary;
  }
  // A copy under a new id with its workspace path cleared, saved straight to the store, gives a
  // record without a workspace.
  project_store::Project bare = p;
  bare.id = "bare";
  bare.workspace_path.reset();
  store_.save(bare);
  EXPECT_EQ(failure([&] { store_.primary_rvi_stem("bare"); }),
            std::pair(400, std::string("Project has no workspace path")));
  EXPECT_EQ(failure([&] { store_.model_dir("bare"); }), std::pair(400, std::string("Project has no workspace path")));
}

// The editor names a file by its path from the model folder; a name that would leave the
// folder is refused, never cut down to its last part.
TEST_F(Folders, ModelFilesAreNamedByTheirPathFromTheModelFolder) {
  project_store::Project p = create("Files");
  fs::path input = fs::path(*p.workspace_path) / "input";
  // The leading "./" is dropped from the name in the answer. The size of 22 counts bytes: 10 for
  // ":StartDate", a space, 10 for the date and the newline.
  auto written = store_.write_model_file(p.id, "./model.rvi", ":StartDate 2000-01-01\n");
  EXPECT_EQ(json::write_compact(written),
            R"({"file_type":"rvi","filename":"model.rvi","content":":StartDate 2000-01-01\n","size":22,"version":")" +
                project_store::content_version(":StartDate 2000-01-01\n") + R"(","encoding":"utf-8"})");
  EXPECT_TRUE(fs::exists(input / "model.rvi"));
  EXPECT_FALSE(fs::exists(fs::path(*p.workspace_path) / "model.rvi"));
  // The project had no primary, so the first .rvi written directly into the model folder is
  // recorded as one.
  EXPECT_EQ(store_.load(p.id).primary_rvi.value_or(""), "model.rvi");

  auto read = store_.read_model_file(p.id, "model.rvi");
  EXPECT_EQ(read.at("filename").as_string(), "model.rvi");
  EXPECT_EQ(read.at("file_type").as_string(), "rvi");
  // A file of a folder of the model folder, by its path; an .rvi there is not the one the project runs.
  fs::create_directories(input / "sub");
  // The double slash is folded: the file is read back as "sub/other.rvi".
  store_.write_model_file(p.id, "sub//other.rvi", "x");
  EXPECT_EQ(read_text(input / "sub" / "other.rvi"), "x");
  EXPECT_EQ(store_.read_model_file(p.id, "sub/other.rvi").at("filename").as_string(), "sub/other.rvi");
  EXPECT_EQ(failure([&] { store_.write_model_file(p.id, "none/x.rvt", "x"); }),
            std::pair(400, std::string("There is no folder none in the model folder, so none/x.rvt was not saved. Save "
                                       "it in a folder the model folder has, or make the folder first.")));
  EXPECT_FALSE(fs::exists(input / "none"));

  // A later .rvi does not take over from the recorded primary.
  store_.write_model_file(p.id, "second.RVI", "x");
  EXPECT_EQ(store_.load(p.id).primary_rvi.value_or(""), "model.rvi");

  // These name no file at all and get a shorter refusal than the paths that lead out of the
  // folder.
  for (const char* bad : {"", ".", "..", "/"})
    EXPECT_EQ(failure([&] { store_.read_model_file(p.id, bad); }), std::pair(400, std::string("Invalid filename")))
        << bad;
  // "a/.." comes back to the model folder itself, and "sub/../../model.rvi" goes one level down
  // and two up. Reading, writing and deleting must all refuse with the same text, so that none of
  // them is a way around the others.
  for (const std::string outside : {"../model.rvi", "a/..", "/etc/passwd", "sub/../../model.rvi"})
    for (const auto& road : std::vector<std::function<void()>>{
             [&] { store_.read_model_file(p.id, outside); }, [&] { store_.write_model_file(p.id, outside, "x"); },
             [&] { store_.delete_model_file(p.id, outside); }})
      EXPECT_EQ(failure(road),
                std::pair(400, "\u201c" + outside +
                                   "\u201d is not the name of a file in the model folder: the editor opens and saves "
                                   "files of the model folder only. Name the file by its path from the model folder, "
                                   "such as data_obs/flow.rvt."));
  EXPECT_EQ(failure([&] { store_.read_model_file(p.id, "sub/none.rvp"); }),
            std::pair(404, std::string("File not found: sub/none.rvp")));

  store_.delete_model_file(p.id, "none.rvp");  // nothing to delete: fine
  store_.delete_model_file(p.id, "model.rvi");
  EXPECT_FALSE(fs::exists(input / "model.rvi"));
  // Deleting the file leaves the record alone: the primary still names model.rvi, though it is
  // gone.
  EXPECT_EQ(store_.load(p.id).primary_rvi.value_or(""), "model.rvi");
  // A directory with a model file's name passes the name check, so the failure comes from the file
  // operation and is a 500. The directory must still be there after the delete.
  fs::create_directories(input / "dir.rvp");
  EXPECT_EQ(failure([&] { store_.delete_model_file(p.id, "dir.rvp"); }).first, 500);
  EXPECT_TRUE(fs::is_directory(input / "dir.rvp"));
  EXPECT_EQ(failure([&] { store_.read_model_file(p.id, "dir.rvp"); }).first, 500);
}

TEST_F(Folders, ModelFileListCarriesSizesAndTimes) {
  project_store::Project p = create("List");
  fs::path input = fs::path(*p.workspace_path) / "input";
  write_text(input / "b.rvp", "12345");
  write_text(input / "a.rvi", "1");
  write_text(input / "readme.md", "x");
  // A quarter of a second past the full one, so the expected time ends in ".250" and shows that
  // milliseconds are kept.
  const struct timespec times[2] = {{1700000000, 250000000}, {1700000000, 250000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (input / "b.rvp").c_str(), times, 0), 0);
  // The second argument holds the names to mark as read: a.rvi gets true and b.rvp false.
  // readme.md is not a Raven file and is not listed.
  auto list = store_.list_model_files(p.id, {"a.rvi"});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].at("filename").as_string(), "a.rvi");
  EXPECT_EQ(list[0].at("read"), true);
  EXPECT_EQ(json::write_compact(list[1]),
            R"({"file_type":"rvp","filename":"b.rvp","size":5,"modified_at":"2023-11-14T22:13:20.250+00:00",)"
            R"("read":false})");
}

TEST_F(Folders, WritingAModelFileKeepsALinkedFileShared) {
  project_store::Project p = create("Linked");
  fs::path input = fs::path(*p.workspace_path) / "input";
  // A link to another file of the model folder is written through and stays a link.
  write_text(input / "shared.rvp", "old");
  // A relative link is resolved from the folder it lies in, so this one stays inside the model
  // folder.
  fs::create_symlink("shared.rvp", input / "linked.rvp");
  store_.write_model_file(p.id, "linked.rvp", "new");
  EXPECT_TRUE(fs::is_symlink(input / "linked.rvp"));
  EXPECT_EQ(read_text(input / "shared.rvp"), "new");
  // One out of the model folder is never written through: the file it leads to stays as it was.
  write_text(tmp_.path() / "outside.rvp", "old");
  fs::create_symlink(tmp_.path() / "outside.rvp", input / "outside.rvp");
  // Refused with a conflict, and the link is not replaced by a regular file either.
  EXPECT_EQ(failure([&] { store_.write_model_file(p.id, "outside.rvp", "new"); }).first, 409);
  EXPECT_TRUE(fs::is_symlink(input / "outside.rvp"));
  EXPECT_EQ(read_text(tmp_.path() / "outside.rvp"), "old");
}

TEST_F(Folders, PreferencesAreStoredClearedAndLeftAlone) {
  project_store::Project p = create("Prefs");
  auto answer = [&](const char* body) { return json::write_compact(store_.update_preferences(p.id, json::parse(body))); };
  EXPECT_EQ(json::write_compact(store_.preferences(p.id)),
            R"({"preferences":{},"uses_project_overrides":false,"effective_preferences":{}})");
  EXPECT_EQ(answer(R"({"preferences":{"ui":{"theme":"dark"}}})"),
            R"({"preferences":{"ui":{"theme":"dark"}},"uses_project_overrides":true,"effective_preferences":{"ui":{"theme":"dark"}}})");
  // The file holds the inner preferences object alone, indented by two spaces and without a final
  // newline.
  EXPECT_EQ(read_text(root_ / "registry" / p.id / "preferences.json"), "{\n  \"ui\": {\n    \"theme\": \"dark\"\n  }\n}");
  // The text "true" is not the boolean, and there is no "preferences" key, so the stored value
  // stays.
  EXPECT_EQ(answer(R"({"clear":"true","other":1})"),
            R"({"preferences":{"ui":{"theme":"dark"}},"uses_project_overrides":true,"effective_preferences":{"ui":{"theme":"dark"}}})");
  // When both are given, clearing wins and the new preferences are not stored.
  EXPECT_EQ(answer(R"({"clear":true,"preferences":{"a":1}})"),
            R"({"preferences":{},"uses_project_overrides":false,"effective_preferences":{}})");
  // Clearing twice is no error.
  EXPECT_EQ(answer(R"({"clear":true})"), R"({"preferences":{},"uses_project_overrides":false,"effective_preferences":{}})");
  // null is a value like others: it is stored and counts as an override, unlike a cleared state.
  EXPECT_EQ(answer(R"({"preferences":null})"),
            R"({"preferences":null,"uses_project_overrides":true,"effective_preferences":null})");
  // A body that is not an object changes nothing, so the null stored before comes back.
  EXPECT_EQ(answer("[1,2]"), R"({"preferences":null,"uses_project_overrides":true,"effective_preferences":null})");

  write_text(root_ / "registry" / p.id / "preferences.json", "{broken");
  // A damaged file is reported rather than taken for empty preferences, which would hide the
  // user's settings.
  EXPECT_EQ(failure([&] { store_.preferences(p.id); }).first, 500);
  EXPECT_EQ(failure([&] { store_.preferences("nope"); }), std::pair(404, std::string("Project not found")));
}

TEST_F(Folders, StateFolderIsMadeForExistingProjectsOnly) {
  project_store::Project p = create("State");
  fs::remove_all(root_ / "registry" / p.id / "x");
  EXPECT_EQ(store_.state_dir(p.id), root_ / "registry" / p.id);
  EXPECT_EQ(failure([&] { store_.state_dir("nope"); }), std::pair(404, std::string("Project not found")));
  // The unknown id is refused before a folder is made, so a mistyped one leaves no stray entry in
  // the registry.
  EXPECT_FALSE(fs::exists(root_ / "registry" / "nope"));
}

}  // namespace
}  // namespace tolvane::testing

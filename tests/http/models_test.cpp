// The model file routes, the output options of a project and the .rvp repair, against the
// real server.
#include "core/atomic_write.hpp"
#include "core/ids.hpp"
#include "core/json.hpp"
#include "services/project_store/project_store.hpp"
#include "support/json_fields.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <regex>
#include <sstream>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

// A filename of nullopt leaves the filename parameter out of the part's header altogether, which
// is not the same as sending an empty name.
struct Part {
  std::optional<std::string> filename;
  std::string bytes;
};

// Builds the multipart body by hand, so a test can send names and bytes an ordinary client might
// not. The boundary XyZ must match the one in the content type that upload sends, and no part's
// bytes may contain it. Bytes go in as they are, NULs included.
std::string form_of(const std::vector<Part>& parts) {
  std::string body;
  for (const auto& p : parts) {
    body += "--XyZ\r\nContent-Disposition: form-data; name=\"file\"";
    if (p.filename) body += "; filename=\"" + *p.filename + "\"";
    body += "\r\nContent-Type: application/octet-stream\r\n\r\n" + p.bytes + "\r\n";
  }
  return body + "--XyZ--\r\n";
}

class ModelRoutes : public ::testing::Test {
 protected:
  TestServer server_;
  std::string id_;
  fs::path model_;

  // Creates an empty custom project through the API and takes its input folder as model_, so tests
  // can check on disk what the routes did. A failed ASSERT here keeps the test body from running
  // with an empty id_.
  void SetUp() override {
    auto r = server_.post_json("/api/projects", R"({"name":"Files","model_type":"custom"})");
    ASSERT_EQ(r.status, 201) << r.body;
    id_ = str(r.json(), "id");
    model_ = fs::path(str(r.json(), "workspace_path")) / "input";
  }

  // The name goes into the address unchanged, so the caller must percent-encode it:
  // "sub%2Fblank.rvt" stands for sub/blank.rvt. Without a name this is the address of the list.
  std::string files_url(const std::string& name = "") const {
    return "/api/models/" + id_ + "/files" + (name.empty() ? "" : "/" + name);
  }
  HttpResponse upload(const std::vector<Part>& parts) const {
    return server_.request("POST", "/api/models/" + id_ + "/upload", form_of(parts), "multipart/form-data; boundary=XyZ");
  }
  HttpResponse validate(const std::string& name) const {
    return server_.request("POST", "/api/models/" + id_ + "/validate/" + name);
  }
  // Keeps the server's order, so the comparisons with a whole vector check the order of the list
  // as well as its content.
  std::vector<std::string> listed() const {
    std::vector<std::string> out;
    auto list = server_.get(files_url()).json();
    for (const auto& f : list.as_array()) out.push_back(str(f, "filename"));
    return out;
  }
};

// Compares the whole body and not just the detail text, so an extra key in an error answer fails
// too. Writing both sides compactly keeps white space out of the comparison.
void expect_detail(const HttpResponse& r, int status, std::string_view detail) {
  EXPECT_EQ(r.status, status) << r.body;
  EXPECT_EQ(json::write_compact(r.json()), json::write_compact(boost::json::object{{"detail", detail}}));
}

TEST_F(ModelRoutes, SaveReadListAndDelete) {
  EXPECT_EQ(server_.get(files_url()).body, "[]");

  // The name in the address wins over the body's "other.rvi", and the type follows from the
  // extension, not from "x". The size is in bytes: ":Duration" is 9, the blank 1, "10" 2 and the
  // newline 1, which makes 13.
  auto saved = server_.post_json(files_url("basin.rvi"), R"({"content":":Duration 10\n","filename":"other.rvi","file_type":"x"})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.body, R"({"file_type":"rvi","filename":"basin.rvi","content":":Duration 10\n","size":13,"version":")" +
                            project_store::content_version(":Duration 10\n") + R"(","encoding":"utf-8"})");
  EXPECT_FALSE(fs::exists(model_ / "other.rvi"));
  // Saving the first .rvi of an empty project also makes it the project's main file.
  EXPECT_EQ(str(server_.get("/api/projects/" + id_).json(), "primary_rvi"), "basin.rvi");

  auto list = server_.get(files_url()).json().as_array();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(str(list[0], "filename"), "basin.rvi");
  EXPECT_EQ(list[0].at("size").as_int64(), 13);

  EXPECT_EQ(server_.get(files_url("basin.rvi")).body, saved.body);
  expect_detail(server_.get(files_url("missing.rvp")), 404, "File not found: missing.rvp");
  expect_detail(server_.get(files_url("..")), 400, "Invalid filename");

  // Empty text is valid content and makes an empty file. A null, a number or a key in another
  // letter case is refused with 422 instead of being taken as empty.
  EXPECT_EQ(server_.post_json(files_url("empty.rvc"), R"({"content":""})").status, 200);
  for (const char* body : {R"({"content":null})", R"({"content":5})", R"({"Content":"x"})"})
    EXPECT_EQ(server_.post_json(files_url("x.rvp"), body).status, 422) << body;

  auto gone = server_.del(files_url("basin.rvi"));
  EXPECT_EQ(gone.status, 204);
  EXPECT_EQ(gone.body, "");
  // Deleting a file that is already gone succeeds as well, so a repeated request does no harm.
  EXPECT_EQ(server_.del(files_url("basin.rvi")).status, 204);
  EXPECT_EQ(listed(), (std::vector<std::string>{"empty.rvc"}));
}

// The editor's save writes a file of the model folder under the name it is given: a name
// Windows cannot open is refused for a new file, and a name with folders is never cut down
// to its last part.
TEST_F(ModelRoutes, TheEditorSavesOnlyNamesOfTheModelFolderThatWindowsCanOpen) {
  const std::string choose = ". Choose another name, so that the model folder can be shared.";
  const std::string windows = "Windows cannot open a file named \u201c";
  // The address and the name are kept apart because %2F reaches the server as a slash inside the
  // name, not as a further step of the route. The names near the end, such as CONFIG.rvt,
  // COM10.rvh and nul_basin.rvt, only begin like device names and must be saved.
  const struct {
    std::string in_url;  // as the address carries it
    std::string name;    // as the server reads it
    std::string refusal;  // empty: saved
  } cases[] = {
      {"CON", "CON", windows + "CON\u201d: CON is a name Windows keeps for a device" + choose},
      {"NUL.rvt", "NUL.rvt", windows + "NUL.rvt\u201d: NUL is a name Windows keeps for a device" + choose},
      {"nul%20.rvt", "nul .rvt", windows + "nul .rvt\u201d: nul is a name Windows keeps for a device" + choose},
      {"com1.rvh", "com1.rvh", windows + "com1.rvh\u201d: com1 is a name Windows keeps for a device" + choose},
      {"LPT9", "LPT9", windows + "LPT9\u201d: LPT9 is a name Windows keeps for a device" + choose},
      {"a:b.rvt", "a:b.rvt", windows + "a:b.rvt\u201d: it holds the character \u201c:\u201d" + choose},
      {"a%5Cb.rvt", "a\\b.rvt", windows + "a\\b.rvt\u201d: it holds the character \u201c\\\u201d" + choose},
      {"what%3F.rvt", "what?.rvt", windows + "what?.rvt\u201d: it holds the character \u201c?\u201d" + choose},
      {"model.rvt.", "model.rvt.", windows + "model.rvt.\u201d: it ends in a dot" + choose},
      {"model.rvt%20", "model.rvt ", windows + "model.rvt \u201d: it ends in a blank" + choose},
      {"..%2F..%2Fetc%2Fpasswd", "../../etc/passwd",
       "\u201c../../etc/passwd\u201d is not the name of a file in the model folder: the editor opens and saves files "
       "of the model folder only. Name the file by its path from the model folder, such as data_obs/flow.rvt."},
      {"%2Fetc%2Fpasswd", "/etc/passwd",
       "\u201c/etc/passwd\u201d is not the name of a file in the model folder: the editor opens and saves files of "
       "the model folder only. Name the file by its path from the model folder, such as data_obs/flow.rvt."},
      {"sub%2Fmodel.rvt", "sub/model.rvt",
       "There is no folder sub in the model folder, so sub/model.rvt was not saved. Save it in a folder the model "
       "folder has, or make the folder first."},
      {"data_obs%2Fflow.rvt", "data_obs/flow.rvt", ""},
      {"data_obs%2FCON", "data_obs/CON", windows + "CON\u201d: CON is a name Windows keeps for a device" + choose},
      {"CONFIG.rvt", "CONFIG.rvt", ""},
      {"console.rvi", "console.rvi", ""},
      {"COM10.rvh", "COM10.rvh", ""},
      {"nul_basin.rvt", "nul_basin.rvt", ""},
  };
  // data_obs has to exist before the loop, while sub must not: the same kind of path is saved in
  // the first and refused in the second, because a save does not make folders.
  fs::create_directories(model_ / "data_obs");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = server_.post_json(files_url(c.in_url), R"({"content":"x\n"})");
    if (c.refusal.empty()) {
      EXPECT_EQ(r.status, 200) << r.body;
      EXPECT_TRUE(fs::exists(model_ / c.name));
    } else {
      expect_detail(r, 400, c.refusal);
      // relative_path drops the leading slash of "/etc/passwd"; joining the absolute path to
      // model_ would give /etc/passwd itself and test the machine's own file. symlink_status does
      // not follow links, so even a dangling link left under the name would be noticed.
      EXPECT_FALSE(fs::exists(fs::symlink_status(model_ / fs::path(c.name).relative_path())));
    }
  }
  // Had either path ending in passwd been cut down to its last part, the file would be here.
  EXPECT_FALSE(fs::exists(model_ / "passwd"));
  expect_detail(server_.post_json(files_url(".."), R"({"content":"x\n"})"), 400, "Invalid filename");
  // A file that already has such a name (a folder opened from Linux) is saved as it is named.
  files::atomic_write(model_ / "a:b.rvt", "old\n");
  // The loop above had the same name refused as a new file. Now it is on disk, written past the
  // route, and the save goes through.
  EXPECT_EQ(server_.post_json(files_url("a:b.rvt"), R"({"content":"new\n"})").status, 200);
  EXPECT_EQ(files::read_file(model_ / "a:b.rvt"), "new\n");
}

TEST_F(ModelRoutes, ValidateReportsSyntaxErrorsByLine) {
  server_.post_json(files_url("model.rvi"), R"({"content":":Duration 0\n:StartDate 2000-01-01\n:TimeStep 1:00\n"})");
  auto r = validate("model.rvi");
  ASSERT_EQ(r.status, 200) << r.body;
  // One piece of the expected text uses the raw string delimiter x because its message holds a
  // closing bracket followed by a quote, which would end a plain raw string early.
  EXPECT_EQ(r.body, R"({"filename":"model.rvi","valid":false,"warnings":[],"errors":[)"
                    R"({"severity":"error","category":"syntax","message":":Duration \"0\" is not a positive number of days",)"
                    R"("file":"model.rvi","line":1,"suggestion":null},)"
                    R"({"severity":"error","category":"syntax",)"
                    R"x("message":":TimeStep \"1:00\" is not a time step (days, e.g. 1.0, or hh:mm:ss)",)x"
                    R"("file":"model.rvi","line":3,"suggestion":null}]})");

  // A file of blanks, tabs and newlines counts as empty. That is a warning, not an error, so valid
  // stays true.
  server_.post_json(files_url("blank.rvt"), R"({"content":"  \n\n\t"})");
  EXPECT_EQ(validate("blank.rvt").body, R"({"filename":"blank.rvt","valid":true,"warnings":["File is empty"],"errors":[]})");
  // A file of a folder of the model folder, by its path.
  fs::create_directories(model_ / "sub");
  server_.post_json(files_url("sub%2Fblank.rvt"), R"({"content":"  \n"})");
  EXPECT_EQ(str(server_.request("POST", "/api/models/" + id_ + "/validate/sub%2Fblank.rvt").json(), "filename"),
            "sub/blank.rvt");
  expect_detail(validate("nothing.rvi"), 404, "File not found: nothing.rvi");
}

TEST_F(ModelRoutes, UploadStoresEachPartUnderItsLastNameComponent) {
  // The length is given because the literal holds a NUL, where a std::string built from the
  // pointer alone would stop. The 12 bytes are P, K, 03, 04, FF, 00, FE, a blank and the four
  // letters of text.
  const std::string binary("PK\x03\x04\xFF\x00\xFE text", 12);
  // Three kinds of part in one form: a name with a folder in it, bytes that are not UTF-8, and a
  // part with no name at all.
  auto r = upload({{"sub/model.rvt", ":Gauge\n"}, {"forcing.rvt", binary}, {std::nullopt, "loose"}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto answer = r.json();
  EXPECT_EQ(answer.at("uploaded").as_int64(), 3);
  auto files = answer.at("files").as_array();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(json::write_compact(files[0]), R"({"file_type":"rvt","filename":"model.rvt","content":":Gauge\n","size":7,"version":")" +
                                              project_store::content_version(":Gauge\n") +
                                              R"(","encoding":"utf-8","note":")" +
                                              "\u201csub/model.rvt\u201d was saved as model.rvt in the model folder.\"}");
  EXPECT_EQ(str(files[1], "filename"), "forcing.rvt");
  // Shown as the editor reads it: bytes that are not UTF-8 read as Windows-1252.
  EXPECT_EQ(str(files[1], "content"), "PK\x03\x04\xC3\xBF" + std::string("\0", 1) + "\xC3\xBE text");
  EXPECT_EQ(str(files[1], "encoding"), "windows-1252");
  EXPECT_EQ(files[1].at("size").as_int64(), 12);
  EXPECT_EQ(str(files[2], "filename"), "upload.bin");
  // Where the name saved is not the one sent, the answer says so.
  EXPECT_FALSE(files[1].as_object().contains("note"));
  EXPECT_EQ(str(files[2], "note"), "A file sent without a name was saved as upload.bin in the model folder.");

  EXPECT_EQ(files::read_file(model_ / "model.rvt"), ":Gauge\n");
  EXPECT_EQ(files::read_file(model_ / "forcing.rvt"), binary);  // the bytes as they came
  EXPECT_EQ(files::read_file(model_ / "upload.bin"), "loose");
  // A file that is no Raven file is shown with U+FFFD in place of the bytes that are not UTF-8.
  auto other = upload({{"grid.nc", binary}});
  ASSERT_EQ(other.status, 200) << other.body;
  EXPECT_EQ(str(other.json().at("files").at(0), "content"),
            "PK\x03\x04\xEF\xBF\xBD" + std::string("\0", 1) + "\xEF\xBF\xBD text");
  EXPECT_FALSE(fs::exists(model_ / "sub"));
  // upload.bin and grid.nc were stored too, but the list leaves them out.
  EXPECT_EQ(listed(), (std::vector<std::string>{"forcing.rvt", "model.rvt"}));
}

TEST_F(ModelRoutes, UploadFailuresSayWhy) {
  // Every part is checked before the first is written.
  expect_detail(upload({{"first.rvp", "never"}, {"..", "never"}}), 400, "Invalid filename");
  EXPECT_FALSE(fs::exists(model_ / "first.rvp"));

  // A closing boundary alone is a form without parts and gets its own message.
  expect_detail(server_.request("POST", "/api/models/" + id_ + "/upload", "--XyZ--\r\n", "multipart/form-data; boundary=XyZ"),
                400, "No files found in upload");
  // The part's headers never end, so the form cannot be parsed. Only the shape of the answer is
  // checked, not its wording.
  auto broken = server_.request("POST", "/api/models/" + id_ + "/upload", "--XyZ\r\nno headers end",
                                "multipart/form-data; boundary=XyZ");
  EXPECT_EQ(broken.status, 400) << broken.body;
  EXPECT_TRUE(broken.json().at("detail").is_string());

  // At 2097162 bytes of content the upload is refused as a whole and no cut-off file is left. The
  // failure message prints only the first 200 characters of the body, in case the server echoes
  // the content.
  auto big = upload({{"huge.rvt", std::string(2 * 1024 * 1024 + 10, 'x')}});
  EXPECT_EQ(big.status, 400) << big.body.substr(0, 200);
  EXPECT_FALSE(fs::exists(model_ / "huge.rvt"));

  expect_detail(server_.request("POST", "/api/models/not-a-project/upload", form_of({{"a.rvt", "x"}}),
                                "multipart/form-data; boundary=XyZ"),
                404, "Project not found");
}

// a.rvi exists nowhere, so the exact detail matters: it shows that the project is looked up first
// and the answer is not "File not found".
TEST_F(ModelRoutes, UnknownProjectIsNotFoundEverywhere) {
  const std::string base = "/api/models/no-such-project";
  expect_detail(server_.get(base + "/files"), 404, "Project not found");
  expect_detail(server_.get(base + "/files/a.rvi"), 404, "Project not found");
  expect_detail(server_.post_json(base + "/files/a.rvi", R"({"content":""})"), 404, "Project not found");
  expect_detail(server_.request("POST", base + "/validate/a.rvi"), 404, "Project not found");
  expect_detail(server_.request("POST", base + "/repair-rvp-visual-format"), 404, "Project not found");
}

// Two parameters the repair can place in tables and one it cannot, so that both the applied and
// the unmapped lists have something to show.
constexpr std::string_view kLegacyRvp =
    ":FileType rvp ASCII Raven 2.8\n"
    ":Parameters\n"
    "  POROSITY 0.33\n"
    "  HBV_BETA 1.7\n"
    "  MY_OWN_PARAMETER 4.5\n"
    ":EndParameters\n";

// A folder that does not exist gives an empty list, where the iterator would throw. The iterator
// promises no order, so callers should compare the count or a single name.
std::vector<std::string> backups_in(const fs::path& dir) {
  std::vector<std::string> out;
  if (fs::exists(dir))
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

TEST_F(ModelRoutes, RepairRebuildsALegacyRvpAndKeepsABackup) {
  files::atomic_write(model_ / "model.rvp", kLegacyRvp);
  auto r = server_.request("POST", "/api/models/" + id_ + "/repair-rvp-visual-format");
  ASSERT_EQ(r.status, 200) << r.body;
  auto answer = r.json();
  EXPECT_TRUE(answer.at("repaired").as_bool());
  // The three preserved are the two applied and the one unmapped. The applied names come back in
  // alphabetical order: POROSITY stands first in the file but second here.
  EXPECT_EQ(answer.at("preserved_count").as_int64(), 3);
  EXPECT_EQ(json::write_compact(answer.at("applied")), R"(["HBV_BETA","POROSITY"])");
  EXPECT_EQ(json::write_compact(answer.at("unmapped")), R"(["MY_OWN_PARAMETER"])");
  std::string content = str(answer, "content");
  EXPECT_EQ(files::read_file(model_ / "model.rvp"), content);
  EXPECT_NE(content.find(":SoilParameterList"), std::string::npos);

  // The copy goes to the project's folder in the server's registry, not beside the .rvp in the
  // model folder.
  fs::path backups = server_.store() / "registry" / id_ / "backups";
  auto names = backups_in(backups);
  ASSERT_EQ(names.size(), 1u);
  // The stamp in the name is eight, six and three digits joined by hyphens, put between the full
  // file name and .bak.
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(model\.rvp\.\d{8}-\d{6}-\d{3}\.bak)"))) << names[0];
  EXPECT_EQ(str(answer, "backup_path"), (backups / names[0]).string());
  EXPECT_EQ(files::read_file(backups / names[0]), kLegacyRvp);

  // The repaired file is recognised by now, so a second run answers without rewriting it and adds
  // no second backup.
  auto again = server_.request("POST", "/api/models/" + id_ + "/repair-rvp-visual-format");
  EXPECT_EQ(again.body, R"({"success":true,"repaired":false,"message":"The RVP already uses parameter tables."})");
  EXPECT_EQ(backups_in(backups).size(), 1u);

  fs::remove(model_ / "model.rvp");
  expect_detail(server_.request("POST", "/api/models/" + id_ + "/repair-rvp-visual-format"), 404,
                "No RVP file to repair.");
}

// Without a lock around reading, backing up and writing, both requests could find the old format,
// both report a repair and leave two backups. Run one after the other, the second finds the tables
// already there.
TEST_F(ModelRoutes, TwoRepairsAtOnceRunOneAfterTheOther) {
  files::atomic_write(model_ / "model.rvp", kLegacyRvp);
  auto repair = [&] { return server_.request("POST", "/api/models/" + id_ + "/repair-rvp-visual-format"); };
  auto a = std::async(std::launch::async, repair);
  auto b = std::async(std::launch::async, repair);
  auto ra = a.get(), rb = b.get();
  ASSERT_EQ(ra.status, 200) << ra.body;
  ASSERT_EQ(rb.status, 200) << rb.body;
  // Two bools that differ mean exactly one request did the repair, whichever came first.
  EXPECT_NE(ra.json().at("repaired").as_bool(), rb.json().at("repaired").as_bool());
  EXPECT_EQ(backups_in(server_.store() / "registry" / id_ / "backups").size(), 1u);
}

// Output options on a copy of a real model.
class OutputOptionRoutes : public ::testing::Test {
 protected:
  TestServer server_;
  TempDir copy_;
  std::string id_;
  fs::path rvi_;

  void SetUp() override {
    // Has to come before fixtures_dir() is dereferenced, which is valid only when the fixtures are
    // present.
    TOLVANE_REQUIRE_FIXTURES();
    fs::path model = copy_.path() / "Salmon_HBV";
    fs::copy(*fixtures_dir() / "raven-models" / "Salmon_HBV", model, fs::copy_options::recursive);
    auto r = server_.post_json("/api/projects/open-folder", json::write_compact(boost::json::object{{"path", model.string()}}));
    ASSERT_EQ(r.status, 201) << r.body;
    id_ = str(r.json(), "id");
    rvi_ = model / "raven-hbv-salmon.rvi";
  }

  HttpResponse apply(std::string_view preset) const {
    return server_.post_json("/api/projects/" + id_ + "/output-options/apply-preset",
                             json::write_compact(boost::json::object{{"preset_id", preset}}));
  }
};

// The lines that are not output switches, blank lines left out, "\r" endings dropped.
std::vector<std::string> other_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // On a line of blanks find_first_not_of gives npos, and substr would throw. The min turns that
    // into the line's length: for three blanks it is substr(3), an empty string.
    std::string trimmed = line.substr(std::min(line.size(), line.find_first_not_of(" \t")));
    if (trimmed.empty() || trimmed.starts_with("# Output Options") || trimmed.starts_with(":WriteForcingFunctions") ||
        trimmed.starts_with(":CustomOutput"))
      continue;
    // Keeps the untrimmed line, so a change of indentation counts as a difference.
    out.push_back(line);
  }
  return out;
}

TEST_F(OutputOptionRoutes, ReadsTheModel) {
  auto r = server_.get("/api/projects/" + id_ + "/output-options");
  ASSERT_EQ(r.status, 200) << r.body;
  auto doc = r.json();
  EXPECT_EQ(str(doc, "rvi_filename"), "raven-hbv-salmon.rvi");
  auto processes = doc.at("capabilities").at("processes").as_array();
  EXPECT_EQ(processes.size(), 19u);
  EXPECT_EQ(processes[0].as_string(), "SnowRefreeze");
  // The ids come in alphabetical order, not in the order of the .rvi. The four here are the
  // model's starting point, to which the presets below add.
  EXPECT_EQ(json::write_compact(doc.at("enabled_option_ids")),
            R"(["flag_write_forcing_functions","standard_diagnostics","standard_hydrographs","standard_watershed_storage"])");
  expect_detail(server_.get("/api/projects/no-such-project/output-options"), 404, "Project not found");
}

TEST_F(OutputOptionRoutes, PresetIsIdempotentAndKeepsEveryOtherLine) {
  std::string original = files::read_file(rvi_);
  auto first = apply("snowpack_storage");
  ASSERT_EQ(first.status, 200) << first.body;
  auto doc = first.json();
  EXPECT_EQ(str(doc, "saved_rvi"), "raven-hbv-salmon.rvi");
  EXPECT_EQ(str(doc, "applied_preset"), "snowpack_storage");
  auto keys = doc.as_object();
  // A Boost.JSON object keeps its keys in the order they were inserted, so this pins saved_rvi as
  // the last key but one.
  EXPECT_EQ(std::prev(keys.end(), 2)->key(), "saved_rvi");
  // The preset brings custom_snow, custom_soil0 and custom_soil1; the other four ids were on
  // before.
  EXPECT_EQ(json::write_compact(doc.at("enabled_option_ids")),
            R"(["custom_snow","custom_soil0","custom_soil1","flag_write_forcing_functions",)"
            R"("standard_diagnostics","standard_hydrographs","standard_watershed_storage"])");

  std::string once = files::read_file(rvi_);
  EXPECT_EQ(once.find('\r'), std::string::npos);
  // The two groups go to different places: the plain switch stands before the processes block, the
  // custom outputs directly after it. The trailing "#---" shows that the model's next comment line
  // follows with nothing in between.
  EXPECT_NE(once.find("\n\n# Output Options\n:WriteForcingFunctions\n:HydrologicProcesses\n"), std::string::npos);
  EXPECT_NE(once.find(":EndHydrologicProcesses\n\n# Output Options: custom outputs\n"
                      ":CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED\n"
                      ":CustomOutput DAILY AVERAGE SOIL[0] ENTIRE_WATERSHED\n"
                      ":CustomOutput DAILY AVERAGE SOIL[1] ENTIRE_WATERSHED\n#---"),
            std::string::npos);
  EXPECT_EQ(other_lines(once), other_lines(original));

  // The second run must find its own lines and leave the file the same to the byte, with no
  // repeated heading or blank line.
  ASSERT_EQ(apply("snowpack_storage").status, 200);
  EXPECT_EQ(files::read_file(rvi_), once);

  // A second preset adds its lines; the custom lines stay in catalogue order.
  ASSERT_EQ(apply("watershed_forcings").status, 200);
  std::string both = files::read_file(rvi_);
  EXPECT_NE(both.find(":CustomOutput DAILY AVERAGE SOIL[1] ENTIRE_WATERSHED\n"
                      ":CustomOutput DAILY AVERAGE PET ENTIRE_WATERSHED\n"
                      ":CustomOutput DAILY AVERAGE PRECIP ENTIRE_WATERSHED\n"
                      ":CustomOutput DAILY AVERAGE POTENTIAL_MELT ENTIRE_WATERSHED\n"),
            std::string::npos);
  EXPECT_EQ(other_lines(both), other_lines(original));
}

TEST_F(OutputOptionRoutes, PresetKeepsTheUsersOwnCustomOutputs) {
  // It names the same variable as the catalogue's SOIL[0] option but another period, statistic and
  // area, so it must neither count as that option nor be replaced by it.
  const std::string mine = ":CustomOutput MONTHLY MAXIMUM SOIL[0] BY_BASIN";
  std::string text = files::read_file(rvi_);
  files::atomic_write(rvi_, text + mine + "\n");
  ASSERT_EQ(apply("results_essentials").status, 200);
  std::string after = files::read_file(rvi_);
  EXPECT_NE(after.find("\n" + mine + "\n"), std::string::npos);
  // Only the preset's own options are written: the user's SOIL[0] output brings no other.
  EXPECT_EQ(after.find(":CustomOutput DAILY AVERAGE SOIL[0]"), std::string::npos);

  ASSERT_EQ(apply("snowpack_storage").status, 200);
  after = files::read_file(rvi_);
  EXPECT_NE(after.find("\n" + mine + "\n"), std::string::npos);
  // The user's line does not stand in for the preset's: both SOIL[0] outputs are now in the file.
  EXPECT_NE(after.find(":CustomOutput DAILY AVERAGE SOIL[0] ENTIRE_WATERSHED\n"), std::string::npos);
}

// Options as Raven reads the .rvi: a file it redirects to counts, a command in another
// letter case is a line Raven ignores (checked with Raven 4.12). A preset adds no second
// line for an option set in the redirected file, and refuses, naming the line, an .rvi
// file Raven cannot read as written, with nothing written.
TEST_F(OutputOptionRoutes, OptionsAreReadAsRavenReadsTheRviAndItsRedirects) {
  const fs::path outputs = rvi_.parent_path() / "outputs.rvi";
  std::string rvi = files::read_file(rvi_);
  const auto at = rvi.find(":WriteForcingFunctions");
  // The replace below throws when the position is npos, so a fixture without the command must stop
  // the test here.
  ASSERT_NE(at, std::string::npos);
  rvi.replace(at, std::string_view(":WriteForcingFunctions").size(), ":RedirectToFile outputs.rvi");
  files::atomic_write(rvi_, rvi);
  // The switch moves from the main file to the redirected one, and a SNOW output is added there,
  // so both can be found only by following the redirect.
  files::atomic_write(outputs, ":WriteForcingFunctions\n:CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED\n");
  // A failed request gives an empty string, which equals none of the expected lists.
  auto enabled = [&] {
    auto r = server_.get("/api/projects/" + id_ + "/output-options");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? json::write_compact(r.json().at("enabled_option_ids")) : std::string();
  };
  EXPECT_EQ(enabled(), R"(["custom_snow","flag_write_forcing_functions","standard_diagnostics",)"
                       R"("standard_hydrographs","standard_watershed_storage"])");

  ASSERT_EQ(apply("snowpack_storage").status, 200);
  const std::string after = files::read_file(rvi_);
  // Of the preset's three outputs, SNOW is already set in outputs.rvi, so only the SOIL lines are
  // written to the main file. The redirected file itself is not touched.
  EXPECT_EQ(after.find(":CustomOutput DAILY AVERAGE SNOW"), std::string::npos) << after;
  EXPECT_EQ(after.find(":WriteForcingFunctions"), std::string::npos) << after;
  EXPECT_NE(after.find(":CustomOutput DAILY AVERAGE SOIL[0] ENTIRE_WATERSHED\n"), std::string::npos) << after;
  EXPECT_EQ(files::read_file(outputs), ":WriteForcingFunctions\n:CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED\n");

  files::atomic_write(outputs, ":writeforcingfunctions\n:customoutput DAILY AVERAGE SNOW ENTIRE_WATERSHED\n");
  // The two lower-case lines turn custom_snow and the forcing switch off again. The soil outputs
  // stay on, since the preset wrote them to the main .rvi.
  EXPECT_EQ(enabled(), R"(["custom_soil0","custom_soil1","standard_diagnostics","standard_hydrographs",)"
                       R"("standard_watershed_storage"])");
  // Both lines of outputs.rvi are in the wrong letter case, and the refusal names the first.
  expect_detail(apply("snowpack_storage"), 400,
                "Raven does not know :writeforcingfunctions on line 1 of outputs.rvi: it reads commands only in their "
                "own letter case, so it ignores the line. Write :WriteForcingFunctions.");
  EXPECT_EQ(files::read_file(rvi_), after);
  // Clears the redirected file of its bad lines, so the next refusal can come only from the main
  // .rvi.
  files::atomic_write(outputs, "# none here\n");
  files::atomic_write(rvi_, after + ":customoutput DAILY AVERAGE PET ENTIRE_WATERSHED\n");
  const std::size_t line = static_cast<std::size_t>(std::count(after.begin(), after.end(), '\n')) + 1;
  expect_detail(apply("results_essentials"), 400,
                "Raven does not know :customoutput on line " + std::to_string(line) +
                    " of raven-hbv-salmon.rvi: it reads commands only in their own letter case, so it ignores the "
                    "line. Write :CustomOutput.");
  EXPECT_EQ(files::read_file(rvi_), after + ":customoutput DAILY AVERAGE PET ENTIRE_WATERSHED\n");
}

// An .rvi linked from a folder other models share: the preset's copy takes the link's
// place, and the shared file stays as it was.
TEST_F(OutputOptionRoutes, APresetOnALinkedRviLeavesTheSharedFileAsItWas) {
  const fs::path shared = copy_.path() / "shared" / "salmon.rvi";
  const std::string original = files::read_file(rvi_);
  fs::create_directories(shared.parent_path());
  files::atomic_write(shared, original);
  fs::remove(rvi_);
  fs::create_symlink(shared, rvi_);
  ASSERT_EQ(apply("snowpack_storage").status, 200);
  EXPECT_EQ(files::read_file(shared), original);
  // A regular file now stands where the link was. Writing through the link would have kept it and
  // changed the shared file instead.
  EXPECT_FALSE(fs::is_symlink(rvi_));
  EXPECT_NE(files::read_file(rvi_).find(":CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED\n"), std::string::npos);
}

TEST_F(OutputOptionRoutes, RefusesWhatItCannotApply) {
  expect_detail(apply("all"), 400, "Unknown output preset: all");
  // The preset is checked before the project: an unknown preset gives 400 even for a project that
  // does not exist, and only a known preset gets as far as the 404.
  expect_detail(server_.post_json("/api/projects/no-such-project/output-options/apply-preset", R"({"preset_id":"all"})"),
                400, "Unknown output preset: all");
  expect_detail(server_.post_json("/api/projects/no-such-project/output-options/apply-preset",
                                  R"({"preset_id":"results_essentials"})"),
                404, "Project not found");
  // A required key in another letter case counts as missing and gives 422, while the next request
  // shows that an extra key is ignored.
  EXPECT_EQ(server_.post_json("/api/projects/" + id_ + "/output-options/apply-preset", R"({"Preset_id":"x"})").status,
            422);
  EXPECT_EQ(server_.post_json("/api/projects/" + id_ + "/output-options/apply-preset",
                              R"({"preset_id":"results_essentials","more":[1,2]})")
                .status,
            200);

  // A recorded name with folders in it never leads the rewrite out of the model folder.
  auto record = server_.state().projects->load(id_);
  record.primary_rvi = "../outside.rvi";
  server_.state().projects->save(record);
  // The file really exists one level above the model, so the 404 cannot come from a missing
  // target, and its unchanged text shows that nothing was written there.
  files::atomic_write(rvi_.parent_path().parent_path() / "outside.rvi", ":End\n");
  auto r = apply("results_essentials");
  EXPECT_EQ(files::read_file(rvi_.parent_path().parent_path() / "outside.rvi"), ":End\n");
  expect_detail(r, 404,
                "The main model file outside.rvi is not in the model folder. Add it, or choose another .rvi as the "
                "main file.");
}

// Every preset on every template model: each custom output comes after the processes block,
// where Raven knows its variable, and a second application changes nothing.
TEST_F(ModelRoutes, PresetsPutCustomOutputsAfterTheProcessesOfEveryTemplate) {
  auto templates = server_.get("/api/templates/list").json().at("templates").as_array();
  // With an empty list the loop would check nothing and the test would still pass.
  ASSERT_FALSE(templates.empty());
  for (const auto& t : templates) {
    std::string template_id = str(t, "id");
    auto applied = server_.post_json("/api/templates/apply",
                                     json::write_compact(boost::json::object{{"project_id", id_}, {"template_id", template_id}}));
    ASSERT_EQ(applied.status, 200) << applied.body;
    // Asked again after each template, because the same project takes them in turn and the main
    // file's name is the one the template brings.
    fs::path rvi = model_ / str(server_.get("/api/projects/" + id_).json(), "primary_rvi");
    // The presets are applied to the same file one after another, so the later ones also meet the
    // lines written by the earlier ones.
    for (const char* preset : {"results_essentials", "snowpack_storage", "watershed_forcings"}) {
      auto body = json::write_compact(boost::json::object{{"preset_id", preset}});
      auto r = server_.post_json("/api/projects/" + id_ + "/output-options/apply-preset", body);
      ASSERT_EQ(r.status, 200) << r.body;
      std::string once = files::read_file(rvi);
      // The newlines on both sides match only a whole line that starts at the margin, not the
      // command inside a comment or an indented line.
      std::size_t processes_end = once.find("\n:EndHydrologicProcesses\n");
      ASSERT_NE(processes_end, std::string::npos) << template_id;
      std::size_t first_custom = once.find(":CustomOutput");
      // results_essentials is let off because it need not add a custom output; the other two must
      // leave at least one in the file.
      if (std::string_view(preset) != "results_essentials") {
        EXPECT_NE(first_custom, std::string::npos);
      }
      // npos is the largest size_t, so without this check a file with no custom output would pass
      // the comparison for no reason. Looking at the first one is enough, since later ones stand
      // further down.
      if (first_custom != std::string::npos) {
        EXPECT_GT(first_custom, processes_end) << template_id << " " << preset;
      }
      ASSERT_EQ(server_.post_json("/api/projects/" + id_ + "/output-options/apply-preset", body).status, 200);
      EXPECT_EQ(files::read_file(rvi), once) << template_id << " " << preset;
    }
  }
}

}  // namespace
}  // namespace tolvane::testing

/*
 * Runs validate_model on small model folders and checks the JSON report it returns: the is_valid
 * flag, the three lists of findings and the summary counts. The fixture first empties the model
 * folder, so a test starts with no files and either writes its own with write_model or brings in a
 * ready model with use_model. Some expectations compare the report as text or by index, which
 * makes key order and the order of findings part of what is checked. Unknown projects are checked
 * too, as a failure in place of a report.
 */
#include "services/diagnostics/validation.hpp"

#include "core/atomic_write.hpp"

#include "support/project_fixture.hpp"

#include <gtest/gtest.h>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using diagnostics::validate_model;

// Keeps the order of the list, so a caller can check the order of findings along with their
// wording. An issue without a message makes at() throw, which fails the test instead of passing
// over it.
std::vector<std::string> messages(const json::value& issues) {
  std::vector<std::string> out;
  for (const auto& i : issues.as_array()) out.emplace_back(i.at("message").as_string());
  return out;
}

class Validation : public ProjectFixture {
 protected:
  void SetUp() override {
    // The removal has to come first, since create_directories leaves files of an existing folder
    // where they are.
    fs::remove_all(model());
    fs::create_directories(model());
  }
};

TEST_F(Validation, EmptyFolderGivesTwoErrors) {
  // The project names a primary file that is not on disk. The report must still say that no .rvi
  // was found, and info stays empty instead of naming a primary RVI.
  store_.set_primary_rvi(id_, "model.rvi");
  // Compared as text, so key order counts. Both errors concern the folder and not one file, hence
  // the null file and line.
  const std::string expected =
      R"({"is_valid":false,"errors":[)"
      R"({"severity":"error","category":"files","message":"No .rvi file found in the model directory","file":null,"line":null,"suggestion":"Upload or create a Raven .rvi file, or apply a model template"},)"
      R"({"severity":"error","category":"files","message":"Model directory has no Raven files","file":null,"line":null,"suggestion":"Apply a template or upload model files"}],)"
      R"("warnings":[],"info":[],"summary":{"errors":2,"warnings":0,"info":0}})";
  EXPECT_EQ(json::write_compact(validate_model(store_, id_)), expected);
  // A model folder that is not there answers the same.
  fs::remove_all(store_.workspace(id_));
  EXPECT_EQ(json::write_compact(validate_model(store_, id_)), expected);
}

TEST_F(Validation, EveryFixtureModelIsValid) {
  TOLVANE_REQUIRE_FIXTURES();
  for (const char* name : {"Irondequoit", "Nith", "Salmon_GR4J", "Salmon_HBV"}) {
    SCOPED_TRACE(name);
    use_model(name);
    auto v = validate_model(store_, id_);
    // Flag, list and summary are separate parts of the report and are checked one by one. Warnings
    // are left open, so a fixture model may carry some.
    EXPECT_EQ(v.at("is_valid"), true) << json::write_compact(v);
    EXPECT_EQ(v.at("errors").as_array().size(), 0u);
    EXPECT_EQ(v.at("summary").at("errors").as_uint64(), 0u);
  }
}

TEST_F(Validation, PreRunFindingsOfTheModel) {
  TOLVANE_REQUIRE_FIXTURES();
  use_model("Salmon_GR4J");
  // The file goes after use_model has brought it in; the rest of the model stays, and the first
  // error must name the missing file.
  fs::remove(model() / "raven-gr4j-salmon.rvh");
  store_.set_primary_rvi(id_, "raven-gr4j-salmon.rvi");
  auto v = validate_model(store_, id_);
  EXPECT_EQ(v.at("is_valid"), false);
  // One missing file may lead to further errors, so just the first is pinned down.
  ASSERT_GE(v.at("errors").as_array().size(), 1u);
  EXPECT_EQ(v.at("errors").at(0).at("category"), "files");
  EXPECT_NE(std::string(v.at("errors").at(0).at("message").as_string()).find("raven-gr4j-salmon.rvh"),
            std::string::npos);
  EXPECT_EQ(
      json::write_compact(v.at("info")),
      R"([{"severity":"info","category":"files","message":"Primary RVI: raven-gr4j-salmon.rvi","file":"raven-gr4j-salmon.rvi","line":null,"suggestion":null}])");
}

TEST_F(Validation, FileFindings) {
  // The upper-case extension must count as an .rvi: without one, the companion files below would
  // not be checked at all.
  write_model("MODEL.RVI", ":StartDate 2001-01-01 00:00:00\n:EndDate 2001-12-31 00:00:00\n");
  write_model("MODEL.rvh", " \t\r\n\n");
  write_model("MODEL.rvp", "\xe2\x80\x83\n");  // a Unicode blank only
  // A lone 0xA0 byte is not valid UTF-8, so the test for blank content cannot rely on the file
  // decoding as UTF-8.
  write_model("MODEL.rvt", "\xa0\xa0");  // Latin-1 no-break spaces only
  write_model("MODEL.rvc", "");
  write_model("notes.txt", "");
  write_model("grid.nc", "\xff");
  auto v = validate_model(store_, id_);
  std::vector<std::string> file_warnings = messages(v.at("warnings"));
  // Must stand before the resize, which would pad a shorter list with empty strings. Warnings
  // after the third are cut off and not compared.
  ASSERT_GE(file_warnings.size(), 3u);
  file_warnings.resize(3);
  // In the order Raven reads them; an empty initial-conditions file is fine, since Raven then
  // starts from its defaults; files that are no Raven input are not read.
  EXPECT_EQ(file_warnings, (std::vector<std::string>{"MODEL.rvp is empty", "MODEL.rvh is empty", "MODEL.rvt is empty"}));
  EXPECT_EQ(v.at("warnings").at(0).at("file"), "MODEL.rvp");
  EXPECT_EQ(v.at("warnings").at(0).at("suggestion"), "Fill in model content or re-import the file");
  EXPECT_EQ(v.at("warnings").at(2).at("file"), "MODEL.rvt");
  // This test sets no primary file, so there is no "Primary RVI" entry like the one in
  // PreRunFindingsOfTheModel.
  EXPECT_EQ(v.at("info").as_array().size(), 0u);
  // One real character is content.
  write_model("MODEL.rvp", " x ");
  // With content in the .rvp its warning disappears, and the .rvh moves up from second place to
  // first.
  EXPECT_EQ(messages(validate_model(store_, id_).at("warnings"))[0], "MODEL.rvh is empty");
}

TEST_F(Validation, RavenFilesWithoutAnRvi) {
  write_model("a.rvh", "");
  write_model("b.rvp", "");
  auto v = validate_model(store_, id_);
  // An empty folder gives two errors; here the .rvh and .rvp count as Raven files even though they
  // are empty, so the second error falls away.
  EXPECT_EQ(messages(v.at("errors")), std::vector<std::string>{"No .rvi file found in the model directory"});
  // Without an .rvi no file is one Raven reads: none is checked.
  EXPECT_EQ(messages(v.at("warnings")), std::vector<std::string>{});
  EXPECT_EQ(v.at("info").as_array().size(), 0u);
  EXPECT_EQ(json::write_compact(v.at("summary")), R"({"errors":1,"warnings":0,"info":0})");
}

TEST_F(Validation, WarningsAloneKeepTheModelValid) {
  TOLVANE_REQUIRE_FIXTURES();
  use_model("Irondequoit");
  write_model("extra.rvp", "   ");
  write_model("unnamed.rvp", "   ");  // no file of the model names it: not checked
  // The old text is read in full before write_model replaces the file. The leading line break
  // keeps the command on its own line if the file does not end with one.
  write_model("Irondequoit.rvp", files::read_file(model() / "Irondequoit.rvp") + "\n:RedirectToFile extra.rvp\n");
  auto v = validate_model(store_, id_);
  // Validity depends on errors, not on warnings: one warning is listed and the flag is still true.
  EXPECT_EQ(v.at("is_valid"), true);
  EXPECT_EQ(messages(v.at("warnings")), std::vector<std::string>{"extra.rvp is empty"});
}

TEST_F(Validation, ProjectErrors) {
  EXPECT_EQ(app_failure([&] { validate_model(store_, "unknown"); }),
            std::make_pair(404, std::string("Project not found")));
}

}  // namespace
}  // namespace tolvane::testing

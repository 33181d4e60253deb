// Which .rvi of a folder is the model, and the .rvi's own redirects.
#include "services/model_reader/model_reader.hpp"
#include "services/model_reader/raven_lines.hpp"

#include "support/project_fixture.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace tolvane;
using tolvane::testing::TempDir;
using tolvane::testing::write_file;
namespace fs = std::filesystem;

namespace {

// A model of stem `stem` whose main files are all there; its .rvi holds `rvi`.
std::map<std::string, std::string> whole_model(const std::string& stem, const std::string& rvi = ":Duration 1\n") {
  return {{stem + ".rvi", rvi}, {stem + ".rvp", ""}, {stem + ".rvh", ""}, {stem + ".rvt", ""}, {stem + ".rvc", ""}};
}

std::map<std::string, std::string> with(std::map<std::string, std::string> files,
                                        const std::map<std::string, std::string>& more) {
  files.insert(more.begin(), more.end());
  return files;
}

TEST(MainRvi, IsNeverAFileAnotherRviRedirectsToNorAnOldCopyWhoseFilesAreGone) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;
    std::optional<std::string> chosen;
    std::vector<std::string> candidates;
    bool by_its_files;
  };
  const std::vector<Case> cases = {
      {"one model", whole_model("basin"), "basin.rvi", {"basin.rvi"}, false},
      {"options redirected to", with(whole_model("basin", ":RedirectToFile extra_options.rvi\n"), {{"extra_options.rvi", ""}}),
       "basin.rvi", {"basin.rvi"}, false},
      {"options two levels down",
       with(whole_model("basin", ":RedirectToFile a_opts.rvi\n"), {{"a_opts.rvi", ":RedirectToFile b_opts.rvi\n"}, {"b_opts.rvi", ""}}),
       "basin.rvi", {"basin.rvi"}, false},
      {"an old copy", with(whole_model("basin"), {{"a_old.rvi", ":Duration 1\n"}}), "basin.rvi", {"a_old.rvi", "basin.rvi"}, true},
      {"two whole models", with(whole_model("basin"), whole_model("model")), "model.rvi", {"basin.rvi", "model.rvi"}, false},
      {"two whole models, no model.rvi", with(whole_model("b"), whole_model("a")), "a.rvi", {"a.rvi", "b.rvi"}, false},
      // Nothing to tell them by: the first by name, as before.
      {"two broken copies", {{"b.rvi", ""}, {"a.rvi", ""}}, "a.rvi", {"a.rvi", "b.rvi"}, false},
      {"no .rvi", {{"basin.rvp", ""}}, std::nullopt, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, text] : c.files) write_file(dir.path() / name, text);
    const model_reader::MainRvi main = model_reader::choose_main_rvi(dir.path());
    EXPECT_EQ(main.name, c.chosen);
    EXPECT_EQ(main.candidates, c.candidates);
    EXPECT_EQ(main.by_its_files, c.by_its_files);
    EXPECT_EQ(model_reader::rvi_name_of(dir.path(), std::nullopt), c.chosen);
    EXPECT_EQ(model_reader::main_rvi_note(dir.path(), std::nullopt).has_value(), c.candidates.size() > 1);
  }
}

TEST(MainRvi, TheNoteNamesTheCandidatesAndTheOneThatRuns) {
  TempDir dir;
  for (const auto& [name, text] : with(whole_model("basin"), {{"a_old.rvi", ""}})) write_file(dir.path() / name, text);
  EXPECT_EQ(model_reader::main_rvi_note(dir.path(), std::nullopt),
            "The model folder holds 2 .rvi files Raven could be started with (a_old.rvi and basin.rvi); the model runs "
            "basin.rvi, the one whose files are all there. If that is not the one, choose the primary .rvi for runs on "
            "the model's setup page.");
  // The user's own choice is named, without a reason the program didn't give.
  EXPECT_EQ(model_reader::main_rvi_note(dir.path(), std::string("a_old.rvi")),
            "The model folder holds 2 .rvi files Raven could be started with (a_old.rvi and basin.rvi); the model runs "
            "a_old.rvi. If that is not the one, choose the primary .rvi for runs on the model's setup page.");
}

// Raven reads a file the .rvi redirects to as the .rvi's own lines: the main files it names
// are the model's (checked with Raven 4.12).
TEST(MainRvi, TheRvisRedirectsAreReadAsItsOwnLines) {
  TempDir dir;
  write_file(dir.path() / "m.rvi", ":Duration 1\n:RedirectToFile opts/extra.rvi\n");
  write_file(dir.path() / "opts" / "extra.rvi", ":rvp_Filename params.rvp\n:RunName run1\n");
  write_file(dir.path() / "params.rvp", "");
  const model_reader::Model model = model_reader::read(dir.path(), "m.rvi");
  ASSERT_GE(model.files.size(), 2u);
  EXPECT_EQ(model.files[1].label, "opts/extra.rvi");
  EXPECT_EQ(model.files[1].kind, model_reader::Kind::Redirected);
  EXPECT_EQ(model.main_kind_of(model.files[1]), model_reader::Kind::Rvi);
  ASSERT_NE(model.main(model_reader::Kind::Rvp), nullptr);
  EXPECT_EQ(model.main(model_reader::Kind::Rvp)->label, "params.rvp");
  EXPECT_EQ(model.run_name, "run1");
}

// A redirect in a file the .rvi redirects to stops Raven 4.12 ("Cannot find file b.rvi",
// though the file is there): its options are not the model's.
TEST(MainRvi, ARedirectInAFileTheRviRedirectsToIsOneRavenCannotRead) {
  TempDir dir;
  write_file(dir.path() / "m.rvi", ":Duration 1\n:RedirectToFile a.rvi\n");
  write_file(dir.path() / "a.rvi", ":RedirectToFile b.rvi\n");
  write_file(dir.path() / "b.rvi", ":RunName run1\n");
  const model_reader::Model model = model_reader::read(dir.path(), "m.rvi");
  ASSERT_EQ(model.files.size(), 7u);  // the .rvi, its two redirects, then the four main files
  const model_reader::ModelFile& b = model.files[2];
  EXPECT_EQ(b.label, "b.rvi");
  EXPECT_EQ(b.problem, model_reader::Problem::TooDeep);
  EXPECT_EQ(model_reader::problem_sentence(model, b),
            "Raven cannot read b.rvi, named by :RedirectToFile on line 1 of a.rvi: it follows a :RedirectToFile of the "
            ".rvi's options only in the .rvi itself, and stops with \"Cannot find file b.rvi\". Name the file from the "
            ".rvi.");
  EXPECT_EQ(model.run_name, std::nullopt);
  EXPECT_EQ(model_reader::rvi_lines(model).find(":RunName"), std::string::npos);
}

}  // namespace

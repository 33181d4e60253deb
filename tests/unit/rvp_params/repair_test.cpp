/*
 * Checks the conversion of a legacy ":Parameters" block in an .rvp file into the tables of a
 * template, working on real files in temporary folders. repair_visual_format reads the file,
 * decides whether it is already in table form, must be refused or can be converted, then saves a
 * backup and only after that the new text. Refusals and failures arrive as AppError, and the tests
 * then compare the file byte for byte and count the backups. That order of steps is what keeps the
 * old text when a later step fails.
 */
#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "services/rvp_params/repair.hpp"
#include "support/test_server.hpp"
#include "template_rvp.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>

using namespace tolvane;
namespace fs = std::filesystem;
using tolvane::testing::kTemplateRvp;
using tolvane::testing::TempDir;

namespace {

// Binary mode keeps CRLF line ends and single Latin-1 bytes exactly as given, which the byte
// comparisons rely on.
void write_file_bytes(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

std::string read_file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Reports a failure when the text to replace is missing, so a changed template shows up here and
// not only as a long mismatch later.
std::string replace_once(std::string s, std::string_view from, std::string_view to) {
  auto pos = s.find(from);
  EXPECT_NE(pos, std::string::npos) << from;
  if (pos != std::string::npos) s.replace(pos, from.size(), to);
  return s;
}

// A missing folder counts as zero files, because a repair that changes nothing need not have made
// the backups folder. The error code overload keeps the check from throwing.
std::size_t count_files(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

std::vector<std::string> strings(const json::value& v) {
  std::vector<std::string> out;
  for (const auto& s : v.as_array()) out.emplace_back(s.as_string());
  return out;
}

// A model folder with one .rvp and a backups folder beside it.
struct ModelFolder {
  // Members are initialised in the order they are declared: dir must stay before the paths built
  // from it, and model before rvp.
  TempDir dir;
  fs::path model = dir.path() / "input";
  fs::path backups = dir.path() / "state" / "backups";
  fs::path rvp = model / "model.rvp";

  // Makes only the model folder. The backups folder is left for the repair to create.
  explicit ModelFolder(std::string_view rvp_text) {
    fs::create_directories(model);
    write_file_bytes(rvp, rvp_text);
  }
  json::object repair(std::string_view template_text = kTemplateRvp) const {
    return rvp_params::repair_visual_format(files::env(), rvp, backups, template_text);
  }
};

// Covers the three ways a line can go: HBV_BETA matches a template column as written, porosity
// matches despite its lower case, and LAKE_PET_CORR has no column.
constexpr std::string_view kLegacy =
    ":FileType rvp ASCII Raven 2.0\n"
    ":Parameters\n"
    "HBV_BETA 2.5\n"
    "LAKE_PET_CORR 1.2\n"
    "porosity 0.4\n"
    ":EndParameters\n"
    ":End\n";

}  // namespace

TEST(RepairVisualFormat, ConvertsTheLegacyBlockIntoTheTemplateTables) {
  ModelFolder p(kLegacy);
  // The template's {{CREATION_DATE}} is filled with the local date, so the expected text needs the
  // same one.
  std::string today = timefmt::local_date_today();
  json::object answer = p.repair();

  std::vector<std::string> keys;
  for (const auto& kv : answer) keys.emplace_back(kv.key());
  // The order of the keys is compared too, so adding or moving one in the answer fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "repaired", "preserved_count", "applied", "unmapped", "content",
                                            "backup_path"}));
  EXPECT_EQ(answer["success"], json::value(true));
  EXPECT_EQ(answer["repaired"], json::value(true));
  // Applied and unmapped names together: 2 + 1 = 3.
  EXPECT_EQ(answer["preserved_count"].to_number<int>(), 3);
  EXPECT_EQ(strings(answer["applied"]), (std::vector<std::string>{"HBV_BETA", "POROSITY"}));
  EXPECT_EQ(strings(answer["unmapped"]), (std::vector<std::string>{"LAKE_PET_CORR"}));

  std::string expected(kTemplateRvp);
  expected = replace_once(expected, "{{CREATION_DATE}}", today);
  // A name without a class changes one row, TOPSOIL: porosity goes from 0.45 to 0.4 and HBV_BETA
  // from 2.0 to 2.5. The SUBSOIL row must stay as the template has it.
  expected = replace_once(expected, "  TOPSOIL,           0.45,       0.35,            0.15,      2.0,",
                          "  TOPSOIL,           0.4,       0.35,            0.15,      2.5,");
  // Unmapped values go in as global parameters, the only form Raven reads them in.
  expected = replace_once(expected, "\n\n:End\n",
                          "\n\n\n# Additional parameters from restored parameters\n"
                          ":GlobalParameter LAKE_PET_CORR 1.2\n:End\n");
  EXPECT_EQ(answer["content"].as_string(), expected);
  EXPECT_EQ(read_file_bytes(p.rvp), expected);

  fs::path backup(std::string(answer["backup_path"].as_string()));
  EXPECT_EQ(backup.parent_path(), p.backups);
  const std::string name = backup.filename().string();
  // The backup keeps the full file name and adds a stamp of 8, 6 and 3 digits before ".bak".
  EXPECT_TRUE(std::regex_match(name, std::regex(p.rvp.filename().string() + R"(\.\d{8}-\d{6}-\d{3}\.bak)"))) << name;
  EXPECT_EQ(read_file_bytes(backup), kLegacy);
}

TEST(RepairVisualFormat, TableLayoutIsLeftAlone) {
  // One ":SoilParameterList" line is enough, in any letter case and with trailing commas or a
  // comment. It also wins over a complete legacy block in the same file, as the second text shows.
  for (const char* text : {":SoilParameterList\n:Parameters, A\n:EndSoilParameterList\n",
                           ":Parameters\nHBV_BETA 2\n:EndParameters\n  :soilparameterlist,,  # tables\n"}) {
    ModelFolder p(text);
    EXPECT_EQ(json::write_compact(p.repair()),
              R"({"success":true,"repaired":false,"message":"The RVP already uses parameter tables."})");
    EXPECT_EQ(read_file_bytes(p.rvp), text);
    EXPECT_EQ(count_files(p.backups), 0u);
  }
}

TEST(RepairVisualFormat, RefusalsChangeNothing) {
  constexpr std::string_view kCustom = "The RVP contains custom directives that require editing in Source.";
  constexpr std::string_view kIncomplete = "No complete legacy parameter block was found.";
  // Unexpected lines outside the block, a second block or words after ":Parameters" count as
  // custom directives. Inside the block each line must be a name and one finite number, so even
  // ":End" there is reported as an unreadable parameter. The message quotes the line without its
  // comment and outer blanks: "A 1 2 # three words" becomes "A 1 2".
  struct Case {
    const char* text;
    std::string detail;
  } cases[] = {
      {":VegetationParameterList\n:Parameters, A\nX, 1\n:EndVegetationParameterList\n", std::string(kCustom)},
      {":Parameters extra\nA 1\n:EndParameters\n", std::string(kCustom)},
      {":Parameters\nA 1\n:EndParameters\n:Parameters\nB 2\n:EndParameters\n", std::string(kCustom)},
      {":EndParameters\n", std::string(kCustom)},
      {":RainSnowTransition 0 1.0\n:Parameters\nA 1\n:EndParameters\n", std::string(kCustom)},
      {":Parameters\nA 1\n:EndParameters\nB 2\n", std::string(kCustom)},
      {":Parameters\nA 1\n:End\n:EndParameters\n", "Could not read legacy RVP parameter: :End"},
      {":Parameters\nA 1 2 # three words\n:EndParameters\n", "Could not read legacy RVP parameter: A 1 2"},
      {":Parameters\nA nan\n:EndParameters\n", "Could not read legacy RVP parameter: A nan"},
      {":Parameters\nA -inf\n:EndParameters\n", "Could not read legacy RVP parameter: A -inf"},
      {":Parameters\nA 1.0d0\n:EndParameters\n", "Could not read legacy RVP parameter: A 1.0d0"},
      {":Parameters\n\tA\n:EndParameters\n", "Could not read legacy RVP parameter: A"},
      {":Parameters\nA 1\n", std::string(kIncomplete)},
      {":Parameters\n# nothing\n:EndParameters\n", std::string(kIncomplete)},
      {":FileType rvp\n:End\n", std::string(kIncomplete)},
      {"", std::string(kIncomplete)},
  };
  for (const auto& c : cases) {
    ModelFolder p(c.text);
    try {
      p.repair();
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::BadRequest) << c.text;
      EXPECT_EQ(e.text(), c.detail) << c.text;
    }
    // Runs after every refusal: the checks on the text must come before the backup, or a refused
    // file would leave one behind.
    EXPECT_EQ(read_file_bytes(p.rvp), c.text);
    EXPECT_EQ(count_files(p.backups), 0u) << c.text;
  }
}

TEST(RepairVisualFormat, LegacyLinesFromTheEdgeList) {
  // Block keywords are accepted in any letter case, and header lines, comments and blank lines
  // around the block do not count as custom directives.
  ModelFolder p(
      ":WrittenBy someone\r\n"
      ":CreationDate 2001\r\n"
      "# a comment\r\n"
      ":parameters\r\n"
      "  hbv_beta   3.0   # trailing comment\r\n"
      "HBV_BETA 4\r\n"
      "MELT_FACTOR, 2.5\r\n"
      "LAKE_PET_CORR ,1.2\r\n"
      "HBV_BETA::SUBSOIL 1.5\r\n"
      ":endparameters\r\n"
      "\r\n"
      ":END\r\n");
  json::object answer = p.repair();
  // Five lines give four parameters, because hbv_beta and HBV_BETA are one name and the later 4
  // replaces 3.0.
  EXPECT_EQ(answer["preserved_count"].to_number<int>(), 4);
  // A later line wins; a comma after the name separates it from the value, so the value
  // lands in the table that holds the parameter.
  EXPECT_EQ(strings(answer["applied"]), (std::vector<std::string>{"HBV_BETA", "HBV_BETA::SUBSOIL", "MELT_FACTOR"}));
  // Here the comma follows a blank, and the name must still come out without either.
  EXPECT_EQ(strings(answer["unmapped"]), (std::vector<std::string>{"LAKE_PET_CORR"}));
  std::string content(answer["content"].as_string());
  EXPECT_EQ(content.find('\r'), std::string::npos);  // the template's line feeds
  EXPECT_NE(content.find("  TOPSOIL,           0.45,       0.35,            0.15,      4,"), std::string::npos);
  // The "::SUBSOIL" suffix picks the class row, so 1.5 lands there while the plain name filled
  // TOPSOIL with 4.
  EXPECT_NE(content.find("  SUBSOIL,           0.40,       0.30,            0.10,      1.5,"), std::string::npos);
  EXPECT_NE(content.find("  [DEFAULT],       2.5,"), std::string::npos) << content;
  EXPECT_NE(content.find("\n:GlobalParameter LAKE_PET_CORR 1.2\n:End\n"), std::string::npos);
}

// Both models are called model.rvp and share one backups folder, so two conversions in quick
// succession must still find different names. Counting names and files together shows that neither
// backup overwrote the other.
TEST(RepairVisualFormat, EveryConversionLeavesItsOwnBackup) {
  TempDir shared;
  fs::path backups = shared.path() / "backups";
  std::set<std::string> names;
  for (int i = 0; i < 2; ++i) {
    ModelFolder p(kLegacy);
    json::object answer = rvp_params::repair_visual_format(files::env(), p.rvp, backups, kTemplateRvp);
    names.insert(std::string(answer["backup_path"].as_string()));
  }
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(count_files(backups), 2u);
}

TEST(RepairVisualFormat, FileAndFolderFailures) {
  // Hands the caught error back so that its kind and text can be checked outside the try block. If
  // nothing was thrown, the failure is recorded first and a placeholder error lets the test go on.
  auto error_of = [](const std::function<void()>& f) -> AppError {
    try {
      f();
    } catch (const AppError& e) {
      return e;
    }
    ADD_FAILURE() << "no error";
    return AppError::other("none");
  };
  {
    TempDir empty;
    AppError e = error_of([&] { rvp_params::repair_visual_format(files::env(), empty.path() / "model.rvp", empty.path() / "b", kTemplateRvp); });
    EXPECT_EQ(e.kind(), AppError::Kind::NotFound);
    EXPECT_EQ(e.text(), "No RVP file to repair.");
  }
  {
    // A Latin-1 file is repaired like any other and keeps its encoding.
    ModelFolder p(std::string(kLegacy) + "# caf\xE9\n");
    EXPECT_EQ(p.repair().at("repaired"), true);
    // The byte E9 alone is not valid UTF-8, but it sits in a comment that is not carried over into
    // the template.
    EXPECT_TRUE(text::is_valid_utf8(read_file_bytes(p.rvp)));  // the template holds no Latin-1 letter
  }
  {
    // The backups folder cannot be made: a file stands in its way.
    ModelFolder p(kLegacy);
    // Only the parent is created, so that a plain file can take the very path the backups folder
    // needs.
    fs::create_directories(p.backups.parent_path());
    write_file_bytes(p.backups, "not a folder");
    AppError e = error_of([&] { p.repair(); });
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
    // With no backup possible, the model file must not be touched.
    EXPECT_EQ(read_file_bytes(p.rvp), kLegacy);
  }
  // Root is not held back by permission bits, so the write would succeed and the case would prove
  // nothing.
  if (::geteuid() != 0) {
    // The new text cannot be written: the backup exists and the old file stays.
    ModelFolder p(kLegacy);
    // The .rvp itself stays writable and only its folder is locked, so the save fails because it
    // needs to create an entry in that folder.
    fs::permissions(p.model, fs::perms::owner_read | fs::perms::owner_exec);
    AppError e = error_of([&] { p.repair(); });
    // Restored before the checks, since the folder cannot be emptied while it is locked.
    fs::permissions(p.model, fs::perms::owner_all);
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
    EXPECT_EQ(read_file_bytes(p.rvp), kLegacy);
    EXPECT_EQ(count_files(p.backups), 1u);
  }
}

TEST(RvpTemplateText, TakenFromTheCatalogue) {
  json::value catalogue = json::parse(R"({"files":{"rvp":{"filename":"model.rvp","content":"# t\n:End\n"}}})");
  EXPECT_EQ(rvp_params::rvp_template_text(catalogue), "# t\n:End\n");
  // Content that is not a string, a missing "rvp" entry and a root that is no object all end in
  // the same Internal error, because the catalogue and not the user's file is at fault.
  for (const char* bad : {R"({"files":{"rvp":{"content":1}}})", R"({"files":{}})", R"([])"}) {
    try {
      rvp_params::rvp_template_text(json::parse(bad));
      ADD_FAILURE() << bad;
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Internal);
      EXPECT_EQ(e.text(), "Missing shared RVP template.");
    }
  }
}

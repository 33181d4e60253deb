// Every structure template gives a model Raven can start: the files the .rvi needs are
// there, the dates and periods read, and the parameter file defines every class the
// watershed file uses.
#include "core/text.hpp"
#include "core/atomic_write.hpp"
#include "core/file_env.hpp"
#include "core/json.hpp"
#include "services/preflight/syntax.hpp"
#include "services/raven_text/raven_text.hpp"
#include "services/rvp_params/rvp_document.hpp"
#include "services/templates/apply.hpp"
#include "services/templates/catalogue.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tolvane::templates {
namespace {

namespace fs = std::filesystem;

// The spans are offsets into the stripped text but are cut out of the original line, so this
// relies on strip_comment leaving the text ahead of a comment at its old position.
std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> out;
  for (const auto& span : raven_text::token_spans(raven_text::strip_comment(line)))
    out.emplace_back(line.substr(span.start, span.end - span.start));
  return out;
}

// The rows of a ":{name}" ... ":End{name}" block, as words; header lines (":Attributes",
// ":Units", ":Parameters") come first under their own names.
std::vector<std::vector<std::string>> block(std::string_view text, std::string_view name) {
  std::vector<std::vector<std::string>> rows;
  bool open = false;
  for (std::string_view line : text::split_lines(text)) {
    auto words = words_of(line);
    // Blank and comment-only lines give no words. Skipping them keeps words[0] valid here and
    // row[0] valid in the callers, which index it without a check.
    if (words.empty()) continue;
    if (words[0] == ":" + std::string(name)) {
      open = true;
      continue;
    }
    // Reading stops at the first end line, so a second block of the same name is ignored. A
    // missing end line lets the rows run to the end of the text, and a missing block gives no
    // rows.
    if (words[0] == ":End" + std::string(name)) break;
    if (open) rows.push_back(words);
  }
  return rows;
}

std::set<std::string> class_names(std::string_view rvp, std::string_view name) {
  std::set<std::string> out;
  for (const auto& row : block(rvp, name))
    if (!row[0].starts_with(":")) out.insert(row[0]);
  return out;
}

// Each HRU as attribute name -> value.
std::vector<std::map<std::string, std::string>> hrus(std::string_view rvh) {
  std::vector<std::map<std::string, std::string>> out;
  std::vector<std::string> columns;
  for (const auto& row : block(rvh, "HRUs")) {
    // The keyword itself is dropped, so columns[0] pairs with row[1], row[0] being the HRU's own
    // label. With ":Attributes AREA ELEVATION", the row "1 10.0 250" becomes AREA=10.0 and
    // ELEVATION=250. A short row leaves its last attributes out of the map, and a later at() on
    // them throws.
    if (row[0] == ":Attributes") columns.assign(row.begin() + 1, row.end());
    if (row[0].starts_with(":")) continue;
    std::map<std::string, std::string> hru;
    for (std::size_t i = 0; i < columns.size() && i + 1 < row.size(); ++i) hru[columns[i]] = row[i + 1];
    out.push_back(hru);
  }
  return out;
}

class CompleteModel : public ::testing::TestWithParam<std::string> {
 protected:
  testing::TempDir dir_;
  // Must stay below dir_, because members are initialised in declaration order and this path is
  // built from dir_.
  fs::path model_ = dir_.path() / "model";

  // Runs before each test body, so each test gets a freshly written model for the template named
  // by its parameter. The last two directories sit beside the model, not inside it.
  void SetUp() override { apply_template_to_dir(files::env(), GetParam(), model_, std::nullopt, dir_.path() / "backups", dir_.path() / "changes"); }
  std::string read(const std::string& name) const { return files::read_file(model_ / name); }
};

TEST_P(CompleteModel, PassesTheSyntaxChecks) {
  for (const char* name : {"model.rvi", "model.rvp", "model.rvh", "model.rvt", "model.rvc"}) {
    json::array errors;
    preflight::check_syntax(name, read(name), errors);
    EXPECT_TRUE(errors.empty()) << name << ": " << json::write_compact(errors);
  }
}

TEST_P(CompleteModel, HasEveryFileItsRviNames) {
  // These four are required even if no command names them; the scan below adds to the set, which
  // also merges repeated names.
  std::set<std::string> needed = {"model.rvh", "model.rvp", "model.rvt", "model.rvc"};
  for (const char* name : {"model.rvi", "model.rvt"}) {
    std::string text = read(name);
    for (std::string_view line : text::split_lines(text))
      if (auto c = preflight::command(line)) {
        std::string lower(c->name);
        // The cast to unsigned char is needed because std::tolower is undefined for negative char
        // values.
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if ((lower.ends_with("_filename") || lower == "redirecttofile") && !c->argument.empty())
          needed.emplace(c->argument);
      }
  }
  for (const auto& name : needed) EXPECT_TRUE(fs::is_regular_file(model_ / name)) << name;
}

TEST_P(CompleteModel, ParametersCoverTheClassesOfTheWatershed) {
  std::string rvp = read("model.rvp");
  std::set<std::string> soils = class_names(rvp, "SoilClasses");
  std::set<std::string> vegetation = class_names(rvp, "VegetationClasses");
  std::set<std::string> land_uses = class_names(rvp, "LandUseClasses");
  std::map<std::string, std::vector<std::string>> profiles;
  // Soil names are read from index 2 in steps of two, each followed by a value: "P 2 TOP 0.3 BOT
  // 1.0" records TOP and BOT for P. A row without such pairs creates no entry, so an HRU using
  // that profile fails the lookup below.
  for (const auto& row : block(rvp, "SoilProfiles"))
    for (std::size_t i = 2; i + 1 < row.size(); i += 2) profiles[row[0]].push_back(row[i]);

  auto rows = hrus(read("model.rvh"));
  // Fatal on purpose: with no HRUs the loop below would check nothing and still pass.
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& hru : rows) {
    EXPECT_TRUE(land_uses.contains(hru.at("LAND_USE_CLASS"))) << hru.at("LAND_USE_CLASS");
    EXPECT_TRUE(vegetation.contains(hru.at("VEG_CLASS"))) << hru.at("VEG_CLASS");
    // An ASSERT, since at() on the next line would throw for a profile that is absent.
    ASSERT_TRUE(profiles.contains(hru.at("SOIL_PROFILE"))) << hru.at("SOIL_PROFILE");
    for (const auto& soil : profiles.at(hru.at("SOIL_PROFILE"))) EXPECT_TRUE(soils.contains(soil)) << soil;
  }

  // Every row of a parameter table names a class of its kind, or the default row.
  for (auto [table, classes] : {std::pair{"SoilParameterList", soils}, std::pair{"VegetationParameterList", vegetation},
                                std::pair{"LandUseParameterList", land_uses}})
    for (const auto& row : block(rvp, table))
      if (!row[0].starts_with(":")) {
        EXPECT_TRUE(row[0] == "[DEFAULT]" || classes.contains(row[0])) << table << " " << row[0];
      }
}

TEST_P(CompleteModel, DefinesTheParametersItsProcessesRead) {
  rvp_params::RvpDocument rvp = rvp_params::RvpDocument::parse(model_ / "model.rvp", read("model.rvp"));
  // These five are looked up for each template; gr4j and hmets add their own, while hbv_ec is
  // checked on these alone.
  std::vector<std::string> needed = {"SNOW_SWI", "RAINSNOW_TEMP", "HBV_BETA", "MELT_FACTOR", "POROSITY"};
  if (GetParam() == "gr4j") needed.push_back("GR4J_X3");
  if (GetParam() == "hmets")
    needed.insert(needed.end(), {"SWI_REDUCT_COEFF", "HMETS_RUNOFF_COEFF", "GAMMA_SHAPE", "GAMMA_SCALE",
                                 "GAMMA_SHAPE2", "GAMMA_SCALE2"});
  for (const auto& name : needed) EXPECT_TRUE(rvp.get(name).has_value()) << name;
}

// Four test bodies run for three names, which makes twelve tests. A new template is covered only
// once its name is added here.
INSTANTIATE_TEST_SUITE_P(EachTemplate, CompleteModel, ::testing::Values("hbv_ec", "gr4j", "hmets"));

}  // namespace
}  // namespace tolvane::templates

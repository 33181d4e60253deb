/*
 * Checks the fixed data behind the model templates: the mapping from a model type to a template
 * id, the list of structure templates, and the embedded JSON catalogue of model files. The
 * catalogue is tested both as parsed entries and as raw bytes, so an edit to its text can fail on
 * layout as well as on content. The last test covers the choice between an installed example
 * folder and the one that belongs to the build.
 */
#include "core/app_error.hpp"
#include "core/json.hpp"
#include "services/templates/catalogue.hpp"
#include "services/templates/embedded_catalogue.hpp"
#include "support/json_fields.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tolvane::templates {
namespace {

namespace fs = std::filesystem;

using tolvane::testing::keys_of;

// Counts newlines, which equals the number of lines only because each catalogue text is also
// required to end with one.
std::size_t line_count(std::string_view text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(ModelType, NamesATemplateAfterNormalising) {
  struct Row {
    std::string model_type;
    std::optional<std::string> id;
  };
  // Outer white space is trimmed, including the Unicode em space and no-break space, case is
  // ignored, and a single space or hyphen counts as an underscore. Nothing is collapsed: "HBV  EC"
  // keeps two separators and "gr-4j" becomes "gr_4j", so neither matches.
  for (const Row& row : std::vector<Row>{{"HBV", "hbv_ec"},
                                         {"  HBV-EC \n", "hbv_ec"},
                                         {"hbv ec", "hbv_ec"},
                                         {"Hbv_Ec", "hbv_ec"},
                                         {"GR4J", "gr4j"},
                                         {"HMETS", "hmets"},
                                         {"\xE2\x80\x83hmets\xC2\xA0", "hmets"},
                                         {"custom", std::nullopt},
                                         {"", std::nullopt},
                                         {"   ", std::nullopt},
                                         {"HBV  EC", std::nullopt},
                                         {"gr-4j", std::nullopt},
                                         {"HBV\tEC", std::nullopt}}) {
    EXPECT_EQ(template_id_for_model_type(row.model_type), row.id) << '"' << row.model_type << '"';
  }
}

TEST(StructureTemplates, ListsThreeWithTenTextKeys) {
  json::array list = list_structure_templates();
  ASSERT_EQ(list.size(), 3u);
  std::vector<std::string> ids;
  for (const auto& t : list) {
    // Compared as a list, so the order of the keys is fixed as well as their names.
    EXPECT_EQ(keys_of(t.as_object()),
              (std::vector<std::string>{"id", "name", "description", "model_type", "evaporation", "soil_model",
                                        "snow_balance", "infiltration", "percolation", "baseflow"}));
    for (const auto& kv : t.as_object()) EXPECT_TRUE(kv.value().is_string()) << kv.key();
    ids.emplace_back(t.at("id").as_string());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"hbv_ec", "gr4j", "hmets"}));
  // Compares the serialised text, which pins key order and values together for one whole entry.
  EXPECT_EQ(json::write_compact(list[1]),
            R"({"id":"gr4j","name":"GR4J","description":"GR4J processes on the shared two-layer soil profile.",)"
            R"("model_type":"GR4J","evaporation":"PET_OUDIN","soil_model":"SOIL_TWO_LAYER",)"
            R"("snow_balance":"SNOBAL_SIMPLE_MELT","infiltration":"INF_GR4J","percolation":"PERC_GR4J",)"
            R"("baseflow":"BASE_GR4J"})");
  EXPECT_EQ(list[2].at("snow_balance").as_string(), "SNOBAL_HMETS");
  EXPECT_EQ(list[2].at("infiltration").as_string(), "INF_HMETS");
}

TEST(ModelFileCatalogue, HoldsNineEntriesInOrder) {
  json::value doc = shared_model_files();
  EXPECT_EQ(keys_of(doc.as_object()), (std::vector<std::string>{"version", "file_type_version", "files"}));
  EXPECT_EQ(doc.at("version").as_string(), "1.0");
  EXPECT_EQ(doc.at("file_type_version").as_string(), "Raven 3.7");
  const json::object& files = doc.at("files").as_object();
  EXPECT_EQ(keys_of(files),
            (std::vector<std::string>{"rvi", "rvp", "rvc", "rvh", "rvt", "rve", "rvd", "tb0", "tb0_obs"}));
  // Editing a template's text so that it gains or loses a line means changing its count here too.
  std::map<std::string, std::size_t> lines = {{"rvi", 38}, {"rvp", 61}, {"rvc", 13}, {"rvh", 23}, {"rvt", 29},
                                              {"rve", 11}, {"rvd", 11}, {"tb0", 9},  {"tb0_obs", 9}};
  for (const auto& kv : files) {
    const json::object& entry = kv.value().as_object();
    EXPECT_EQ(keys_of(entry),
              (std::vector<std::string>{"filename", "display_name", "description", "category", "content"}));
    std::string_view content = entry.at("content").as_string();
    EXPECT_EQ(line_count(content), lines.at(kv.key())) << kv.key();
    EXPECT_TRUE(content.ends_with("\n")) << kv.key();
    EXPECT_EQ(content.find('\r'), std::string_view::npos) << kv.key();
    EXPECT_EQ(content.find(" \n"), std::string_view::npos) << kv.key();
    // The two tb0 entries must not contain the date placeholder, and the other seven must.
    bool raven_file = !kv.key().starts_with("tb0");
    EXPECT_EQ(content.find("{{CREATION_DATE}}") != std::string_view::npos, raven_file) << kv.key();
  }
  EXPECT_EQ(files.at("tb0_obs").at("filename").as_string(), "observed_flow.tb0");
  EXPECT_EQ(files.at("rvh").at("category").as_string(), "required");
}

TEST(ModelFileCatalogue, IsPlainAsciiWithTwoSpaceIndent) {
  std::string_view bytes = embedded_model_files_json();
  // Read as unsigned char because a signed char would turn bytes above 0x7F negative, and they
  // would pass the comparison.
  for (unsigned char c : bytes) ASSERT_LT(c, 0x80);
  EXPECT_TRUE(bytes.ends_with("}\n"));
  // Parsing and printing again must give the same bytes, so a hand edit has to keep the printer's
  // indentation and spacing.
  EXPECT_EQ(json::write_pretty(json::parse(bytes)) + "\n", bytes);
}

TEST(ModelFileCatalogue, ParsesTheSameAfterAByteOrderMark) {
  std::string_view bytes = embedded_model_files_json();
  // The mark has to be removed before parsing, as JSON does not allow it at the start. Both
  // results are printed compactly to compare content only.
  EXPECT_EQ(json::write_compact(parse_catalogue("\xEF\xBB\xBF" + std::string(bytes))),
            json::write_compact(parse_catalogue(bytes)));
  // Truncated JSON must surface as the application's own error type.
  EXPECT_THROW(parse_catalogue("{\"files\": "), AppError);
}

TEST(ExampleRoot, PrefersTheResourceFolderAndFallsBackToTheBuildsOwn) {
  testing::TempDir resources;
  fs::path installed = resources.path() / "examples" / "simple_lumped_hbv";
  // The installed folder does not exist yet, so this call has to take the fallback.
  fs::path from_build = resolve_example_root(resources.path());
  EXPECT_NE(from_build, installed);
  EXPECT_TRUE(from_build.string().ends_with("resources/examples/simple_lumped_hbv"));

  // An empty folder is enough to switch the answer: its existence is what counts, not its
  // contents.
  fs::create_directories(installed);
  EXPECT_EQ(resolve_example_root(resources.path()), installed);
}

}  // namespace
}  // namespace tolvane::templates

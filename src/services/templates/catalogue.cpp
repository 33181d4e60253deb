/*
 * Holds the table of model structures and hands out the shared model files they are applied to.
 * find_structure and list_structure_templates read the same constant table, one for writing a
 * model and the other for the API. shared_model_files checks the embedded bytes and has
 * parse_catalogue turn them into a document. Two helpers stand apart: one maps a free-form model
 * type to an id in the table, the other finds the example model's folder.
 */
#include "services/templates/catalogue.hpp"

#include "core/app_error.hpp"
#include "core/source_paths.hpp"
#include "core/text.hpp"
#include "services/raven_text/raven_text.hpp"
#include "services/templates/embedded_catalogue.hpp"

namespace tolvane::templates {

namespace fs = std::filesystem;

namespace {

// The algorithm names and the lines in the lists go into the model files as written here, so the
// spacing in the lines counts. The views point to string literals and live as long as the program.
// The vector is filled during static initialisation, so no static initialiser in another source
// file may rely on it. A new structure also needs its id in template_id_for_model_type, which does
// not read this table.
const std::vector<StructureTemplate> kStructures = {
    {
        .id = "hbv_ec",
        .name = "HBV-EC",
        .description = "Two-layer HBV with Oudin PET and a short runnable gauge.",
        .model_type = "HBV-EC",
        .evaporation = "PET_OUDIN",
        .soil_model = "SOIL_TWO_LAYER",
        .snow_balance = "SNOBAL_SIMPLE_MELT",
        .infiltration = "INF_HBV",
        .percolation = "PERC_LINEAR",
        .baseflow = "BASE_LINEAR",
        .extra_processes = {},
        .global_parameters = {":GlobalParameter SNOW_SWI 0.05", ":GlobalParameter RAINSNOW_TEMP 0.0"},
        .parameter_table = {},
    },
    {
        .id = "gr4j",
        .name = "GR4J",
        .description = "GR4J processes on the shared two-layer soil profile.",
        .model_type = "GR4J",
        .evaporation = "PET_OUDIN",
        .soil_model = "SOIL_TWO_LAYER",
        .snow_balance = "SNOBAL_SIMPLE_MELT",
        .infiltration = "INF_GR4J",
        .percolation = "PERC_GR4J",
        .baseflow = "BASE_GR4J",
        .extra_processes = {},
        .global_parameters = {":GlobalParameter SNOW_SWI 0.05", ":GlobalParameter RAINSNOW_TEMP 0.0"},
        .parameter_table = {"# GR4J Parameters", ":SoilParameterList", "  :Parameters,  GR4J_X3", "  :Units,       mm",
                            "  [DEFAULT],    70.0", ":EndSoilParameterList"},
    },
    {
        .id = "hmets",
        .name = "HMETS",
        .description = "HMETS snow and infiltration with shared two-layer soil.",
        .model_type = "HMETS",
        .evaporation = "PET_OUDIN",
        .soil_model = "SOIL_TWO_LAYER",
        .snow_balance = "SNOBAL_HMETS",
        .infiltration = "INF_HMETS",
        .percolation = "PERC_LINEAR",
        .baseflow = "BASE_LINEAR",
        // INF_HMETS sends part of the water into two convolution stores; without these
        // lines it would never leave them.
        .extra_processes = {"  :Convolve        CONVOL_GAMMA       CONVOLUTION[0]  SURFACE_WATER",
                            "  :Convolve        CONVOL_GAMMA_2     CONVOLUTION[1]  SURFACE_WATER"},
        .global_parameters = {":GlobalParameter SNOW_SWI 0.05", ":GlobalParameter RAINSNOW_TEMP 0.0",
                              ":GlobalParameter SWI_REDUCT_COEFF 0.05"},
        .parameter_table = {"# HMETS Parameters", ":LandUseParameterList",
                            "  :Parameters,  HMETS_RUNOFF_COEFF,  GAMMA_SHAPE,  GAMMA_SCALE,  GAMMA_SHAPE2,  GAMMA_SCALE2",
                            "  :Units,       none,                none,         1/d,          none,          1/d",
                            "  [DEFAULT],    0.4,                 3.0,          1.0,          3.0,           1.0",
                            ":EndLandUseParameterList"},
    },
};

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The three line lists, extra_processes, global_parameters and parameter_table, are left out: they
// matter only for writing the files.
json::object listing_of(const StructureTemplate& t) {
  json::object o;
  o["id"] = t.id;
  o["name"] = t.name;
  o["description"] = t.description;
  o["model_type"] = t.model_type;
  o["evaporation"] = t.evaporation;
  o["soil_model"] = t.soil_model;
  o["snow_balance"] = t.snow_balance;
  o["infiltration"] = t.infiltration;
  o["percolation"] = t.percolation;
  o["baseflow"] = t.baseflow;
  return o;
}

}  // namespace

// The pointer leads into the constant table, so it stays valid and the caller must not free it.
const StructureTemplate* find_structure(std::string_view id) {
  for (const auto& t : kStructures)
    if (t.id == id) return &t;
  return nullptr;
}

json::value parse_catalogue(std::string_view bytes) {
  // The mark is not part of JSON's grammar. Only one at the very start is dropped.
  if (bytes.starts_with(kUtf8Bom)) bytes.remove_prefix(kUtf8Bom.size());
  return json::parse(bytes);
}

json::value shared_model_files() {
  std::string_view bytes = embedded_model_files_json();
  // Tested before parsing, so that missing data is reported by name and not as a syntax error.
  if (bytes.empty()) throw AppError::internal("Embedded model_files.json missing");
  return parse_catalogue(bytes);
}

json::array list_structure_templates() {
  json::array out;
  for (const auto& t : kStructures) out.push_back(listing_of(t));
  return out;
}

std::optional<std::string> template_id_for_model_type(std::string_view model_type) {
  // Trimmed before the loop, which would otherwise turn outer spaces into underscores: " gr4j"
  // would become "_gr4j" and match nothing.
  std::string key(text::trim(model_type));
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // "Hbv Ec" and "hbv-ec" both become "hbv_ec" here. An inner space is never dropped, so "GR 4J"
    // becomes "gr_4j" and gives none.
    if (c == '-' || c == ' ') c = '_';
  }
  // The short form "hbv" is accepted too, but the answer is always the id used in the table.
  if (key == "hbv" || key == "hbv_ec") return "hbv_ec";
  if (key == "gr4j" || key == "hmets") return key;
  return std::nullopt;
}

fs::path resolve_example_root(const fs::path& resource_dir) {
  const fs::path relative = fs::path("examples") / "simple_lumped_hbv";
  fs::path first = resource_dir / relative;
  for (const fs::path& candidate : {first, fs::path(source_paths::resources()) / relative}) {
    // With an error code, a path that cannot be examined counts as not being a folder and the next
    // one is tried, where the other overload would throw.
    std::error_code ec;
    if (fs::is_directory(candidate, ec)) return candidate;
  }
  // Neither is a folder: the caller still gets a path, the one under its own `resource_dir`, and
  // must not take it as proof that the folder exists.
  return first;
}

}  // namespace tolvane::templates

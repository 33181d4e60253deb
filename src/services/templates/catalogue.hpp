#pragma once
// The built-in model-file catalogue and the three structure templates new models are
// written from, the mapping from a project's model type to a template, and the folder of
// the built-in example model.
#include "core/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::templates {

// One model structure: the algorithms that set an HBV-EC, a GR4J and an HMETS model apart.
struct StructureTemplate {
  std::string_view id;
  std::string_view name;
  std::string_view description;
  std::string_view model_type;
  std::string_view evaporation;
  std::string_view soil_model;
  std::string_view snow_balance;
  std::string_view infiltration;
  std::string_view percolation;
  std::string_view baseflow;
  // Process lines written after the :Baseflow line.
  std::vector<std::string_view> extra_processes;
  // ":GlobalParameter" lines of the .rvp.
  std::vector<std::string_view> global_parameters;
  // A parameter table of its own for the .rvp, line by line; empty for none.
  std::vector<std::string_view> parameter_table;
};

// The structure with exactly this id (letter case counts), or null.
const StructureTemplate* find_structure(std::string_view id);

// The catalogue document (key order kept), parsed anew on every call. Throws Internal
// "Embedded model_files.json missing" or Json with the parser's message.
json::value shared_model_files();
// Catalogue bytes to a document: a leading UTF-8 byte-order mark is skipped.
json::value parse_catalogue(std::string_view bytes);

// The three structures as the API lists them: ten text keys each.
json::array list_structure_templates();

// "HBV", " hbv-ec " and "Hbv Ec" give "hbv_ec"; "GR4J" gives "gr4j"; "HMETS" gives
// "hmets"; anything else gives none.
std::optional<std::string> template_id_for_model_type(std::string_view model_type);

// {resource folder}/examples/simple_lumped_hbv, else the same folder among the source
// resources of the build, when either is a folder; else the first all the same.
std::filesystem::path resolve_example_root(const std::filesystem::path& resource_dir);

}  // namespace tolvane::templates

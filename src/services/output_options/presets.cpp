// Output presets: bundles of options switched on by rewriting the .rvi's output section.
#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/text.hpp"
#include "services/output_options/line_rules.hpp"
#include "services/output_options/output_options.hpp"
#include "services/output_options/primary_rvi.hpp"
#include "services/project_store/project_store.hpp"
#include "services/rvp_params/output_lists.hpp"
#include "services/rvp_params/raven_text.hpp"

#include <stdexcept>

namespace tolvane::output_options {

namespace fs = std::filesystem;

namespace {

struct Preset {
  std::string_view id;
  std::string_view label;
  std::string_view description;
  std::vector<std::string_view> option_ids;
  std::string_view results_summary;
};

const std::vector<Preset> kPresets = {
    {"results_essentials", "Results essentials", "Enable forcing dumps when input CSV forcings are not available",
     {"flag_write_forcing_functions"}, "Supports watershed forcings and Explore when forcing CSVs are missing"},
    {"snowpack_storage", "Snowpack + storage", "Highlight snow and soil storage for Results storage plots",
     {"custom_snow", "custom_soil0", "custom_soil1"}, "Snowpack tab and storage series in Explore"},
    {"watershed_forcings", "Watershed forcings", "Dump forcings and key flux outputs for Results forcing stack",
     {"flag_write_forcing_functions", "custom_precip", "custom_pet", "custom_melt"},
     "Watershed forcings preset and forcing series in Explore"},
};

constexpr std::string_view kSectionHeader = "# Output Options";

const Preset* find_preset(std::string_view id) {
  for (const auto& p : kPresets)
    if (p.id == id) return &p;
  return nullptr;
}

// Lines the section is rebuilt from. A ":CustomOutput" line for a variable no option
// knows is the user's own and stays where it is.
bool is_section_line(std::string_view trimmed) {
  if (trimmed.starts_with(kSectionHeader) || trimmed.starts_with(":WriteForcingFunctions") ||
      trimmed.starts_with(":WriteNetcdfFormat"))
    return true;
  return is_custom_output_line(trimmed) && !custom_option_ids(trimmed).empty();
}

std::vector<std::string> section_lines(const IdSet& on) {
  std::vector<std::string> lines;
  if (on.contains("flag_write_forcing_functions")) lines.emplace_back(":WriteForcingFunctions");
  if (on.contains("flag_write_netcdf")) lines.emplace_back(":WriteNetcdfFormat");
  for (const OptionDef* option : rvp_params::enabled_custom_outputs(catalogue(), on)) {
    const CustomOutput& c = *option->custom_output;
    lines.push_back(":CustomOutput " + std::string(c.output_period) + " " + std::string(c.output_statistic) + " " +
                    std::string(c.output_variable) + " " + std::string(c.output_region));
  }
  if (!lines.empty()) lines.insert(lines.begin(), std::string(kSectionHeader));
  return lines;
}

bool is_insertion_point(std::string_view trimmed) {
  return trimmed.starts_with(":HydrologicProcesses") || trimmed == ":End" || trimmed == "# Hydrologic Processes";
}

std::string read_rvi(const fs::path& path) {
  std::string text = files::read_file(path);
  if (!text::is_valid_utf8(text)) throw AppError::io(std::runtime_error("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace

json::array presets() {
  json::array out;
  for (const auto& p : kPresets) {
    json::object o;
    o["id"] = p.id;
    o["label"] = p.label;
    o["description"] = p.description;
    json::array ids;
    for (std::string_view id : p.option_ids) ids.emplace_back(id);
    o["option_ids"] = std::move(ids);
    o["results_summary"] = p.results_summary;
    out.push_back(std::move(o));
  }
  return out;
}

std::string patch_rvi(std::string_view rvi_text, const IdSet& on) {
  std::vector<std::string> lines;
  for (std::string_view line : rvp_params::split_lines(rvi_text))
    if (!is_section_line(rvp_params::trim(line))) lines.emplace_back(line);

  std::vector<std::string> section = section_lines(on);
  if (!section.empty()) {
    std::size_t at = 0;
    while (at < lines.size() && !is_insertion_point(rvp_params::trim(lines[at]))) ++at;
    if (at > 0 && !rvp_params::trim(lines[at - 1]).empty()) section.insert(section.begin(), std::string());
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), section.begin(), section.end());
  }

  // Every line ends with "\n", blank last lines too: joining and adding one "\n" only when
  // missing would drop a trailing blank line on each application.
  std::string out;
  for (const auto& line : lines) out += line + '\n';
  if (out.empty()) out = "\n";
  return out;
}

json::object apply_preset(const ProjectStore& store, std::string_view project_id, std::string_view preset_id) {
  const Preset* preset = find_preset(preset_id);
  if (!preset) throw AppError::bad_request("Unknown output preset: " + std::string(preset_id));
  Project project = store.load(project_id);
  fs::path model_dir = store.model_dir(project_id);
  auto rvi_name = primary_rvi_name(project, model_dir);
  if (!rvi_name) throw AppError::not_found("No RVI file found for this project");

  fs::path rvi = model_dir / *rvi_name;
  std::string text = read_rvi(rvi);
  IdSet on = enabled_ids(text);
  for (std::string_view id : preset->option_ids) on.emplace(id);
  // Whole or not at all: a failed write leaves the old .rvi in place.
  files::atomic_write_through_link(rvi, patch_rvi(text, on));

  json::object answer = payload(store, project_id);
  answer["saved_rvi"] = *rvi_name;
  answer["applied_preset"] = preset_id;
  return answer;
}

}  // namespace tolvane::output_options

// Output presets: bundles of options switched on by rewriting the .rvi's output section.
#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/model_text.hpp"
#include "core/text.hpp"
#include "services/output_options/line_rules.hpp"
#include "services/output_options/output_options.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/model_reader/raven_lines.hpp"
#include "services/project_store/project_store.hpp"
#include "services/rvp_params/output_lists.hpp"
#include "services/raven_text/raven_text.hpp"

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

constexpr std::string_view kCustomHeader = "# Output Options: custom outputs";

std::vector<std::string> switch_lines(const IdSet& on) {
  std::vector<std::string> lines;
  if (on.contains("flag_write_forcing_functions")) lines.emplace_back(":WriteForcingFunctions");
  if (on.contains("flag_write_netcdf")) lines.emplace_back(":WriteNetcdfFormat");
  return lines;
}

std::vector<std::string> custom_lines(const IdSet& on) {
  std::vector<std::string> lines;
  for (const OptionDef* option : rvp_params::enabled_custom_outputs(catalogue(), on))
    lines.push_back(custom_output_line(*option->custom_output));
  return lines;
}

// Puts `body` under `header` at `at`, with a blank line before it unless one is there.
void insert_section(std::vector<std::string>& lines, std::size_t at, std::string_view header,
                    std::vector<std::string> body) {
  if (body.empty()) return;
  body.insert(body.begin(), std::string(header));
  if (at > 0 && !text::trim(lines[at - 1]).empty()) body.insert(body.begin(), std::string());
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), body.begin(), body.end());
}

// Just after :EndHydrologicProcesses and the blank lines that follow it, or none.
std::optional<std::size_t> after_processes(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (text::trim(lines[i]) != ":EndHydrologicProcesses") continue;
    std::size_t at = i + 1;
    while (at < lines.size() && text::trim(lines[at]).empty()) ++at;
    return at;
  }
  return std::nullopt;
}

bool is_insertion_point(std::string_view trimmed) {
  return trimmed.starts_with(":HydrologicProcesses") || trimmed == ":End" || trimmed == "# Hydrologic Processes";
}

text::ModelText read_rvi(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    throw AppError::not_found("The main model file " + path.filename().string() +
                              " is not in the model folder. Add it, or choose another .rvi as the main file.");
  return text::read_whole_model_file(path);
}

// How the .rvi can be written: refused, naming the line, where one of the .rvi's files
// holds a line Raven cannot read as written (the rewrite would keep the line as it is and
// say the options are set), and where the .rvi is a file other models share.
model_reader::WriteWay writable_rvi(const model_reader::Model& model) {
  std::vector<const model_reader::ModelFile*> rvi_files;
  for (const model_reader::ModelFile& file : model.files)
    if (model.main_kind_of(file) == model_reader::Kind::Rvi) rvi_files.push_back(&file);
  if (auto refusal = model_reader::refusal_for(model, rvi_files)) throw AppError::bad_request(*refusal);
  const model_reader::WriteWay way = model_reader::write_way(model, model.rvi());
  if (way == model_reader::WriteWay::Refused) throw AppError::conflict(model_reader::shared_file_refusal(model, model.rvi()));
  return way;
}

// The lines Raven reads from the files the .rvi redirects to, each followed by "\n".
std::string redirected_rvi_lines(const model_reader::Model& model) {
  std::string out;
  model_reader::for_each_raven_line(model, model_reader::Kind::Rvi, [&](const model_reader::RavenLine& line) {
    if (&model.files[line.file] != &model.rvi()) out.append(line.code).push_back('\n');
    return true;
  });
  return out;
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
  std::vector<std::string> lines = rvp_params::lines_outside_output_section(rvi_text, own_custom_lines());

  std::vector<std::string> switches = switch_lines(on);
  std::vector<std::string> customs = custom_lines(on);
  std::size_t switches_at = 0;
  while (switches_at < lines.size() && !is_insertion_point(text::trim(lines[switches_at]))) ++switches_at;
  auto customs_at = after_processes(lines);
  if (customs_at && *customs_at > switches_at) {
    insert_section(lines, *customs_at, kCustomHeader, std::move(customs));
  } else {
    // Nowhere later to put them (or the processes end before the switches would stand).
    switches.insert(switches.end(), customs.begin(), customs.end());
  }
  insert_section(lines, switches_at, kSectionHeader, std::move(switches));

  // Every line ends with "\n", blank last lines too: joining and adding one "\n" only when
  // missing would drop a trailing blank line on each application.
  std::string out;
  for (const auto& line : lines) out += line + '\n';
  if (out.empty()) out = "\n";
  return out;
}

json::object apply_preset(const project_store::ProjectStore& store, std::string_view project_id, std::string_view preset_id) {
  const Preset* preset = find_preset(preset_id);
  if (!preset) throw AppError::bad_request("Unknown output preset: " + std::string(preset_id));
  auto gate = store.hold_for_model_write(project_id, "changing the model's output options");
  project_store::Project project = store.load(project_id);
  fs::path model_dir = store.model_dir(project_id);
  auto rvi_name = model_reader::rvi_name_of(model_dir, project.primary_rvi);
  if (!rvi_name) throw AppError::not_found("No RVI file found for this project");

  fs::path rvi = model_dir / *rvi_name;
  const text::ModelText read = read_rvi(rvi);
  const model_reader::Model model = model_reader::read_folder(model_dir, project.primary_rvi);
  const model_reader::WriteWay way = writable_rvi(model);
  IdSet on = own_ids(read.text);
  // An option a file the .rvi redirects to already switches on is on where Raven reads it.
  const IdSet elsewhere = own_ids(redirected_rvi_lines(model));
  for (std::string_view id : preset->option_ids)
    if (!elsewhere.contains(std::string(id))) on.emplace(id);
  const std::string bytes = text::model_bytes(patch_rvi(read.text, on), read.encoding, *rvi_name);
  // Whole or not at all: a failed write leaves the old .rvi in place. A link out of the
  // folder is replaced by the changed copy, the linked file left as it was.
  if (way == model_reader::WriteWay::ReplaceLink) store.env().write(rvi, bytes);
  else store.env().write_through_link(rvi, bytes);

  json::object answer = payload(store, project_id);
  answer["saved_rvi"] = *rvi_name;
  answer["applied_preset"] = preset_id;
  return answer;
}

}  // namespace tolvane::output_options

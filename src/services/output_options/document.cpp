// The output-options document: what the model's .rvi and folders say it can produce.
#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/model_text.hpp"
#include "core/runtime_stop.hpp"
#include "core/text.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/model_reader/raven_lines.hpp"
#include "services/output_options/output_options.hpp"
#include "services/project_store/project_store.hpp"
#include "services/raven_text/raven_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <system_error>

namespace tolvane::output_options {

namespace fs = std::filesystem;

namespace {


// Filled once by read_model and only read by the functions that build the JSON, so that all parts
// of one document describe the same reading of the model.
struct ModelFacts {
  std::optional<std::string> rvi_filename;
  std::vector<std::string> processes;  // file order, duplicates kept
  IdSet storages;                      // with the compartments that aliases stand for
  IdSet methods;                       // top-level method directives (":Evaporation PET_...")
  // True for a forcing CSV found by name or for a Precipitation process in the .rvi.
  bool has_forcing_input = false;
  bool has_observations = false;
  // Includes the standard ids even when there is no .rvi; coverage counts on that.
  IdSet enabled;
};

// Visits the lines of the :HydrologicProcesses block, each as its words after the ":".
template <class Visit>
void for_each_process_line(std::string_view rvi_text, Visit visit) {
  bool open = false;
  for (std::string_view raw : text::split_lines(rvi_text)) {
    std::string_view line = text::trim(raw);
    // Tested whether or not the block is open, and it ends the whole scan, so only the first block
    // is visited.
    if (line == ":EndHydrologicProcesses") return;
    if (line == ":HydrologicProcesses") {
      open = true;
      continue;
    }
    if (!open || !line.starts_with(':')) continue;
    // The words may be empty, for a line that is just ":", so the visitor must check before taking
    // the first.
    visit(text::split_ws(line.substr(1)));
  }
}

bool holds_process(const std::vector<std::string>& processes, std::string_view name) {
  for (const auto& p : processes)
    if (text::iequals_ascii(p, name)) return true;
  return false;
}

// Directives outside the process block that declare a process's method for the whole model:
// ":Evaporation PET_HARGREAVES_1985" means the model computes PET.
constexpr std::string_view kMethodDirectives[] = {"Evaporation", "OW_Evaporation"};

// The top-level method directives and the ":Alias NAME TARGET" pairs of the .rvi.
void read_declarations(std::string_view rvi_text, ModelFacts& facts) {
  // The pairs are held back until the scan is over, then matched against storages, which must
  // already hold the compartments of the process lines.
  std::vector<std::pair<std::string, std::string>> aliases;
  for (std::string_view raw : text::split_lines(rvi_text)) {
    std::string_view line = text::trim(raw);
    if (!line.starts_with(':')) continue;
    auto words = text::split_ws(line.substr(1));
    // A directive without a value, such as a bare ":Evaporation", names no method and declares
    // nothing.
    if (words.size() < 2) continue;
    if (text::iequals_ascii(words[0], "Alias") && words.size() >= 3) aliases.emplace_back(words[1], words[2]);
    for (std::string_view method : kMethodDirectives)
      if (text::iequals_ascii(words[0], method)) facts.methods.emplace(method);
  }
  // The alias stays in the set beside its target. With ":Alias TOPSOIL SOIL[0]" and a process that
  // uses TOPSOIL, SOIL[0] is added, and the upper soil moisture option finds its compartment.
  for (const auto& [name, target] : aliases)
    if (facts.storages.contains(name)) facts.storages.emplace(target);
}

// Either source will do: ":Evaporation PET_HARGREAVES_1985" outside the process block meets the
// need of custom_pet just as a process line would.
bool declares(const ModelFacts& facts, std::string_view name) {
  if (holds_process(facts.processes, name)) return true;
  for (const auto& m : facts.methods)
    if (text::iequals_ascii(m, name)) return true;
  return false;
}

bool starts_with_vowel(std::string_view word) {
  return !word.empty() && std::string_view("AEIOUaeiou").find(word.front()) != std::string_view::npos;
}

// Judged by name alone, the file is not opened: "Daily_Precip.CSV" is lowered to
// "daily_precip.csv" and matches.
bool is_forcing_csv(std::string_view name) {
  std::string lower = text::to_lower_ascii(name);
  return lower.ends_with(".csv") && (lower.find("precip") != std::string::npos ||
                                     lower.find("forcing") != std::string::npos ||
                                     lower.find("temp") != std::string::npos);
}

bool has_forcing_csv(const fs::path& workspace) {
  for (const char* sub : {"input", "data"}) {
    // Errors are collected here instead of thrown: a folder that is missing or cannot be listed
    // counts as holding no forcing CSV, and the other one is still tried. Subfolders are not
    // entered.
    std::error_code ec;
    fs::path folder = workspace / sub;
    if (!fs::is_directory(folder, ec)) continue;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (is_forcing_csv(it->path().filename().string())) return true;
  }
  return false;
}

// The .rvi's lines as Raven reads them. A main .rvi too large to read whole is refused with
// the sentence of the roads that read it whole (it names the file, its size and the limit).
std::string rvi_text_of(const model_reader::Model& model) {
  const model_reader::ModelFile& rvi = model.rvi();
  // Called for the error it throws; the bytes are not used, as the text comes from rvi_lines
  // below.
  if (rvi.readable() && rvi.size > text::kMaxWholeModelFileBytes) text::read_whole_model_bytes(rvi.path);
  return model_reader::rvi_lines(model);
}

ModelFacts read_model(const project_store::ProjectStore& store, std::string_view project_id) {
  project_store::Project project = store.load(project_id);
  fs::path model_dir = store.model_dir(project_id);
  fs::path workspace = store.workspace(project_id);

  ModelFacts facts;
  // The .rvi the project runs, read as Raven reads it: the files it redirects to count.
  facts.rvi_filename = model_reader::rvi_name_of(model_dir, project.primary_rvi);
  const model_reader::Model model = model_reader::read_folder(model_dir, project.primary_rvi);
  // rvi_text_of asks the model for its .rvi, so it is called only when a name was found. Otherwise
  // the empty text leaves no processes or storages and only the standard options enabled.
  const std::string rvi_text = facts.rvi_filename ? rvi_text_of(model) : std::string();

  for_each_process_line(rvi_text, [&](const std::vector<std::string_view>& words) {
    if (!words.empty()) facts.processes.emplace_back(words[0]);
    // In a line such as ":Precipitation RAVEN_DEFAULT ATMOS_PRECIP MULTIPLE" the third and fourth
    // words are the compartments water moves from and to. Shorter lines name no such pair and add
    // only their process.
    if (words.size() >= 4) {
      facts.storages.emplace(words[2]);
      facts.storages.emplace(words[3]);
    }
  });
  // Must follow the process lines, because an alias is resolved only if its name is already among
  // the storages.
  read_declarations(rvi_text, facts);
  facts.has_forcing_input = has_forcing_csv(workspace) || holds_process(facts.processes, "Precipitation");
  facts.has_observations = has_observations(model);
  facts.enabled = enabled_ids(rvi_text);
  return facts;
}

// No value means the option is available. The first unmet need is the one reported: custom_snow in
// a model with neither a snow process nor a SNOW compartment gets the process message.
// flag_write_netcdf has no needs and passes every test.
std::optional<std::string> unavailable_reason(const OptionDef& option, const ModelFacts& facts) {
  if (option.kind == "standard") return std::nullopt;
  if (option.id == "flag_write_forcing_functions") {
    if (facts.has_forcing_input || holds_process(facts.processes, "Precipitation")) return std::nullopt;
    return "Requires precipitation forcing or a Precipitation process";
  }
  if (!option.requires_processes.empty()) {
    bool any = false;
    for (std::string_view p : option.requires_processes) any = any || declares(facts, p);
    // The article follows the first name in the list: "Requires an Evaporation or PET process in
    // the RVI", but "a SnowBalance or Snow process".
    std::string_view article = starts_with_vowel(option.requires_processes.front()) ? "an " : "a ";
    if (!any) return "Requires " + std::string(article) + text::join(option.requires_processes, " or ") + " process in the RVI";
  }
  if (!option.requires_storages.empty() && !storage_match(option.requires_storages, facts.storages))
    return "Requires storage compartment " + text::join(option.requires_storages, " or ") + " in the model chain";
  return std::nullopt;
}

// Keeps the container's order: processes come out in file order with repeats, while sets come out
// sorted and without them.
template <class Strings>
json::array string_array(const Strings& items) {
  json::array out;
  for (const auto& s : items) out.emplace_back(s);
  return out;
}

json::object capabilities(const ModelFacts& facts) {
  json::object o;
  o["processes"] = string_array(facts.processes);
  o["storages"] = string_array(facts.storages);
  o["forcing_columns"] = json::array{};
  o["has_observations"] = facts.has_observations;
  // Despite the key, also true for a model that has a Precipitation process and no CSV.
  o["has_forcing_input_csv"] = facts.has_forcing_input;
  return o;
}

json::array options(const ModelFacts& facts) {
  json::array out;
  for (const auto& option : catalogue()) {
    auto reason = unavailable_reason(option, facts);
    json::object o;
    o["id"] = option.id;
    o["kind"] = option.kind;
    o["label"] = option.label;
    o["description"] = option.description;
    o["category"] = option.category;
    o["available"] = !reason;
    // Independent of "available": a line in the .rvi enables its option even where the model lacks
    // what the option needs.
    o["enabled"] = option.kind == "standard" || facts.enabled.contains(std::string(option.id));
    o["unavailable_reason"] = reason ? json::value(*reason) : json::value(nullptr);
    o["enables_results"] = string_array(option.enables_results);
    out.push_back(std::move(o));
  }
  return out;
}

// The kind is looked at before the category, so flag_write_forcing_functions goes under "flags"
// though its category is "forcing". The answer must be one of the keys groups() creates, which
// appends to an array already there.
std::string_view group_of(const OptionDef& option) {
  if (option.kind == "standard") return "standard";
  if (option.kind == "flag") return "flags";
  if (option.category == "storage" || option.category == "forcing") return option.category;
  return "flux";
}

json::object groups() {
  json::object o;
  // Made beforehand so that a group without options still appears, as an empty array.
  for (const char* key : {"standard", "flags", "storage", "forcing", "flux"}) o[key] = json::array{};
  for (const auto& option : catalogue()) o[group_of(option)].as_array().emplace_back(option.id);
  return o;
}

json::object coverage(const ModelFacts& facts) {
  IdSet views;
  // Collects the views that the enabled options feed. The standard options already bring in
  // hydrograph, water-balance and snowpack.
  for (const auto& option : catalogue())
    if (facts.enabled.contains(std::string(option.id)))
      for (std::string_view v : option.enables_results) views.emplace(v);
  auto ready_or = [&](std::string_view view, const char* otherwise) {
    return views.contains(std::string(view)) ? "ready" : otherwise;
  };
  static constexpr std::string_view kSnow[] = {"SNOW"};
  json::object o;
  o["hydrograph"] = ready_or("hydrograph", "needs_run");
  // The compartment is checked first: without SNOW in the model no output option could fill this
  // view, so it is a matter of configuration, not of another run.
  o["snowpack"] = storage_match(kSnow, facts.storages) ? ready_or("snowpack", "needs_run") : "missing_config";
  o["watershedForcings"] =
      facts.has_forcing_input || facts.enabled.contains("flag_write_forcing_functions") ? "ready" : "missing_config";
  // The three standard options are always in the set, so a fourth means that at least one flag or
  // custom output is on. Another standard option would need a higher threshold.
  o["explore"] = facts.enabled.size() >= 4 ? "ready" : "needs_run";
  o["waterBalance"] = ready_or("water-balance", "needs_run");
  return o;
}

}  // namespace

bool has_observations(const model_reader::Model& model) {
  return std::any_of(model.files.begin(), model.files.end(),
                     [](const model_reader::ModelFile& f) { return f.readable() && !f.observations.empty(); });
}

json::object payload(const project_store::ProjectStore& store, std::string_view project_id) {
  // Reads the project afresh on each call, so apply_preset, calling this after its write, answers
  // with the new state.
  ModelFacts facts = read_model(store, project_id);
  json::object doc;
  doc["project_id"] = project_id;
  doc["rvi_filename"] = facts.rvi_filename ? json::value(*facts.rvi_filename) : json::value(nullptr);
  doc["capabilities"] = capabilities(facts);
  doc["options"] = options(facts);
  doc["groups"] = groups();
  doc["presets"] = presets();
  doc["coverage"] = coverage(facts);
  doc["enabled_option_ids"] = string_array(facts.enabled);
  return doc;
}

}  // namespace tolvane::output_options

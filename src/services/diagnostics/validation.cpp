/*
 * Builds the JSON findings on a project's model folder, or on one file of it. The whole-model
 * check loads the project, reads the folder into a model and passes one set of finding arrays
 * through the blank-file check and the pre-run checks, then counts what they gathered. The
 * one-file check runs the same pre-run checks over the whole model and keeps the issues labelled
 * with that file. A file the model does not read gets a syntax check of the given text instead.
 */
#include "core/atomic_write.hpp"
#include "core/model_text.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/diagnostics/validation.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/preflight/check_model.hpp"
#include "services/project_store/project_store.hpp"
#include "services/rvp_params/output_lists.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace tolvane::diagnostics {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCategory = "files";

// A finding about the folder as a whole names no file.
json::object folder_issue(std::string_view severity, std::string_view message, std::string_view suggestion) {
  json::object o = preflight::issue(severity, kCategory, message, "", std::nullopt, suggestion);
  // Replaces the empty name passed above, so that readers of the JSON see null and not a file
  // called "".
  o["file"] = nullptr;
  return o;
}

json::object file_issue(std::string_view severity, std::string_view message, std::string_view file,
                        std::optional<std::string_view> suggestion) {
  return preflight::issue(severity, kCategory, message, file, std::nullopt, suggestion);
}

// Raven runs a model whose initial-conditions file is empty: it then starts from the
// defaults, so an empty .rvc is no finding.
bool may_be_empty(std::string_view name) { return text::to_lower_ascii(name).ends_with(".rvc"); }

struct ValidationFindings {
  json::array errors;
  json::array warnings;
  json::array info;
};

// Whether a text file the model reads holds nothing but blanks; only a small file is read.
bool blank_file(const model_reader::ModelFile& file) {
  constexpr std::uint64_t kBlankAtMost = 4096;
  // A larger file counts as not blank without being opened, even if it holds only blanks.
  if (file.size > kBlankAtMost) return false;
  auto bytes = files::try_read_file(file.path);
  // A Latin-1 no-break space is a blank too.
  return bytes && text::trim(text::decode_model_bytes(std::move(*bytes)).text).empty();
}

// The blank check of each text file the model reads (what Raven cannot read at all is the
// pre-run checks' to name).
void check_files(const model_reader::Model& model, ValidationFindings& f) {
  std::vector<std::string> seen;
  for (const model_reader::ModelFile& file : model.files) {
    if (!file.readable() || file.kind == model_reader::Kind::NetCdf || file.kind == model_reader::Kind::EnsimTable) continue;
    // The model may list one file more than once; going by label, it is read and warned about
    // once.
    if (std::find(seen.begin(), seen.end(), file.label) != seen.end()) continue;
    seen.push_back(file.label);
    if (blank_file(file) && !may_be_empty(file.label))
      f.warnings.push_back(file_issue("warning", file.label + " is empty", file.label,
                                      std::string_view("Fill in model content or re-import the file")));
  }
}

void append_all(json::array& to, json::array& from) {
  for (auto& v : from) to.push_back(std::move(v));
}

void run_preflight(const project_store::ProjectStore& store, std::string_view project_id, const fs::path& model_dir, ValidationFindings& f) {
  std::string stem;
  try {
    stem = store.primary_rvi_stem(project_id);
  } catch (const AppError&) {
    // Without a primary .rvi stem the pre-run checks have no starting point, so they add nothing
    // and the findings gathered so far stand.
    return;
  }
  preflight::Report report = preflight::check_model(model_dir, stem);
  append_all(f.errors, report.errors);
  append_all(f.warnings, report.warnings);
}

// The pre-run checks' issues that stand in `label`, in the order the checks found them.
json::array issues_in(json::array& issues, std::string_view label) {
  json::array out;
  for (auto& v : issues)
    if (const json::object* o = v.if_object(); o && json::get_string(*o, "file") == label) out.push_back(std::move(v));
  return out;
}

}  // namespace

json::object validate_file(const project_store::ProjectStore& store, std::string_view project_id,
                           const std::string& filename, std::string_view content) {
  const project_store::Project project = store.load(project_id);
  const fs::path model_dir = store.model_dir(project_id);
  const model_reader::Model model = model_reader::read_folder(model_dir, project.primary_rvi);
  const model_reader::ModelFile* read = model.find(model_dir / filename);
  preflight::Report report;
  if (read) {
    // The whole model is checked even for one file, starting from the .rvi the reader settled on:
    // "basin.rvi" gives the stem "basin". These checks get the folder, not `content`.
    preflight::Report whole = preflight::check_model(model_dir, fs::path(model.rvi_name).stem().string());
    report.errors = issues_in(whole.errors, read->label);
    report.warnings = issues_in(whole.warnings, read->label);
  } else {
    preflight::check_syntax(filename, content, report.errors);
  }
  json::array warnings;
  // Warnings go out as plain texts, while errors keep their issue objects.
  for (auto& w : rvp_params::warning_texts(report.warnings)) warnings.emplace_back(w);
  if (text::trim(content).empty()) warnings.emplace_back("File is empty");
  json::object o;
  o["filename"] = filename;
  // Read before the errors are moved out below. Warnings, an empty file among them, leave the file
  // valid.
  o["valid"] = report.errors.empty();
  o["warnings"] = std::move(warnings);
  o["errors"] = std::move(report.errors);
  return o;
}

json::object validate_model(const project_store::ProjectStore& store, std::string_view project_id) {
  project_store::Project project = store.load(project_id);
  fs::path model_dir = store.model_dir(project_id);
  const model_reader::Model model = model_reader::read_folder(model_dir, project.primary_rvi);

  ValidationFindings f;
  const bool has_rvi = model.rvi().readable();
  // A statement about the folder, whichever files the model reads.
  const bool has_files = !project_store::list_raven_files(model_dir).empty();
  if (!has_rvi)
    f.errors.push_back(folder_issue("error", "No .rvi file found in the model directory",
                                    "Upload or create a Raven .rvi file, or apply a model template"));
  else if (project.primary_rvi)
    f.info.push_back(file_issue("info", "Primary RVI: " + *project.primary_rvi, *project.primary_rvi, std::nullopt));

  // Both checks start from a readable .rvi; without one, the error above stands in for them.
  if (has_rvi) check_files(model, f);
  if (has_rvi) run_preflight(store, project_id, model_dir, f);
  // Independent of the .rvi test: a folder with no Raven files and no readable .rvi gets both
  // errors, so the summary counts 2.
  if (!has_files)
    f.errors.push_back(
        folder_issue("error", "Model directory has no Raven files", "Apply a template or upload model files"));

  json::object o;
  o["is_valid"] = f.errors.empty();
  json::object summary;
  // The counts are taken while the arrays are still whole, as the moves below empty them.
  summary["errors"] = static_cast<std::uint64_t>(f.errors.size());
  summary["warnings"] = static_cast<std::uint64_t>(f.warnings.size());
  summary["info"] = static_cast<std::uint64_t>(f.info.size());
  o["errors"] = std::move(f.errors);
  o["warnings"] = std::move(f.warnings);
  o["info"] = std::move(f.info);
  o["summary"] = std::move(summary);
  return o;
}

}  // namespace tolvane::diagnostics

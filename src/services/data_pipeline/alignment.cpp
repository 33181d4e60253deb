/*
 * Compares the simulation window of a project's model with the period its forcing data covers, and
 * reports the result as JSON. read_period_alignment reads both sides independently and collects a
 * sentence for each problem; the status is derived from what was found and from those sentences,
 * not stored. raven_readiness joins that report with the catalog and with one entry per pipeline
 * manifest in the workspace's data folder.
 */
#include "services/data_pipeline/alignment.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/data_pipeline/catalog.hpp"
#include "services/data_pipeline/coverage.hpp"
#include "services/data_pipeline/raven_blocks.hpp"
#include "services/data_pipeline/rvt_wiring.hpp"
#include "services/project_store/project_store.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/model_reader/raven_lines.hpp"
#include "services/tabular/datetime.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::data_pipeline {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kManifestSuffix = ".raven_pipeline.json";

// The name must end with kManifestSuffix, which pipeline_entries checks first, because its length
// is subtracted below. A file that cannot be read or parsed, or whose JSON is not an object, still
// gets an entry, with the fallback values.
json::object pipeline_entry(const std::string& manifest_name, const fs::path& path) {
  json::object manifest;
  if (auto text = utf8_file_text(path)) {
    try {
      json::value parsed = json::parse(*text);
      if (auto* o = parsed.if_object()) manifest = std::move(*o);
    } catch (const AppError&) {
      // An unreadable manifest is listed with nothing in it.
    }
  }
  // An explicit null counts as absent, so "infill_audit": null comes out as an empty list.
  const auto copy_or = [&](std::string_view key, json::value fallback) {
    const json::value* v = json::find(manifest, key);
    return v && !v->is_null() ? *v : fallback;
  };
  json::object entry;
  // "obs.raven_pipeline.json" stands for "obs.csv".
  entry["file"] = manifest_name.substr(0, manifest_name.size() - kManifestSuffix.size()) + ".csv";
  entry["sidecar"] = "data/" + manifest_name;
  entry["continuity"] = copy_or("continuity", nullptr);
  entry["artifacts"] = copy_or("artifacts", nullptr);
  entry["infill_audit"] = copy_or("infill_audit", json::array());
  return entry;
}

// One entry per manifest of the data folder, in the order the listing gives them.
json::array pipeline_entries(const fs::path& data_folder) {
  json::array entries;
  // The error code keeps a missing data folder from throwing: it gives an empty list. An error
  // partway through ends the loop with the entries gathered so far.
  std::error_code ec;
  fs::directory_iterator it(data_folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Names that are not valid UTF-8 are passed over, since they are to be written into JSON text.
    if (!text::is_valid_utf8(name) || !name.ends_with(kManifestSuffix)) continue;
    entries.emplace_back(pipeline_entry(name, it->path()));
  }
  return entries;
}

// Why Raven reads no forcing from the .rvt: the first file it redirects to that Raven cannot
// open, else the first line of its files Raven cannot read as written (a command in another
// letter case, lines skipped after a nested redirect).
std::optional<std::string> why_no_forcing(const model_reader::Model& model) {
  const model_reader::ModelFile* rvt = model.main(model_reader::Kind::Rvt);
  // Nothing to explain without a readable main .rvt; the caller then falls back to its general
  // sentence.
  if (!rvt || !rvt->readable()) return std::nullopt;
  for (const model_reader::ModelFile& file : model.files)
    if (file.kind == model_reader::Kind::Redirected && file.problem != model_reader::Problem::None &&
        model.main_kind_of(file) == model_reader::Kind::Rvt)
      return model_reader::problem_sentence(model, file);
  const auto files = model.of_kind(model_reader::Kind::Rvt);
  // Two passes, so that a miscased command in any of the files is reported before skipped lines in
  // any other: the order of causes outranks the order of files.
  for (const model_reader::ModelFile* file : files)
    if (!file->miscased.empty()) return model_reader::miscased_sentence(*file, file->miscased.front());
  for (const model_reader::ModelFile* file : files)
    if (auto skipped = model_reader::skipped_sentence(model, *file)) return skipped;
  return std::nullopt;
}

}  // namespace

json::object ForcingSummary::to_json() const {
  json::object forcing;
  forcing["file"] = file;
  forcing["start"] = header_time(coverage.start);
  forcing["end"] = header_time(coverage.end);
  forcing["last_record"] = header_time(coverage.last_record());
  forcing["records"] = coverage.count;
  return forcing;
}

// "aligned" needs both sides and no issue. With only one side found it is "warning", and with
// neither it is "unknown", even though read_period_alignment has then listed an issue for each.
std::string_view PeriodAlignment::status() const {
  if (simulation && forcing) return issues.empty() ? "aligned" : "warning";
  return simulation || forcing ? "warning" : "unknown";
}

json::object PeriodAlignment::to_json() const {
  json::array issue_texts;
  for (const auto& issue : issues) issue_texts.emplace_back(issue);
  json::object reply;
  reply["project_id"] = project_id;
  reply["status"] = status();
  reply["aligned"] = status() == "aligned";
  // A side that was not found is written as null, so the keys are present in every reply.
  reply["simulation"] = simulation ? json::value(simulation->to_json()) : json::value(nullptr);
  reply["forcing"] = forcing ? json::value(forcing->to_json()) : json::value(nullptr);
  reply["issues"] = std::move(issue_texts);
  reply["warnings"] = json::array();
  return reply;
}

std::optional<SimulationWindow> model_window(const project_store::ProjectStore& store, std::string_view project_id) {
  std::optional<std::string> stem;
  try {
    // Only this lookup is guarded: an AppError from reading the model files further down goes on
    // to the caller.
    stem = store.primary_rvi_stem(project_id);
  } catch (const AppError&) {
    return std::nullopt;  // no primary .rvi
  }
  // The window as Raven reads it: from the .rvi and the files it redirects to.
  return read_rvi_window(model_reader::rvi_lines(model_reader::read(store.model_dir(project_id), *stem + ".rvi")));
}

PeriodAlignment read_period_alignment(const project_store::ProjectStore& store, std::string_view project_id) {
  const fs::path model_dir = store.model_dir(project_id);
  PeriodAlignment out;
  out.project_id = std::string(project_id);
  // A reference into `out`, as is `window` below, so what is added through them is part of the
  // result.
  auto& issues = out.issues;
  auto& window = out.simulation;
  // Without a primary .rvi the forcing is looked for in model.rvt.
  window = model_window(store, project_id);
  if (!window) issues.emplace_back("No primary .rvi with a :StartDate was found in the model folder");

  const fs::path rvt_path = primary_rvt(store, project_id, model_dir);
  // Relative to the model folder, so that messages and the forcing's file name do not show the
  // store's full path.
  const std::string rvt_name = project_store::path_text(rvt_path.lexically_relative(model_dir));
  const model_reader::Model model = model_reader::read_project_or_empty(store, project_id);
  std::optional<ForcingCoverage> coverage = forcing_coverage(model);
  if (!coverage)
    issues.emplace_back(why_no_forcing(model).value_or("No forcing data found in " + rvt_name +
                                                       " (inline :MultiData/:Data or :RedirectToFile)"));

  // The two ends are checked separately, so one run can raise both issues. A simulation of 2000 to
  // 2010 against forcing of 2001 to 2012 raises only the first, which turns the status to
  // "warning".
  if (window && coverage) {
    if (starts_before_forcing(*window, *coverage))
      issues.emplace_back("Simulation starts before forcing data (" + header_time(window->start) + " vs " +
                          tabular::date_text(coverage->start) + ")");
    if (ends_after_forcing(*window, *coverage))
      issues.emplace_back("Simulation ends after forcing data (" + header_time(window->end) + " vs " +
                          tabular::date_text(coverage->end) + ")");
  }
  if (coverage) {
    // Without a source file the data stands in the .rvt itself. The name is taken here, before
    // `coverage` is moved into the summary, and the move comes after the comparisons above that
    // still read it.
    std::string file = coverage->source ? *coverage->source : rvt_name + " (inline MultiData)";
    out.forcing = ForcingSummary{std::move(file), std::move(*coverage)};
  }
  return out;
}

json::object period_alignment(const project_store::ProjectStore& store, std::string_view project_id) {
  return read_period_alignment(store, project_id).to_json();
}

json::object raven_readiness(const project_store::ProjectStore& store, std::string_view project_id) {
  const fs::path workspace = store.workspace(project_id);
  json::object reply;
  reply["project_id"] = project_id;
  // The folder has to be "data", as pipeline_entry writes that prefix into each "sidecar" path.
  reply["pipeline_entries"] = pipeline_entries(workspace / "data");
  reply["catalog"] = catalog(store, project_id);
  reply["period_alignment"] = period_alignment(store, project_id);
  return reply;
}

}  // namespace tolvane::data_pipeline

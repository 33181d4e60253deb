/*
 * Takes stock of an output folder and decides whether its results can be analysed. check_output
 * lists the folder, finds the folder of the last run, reads the hydrograph table, picks and
 * summarises the error log, and gathers the run notices, which need to know whether the log holds
 * an error. The results come from the output folder, but the log comes from the last run's folder,
 * which may be a different one. OutputIntegrity then turns the findings into JSON.
 */
#include "services/diagnostics/integrity.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/execution/run_output.hpp"
#include "services/project_store/project_store.hpp"
#include "services/raven_log/raven_errors.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/output_files.hpp"

#include <algorithm>
#include <vector>

namespace tolvane::diagnostics {

namespace fs = std::filesystem;

namespace {

// The name is for matching and display, the path for opening and ordering: after replacement a
// name may no longer match the file on disk.
struct OutputFile {
  std::string name;  // invalid UTF-8 replaced
  fs::path path;
};

// The regular files directly in the folder, in listing order; empty when it is no folder.
std::vector<OutputFile> regular_files(const fs::path& dir, bool exists) {
  std::vector<OutputFile> files;
  if (!exists) return files;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // Failing to open the folder throws, whereas a failure while stepping through it ends the loop
  // with the files gathered so far.
  if (ec) throw AppError::io(ec, dir, "read the folder");
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // Kept apart from ec, which reports on the iteration: an entry whose type cannot be read is
    // skipped and the listing goes on.
    std::error_code type_ec;
    if (!fs::is_regular_file(it->path(), type_ec)) continue;
    files.push_back({project_store::path_text(it->path().filename()), it->path()});
  }
  return files;
}

// Of the names that match, the first in byte order: the listing order of a folder is
// arbitrary, and the answer must not change from one call to the next.
template <typename Match>
const OutputFile* first_by_name(const std::vector<OutputFile>& files, Match match) {
  // Points into the caller's vector, so that vector must stay alive and unchanged while the result
  // is used. Matching ignores ASCII case but ordering does not: "B_errors.txt" comes before
  // "a_errors.txt".
  const OutputFile* best = nullptr;
  for (const auto& f : files) {
    if (!match(text::to_lower_ascii(f.name))) continue;
    if (!best || f.path.filename().native() < best->path.filename().native()) best = &f;
  }
  return best;
}

std::optional<std::string> name_of(const OutputFile* f) { return f ? std::optional<std::string>(f->name) : std::nullopt; }

json::value text_or_null(const std::optional<std::string>& text) { return text ? json::value(*text) : json::value(nullptr); }

}  // namespace

OutputIntegrity check_output(const project_store::ProjectStore& store, std::string_view project_id) {
  fs::path dir = store.output_dir(project_id);
  std::error_code ec;
  const bool exists = fs::is_directory(dir, ec);
  std::vector<OutputFile> files = regular_files(dir, exists);
  // Raven's log is the last run's: a run that did not complete left it beside the results.
  const fs::path last_run = execution::last_run_folder(dir);
  // A copy even when both folders are the same, so errors_file, which points into it, is not
  // affected when the names in files are moved out below. A separate last-run folder is taken to
  // exist, so failing to open it throws.
  const std::vector<OutputFile> last_files = last_run == dir ? files : regular_files(last_run, true);
  const std::size_t series_count = results::read_hydrograph_table(store, project_id)->columns.size();

  // The file the results read: the CSV form, or Raven's EnSim table (.tb0).
  const auto hydrographs = results::find_hydrograph_file(dir);
  const OutputFile* errors_file = first_by_name(last_files, [](const std::string& lower) {
    return lower.find("error") != std::string::npos && lower.ends_with(".txt");
  });

  std::optional<raven_log::RavenLogSummary> log;
  if (errors_file)
    log = raven_log::summarise_raven_log(raven_log::read_raven_log(errors_file->path, raven_log::outside_files_of_project(store, project_id)).value_or(""), errors_file->name);
  // Worked out before log is moved into the result, because both the notices and the ready flag
  // depend on it.
  const bool log_has_error = log && log->severity == "error";
  auto notices = run_notices(store, project_id, last_run, log_has_error);
  bool no_error = !log_has_error;
  for (const auto& n : notices)
    if (n.severity == "error") no_error = false;
  auto diagnostics = results::find_diagnostics_file(dir);
  // A diagnostics file alone is enough, so a run with no hydrograph series can still be ready.
  const bool has_output = series_count > 0 || diagnostics.has_value();

  OutputIntegrity out;
  out.project_id = std::string(project_id);
  out.output_dir_exists = exists;
  out.output_dir = project_store::path_text(dir);
  if (hydrographs) out.hydrographs_file = project_store::path_text(hydrographs->filename());
  out.hydrograph_series_count = series_count;
  if (diagnostics) out.diagnostics_file = project_store::path_text(diagnostics->filename());
  out.raven_errors_file = name_of(errors_file);
  // The log lies in a subfolder here, so its name gets that folder as a prefix and is not mistaken
  // for a file of the output folder itself.
  if (out.raven_errors_file && last_run != dir)
    out.raven_errors_file = std::string(execution::kPartialRunFolder) + "/" + *out.raven_errors_file;
  for (auto& f : files) out.output_files.push_back(std::move(f.name));
  out.raven_log = std::move(log);
  out.run_notices = std::move(notices);
  // Warnings do not block: three series and a warning notice give true, while a single error in
  // the log or the notices gives false.
  out.ready = exists && has_output && no_error;
  return out;
}

// The log goes first, and main_issues in the health verdict relies on this order: its cap cuts
// from the end, so the notices are dropped before the log's lines.
json::array OutputIntegrity::issues() const {
  json::array out;
  if (raven_log) out.push_back(raven_log->to_json());
  for (const auto& n : run_notices) out.push_back(n.to_json());
  return out;
}

json::array OutputIntegrity::warnings() const {
  // Advisories alone are no warning; the issue still lists them.
  json::array out;
  // Only the log is filtered by severity; the notices below are added whatever theirs is.
  if (raven_log && raven_log->severity != "info") out.emplace_back(raven_log->message);
  for (const auto& n : run_notices) out.emplace_back(n.message);
  return out;
}

// Names that were not found are written as null, so every key is present in each answer. The file
// count and list cover the output folder only, not a separate last-run folder.
json::object OutputIntegrity::to_json() const {
  json::object o;
  o["project_id"] = project_id;
  o["output_dir_exists"] = output_dir_exists;
  o["output_dir"] = output_dir;
  o["hydrographs_file"] = text_or_null(hydrographs_file);
  o["hydrograph_series_count"] = static_cast<std::uint64_t>(hydrograph_series_count);
  o["diagnostics_file"] = text_or_null(diagnostics_file);
  o["raven_errors_file"] = text_or_null(raven_errors_file);
  o["raven_errors_present"] = raven_errors_file.has_value();
  o["output_file_count"] = static_cast<std::uint64_t>(output_files.size());
  json::array listed;
  for (const auto& f : output_files) listed.emplace_back(f);
  o["output_files"] = std::move(listed);
  o["issues"] = issues();
  o["warnings"] = warnings();
  o["ready"] = ready;
  return o;
}

json::object output_integrity(const project_store::ProjectStore& store, std::string_view project_id) {
  return check_output(store, project_id).to_json();
}

}  // namespace tolvane::diagnostics

#include "services/reporting/run_state.hpp"

#include "core/app_error.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "services/execution/execution_hub.hpp"
#include "services/execution/record.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/project_store/project_store.hpp"
#include "services/report_documents/user_text.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/output_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <utility>
#include <system_error>

namespace tolvane::reporting {

namespace fs = std::filesystem;

namespace {

std::optional<timefmt::TimePoint> modified_time(const fs::path& path) {
  std::error_code ec;
  const auto t = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return std::chrono::time_point_cast<timefmt::TimePoint::duration>(std::chrono::file_clock::to_sys(t));
}

std::optional<timefmt::TimePoint> last_completed_run(const execution::ExecutionHub* runs, std::string_view project_id) {
  std::optional<timefmt::TimePoint> last;
  if (!runs) return last;
  for (const auto& r : runs->project_runs(project_id, false))
    if (r.status == execution::ExecutionStatus::Completed && r.completed_at && (!last || *r.completed_at > *last))
      last = r.completed_at;
  return last;
}

// The time of Raven's output in the folder: its hydrograph file, else its diagnostics or
// storage file (a run with hydrograph output turned off).
std::optional<timefmt::TimePoint> output_time(const fs::path& output_dir) {
  for (const auto& file : {results::find_hydrograph_file(output_dir), results::find_diagnostics_file(output_dir),
                           results::find_watershed_storage_file(output_dir)})
    if (file) return modified_time(*file);
  return std::nullopt;
}

// Every file the model reads (redirected and named files, and those read from outside the
// model folder, included) saved after `run`, each once, by the label the reader gives it.
std::vector<RunState::ChangedFile> saved_since(const model_reader::Model& model, const fs::path& output_dir,
                                               timefmt::TimePoint run) {
  std::vector<RunState::ChangedFile> out;
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  for (const model_reader::ModelFile& file : model.files) {
    if (!file.readable() || !seen.insert({file.device, file.inode}).second) continue;
    // Raven's own output in a model folder that serves as the output folder is no edit.
    if (model.model_dir == output_dir && file.path.extension() == ".rvc" &&
        file.label.find("solution") != std::string::npos)
      continue;
    const auto t = modified_time(file.path);
    if (t && *t > run) out.push_back({file.label, *t});
  }
  return out;
}

}  // namespace

namespace {

// "17:35:08 UTC" on the day of `day`, else "2026-12-25 09:10:42 UTC".
std::string time_on(timefmt::TimePoint t, timefmt::TimePoint day) {
  const std::string full = timefmt::second_utc(t);
  if (full.substr(0, 10) == timefmt::second_utc(day).substr(0, 10) && full.size() > 11) return full.substr(11);
  return full;
}

}  // namespace

std::string RunState::stale_note() const {
  if (kind != Kind::Stale || changed_files.empty() || !last_run_at) return {};
  std::string files;
  for (std::size_t i = 0; i < changed_files.size(); ++i) {
    const auto& f = changed_files[i];
    if (i > 0) files += i + 1 == changed_files.size() ? " and " : ", ";
    files += i == 0 ? fmt::format("{} was saved at {}", report_documents::isolated(f.name), time_on(f.saved_at, *last_run_at))
                    : fmt::format("{} at {}", report_documents::isolated(f.name), time_on(f.saved_at, *last_run_at));
  }
  const std::string run = timefmt::second_utc(*last_run_at);
  return fmt::format(
      "Results are out of date: {}, after the last run at {} on {}. The results in this report are of the earlier "
      "files: run the model again to bring them up to date.",
      files, run.size() > 11 ? run.substr(11) : run, run.substr(0, 10));
}

std::string RunState::notice() const {
  if (kind == Kind::Missing)
    return "This model has not been run: the results sections below are empty. Run the model, then make the report "
           "again.";
  if (kind == Kind::Stale) return stale_note();
  return fmt::format("Results are of the last run, at {}, made on the model files as they are now.",
                     last_run_at ? timefmt::second_utc(*last_run_at) : std::string("an unknown time"));
}

json::object RunState::to_json() const {
  json::object o;
  o["status"] = kind == Kind::Missing ? "missing" : kind == Kind::Stale ? "stale" : "current";
  o["last_run_at"] = last_run_at ? json::value(execution::format_time(*last_run_at)) : json::value(nullptr);
  o["changed_file"] = kind == Kind::Stale ? json::value(changed_file) : json::value(nullptr);
  o["changed_at"] = changed_at ? json::value(execution::format_time(*changed_at)) : json::value(nullptr);
  json::array files;
  for (const auto& f : changed_files)
    files.emplace_back(json::object{{"name", f.name}, {"saved_at", execution::format_time(f.saved_at)}});
  o["changed_files"] = std::move(files);
  o["message"] = kind == Kind::Missing ? json::value(kMissing)
                 : kind == Kind::Stale ? json::value(stale_note())
                                       : json::value(nullptr);
  return o;
}

RunState read_run_state(const project_store::ProjectStore& store, const execution::ExecutionHub* runs, std::string_view project_id) {
  RunState out;
  fs::path output_dir;
  try {
    store.model_dir(project_id);
    output_dir = store.output_dir(project_id);
  } catch (...) {
    logging::get("tolvane::reporting")
        ->warn("report run state: the project's folders failed: {}", to_app_error(std::current_exception()).text());
    return out;
  }
  out.last_run_at = last_completed_run(runs, project_id);
  if (!out.last_run_at) out.last_run_at = output_time(output_dir);
  if (!out.last_run_at) return out;

  out.kind = RunState::Kind::Current;
  out.changed_files = saved_since(model_reader::read_project_or_empty(store, project_id), output_dir, *out.last_run_at);
  if (out.changed_files.empty()) return out;
  std::stable_sort(out.changed_files.begin(), out.changed_files.end(),
                   [](const auto& a, const auto& b) { return a.saved_at < b.saved_at; });
  out.kind = RunState::Kind::Stale;
  out.changed_file = out.changed_files.back().name;
  out.changed_at = out.changed_files.back().saved_at;
  return out;
}

}  // namespace tolvane::reporting

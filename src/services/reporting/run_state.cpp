#include "services/reporting/run_state.hpp"

#include "core/app_error.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "services/execution/execution_hub.hpp"
#include "services/execution/record.hpp"
#include "services/project_store/project_store.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/output_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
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

std::optional<timefmt::TimePoint> last_completed_run(const AppState& state, std::string_view project_id) {
  std::optional<timefmt::TimePoint> last;
  if (!state.execution) return last;
  for (const auto& r : state.execution->project_runs(project_id, false))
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

}  // namespace

std::string RunState::stale_note() const {
  if (kind != Kind::Stale || !changed_at || !last_run_at) return {};
  // "17:50 UTC, after the last run at 17:47 UTC on 2026-12-24" when both fall on one day.
  const auto saved = timefmt::minute_utc(*changed_at);
  const auto ran = timefmt::minute_utc(*last_run_at);
  const auto day = [](const std::string& t) { return t.substr(0, t.find(' ')); };
  const auto time = [](const std::string& t) { return t.substr(t.find(' ') + 1); };
  const auto when = day(saved) == day(ran) ? fmt::format("{}, after the last run at {} on {}", time(saved), time(ran), day(ran))
                                           : fmt::format("{}, after the last run at {}", saved, ran);
  return fmt::format(
      "{} {} saved at {}: the results in this report are of the earlier files. Run the model again to bring them up to "
      "date.",
      text::join_words(changed_files, "and"), changed_files.size() == 1 ? "was" : "were", when);
}

json::object RunState::to_json() const {
  json::object o;
  o["status"] = kind == Kind::Missing ? "missing" : kind == Kind::Stale ? "stale" : "current";
  o["last_run_at"] = last_run_at ? json::value(execution::format_time(*last_run_at)) : json::value(nullptr);
  o["changed_file"] = kind == Kind::Stale ? json::value(changed_file) : json::value(nullptr);
  json::array files;
  if (kind == Kind::Stale)
    for (const auto& name : changed_files) files.emplace_back(name);
  o["changed_files"] = std::move(files);
  o["changed_at"] = changed_at ? json::value(execution::format_time(*changed_at)) : json::value(nullptr);
  o["message"] = kind == Kind::Missing ? json::value(kMissing)
                 : kind == Kind::Stale ? json::value(stale_note())
                                       : json::value(nullptr);
  return o;
}

RunState read_run_state(const AppState& state, std::string_view project_id) {
  RunState out;
  fs::path model_dir, output_dir;
  try {
    model_dir = state.projects->model_dir(project_id);
    output_dir = state.projects->output_dir(project_id);
  } catch (...) {
    logging::get("tolvane::reporting")
        ->warn("report run state: the project's folders failed: {}", to_app_error(std::current_exception()).text());
    return out;
  }
  out.last_run_at = last_completed_run(state, project_id);
  if (!out.last_run_at) out.last_run_at = output_time(output_dir);
  if (!out.last_run_at) return out;

  out.kind = RunState::Kind::Current;
  for (const auto& name : project_store::list_raven_files(model_dir)) {
    const fs::path file = model_dir / name;
    // Raven's own output in a model folder that serves as the output folder is no edit.
    if (model_dir == output_dir && file.extension() == ".rvc" && name.find("solution") != std::string::npos) continue;
    const auto t = modified_time(file);
    if (!t || *t <= *out.last_run_at) continue;
    out.kind = RunState::Kind::Stale;
    out.changed_files.push_back(name);
    if (!out.changed_at || *t > *out.changed_at) {
      out.changed_file = name;
      out.changed_at = t;
    }
  }
  std::ranges::sort(out.changed_files);
  return out;
}

}  // namespace tolvane::reporting

#include "services/execution/run_output.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/file_env.hpp"
#include "core/text.hpp"
#include "services/execution/read_files.hpp"
#include "services/project_store/project_store.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/output_files.hpp"

#include <algorithm>
#include <string>

namespace tolvane::execution {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRunPrefix = ".run-";
constexpr std::string_view kIncomingPrefix = ".incoming-";
constexpr std::string_view kReplacedPrefix = ".replaced-";
// The earlier kind of output folder: the output before the last run's start.
constexpr std::string_view kPrevious = ".previous";
constexpr std::string_view kPreviousKey = "previous";
// Where the earlier kind's partial files gather before they become the partial run.
constexpr std::string_view kPartialAside = ".partial-aside";

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec)) && !ec;
}

// The entries of the folder, each with its name; throws AppError Io when it cannot be listed.
std::vector<fs::path> entries_of(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) throw AppError::io(ec, dir, "read the folder");
  for (; it != end; it.increment(ec)) {
    if (ec) throw AppError::io(ec, dir, "read the folder");
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Raven's output is files; sub-folders of the output folder are not a run's.
std::vector<fs::path> files_of(const fs::path& dir) {
  std::vector<fs::path> out;
  for (auto& entry : entries_of(dir)) {
    std::error_code ec;
    if (fs::is_regular_file(entry, ec)) out.push_back(std::move(entry));
  }
  return out;
}

void move_files(files::Env& env, const fs::path& from, const fs::path& to) {
  env.make_folder(to);
  for (const auto& file : files_of(from)) env.rename(file, to / file.filename());
}

std::string name_of(const fs::path& p) { return project_store::path_text(p.filename()); }

fs::path replaced_folder(const fs::path& output_dir, std::string_view key) {
  return output_dir / (std::string(kReplacedPrefix) + std::string(key));
}

// The last step of a switch: the new files in, then the folders emptied by it deleted.
void finish_incoming(files::Env& env, const fs::path& output_dir, const fs::path& incoming, std::string_view key) {
  for (const auto& file : files_of(incoming)) env.rename(file, output_dir / file.filename());
  env.remove(incoming);
  env.remove(replaced_folder(output_dir, key));
}

// `folder` (a run's, or the earlier kind's ".previous") becomes the results, under `key`; the
// partial run goes with the old results unless `partial_stays` (it is newer than `folder`).
void switch_to(files::Env& env, const fs::path& output_dir, const fs::path& folder, std::string_view key,
               bool partial_stays = false) {
  // Until every old file is aside the new ones wait under their folder's name: a kill in
  // between sets the rest aside again (settle_output) before any new file comes in.
  const fs::path replaced = replaced_folder(output_dir, key);
  move_files(env, output_dir, replaced);
  for (std::string_view kept : {kPartialRunFolder, kPrevious})
    if (const fs::path p = output_dir / kept; p != folder && present(p) && !(partial_stays && kept == kPartialRunFolder))
      env.rename(p, replaced / kept);
  const fs::path incoming = output_dir / (std::string(kIncomingPrefix) + std::string(key));
  env.rename(folder, incoming);
  finish_incoming(env, output_dir, incoming, key);
}

// The start of the first run since the last completed one that failed, was stopped after it
// started or was cut short by the program's stop: output written after it is not complete.
std::optional<timefmt::TimePoint> first_unfinished_start(const std::vector<ExecutionRecord>& history) {
  const ExecutionRecord* completed = nullptr;
  for (const auto& r : history)
    if (r.status == ExecutionStatus::Completed && r.completed_at &&
        (!completed || *r.completed_at > *completed->completed_at))
      completed = &r;
  std::optional<timefmt::TimePoint> first;
  for (const auto& r : history) {
    if (r.status == ExecutionStatus::Completed || is_active(r.status)) continue;
    std::optional<timefmt::TimePoint> start = r.started_at;
    // A run cut short kept no start: it came after a completed run queued before it.
    const bool cut_short = !start && r.phase == "interrupted";
    if (cut_short) start = r.created_at;
    if (!start) continue;  // ended before Raven started: it wrote nothing
    if (completed) {
      if (cut_short ? r.created_at < completed->created_at : *start < *completed->completed_at) continue;
      start = std::max(*start, *completed->completed_at);
    }
    if (!first || *start < *first) first = start;
  }
  return first;
}

// The earlier kind of folder, read by the history (see settle_output).
void settle_earlier_kind(files::Env& env, const fs::path& output_dir, const std::vector<ExecutionRecord>& history,
                         std::vector<std::string>& said) {
  const fs::path previous = output_dir / kPrevious, aside = output_dir / kPartialAside;
  const auto unfinished = first_unfinished_start(history);
  const auto written = output_written_at(output_dir);
  const bool partial_here = unfinished && written && *written > *unfinished;
  bool restore = false;
  if (is_folder(previous) && (!written || partial_here)) {
    const auto previous_written = output_written_at(previous);
    restore = previous_written && (!unfinished || *previous_written <= *unfinished);
  }
  if (partial_here || present(aside) || (restore && !files_of(output_dir).empty())) {
    move_files(env, output_dir, aside);
    keep_partial(env, output_dir, aside);
    said.push_back("The output of a run that did not finish is kept in output/" + std::string(kPartialRunFolder) +
                   "; it is not the results");
  }
  if (restore) {
    switch_to(env, output_dir, previous, kPreviousKey, true);
    said.push_back("The output of the last completed run, which output/.previous held, is the results again");
  }
}

const ExecutionRecord* record_of(const std::vector<ExecutionRecord>& history, std::string_view id) {
  for (const auto& r : history)
    if (r.execution_id == id) return &r;
  return nullptr;
}

}  // namespace

std::optional<timefmt::TimePoint> output_written_at(const fs::path& dir) {
  for (const auto& file : {results::find_hydrograph_file(dir), results::find_diagnostics_file(dir),
                           results::find_watershed_storage_file(dir, true)})
    if (file) return saved_time(*file);
  return std::nullopt;
}

fs::path last_run_folder(const fs::path& output_dir) {
  const fs::path partial = output_dir / kPartialRunFolder;
  return is_folder(partial) ? partial : output_dir;
}

fs::path run_folder(const fs::path& output_dir, std::string_view execution_id) {
  return output_dir / (std::string(kRunPrefix) + std::string(execution_id));
}

fs::path make_run_folder(files::Env& env, const fs::path& output_dir, std::string_view execution_id) {
  const fs::path dir = run_folder(output_dir, execution_id);
  env.remove(dir);
  env.make_folder(dir, files::Flush::Durable);
  return dir;
}

bool simulation_completed(const fs::path& run_dir) {
  const auto log = files::try_read_file(run_dir / "Raven_errors.txt");
  if (!log) return false;
  for (auto line : text::split_lines(*log))
    if (text::to_upper_ascii(text::trim(line)).starts_with("SIMULATION COMPLETE")) return true;
  return false;
}

void make_results(files::Env& env, const fs::path& output_dir, const fs::path& run_dir) {
  const std::string name = name_of(run_dir);
  switch_to(env, output_dir, run_dir, name.starts_with(kRunPrefix) ? name.substr(kRunPrefix.size()) : name);
}

void keep_partial(files::Env& env, const fs::path& output_dir, const fs::path& run_dir) {
  const fs::path partial = output_dir / kPartialRunFolder;
  env.remove(partial);
  env.rename(run_dir, partial);
}

std::vector<std::string> settle_output(files::Env& env, const fs::path& output_dir,
                                       const std::vector<ExecutionRecord>& history, bool legacy,
                                       const std::function<bool(std::string_view)>& live) {
  std::vector<std::string> said;
  if (!is_folder(output_dir)) return said;
  const auto entries = entries_of(output_dir);
  auto keyed = [&](std::string_view prefix) {
    std::vector<std::pair<fs::path, std::string>> out;
    for (const auto& e : entries)
      if (const std::string name = name_of(e); name.starts_with(prefix) && is_folder(e))
        out.emplace_back(e, name.substr(prefix.size()));
    return out;
  };
  // A live run's folders are its own to change (projects on one model folder share it).
  auto is_live = [&](std::string_view id) { return live && live(id); };
  for (const auto& [folder, key] : keyed(kIncomingPrefix)) {
    if (is_live(key)) continue;
    finish_incoming(env, output_dir, folder, key);
    said.push_back("The switch to the output of the last completed run, cut short by the last exit, was finished");
  }
  for (const auto& [folder, id] : keyed(kRunPrefix)) {
    if (is_live(id)) continue;
    const ExecutionRecord* r = record_of(history, id);
    if (r && r->status == ExecutionStatus::Completed) {
      make_results(env, output_dir, folder);
      said.push_back("The output of the completed run " + id + " is the results");
    } else {
      keep_partial(env, output_dir, folder);
      said.push_back("The output of the run " + id + ", which did not finish, is kept in output/" +
                     std::string(kPartialRunFolder));
    }
  }
  for (const auto& [folder, key] : keyed(kReplacedPrefix))
    if (!is_live(key) && !present(output_dir / (std::string(kIncomingPrefix) + key)) &&
        !present(run_folder(output_dir, key)))
      env.remove(folder);
  if (legacy) settle_earlier_kind(env, output_dir, history, said);
  return said;
}

}  // namespace tolvane::execution

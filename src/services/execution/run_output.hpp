#pragma once
// Where a project run's output goes, and when it becomes the project's results. Raven writes
// into a folder of the run's own inside the output folder (".run-{id}"); the output folder's
// own files are the last complete run's, and they are replaced only when Raven completes:
// every step of the switch is one rename, in an order that a kill or a power cut at any
// point leaves to be finished by settle_output, so that the folder then holds the old
// complete output or the new one, never a mix. A run that is stopped, fails or is cut off
// leaves the results alone; its files are kept as "partial-run" beside them (the newest
// such run only) until a run completes.
#include "core/time.hpp"
#include "services/execution/record.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::files {
class Env;
}  // namespace tolvane::files

namespace tolvane::execution {

inline constexpr std::string_view kPartialRunFolder = "partial-run";

// When Raven last wrote output into the folder: its hydrograph file, else its diagnostics or
// storage file (a run with hydrograph output turned off); none without them.
std::optional<timefmt::TimePoint> output_written_at(const std::filesystem::path& dir);

// The folder of Raven's last run, for its log and its diagnosis: the partial run where the
// last run that Raven ran did not complete (a completed run removes it), else `output_dir`.
std::filesystem::path last_run_folder(const std::filesystem::path& output_dir);

// "{output_dir}/.run-{execution_id}".
std::filesystem::path run_folder(const std::filesystem::path& output_dir, std::string_view execution_id);
// The run folder made fresh (a leftover of the same name is removed first); throws AppError.
std::filesystem::path make_run_folder(files::Env& env, const std::filesystem::path& output_dir,
                                      std::string_view execution_id);

// Whether Raven's log in the folder says that the simulation ran to its end ("SIMULATION
// COMPLETE"): Raven exits 0 after fatal errors too, and a run cut off writes no such line.
bool simulation_completed(const std::filesystem::path& run_dir);

// The run's files become the results: the output folder's own files, and the partial run
// kept beside them, are set aside and deleted. Throws AppError; settle_output finishes what
// a failure or a kill left.
void make_results(files::Env& env, const std::filesystem::path& output_dir, const std::filesystem::path& run_dir);
// The run's files kept as the partial run, in place of the one kept before; throws AppError.
void keep_partial(files::Env& env, const std::filesystem::path& output_dir, const std::filesystem::path& run_dir);

// What the last exit or a failed step left in the output folder, finished: a switch to a new
// run's results completed, the folder of a run that the history stores as completed made the
// results, that of any other run kept as the partial run (`live` says which runs are still
// writing theirs: those are left alone). With `legacy`, an output folder of the earlier kind,
// where a run wrote into the folder itself and set the one before aside as ".previous", is
// read by the history: output written after the start of the first run that failed or was
// stopped since the last completed one is kept as the partial run, and ".previous" becomes
// the results where it holds the complete run. `history`: the records of the runs that wrote
// into the folder, a run the program's stop cut short marked interrupted. Answers what was
// done, a sentence each; throws AppError when a step fails.
std::vector<std::string> settle_output(files::Env& env, const std::filesystem::path& output_dir,
                                       const std::vector<ExecutionRecord>& history, bool legacy,
                                       const std::function<bool(std::string_view execution_id)>& live = {});

}  // namespace tolvane::execution

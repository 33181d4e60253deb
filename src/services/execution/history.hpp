#pragma once
// The run history of a project ("runs.json" in its state folder: a compact JSON array of
// records, newest first, at most 200) and its run logs ("run-logs/{id}.log").
#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "services/execution/record.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::files {
class Env;
}  // namespace tolvane::files

namespace tolvane::execution {

inline constexpr std::size_t kMaxStoredRuns = 200;
inline constexpr std::string_view kHistoryFile = "runs.json";
inline constexpr std::string_view kLogFolder = "run-logs";

// The stored records in file order; empty when the file is missing or empty. Throws
// AppError Io naming the file when it cannot be opened, read or parsed.
std::vector<ExecutionRecord> read_history(files::Env& env, const std::filesystem::path& state_dir);
// The same through the process's environment.
std::vector<ExecutionRecord> read_history(const std::filesystem::path& state_dir);

// Stores a copy of the record: replaces an older copy of the same run, keeps the list
// ordered by creation time (newest first; the record just stored before older ones with
// the same time) and at most 200 long, and writes the file through a temporary file and
// a rename. A file that reads but holds no history is first moved aside as
// "runs.json.unreadable-{UTC time}" (and logged), so that its runs are not lost. The
// caller serialises writers. Throws AppError when the file cannot be opened or read (it is
// then left as it is), set aside or written; the old file then stays as it was. `flush`
// says what a power cut may undo.
void store_record(files::Env& env, const std::filesystem::path& state_dir, const ExecutionRecord& record,
                  files::Flush flush = files::Flush::Durable);

// The run-history answer {"runs": [...]} over the saved records (newest first): the
// first max(limit, 1) completed runs, each with the gauge its KGE scores and compared with the
// next older completed run (no change of KGE when that one scored another gauge).
json::object run_history_answer(const std::vector<ExecutionRecord>& saved, std::size_t limit);

// "{state_dir}/run-logs/{execution_id}.log", creating the folder; throws AppError Io.
std::filesystem::path log_path(files::Env& env, const std::filesystem::path& state_dir, std::string_view execution_id);
// The log file's lines ("\n"-separated, a "\r" before it dropped, no empty last line);
// empty when it is missing, unreadable or not UTF-8.
std::vector<std::string> read_log_lines(const std::filesystem::path& path);

}  // namespace tolvane::execution

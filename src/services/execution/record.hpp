#pragma once
// One project run as the execution hub keeps it and as the run history stores it.
#include "core/json.hpp"
#include "core/time.hpp"
#include "services/execution/read_files.hpp"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::execution {

enum class ExecutionStatus { Pending, Queued, Running, Paused, Completed, Failed, Cancelled };

std::string_view status_name(ExecutionStatus s);
std::optional<ExecutionStatus> parse_status(std::string_view name);
// Pending, queued, running and paused runs are active; the other three are final.
bool is_active(ExecutionStatus s);

// One .rvp value as it stood when a run started.
struct ParameterSnapshot {
  std::string key;  // NAME, or NAME::CLASS for one class of a parameter table
  std::string name;
  std::optional<std::string> class_name;
  double value = 0.0;
  // The .rvp the main .rvp redirects to that the value is read from ("file" in the JSON,
  // left out for the main .rvp).
  std::optional<std::string> file;
};

// The newest output lines of a live run, oldest first.
class LogRing {
 public:
  static constexpr std::size_t kCapacity = 4000;
  void push(std::string line);
  const std::deque<std::string>& lines() const { return lines_; }
  std::size_t size() const { return lines_.size(); }
  // The lines joined with "\n", without a final line break.
  std::string joined() const;

 private:
  std::deque<std::string> lines_;
};

struct ExecutionRecord {
  std::string execution_id;
  std::string project_id;
  ExecutionStatus status = ExecutionStatus::Queued;
  timefmt::TimePoint created_at{};
  std::optional<timefmt::TimePoint> started_at;
  std::optional<timefmt::TimePoint> completed_at;
  double progress = 0.0;
  std::optional<std::string> message;
  std::optional<std::string> error;
  std::optional<std::string> phase;
  std::optional<std::vector<std::string>> diagnostics_warnings;
  json::object metrics;
  // The subbasin id of the gauge `metrics` score; none for a record from before it was kept.
  std::optional<std::string> scored_gauge;
  // Where the run ran, for one the cluster ran ("on the cluster, job 4182"); none for one here.
  std::optional<std::string> where_it_ran;
  std::vector<ParameterSnapshot> parameters;
  // The files Raven read, as they stood when the run started; none for a record from
  // before they were kept.
  std::optional<std::vector<ReadFile>> read_files;
  // A live run's output lines are kept beside its record by the hub (LogRing); stored
  // records never carry them.
};

// A copy without the parameter snapshot and the files read, which no view shows.
ExecutionRecord copy_for_view(const ExecutionRecord& r);
// The marks of a run the program's stop cut short: failed, "Interrupted", "The app closed
// while this run was in progress.", phase "interrupted".
void mark_interrupted(ExecutionRecord& r);

// RFC 3339 in UTC with "Z", fraction only when not zero (3, 6 or 9 digits).
std::string format_time(timefmt::TimePoint tp);
// The value as JSON, null when there is none.
json::value optional_text(const std::optional<std::string>& s);
json::value optional_time(const std::optional<timefmt::TimePoint>& tp);

json::object to_json(const ParameterSnapshot& p);
json::object to_json(const ReadFile& f);
// The fifteen stored keys in their fixed order; optional fields as null.
json::object to_json(const ExecutionRecord& r);

// Reads the history file's text: an array of records. Throws AppError (Json) when the
// text does not parse, a required key is missing, a value has the wrong type or a status
// or date-time cannot be read.
std::vector<ExecutionRecord> parse_records(std::string_view text);
std::string serialize_records(const std::vector<ExecutionRecord>& records);

}  // namespace tolvane::execution

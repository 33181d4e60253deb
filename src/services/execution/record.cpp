/*
 * Converts run records to and from the JSON of the stored history, and holds the small rules on
 * statuses, the log ring and view copies that the hub relies on. Reading goes through the shapes:
 * parse_records checks the whole text against a list of record_shape, then builds each record from
 * its item. Writing goes through the to_json functions, which serialize_records gathers into one
 * array. The shapes and to_json name the same keys separately, so a field added or renamed in one
 * must be changed in the other.
 */
#include "services/execution/record.hpp"

#include "core/app_error.hpp"
#include "core/body.hpp"
#include "core/body_shape.hpp"
#include "core/text.hpp"

#include <array>
#include <type_traits>
#include <variant>

namespace tolvane::execution {

// Beside ParameterSnapshot, where a record's list of snapshots finds it; no other file reads
// stored snapshots.
const body::Shape<ParameterSnapshot>& body_shape(std::type_identity<ParameterSnapshot>) {
  using namespace body;
  // Built once, on first use, and shared by reference afterwards. to_json leaves "file" out when
  // there is none, so that member has to stay one that may be missing.
  static const Shape<ParameterSnapshot> shape("ParameterSnapshot", {
                                                                       member("key", &ParameterSnapshot::key),
                                                                       member("name", &ParameterSnapshot::name),
                                                                       member_or("class_name", &ParameterSnapshot::class_name),
                                                                       member("value", &ParameterSnapshot::value),
                                                                       member_or("file", &ParameterSnapshot::file),
                                                                   });
  return shape;
}

const body::Shape<ReadFile>& body_shape(std::type_identity<ReadFile>) {
  using namespace body;
  using files::FileVersion;
  // The version's five numbers are read from keys beside "name", not from a nested object, which
  // is how to_json writes them.
  static const Shape<ReadFile> shape("ReadFile", {
                                                     member("name", &ReadFile::name),
                                                     within(&ReadFile::version, member("device", &FileVersion::device)),
                                                     within(&ReadFile::version, member("inode", &FileVersion::inode)),
                                                     within(&ReadFile::version, member("size", &FileVersion::size)),
                                                     within(&ReadFile::version, member("modified_ns", &FileVersion::modified_ns)),
                                                     within(&ReadFile::version, member("changed_ns", &FileVersion::changed_ns)),
                                                     member("settled", &ReadFile::settled),
                                                     member_or("fingerprint", &ReadFile::fingerprint),
                                                 });
  return shape;
}

namespace {

// The order must be that of ExecutionStatus: status_name uses the enum's value as an index and
// parse_status casts the index back. A name put in the wrong place would change the meaning of
// histories already stored.
constexpr std::array<std::string_view, 7> kStatusNames{"pending",   "queued", "running",  "paused",
                                                       "completed", "failed", "cancelled"};

const body::Shape<ExecutionRecord>& record_shape() {
  using namespace body;
  // The statuses are read by name through parse_status. The fields declared with a fallback let
  // older or sparser records be read, with metrics falling back to an empty object and parameters
  // to an empty array.
  static const Shape<ExecutionRecord> shape(
      "ExecutionRecord",
      {
          member("execution_id", &ExecutionRecord::execution_id),
          member("project_id", &ExecutionRecord::project_id),
          named("status", &ExecutionRecord::status, {kStatusNames.begin(), kStatusNames.end()}, &parse_status),
          member_by<DateTime>("created_at", &ExecutionRecord::created_at),
          member_by_or<Nullable<DateTime>>("started_at", &ExecutionRecord::started_at),
          member_by_or<Nullable<DateTime>>("completed_at", &ExecutionRecord::completed_at),
          member("progress", &ExecutionRecord::progress),
          member_or("message", &ExecutionRecord::message),
          member_or("error", &ExecutionRecord::error),
          member_or("phase", &ExecutionRecord::phase),
          member_or("diagnostics_warnings", &ExecutionRecord::diagnostics_warnings),
          member_or("metrics", &ExecutionRecord::metrics, json::object{}),
          member_or("scored_gauge", &ExecutionRecord::scored_gauge),
          member_or("where_it_ran", &ExecutionRecord::where_it_ran),
          member_or("parameters", &ExecutionRecord::parameters, json::array{}),
          member_or("read_files", &ExecutionRecord::read_files),
      });
  return shape;
}

}  // namespace

// None is written as null, so the key itself stays in the output.
json::value optional_text(const std::optional<std::string>& s) { return s ? json::value(*s) : json::value(nullptr); }

json::value optional_time(const std::optional<timefmt::TimePoint>& tp) {
  return tp ? json::value(format_time(*tp)) : json::value(nullptr);
}

// The index is not checked, so `s` must be one of the named statuses.
std::string_view status_name(ExecutionStatus s) { return kStatusNames[static_cast<std::size_t>(s)]; }

// The match is exact: "queued" is found at index 1 and becomes Queued, while "Queued" gives none.
std::optional<ExecutionStatus> parse_status(std::string_view name) {
  for (std::size_t i = 0; i < kStatusNames.size(); ++i)
    if (kStatusNames[i] == name) return static_cast<ExecutionStatus>(i);
  return std::nullopt;
}

// The statuses a run can still move on from; completed, failed and cancelled are its ends. The hub
// uses this for queue positions, for the choice of flush when storing, and to spot interrupted
// runs, so a new status must be placed here with care.
bool is_active(ExecutionStatus s) {
  return s == ExecutionStatus::Pending || s == ExecutionStatus::Queued || s == ExecutionStatus::Running ||
         s == ExecutionStatus::Paused;
}

void LogRing::push(std::string line) {
  // Makes room first, so the ring does not grow past kCapacity; the oldest line is the one lost.
  if (lines_.size() >= kCapacity) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::string LogRing::joined() const { return text::join(lines_, "\n"); }

// Only the status and the three texts change. The times and the progress stay as stored, so a run
// that had no completion time still has none.
void mark_interrupted(ExecutionRecord& r) {
  r.status = ExecutionStatus::Failed;
  r.message = "Interrupted";
  r.error = "The app closed while this run was in progress.";
  r.phase = "interrupted";
}

// Copies field by field to leave out the parameters and the read files, which the hub's view does
// not show. A new field of the record reaches the views of live runs only if it is added here too.
ExecutionRecord copy_for_view(const ExecutionRecord& r) {
  ExecutionRecord c;
  c.execution_id = r.execution_id;
  c.project_id = r.project_id;
  c.status = r.status;
  c.created_at = r.created_at;
  c.started_at = r.started_at;
  c.completed_at = r.completed_at;
  c.progress = r.progress;
  c.message = r.message;
  c.error = r.error;
  c.phase = r.phase;
  c.diagnostics_warnings = r.diagnostics_warnings;
  c.metrics = r.metrics;
  c.scored_gauge = r.scored_gauge;
  c.where_it_ran = r.where_it_ran;
  return c;
}

std::string format_time(timefmt::TimePoint tp) { return timefmt::format(tp, timefmt::Offset::Z); }

json::object to_json(const ParameterSnapshot& p) {
  json::object o;
  o["key"] = p.key;
  o["name"] = p.name;
  o["class_name"] = optional_text(p.class_name);
  o["value"] = json::number(p.value);
  // Named only for a value of another file than the main .rvp.
  if (p.file) o["file"] = *p.file;
  return o;
}

json::object to_json(const ReadFile& f) {
  json::object o;
  o["name"] = f.name;
  o["device"] = f.version.device;
  o["inode"] = f.version.inode;
  o["size"] = f.version.size;
  o["modified_ns"] = f.version.modified_ns;
  o["changed_ns"] = f.version.changed_ns;
  o["settled"] = f.settled;
  o["fingerprint"] = optional_text(f.fingerprint);
  return o;
}

json::object to_json(const ExecutionRecord& r) {
  json::object o;
  o["execution_id"] = r.execution_id;
  o["project_id"] = r.project_id;
  o["status"] = status_name(r.status);
  o["created_at"] = format_time(r.created_at);
  o["started_at"] = optional_time(r.started_at);
  o["completed_at"] = optional_time(r.completed_at);
  o["progress"] = json::number(r.progress);
  o["message"] = optional_text(r.message);
  o["error"] = optional_text(r.error);
  o["phase"] = optional_text(r.phase);
  // None and an empty list are kept apart: null for the first, [] for the second.
  if (r.diagnostics_warnings) {
    json::array warnings;
    for (const auto& w : *r.diagnostics_warnings) warnings.emplace_back(w);
    o["diagnostics_warnings"] = std::move(warnings);
  } else {
    o["diagnostics_warnings"] = nullptr;
  }
  o["metrics"] = r.metrics;
  o["scored_gauge"] = optional_text(r.scored_gauge);
  // Unlike the other optional texts, this key is left out when there is no value.
  if (r.where_it_ran) o["where_it_ran"] = *r.where_it_ran;
  json::array parameters;
  for (const auto& p : r.parameters) parameters.emplace_back(to_json(p));
  o["parameters"] = std::move(parameters);
  // Null marks a run that kept no list of files, which is different from a run whose list is
  // empty.
  if (r.read_files) {
    json::array read;
    for (const auto& f : *r.read_files) read.emplace_back(to_json(f));
    o["read_files"] = std::move(read);
  } else {
    o["read_files"] = nullptr;
  }
  return o;
}

// All or nothing: one record that does not fit makes the whole text fail, and no partial list is
// returned.
std::vector<ExecutionRecord> parse_records(std::string_view text) {
  static const body::Type history = body::array_of(record_shape().type());
  auto result = body::read_json(text, history);
  // First stage: text that is not JSON or does not have the expected shape is refused here.
  if (const auto* error = std::get_if<body::Error>(&result)) throw AppError::json(error->display());
  const auto& items = std::get<json::value>(result).as_array();
  std::vector<ExecutionRecord> records;
  records.reserve(items.size());
  // Second stage: reading a value into its field can still be refused. That becomes the same kind
  // of error, so callers have one to handle.
  try {
    for (const auto& item : items) records.push_back(record_shape().read(item));
  } catch (const body::Unreadable& refused) {
    throw AppError::json(refused.what());
  }
  return records;
}

// Keeps the order of the records given; an empty list is written as [].
std::string serialize_records(const std::vector<ExecutionRecord>& records) {
  json::array a;
  a.reserve(records.size());
  for (const auto& r : records) a.emplace_back(to_json(r));
  return json::write_compact(a);
}

}  // namespace tolvane::execution

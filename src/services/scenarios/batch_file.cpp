// The batch file's JSON form and its strict reader, and the answer form of a batch.
#include "services/scenarios/batch.hpp"
#include "services/scenarios/scenario.hpp"

#include "core/body.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <chrono>
#include <variant>

namespace tolvane::scenarios {

namespace {

// Says which keys a stored job must have before read_job touches it. The required ones are read
// with text_of, which counts on them being there. The defaulted ones may be absent, as job_json
// leaves out the two cluster keys for a job that never went to the cluster. A key added to
// job_json that is to survive a restart needs a line here and one in read_job.
const body::Type& job_shape() {
  using namespace body;
  // Built on the first call and kept for the life of the process, so the reference handed out
  // stays valid.
  static const Type shape = record("BatchJob",
                                   {
                                       required("job_id", string()),
                                       required("scenario_id", string()),
                                       required("scenario_name", string()),
                                       required("project_id", string()),
                                       required("status", string()),
                                       defaulted("start_time", optional(string())),
                                       defaulted("end_time", optional(string())),
                                       defaulted("duration_seconds", optional(f64())),
                                       defaulted("error_message", optional(string())),
                                       defaulted("output_path", optional(string())),
                                       defaulted("workspace", optional(string())),
                                       defaulted("summary", optional(string())),
                                       defaulted("model_files", optional(string())),
                                       defaulted("cluster_job_id", optional(string())),
                                       defaulted("cluster_state", optional(string())),
                                   },
                                   Forms::ObjectOnly);
  return shape;
}

// The whole batch file, with job_shape applied to each element of "jobs". "on_cluster" has to be
// optional because to_json writes it only when true.
const body::Type& batch_shape() {
  using namespace body;
  static const Type shape = record("Batch",
                                   {
                                       required("batch_id", string()),
                                       required("project_id", string()),
                                       required("name", string()),
                                       defaulted("description", optional(string())),
                                       required("status", string()),
                                       required("max_concurrent", u64()),
                                       required("created_at", string()),
                                       defaulted("start_time", optional(string())),
                                       defaulted("end_time", optional(string())),
                                       required("jobs", array_of(job_shape())),
                                       defaulted("on_cluster", optional(boolean())),
                                   },
                                   Forms::ObjectOnly);
  return shape;
}

json::value time_or_null(const std::optional<timefmt::TimePoint>& tp) {
  return tp ? json::value(utc_text(*tp)) : json::value(nullptr);
}

// Used for the batch file and, through jobs_json, for the answers of to_response as well: a key
// added or renamed here changes both.
json::object job_json(const BatchJob& j) {
  json::object o;
  // Room for the thirteen keys written for every job; the cluster keys below come on top.
  o.reserve(13);
  o["job_id"] = j.job_id;
  o["scenario_id"] = j.scenario_id;
  o["scenario_name"] = j.scenario_name;
  o["project_id"] = j.project_id;
  o["status"] = j.status;
  o["start_time"] = time_or_null(j.start_time);
  o["end_time"] = time_or_null(j.end_time);
  o["duration_seconds"] = j.duration_seconds ? json::number(*j.duration_seconds) : json::value(nullptr);
  o["error_message"] = json::text_or_null(j.error_message);
  o["output_path"] = json::text_or_null(j.output_path);
  o["workspace"] = json::text_or_null(j.workspace);
  o["summary"] = json::text_or_null(j.summary);
  o["model_files"] = json::text_or_null(j.model_files);
  // Only jobs that went to the cluster carry these.
  if (j.cluster_job_id) o["cluster_job_id"] = *j.cluster_job_id;
  if (j.cluster_state) o["cluster_state"] = *j.cluster_state;
  return o;
}

json::array jobs_json(const std::vector<BatchJob>& jobs) {
  json::array out;
  out.reserve(jobs.size());
  for (const auto& j : jobs) out.emplace_back(job_json(j));
  return out;
}

// A read that found something it cannot take, at `key`; the whole file is then no batch.
struct NotABatch {
  // A view, not a copy: time_of is given string literals as keys, so the text is still there when
  // parse_batch catches this.
  std::string_view key;
};

// For required keys only, after the shape has confirmed that the key is there and holds a string.
std::string text_of(const json::object& o, std::string_view key) { return std::string(o.at(key).get_string()); }

// The shape checks only that a time is a string; whether it reads as a date and time is decided
// here, and a failure gives up the whole file.
timefmt::TimePoint time_of(const json::object& o, std::string_view key) {
  auto tp = timefmt::parse(o.at(key).get_string());
  if (!tp) throw NotABatch{key};
  return *tp;
}

// An absent key is no time, but a present one that does not parse is refused like a required one.
// A present key is taken to hold a string, so this counts on body::read_json not passing a null
// through.
std::optional<timefmt::TimePoint> optional_time(const json::object& o, std::string_view key) {
  if (!o.contains(key)) return std::nullopt;
  return time_of(o, key);
}

// Expects an object that has passed job_shape. The status is taken as it stands: a word outside
// the known ones is neither live for is_live_status nor counted by job_counts.
BatchJob read_job(const json::object& o) {
  BatchJob j;
  j.job_id = text_of(o, "job_id");
  j.scenario_id = text_of(o, "scenario_id");
  j.scenario_name = text_of(o, "scenario_name");
  j.project_id = text_of(o, "project_id");
  j.status = text_of(o, "status");
  j.start_time = optional_time(o, "start_time");
  j.end_time = optional_time(o, "end_time");
  // Taken from the file as stored, not worked out again from the two times.
  j.duration_seconds = json::get_number(o, "duration_seconds");
  j.error_message = json::get_string(o, "error_message");
  j.output_path = json::get_string(o, "output_path");
  j.workspace = json::get_string(o, "workspace");
  j.summary = json::get_string(o, "summary");
  j.model_files = json::get_string(o, "model_files");
  j.cluster_job_id = json::get_string(o, "cluster_job_id");
  j.cluster_state = json::get_string(o, "cluster_state");
  return j;
}

}  // namespace

// Asked of batches as well as jobs. Every other word counts as ended, "complete_with_errors"
// included.
bool is_live_status(std::string_view status) { return status == "pending" || status == "running"; }

// Parts of a millisecond are cut off, not rounded: 2500.9 ms becomes 2500 and then 2.5 s. An end
// before the start gives a negative number.
double duration_seconds(timefmt::TimePoint start, timefmt::TimePoint end) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
  return static_cast<double>(ms) / 1000.0;
}

json::object to_json(const Batch& b) {
  json::object o;
  o.reserve(10);
  o["batch_id"] = b.batch_id;
  o["project_id"] = b.project_id;
  o["name"] = b.name;
  o["description"] = json::text_or_null(b.description);
  o["status"] = b.status;
  o["max_concurrent"] = b.max_concurrent;
  o["created_at"] = utc_text(b.created_at);
  o["start_time"] = time_or_null(b.start_time);
  o["end_time"] = time_or_null(b.end_time);
  o["jobs"] = jobs_json(b.jobs);
  // Left out when false; parse_batch reads the missing key back as false.
  if (b.on_cluster) o["on_cluster"] = true;
  return o;
}

// Checks in three steps: the encoding, then keys and types against batch_shape, then the dates
// while the fields are copied. `why` is written only on a refusal and keeps its old content on
// success.
std::optional<Batch> parse_batch(std::string_view text, std::string* why) {
  const auto refuse = [why](std::string reason) -> std::optional<Batch> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  if (!text::is_valid_utf8(text)) return refuse("it is not UTF-8 text");
  auto result = body::read_json(text, batch_shape());
  if (const auto* err = std::get_if<body::Error>(&result)) return refuse(err->display());
  const auto& o = std::get<json::value>(result).as_object();
  try {
    Batch b;
    b.batch_id = text_of(o, "batch_id");
    b.project_id = text_of(o, "project_id");
    b.name = text_of(o, "name");
    b.description = json::get_string(o, "description");
    b.status = text_of(o, "status");
    const auto& mc = o.at("max_concurrent");
    // The parsed number may be held as signed or unsigned. The shape asks for an unsigned one, so
    // a signed value here is not negative and the cast keeps it.
    b.max_concurrent = mc.is_uint64() ? mc.get_uint64() : static_cast<std::uint64_t>(mc.get_int64());
    b.created_at = time_of(o, "created_at");
    b.start_time = optional_time(o, "start_time");
    b.end_time = optional_time(o, "end_time");
    // One job with an unreadable time throws out of this loop and refuses the whole batch, so no
    // batch comes back with jobs missing.
    for (const auto& j : o.at("jobs").get_array()) b.jobs.push_back(read_job(j.get_object()));
    b.on_cluster = json::get_bool(o, "on_cluster").value_or(false);
    return b;
  } catch (const NotABatch& e) {
    return refuse(fmt::format("`{}` is no date and time", e.key));
  }
}

json::object Batch::to_response() const { return to_response(timefmt::now()); }

// Pending and running jobs fall in none of the three, so the counts add up to less than the number
// of jobs until all have ended.
Batch::JobCounts Batch::job_counts() const {
  JobCounts counts;
  for (const auto& j : jobs) {
    if (j.status == "complete") ++counts.complete;
    else if (j.status == "failed") ++counts.failed;
    else if (j.status == "cancelled") ++counts.cancelled;
  }
  return counts;
}

// Compares each fingerprint with the first one found, not with its neighbour, and stops at the
// first difference. Jobs without a fingerprint are skipped: with A, none, A, B the note names the
// first and the fourth job.
std::optional<std::string> Batch::model_files_note() const {
  const BatchJob* first = nullptr;
  for (const auto& j : jobs) {
    if (!j.model_files) continue;
    if (!first) {
      first = &j;
    } else if (*j.model_files != *first->model_files) {
      return fmt::format(
          "The jobs of this batch ran on different model files: the model changed between the start of “{}” and "
          "the start of “{}”, so their results do not come from one model. Run the batch again to compare them.",
          first->scenario_name, j.scenario_name);
    }
  }
  return std::nullopt;
}

json::object Batch::to_response(timefmt::TimePoint now) const {
  const auto [complete, failed, cancelled] = job_counts();
  // Cancelled jobs are not counted as finished, so a batch with some of them ends below 100
  // percent.
  const std::uint64_t finished = complete + failed;
  json::object o;
  o.reserve(18);
  o["batch_id"] = batch_id;
  o["project_id"] = project_id;
  o["name"] = name;
  o["description"] = json::text_or_null(description);
  o["status"] = status;
  o["total_jobs"] = static_cast<std::uint64_t>(jobs.size());
  // Successes only, the same number as "succeeded_jobs"; failed jobs come in with "finished_jobs".
  o["completed_jobs"] = complete;
  o["succeeded_jobs"] = complete;
  o["failed_jobs"] = failed;
  o["cancelled_jobs"] = cancelled;
  o["finished_jobs"] = finished;
  // With 4 jobs, 2 complete, 1 failed and 1 cancelled, this is 3 / 4 * 100 = 75. A batch without
  // jobs shows 100, which also avoids dividing zero by zero.
  o["progress"] = jobs.empty() ? 100.0 : static_cast<double>(finished) / static_cast<double>(jobs.size()) * 100.0;
  o["start_time"] = time_or_null(start_time);
  o["end_time"] = time_or_null(end_time);
  // Grows with `now` until the end time is set, then stays fixed; null for a batch that has no
  // start time.
  o["duration_seconds"] =
      start_time ? json::number(duration_seconds(*start_time, end_time.value_or(now))) : json::value(nullptr);
  o["max_concurrent"] = max_concurrent;
  o["jobs"] = jobs_json(jobs);
  // Always present here, unlike in the batch file.
  o["on_cluster"] = on_cluster;
  o["model_files_note"] = json::text_or_null(model_files_note());
  return o;
}

}  // namespace tolvane::scenarios

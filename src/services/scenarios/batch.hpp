#pragma once
// A batch of scenario runs and its jobs, and the live entry of a batch whose task runs:
// the record behind a short mutex and the batch's cancel token, handles shared by the
// hub's map, the batch task and every job task.
#include "core/body.hpp"
#include "core/body_shape.hpp"
#include "core/concurrency/cancel_token.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "services/settings/cluster.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tolvane::scenarios {

struct BatchJob {
  std::string job_id;
  std::string scenario_id;
  std::string scenario_name;
  std::string project_id;
  std::string status = "pending";  // "pending", "running", "complete", "failed", "cancelled"
  std::optional<timefmt::TimePoint> start_time;
  std::optional<timefmt::TimePoint> end_time;
  std::optional<double> duration_seconds;
  std::optional<std::string> error_message;
  std::optional<std::string> output_path;
  std::optional<std::string> workspace;  // the job's scratch folder while it runs
  std::optional<std::string> summary;
  // The fingerprint of the model files the job ran on, taken at its start: jobs of one
  // batch that differ here ran on different models.
  std::optional<std::string> model_files;
  // On the cluster: the Slurm job id, kept as soon as sbatch answers, and its state in words.
  std::optional<std::string> cluster_job_id;
  std::optional<std::string> cluster_state;
};

struct Batch {
  std::string batch_id;
  std::string project_id;
  std::string name;
  std::optional<std::string> description;
  // "running", then "complete", "complete_with_errors", "failed" or "cancelled".
  std::string status = "running";
  std::uint64_t max_concurrent = 2;
  timefmt::TimePoint created_at{};
  std::optional<timefmt::TimePoint> start_time;
  std::optional<timefmt::TimePoint> end_time;
  std::vector<BatchJob> jobs;
  // Its jobs run on the cluster: a start finds it again and follows it to its end.
  bool on_cluster = false;

  struct JobCounts {
    std::uint64_t complete = 0, failed = 0, cancelled = 0;
  };
  // How many of the jobs ended in each way.
  JobCounts job_counts() const;
  // The sentence saying that the jobs ran on different model files, naming the first job
  // whose files differ from the first job's; nothing when they all ran on the same ones.
  std::optional<std::string> model_files_note() const;
  // The answer form every batch route and the report show: the counts of the jobs, the
  // progress and the duration up to `now` while the batch has started and not ended, and
  // "model_files_note", a sentence when its jobs ran on different model files, else null.
  json::object to_response() const;
  json::object to_response(timefmt::TimePoint now) const;
};

// The body of batch creation.
struct BatchCreate {
  std::string name;
  std::optional<std::string> description;
  std::vector<std::string> scenario_ids;
  std::optional<std::uint64_t> max_concurrent;
};
const body::Shape<BatchCreate>& body_shape(std::type_identity<BatchCreate>);

// The job states that are not ended yet.
bool is_live_status(std::string_view status);
// Whole milliseconds from start to end, in seconds.
double duration_seconds(timefmt::TimePoint start, timefmt::TimePoint end);
// The ten keys of the batch file in their fixed order, every job with its thirteen keys;
// absent values as null; times in UTC with "Z".
json::object to_json(const Batch& batch);
// Reads a batch file's text strictly: a duplicate key, a missing or null required key, a
// value of the wrong type or a date-time that isn't one gives nothing, and the reason in
// `why` when given.
std::optional<Batch> parse_batch(std::string_view text, std::string* why = nullptr);

// The one authoritative copy of a running batch. `mutex` is held only for copies and
// edits in memory, never across a wait or a file write.
struct GuardedBatch {
  explicit GuardedBatch(Batch b) : batch(std::move(b)) {}

  mutable std::mutex mutex;
  Batch batch;

  Batch copy() const {
    std::lock_guard lock(mutex);
    return batch;
  }
  template <class F>
  auto with(F&& f) const {
    std::lock_guard lock(mutex);
    return f(batch);
  }
  template <class F>
  auto edit(F&& f) {
    std::lock_guard lock(mutex);
    return f(batch);
  }
};

// The entry of a running batch in the hub's map; copies share the batch and the token.
struct LiveBatch {
  std::shared_ptr<GuardedBatch> batch;
  concurrency::CancelToken cancel;
  // The cluster the jobs go to; none: this machine.
  std::shared_ptr<const settings::ClusterSettings> cluster;
};

}  // namespace tolvane::scenarios

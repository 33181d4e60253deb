// The hub's batch files: written through its writer under its file lock, and read back
// with the repair of a batch whose task is gone.
#include "services/scenarios/scenario_hub.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/file_env.hpp"
#include "core/logging.hpp"
#include "services/project_store/project_store.hpp"

#include <cerrno>
#include <chrono>
#include <system_error>

#include <sys/stat.h>

namespace tolvane::scenarios {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kClosedBeforeEnd = "The app closed before this job finished.";

std::shared_ptr<spdlog::logger> log() { return logging::get("tolvane::scenarios"); }

}  // namespace

fs::path ScenarioHub::batch_path(const Batch& batch) const {
  // A batch id names one file, as a project id names one folder.
  if (!project_store::is_valid_project_id(batch.batch_id))
    throw AppError::internal("A batch id must be a plain file name.");
  return projects_->state_dir(batch.project_id) / "batches" / (batch.batch_id + ".json");
}

void ScenarioHub::write_batch(const Batch& batch) const {
  const std::string text = json::write_pretty(to_json(batch));
  const fs::path target = batch_path(batch);
  projects_->env().make_folder(target.parent_path());
  projects_->env().write(target, text, files::Flush::Durable);
}

void ScenarioHub::save_batch(const Batch& batch) const {
  try {
    // Only the writers of live batches take turns here, on the blocking pool; a new batch's
    // first file is written by its creation alone, without waiting for them.
    MutexLock lock(batch_file_lock_);
    write_batch(batch);
  } catch (const std::exception& e) {
    // The live copy still answers the routes; the file catches up with the next save.
    log()->error("Could not save batch {} of project {} (registry/{}/batches/{}.json): {}", batch.batch_id,
                 batch.project_id, batch.project_id, batch.batch_id, e.what());
  }
}

std::optional<Batch> ScenarioHub::load_batch(const fs::path& path) const {
  struct ::stat st {};
  if (const int err = projects_->env().stat(path, st)) {
    if (err == ENOENT || err == ENOTDIR) return std::nullopt;
    throw AppError::io_from_errno(err, path, "read");
  }
  std::string why;
  auto batch = parse_batch(projects_->env().read(path), &why);
  if (!batch) throw AppError::io_reason(path, "read", why);
  if (is_live_status(batch->status)) {
    if (live_batches_.contains(batch->batch_id)) return batch;
    // Its task is gone: the program closed while the batch ran.
    batch->status = "failed";
    if (!batch->end_time) {
      // The file's own time, so that every read shows the same end.
      std::error_code ec;
      const auto modified = fs::last_write_time(path, ec);
      batch->end_time = ec ? timefmt::now()
                           : std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                 std::chrono::file_clock::to_sys(modified));
    }
    for (auto& job : batch->jobs) {
      if (!is_live_status(job.status)) continue;
      job.status = "failed";
      job.error_message = std::string(kClosedBeforeEnd);
    }
  } else if (batch->status == "completed_with_errors") {
    batch->status = "complete_with_errors";
  }
  return batch;
}

}  // namespace tolvane::scenarios

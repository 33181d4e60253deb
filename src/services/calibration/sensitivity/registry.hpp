#pragma once
// The process-wide registry of running sensitivity analyses: at most one per project,
// each with the cancel token that stops it and the progress it keeps. An entry lives
// exactly as long as its Registration.
#include "core/concurrency/cancel_token.hpp"
#include "core/json.hpp"

#include <atomic>
#include <mutex>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::calibration::sensitivity {

// How far an analysis is, for whoever asks while it runs.
struct SensitivityProgress {
  std::atomic<std::uint32_t> total{0};      // runs the method has drawn
  std::atomic<std::uint32_t> finished{0};   // runs that have ended, failed ones included
  std::atomic<std::uint32_t> in_flight{0};  // runs going now
  std::atomic<std::uint32_t> width{1};      // runs the analysis may have going at once

  // The jobs an analysis on the cluster has out ({"run-3": {"job_id", "state"}}), for the
  // view; none for an analysis here.
  void set_cluster_jobs(json::object jobs) {
    std::lock_guard lock(mutex_);
    cluster_jobs_ = std::move(jobs);
  }
  std::optional<json::object> cluster_jobs() const {
    std::lock_guard lock(mutex_);
    return cluster_jobs_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<json::object> cluster_jobs_;  // guarded by mutex_
};

// Whether a sensitivity analysis of the project is running.
bool analysis_running(std::string_view project_id);
// Cancels the project's analysis; false when none runs. The entry stays until it ends.
bool cancel_analysis(std::string_view project_id);
// Cancels every running analysis (exit of the program).
void cancel_all_analyses();
// Whether cancel_all_analyses was called: the program is closing, and analyses on the
// cluster leave their jobs there for the next start.
bool analyses_closing();
// Whether no analysis runs (tests wait for this).
bool no_analysis_running();
// {"running": true, "total", "finished", "in_flight", "width"} of the project's analysis,
// with "cluster_jobs" [{"run", "job_id", "state"}] on the cluster; {"running": false} when
// none runs.
json::object analysis_progress(std::string_view project_id);

// An entry of the registry, removed again when the registration is destroyed, whichever
// way the analysis ends.
class Registration {
 public:
  // Inserts (project, token, progress) when the project has no entry, in one step; none
  // when it has.
  static std::optional<Registration> try_insert(std::string project_id, concurrency::CancelToken token,
                                                std::shared_ptr<SensitivityProgress> progress);

  Registration(Registration&& other) noexcept;
  Registration& operator=(Registration&&) = delete;
  Registration(const Registration&) = delete;
  ~Registration();

  // Removes the entry now.
  void release();

 private:
  Registration(std::string project_id, concurrency::CancelToken token)
      : project_id_(std::move(project_id)), token_(std::move(token)) {}
  std::string project_id_;
  concurrency::CancelToken token_;
  bool held_ = true;
};

}  // namespace tolvane::calibration::sensitivity

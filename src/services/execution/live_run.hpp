#pragma once
// A run while the hub holds it: its record and output lines under one mutex (held only
// for short copies and edits), and its cancel token.
#include "services/execution/execution_hub.hpp"
#include "services/execution/progress.hpp"
#include "services/execution/record.hpp"
#include "services/settings/cluster.hpp"

#include <mutex>

namespace tolvane::execution {

struct ExecutionHub::LiveRun {
  mutable std::mutex mutex;
  execution::ExecutionRecord record;
  execution::LogRing log;
  concurrency::CancelToken cancel;
  std::optional<model_reader::SimulationWindow> window;  // of the model, for the progress
  // The cluster the run goes to (none: this machine), and its job there once submitted.
  std::shared_ptr<const settings::ClusterSettings> cluster;
  std::optional<std::string> cluster_job;

  execution::ExecutionRecord copy() const {
    std::lock_guard lock(mutex);
    return record;
  }
  execution::ExecutionRecord copy_for_view() const {
    std::lock_guard lock(mutex);
    return execution::copy_for_view(record);
  }
  execution::ExecutionStatus status() const {
    std::lock_guard lock(mutex);
    return record.status;
  }
};

// The texts a run's record shows.
inline constexpr std::string_view kCancelledBeforeStart = "Cancelled before it started";
inline constexpr std::string_view kCancelledWhileRunning = "Cancelled \u2014 Raven was stopped";
inline constexpr std::string_view kCancelling = "Cancelling\u2026";
inline constexpr std::string_view kRunFailed = "Raven run failed";
inline constexpr std::string_view kNotCompleted =
    "Raven ended before the simulation was complete: its log Raven_errors.txt has no \"SIMULATION COMPLETE\" line";
inline constexpr std::string_view kCompleted = "Successful Simulation";
inline constexpr std::string_view kNotFound = "Execution not found";

}  // namespace tolvane::execution

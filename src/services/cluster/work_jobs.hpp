#pragma once
// The jobs one piece of work (an analysis, a calibration) has out on the cluster, kept by
// the name of each run's folder ("trial-3", "run-12") as {"job_id", "state"}: stored with
// the work's record as soon as sbatch answers, so that a restart follows them, and listed
// for its view.
#include "core/json.hpp"

#include <string>

namespace tolvane::cluster {

// A run's job just submitted (or found again): its id; its state follows.
void job_submitted(json::object& jobs, const std::string& run, const std::string& job_id);
// The state of a run's job in words ("Queued on the cluster (Resources)", "Running on node12").
void job_state(json::object& jobs, const std::string& run, const std::string& sentence);

// [{"run", "job_id", "state"}] in the runs' order (trial-2 before trial-10).
json::array job_list(const json::object& jobs);

}  // namespace tolvane::cluster

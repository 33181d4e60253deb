#pragma once
// Raven runs as Slurm jobs, behind model_runner::run_raven: each run is one job (not an
// array task) in a folder of its own under the work folder, which the compute nodes must
// share. The job copies nothing itself: the program makes the run folder (a scratch copy of
// the model and an output folder), writes a small job script that starts the same Raven
// command line and then writes Raven's exit status into the folder, submits it with
// sbatch, follows it, and once it has ended copies Raven's output into the caller's output
// folder and judges it as a local run. The job id is written into the folder as soon as
// sbatch answers, so that a run asked again for the same folder follows the job instead of
// submitting a second one.
#include "services/model_runner/runner.hpp"
#include "services/cluster/slurm.hpp"
#include "services/settings/cluster.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tolvane::cluster {

struct JobHooks {
  // The run folder's path under the work folder, unique to the run (a batch job, a trial).
  std::string key;
  // Told the job id as soon as sbatch answers it (to store it with the work's record).
  std::function<void(const std::string& job_id)> submitted;
  // Told the job's state in words when it changes: "Queued on the cluster (Resources)",
  // "Running on node12", "The cluster's scheduler has not answered since 14:02".
  std::function<void(const std::string& sentence)> state;
  // Asked when the run is cancelled: true when the program is closing, which leaves the job
  // on the cluster (and its folder) for the next start to follow instead of cancelling it.
  std::function<bool()> leave_running;
  // The folder stays after the run for the caller to remove once its end is stored (a
  // start after a kill then reads the job's end from it instead of submitting it again).
  bool keep_folder = false;
};

// Where cluster runs make their folders: "work_dir", else "cluster" in the store.
std::filesystem::path work_root(const settings::ClusterSettings& cluster, const std::filesystem::path& store_root);

// The placement that sends one run to the cluster.
model_runner::Placement on_cluster(settings::ClusterSettings cluster, std::filesystem::path work_root, JobHooks hooks);

// Refuses to start cluster work while the scheduler does not answer: AppError Unavailable
// "The cluster's scheduler does not answer: …". Blocking.
void require_scheduler(const settings::ClusterSettings& cluster);

// The sentence of a job's state while it is out: queued with its reason, running on its node.
std::string state_sentence(const JobRow& row);
// Why a job that ended is no success, in words with its id; nothing for COMPLETED and FAILED
// (their exit status says it).
std::optional<std::string> end_sentence(const JobRow& row, const std::string& job_id,
                                        const settings::ClusterSettings& cluster);

// "on the cluster, job 4182", for run notes.
std::string where_it_ran(const std::string& job_id);

}  // namespace tolvane::cluster

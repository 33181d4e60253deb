#pragma once
// Slurm's own commands, the only way the program speaks to the scheduler: sbatch submits,
// squeue (and sacct where accounting is on) follow, scancel cancels, sinfo tells. Each is
// started with an argument vector (no shell), found in the "commands_dir" setting or on the
// PATH, and bounded in time. Blocking: call them on the blocking pool.
#include "services/settings/cluster.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::cluster {

// A job as squeue or sacct tells it.
struct JobRow {
  std::string state;   // Slurm's word: PENDING, RUNNING, COMPLETED, TIMEOUT…
  std::string reason;  // why it waits (Resources, Priority…), "None" when it does not
  std::string node;    // where it runs, empty before
};

// What a command said; `answered` is false when the scheduler did not answer it (the
// command is missing, timed out, or could not reach the controller).
struct Said {
  bool answered = false;
  bool ok = false;
  std::string out;
  std::string error;  // a line saying why, for the user
};

// Runs one of Slurm's commands.
Said run_command(const settings::ClusterSettings& cluster, const std::string& name, std::vector<std::string> args);

// The sbatch arguments of one job (without the script), every setting as an argument of its own.
std::vector<std::string> submit_arguments(const settings::ClusterSettings& cluster, const std::string& job_name,
                                          const std::filesystem::path& folder);

// Submits `script` from its folder and answers the job id. AppError Unavailable "The
// cluster's scheduler does not answer: …" when it cannot be reached, BadRequest "The
// cluster refused the job: …" when it answered with a refusal.
std::string submit(const settings::ClusterSettings& cluster, const std::filesystem::path& script,
                   const std::string& job_name);

// The states of the user's jobs that the controller still knows; nothing when it does not
// answer.
std::optional<std::map<std::string, JobRow>> queue(const settings::ClusterSettings& cluster);

// The user's job of a name, as squeue (and the accounting, where it is on) knows it: no id
// when neither knows one; `answered` false when squeue did not answer.
struct Named {
  bool answered = false;
  std::optional<std::string> job_id;
};
Named job_named(const settings::ClusterSettings& cluster, const std::string& name);

// A job's end as the accounting keeps it; nothing where accounting is off or silent.
std::optional<JobRow> accounting(const settings::ClusterSettings& cluster, const std::string& job_id);

// Cancels the jobs; false when the scheduler did not answer.
bool cancel(const settings::ClusterSettings& cluster, const std::vector<std::string>& job_ids);

// Whether a Slurm state word is an end.
bool is_end_state(std::string_view state);

}  // namespace tolvane::cluster

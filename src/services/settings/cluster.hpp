#pragma once
// The "cluster" preferences of the simulation settings: whether Raven runs go to a Slurm
// cluster and how they are submitted there. Every value is checked before it is stored and
// again where it is used, since the values become arguments of the scheduler's commands.
#include "core/json.hpp"

#include <cstdint>
#include <string>

namespace tolvane::settings {

struct ClusterSettings {
  std::string scheduler = "none";  // "none" or "slurm"
  std::string partition;           // each empty (the cluster's default) or a plain name
  std::string account;
  std::string qos;
  std::uint64_t time_limit_minutes = 60;  // per Raven run
  std::uint64_t memory_mb = 2048;         // per Raven run
  std::uint64_t max_jobs = 200;           // jobs queued or running at once
  std::string work_dir;                   // empty: the store
  std::string commands_dir;               // empty: Slurm's commands are found on the PATH

  bool on_slurm() const { return scheduler == "slurm"; }
};

// The defaults, as the settings document holds them.
json::object cluster_defaults();

// Checks the "cluster" part of a preferences change ({"simulation": {"cluster": {...}}}),
// key by key: BadRequest with a sentence naming the setting. Nothing when the change has no
// such part.
void check_cluster_change(const json::value& preferences_patch);

// The cluster settings of a preferences object, defaults for what it lacks; a stored value
// that does not pass the checks above is refused the same way (a hand-edited file).
ClusterSettings cluster_settings(const json::value& preferences);

}  // namespace tolvane::settings

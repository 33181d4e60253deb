#pragma once
// What the settings view tells of the cluster: whether its scheduler answers, its version
// and partitions, in a sentence.
#include "core/json.hpp"
#include "services/settings/cluster.hpp"

namespace tolvane::cluster {

// {"scheduler", "available", "version", "partitions": [...], "message"} from sinfo and
// sbatch --version. Blocking; never fails.
json::object cluster_status(const settings::ClusterSettings& cluster);

}  // namespace tolvane::cluster

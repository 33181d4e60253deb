/*
 * Asks Slurm for its version and partitions and builds the JSON reply for the settings view. The
 * reply starts out complete and "not available", so each early return carries the full set of
 * keys. Only sinfo decides availability, and its outcome is also passed to the shared Tracker,
 * whose record of silence then changes for everyone waiting on a job.
 */
#include "services/cluster/status.hpp"

#include "core/text.hpp"
#include "services/cluster/slurm.hpp"
#include "services/cluster/tracker.hpp"

#include <fmt/format.h>

namespace tolvane::cluster {

namespace {

// "slurm-wlm 22.05.8" or "slurm 23.02.1": the version is the last word.
std::string version_of(std::string_view said) {
  // For "slurm-wlm 22.05.8" the last space is at 9, so the text from 10 on is kept. Without the
  // trim a trailing space would leave an empty version.
  const auto line = text::trim(said.substr(0, said.find('\n')));
  const auto space = line.rfind(' ');
  return std::string(space == std::string_view::npos ? line : line.substr(space + 1));
}

}  // namespace

json::object cluster_status(const settings::ClusterSettings& cluster) {
  json::object o{{"scheduler", cluster.scheduler}, {"available", false}, {"version", nullptr},
                 {"partitions", json::array{}}, {"message", ""}};
  if (!cluster.on_slurm()) {
    o["message"] = "Runs stay on this machine: set the scheduler to Slurm to send them to a cluster.";
    return o;
  }
  const Said version = run_command(cluster, "sbatch", {"--version"});
  // A failure here only leaves the version null; it does not end the check.
  if (version.ok && !version.out.empty()) o["version"] = version_of(version.out);
  const Said partitions = run_command(cluster, "sinfo", {"--noheader", "--format=%P"});
  if (!partitions.answered || !partitions.error.empty()) {
    Tracker::shared().scheduler_answered(false);
    o["message"] = "The cluster's scheduler does not answer: " +
                   (partitions.error.empty() ? std::string("sinfo said nothing") : partitions.error);
    return o;
  }
  Tracker::shared().scheduler_answered(true);
  json::array names;
  std::string listed;
  for (auto line : text::split(partitions.out, '\n')) {
    std::string name(text::trim(line));
    if (name.empty()) continue;
    if (name.ends_with('*')) name.pop_back();  // the default partition
    listed += (listed.empty() ? "" : ", ") + name;
    names.emplace_back(name);
  }
  o["available"] = true;
  // Reads, for example, "Slurm 22.05.8 answers, with 2 partitions (debug, long)." It has to be
  // built before `names` is moved into the reply, as it counts them.
  o["message"] = fmt::format("Slurm {} answers, with {} partition{}{}.", o["version"].is_string() ? std::string(o["version"].get_string()) : "",
                             names.size(), names.size() == 1 ? "" : "s", listed.empty() ? "" : " (" + listed + ")");
  o["partitions"] = std::move(names);
  return o;
}

}  // namespace tolvane::cluster

#pragma once
// The one follower of every job the program has on the cluster: while any is followed it
// asks squeue for all of them at once (a few seconds apart, never once per job), keeps what
// it said, and wakes whoever waits on a job. When the scheduler does not answer it keeps
// asking, further and further apart, and says since when it has been silent.
#include "core/concurrency/notifier.hpp"
#include "services/cluster/slurm.hpp"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tolvane::cluster {

class Tracker {
 public:
  static Tracker& shared();

  // What the follower knows of one job. `gone`: a poll that began after the job was
  // followed no longer listed it (the controller has forgotten it).
  struct Seen {
    std::optional<JobRow> row;
    bool gone = false;
  };

  // Follows the job from now on (the poll runs while any job is followed).
  void follow(const std::string& job_id, const settings::ClusterSettings& cluster);
  void forget(const std::string& job_id);
  Seen seen(const std::string& job_id) const;
  // The local time ("14:02") since which the scheduler has not answered; nothing while it does.
  std::optional<std::string> silent_since() const;
  // Called by whoever else found the scheduler silent or answering (a submission).
  void scheduler_answered(bool answered);

  // Woken after every poll.
  const concurrency::Notifier& changes() const { return changes_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Followed {
    Clock::time_point since;
    Seen seen;
  };

  void start_polling_locked();
  void poll_loop();
  bool poll_once();

  mutable std::mutex mutex_;
  std::map<std::string, Followed> jobs_;        // guarded by mutex_
  settings::ClusterSettings cluster_;           // guarded by mutex_: of the latest follow
  std::optional<std::string> silent_since_;     // guarded by mutex_
  bool polling_ = false;                        // guarded by mutex_
  concurrency::Notifier changes_;
};

// The sentence for a scheduler that has not answered since `since`.
std::string silent_sentence(const std::string& since);

}  // namespace tolvane::cluster

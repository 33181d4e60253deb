#include "services/cluster/tracker.hpp"

#include "core/logging.hpp"
#include "core/time.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace tolvane::cluster {

namespace {

// Between polls while the scheduler answers; a silent one is asked again after twice the
// last wait, up to the longest.
constexpr std::chrono::milliseconds kPollEvery{1000};
constexpr std::chrono::milliseconds kLongestWait{15000};

}  // namespace

Tracker& Tracker::shared() {
  // Never destroyed: its poll thread may outlive the program's other statics at exit.
  static auto* tracker = new Tracker();
  return *tracker;
}

void Tracker::follow(const std::string& job_id, const settings::ClusterSettings& cluster) {
  std::lock_guard lock(mutex_);
  jobs_[job_id] = {Clock::now(), {}};
  cluster_ = cluster;
  start_polling_locked();
}

void Tracker::forget(const std::string& job_id) {
  std::lock_guard lock(mutex_);
  jobs_.erase(job_id);
}

Tracker::Seen Tracker::seen(const std::string& job_id) const {
  std::lock_guard lock(mutex_);
  const auto it = jobs_.find(job_id);
  return it == jobs_.end() ? Seen{} : it->second.seen;
}

std::optional<std::string> Tracker::silent_since() const {
  std::lock_guard lock(mutex_);
  return silent_since_;
}

void Tracker::scheduler_answered(bool answered) {
  {
    std::lock_guard lock(mutex_);
    if (answered) silent_since_.reset();
    else if (!silent_since_) silent_since_ = timefmt::local_now("%H:%M");
  }
  changes_.notify_all();
}

void Tracker::start_polling_locked() {
  if (polling_) return;
  polling_ = true;
  // A thread of its own: squeue blocks for seconds when the controller is away, and the
  // waits between polls are long; neither should hold a worker of the runtime.
  std::thread([this] { poll_loop(); }).detach();
}

void Tracker::poll_loop() {
  auto wait = kPollEvery;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) {
        polling_ = false;
        return;
      }
    }
    const bool answered = poll_once();
    wait = answered ? kPollEvery : std::min(kLongestWait, wait * 2);
    std::this_thread::sleep_for(wait);
  }
}

bool Tracker::poll_once() {
  settings::ClusterSettings cluster;
  {
    std::lock_guard lock(mutex_);
    cluster = cluster_;
  }
  const auto began = Clock::now();
  const auto rows = queue(cluster);
  {
    std::lock_guard lock(mutex_);
    if (rows) {
      silent_since_.reset();
      for (auto& [id, job] : jobs_) {
        if (const auto it = rows->find(id); it != rows->end()) job.seen = {it->second, false};
        else if (job.since < began) job.seen.gone = true;
      }
    } else if (!silent_since_) {
      silent_since_ = timefmt::local_now("%H:%M");
      logging::get("tolvane::cluster")->warn("The cluster's scheduler does not answer squeue");
    }
  }
  changes_.notify_all();
  return rows.has_value();
}

std::string silent_sentence(const std::string& since) {
  return fmt::format("The cluster's scheduler has not answered since {}", since);
}

}  // namespace tolvane::cluster

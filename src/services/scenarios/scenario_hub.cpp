/*
 * Closes down live batches at exit, repairs scenarios left marked as running, and answers whether
 * a project, scenario or batch is in live work. cancel_all at exit and repair_interrupted_runs at
 * start both use put_back_interrupted, so a cut-short run leaves the same record either way. The
 * queries start from live_batches_ and look inside a batch only through its guarded access.
 */
#include "services/scenarios/scenario_hub.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/file_env.hpp"
#include "core/logging.hpp"
#include "services/project_store/project_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <unordered_set>

namespace tolvane::scenarios {

namespace fs = std::filesystem;

namespace {

// How long the exit lets cancelled jobs end by themselves.
constexpr std::chrono::seconds kExitWait{2};

}  // namespace

ScenarioHub::ScenarioHub(std::shared_ptr<project_store::ProjectStore> projects) : projects_(std::move(projects)) {}

void ScenarioHub::save_scenario(const Scenario& scenario, files::Flush flush) const {
  save(*projects_, scenario, flush);
}

void ScenarioHub::cancel_all() {
  closing_ = true;
  // The entries are copied out first so that cancel_live runs after for_each has let go of the
  // map.
  std::vector<std::pair<std::string, LiveBatch>> live;
  live_batches_.for_each([&](const std::string& id, const LiveBatch& entry) { live.emplace_back(id, entry); });
  for (const auto& [id, entry] : live) cancel_live(id, entry);
  // Cancelled jobs stop their Raven and put their scenarios back themselves, in moments.
  const auto deadline = std::chrono::steady_clock::now() + kExitWait;
  // Ends early once the batch tasks have removed themselves from the map, so those tasks need
  // other threads to run on while this one sleeps.
  while (live_batches_.size() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // What is still running then is put back here, as the next start would, and its batch
  // stored as it stands, with the jobs' starts.
  live_batches_.for_each([&](const std::string&, const LiveBatch& entry) {
    if (!entry.batch) return;
    const Batch copy = entry.batch->copy();
    for (const auto& job : copy.jobs)
      if (job.status == "running") put_back_interrupted(job.scenario_id);
    save_batch(copy);
  });
}

void ScenarioHub::put_back_interrupted(const std::string& scenario_id) const {
  try {
    Scenario s = find(*projects_, scenario_id);
    // The record is read afresh, so a job that ended by itself in the meantime keeps the status it
    // wrote.
    if (s.status != "running") return;
    // A last run status of "complete" gives "complete"; "failed" or no earlier run gives "draft".
    s.status = s.last_run_status == "complete" ? "complete" : "draft";
    s.last_error = std::string(kRunInterrupted);
    save_scenario(s);
  } catch (const std::exception& e) {
    // Logged and not passed on, so one unreadable record does not keep the others from being put
    // back.
    logging::get("tolvane::scenarios")->warn("Could not put back the interrupted run of scenario {}: {}", scenario_id,
                                             e.what());
  }
}

std::size_t ScenarioHub::repair_interrupted_runs() const {
  std::size_t repaired = 0;
  for (const auto& project : project_ids(*projects_)) {
    for (const auto& s : scenarios_for(*projects_, project)) {
      // A running scenario of a live batch still belongs to its job, such as one of a cluster
      // batch resumed before this repair.
      if (s.status != "running" || in_live_batch(s.id)) continue;
      put_back_interrupted(s.id);
      ++repaired;
    }
  }
  if (repaired > 0)
    logging::get("tolvane::scenarios")
        ->info("Put back {} scenario run(s) that the program stopped during, as cancelled runs", repaired);
  return repaired;
}

// Counts "queued" batches too, which live() below does not.
bool ScenarioHub::busy_with(std::string_view project_id) const {
  return live_batches_.any_of([&](const std::string&, const LiveBatch& live) {
    if (!live.batch) return false;
    return live.batch->with([&](const Batch& b) {
      return b.project_id == project_id && (b.status == "queued" || b.status == "pending" || b.status == "running");
    });
  });
}

namespace {

bool live(std::string_view status) { return status == "pending" || status == "running"; }

}  // namespace

bool ScenarioHub::any_in_live_batch(const std::vector<std::string>& scenario_ids) const {
  const std::unordered_set<std::string_view> wanted(scenario_ids.begin(), scenario_ids.end());
  // One shard's read lock at a time, one batch's mutex at a time.
  return live_batches_.any_of([&](const std::string&, const LiveBatch& entry) {
    if (!entry.batch) return false;
    return entry.batch->with([&](const Batch& b) {
      // An ended batch stays in the map until its last save is done, but no longer holds its
      // scenarios.
      if (!live(b.status)) return false;
      // With job A complete and job B running, asking for A alone answers false and asking for A
      // and B answers true.
      for (const auto& job : b.jobs)
        if (live(job.status) && wanted.contains(job.scenario_id)) return true;
      return false;
    });
  });
}

bool ScenarioHub::is_live(std::string_view batch_id) const { return live_batches_.contains(batch_id); }

}  // namespace tolvane::scenarios

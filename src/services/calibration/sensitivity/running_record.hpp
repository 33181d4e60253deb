#pragma once
// The record of an analysis whose runs go to the cluster, kept while it runs in
// "sensitivity/running.json" of the project's state folder: its request, seed, scratch key
// and start, the objective of each run that has ended, and the jobs still out (stored as
// soon as sbatch answers). A restart finds it and goes on with the analysis: the method
// draws the same runs again from the seed, the ended ones are taken as they were, the jobs
// still out are followed, and nothing is submitted twice.
#include "core/json.hpp"
#include "services/calibration/request_bodies.hpp"
#include "services/calibration/sensitivity/context.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::calibration::sensitivity {

class RunningRecord {
 public:
  struct Begun {
    SensitivityRequest request;
    std::uint32_t seed = 0;
    std::string key;
    std::string started_at;
  };

  RunningRecord(std::shared_ptr<const project_store::ProjectStore> store, Begun begun)
      : store_(std::move(store)), begun_(std::move(begun)) {}

  // The records of the store's projects (those that read), for a start to go on with.
  static std::vector<std::shared_ptr<RunningRecord>> found(std::shared_ptr<const project_store::ProjectStore> store);

  const Begun& begun() const { return begun_; }
  // The objective of an ended run: a number, or none for a failed one; nothing (the outer
  // optional) before it has ended.
  std::optional<std::optional<double>> ended(const std::string& run) const;
  void submitted(const std::string& run, const std::string& job_id);
  void state(const std::string& run, const std::string& sentence);
  void finished(const std::string& run, std::optional<double> objective);
  json::object jobs() const;

  // Writes the record in one step. Blocking; errors are logged, never thrown.
  void save() const;
  // The same on the blocking pool, off the caller's path.
  void save_soon(std::shared_ptr<const RunningRecord> self) const;
  // Removes it: the analysis has ended. Blocking.
  void remove() const;

 private:
  std::shared_ptr<const project_store::ProjectStore> store_;
  Begun begun_;
  mutable std::mutex mutex_;
  json::object outcomes_;  // guarded by mutex_: run -> objective or null
  json::object jobs_;      // guarded by mutex_: run -> {"job_id", "state"}
  mutable std::mutex save_mutex_;  // one write at a time, the newest last
};

// The evaluator of an analysis on the cluster: each run named by its place in the method's
// draws ("run-12"), taken from the record when it ended before a restart, else run on the
// cluster with its job kept in the record; the record is saved once a run's end is in it,
// and then its folder on the cluster goes.
class RecordedEvaluator final : public TrialEvaluator {
 public:
  RecordedEvaluator(const TrialRunner& runner, std::shared_ptr<RunningRecord> record,
                    std::shared_ptr<SensitivityProgress> progress)
      : runner_(runner), record_(std::move(record)), progress_(std::move(progress)) {}
  boost::asio::awaitable<std::optional<double>> objective(std::vector<Assignment> values,
                                                          concurrency::CancelToken cancel) const override;
  boost::asio::awaitable<std::optional<double>> objective_of_run(std::uint32_t run, std::vector<Assignment> values,
                                                                 concurrency::CancelToken cancel) const override;
  std::optional<double> current_value(std::string_view name) const override;

 private:
  const TrialRunner& runner_;
  std::shared_ptr<RunningRecord> record_;
  std::shared_ptr<SensitivityProgress> progress_;
};

}  // namespace tolvane::calibration::sensitivity

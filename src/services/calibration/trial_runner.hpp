#pragma once
// The engine under every calibration and sensitivity analysis: private copies of a
// project's model in a scratch folder (one per evaluation in flight, made when first
// needed and reused), on which parameter sets are written, run by Raven under the global
// run slots and scored against the observations. The project's own model folder is
// never written.
#include "core/concurrency/async_semaphore.hpp"
#include "core/concurrency/cancel_token.hpp"
#include "core/json.hpp"
#include "services/calibration/plan.hpp"
#include "services/calibration/session_store.hpp"
#include "services/model_runner/runner.hpp"
#include "services/raven_log/raven_errors.hpp"
#include "services/rvp_params/rvp_document.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <atomic>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolvane::files {
class Env;
}  // namespace tolvane::files

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::execution {
class RunSlots;
}  // namespace tolvane::execution

namespace tolvane::model_reader {
struct Model;
}  // namespace tolvane::model_reader

namespace tolvane::settings {
class SettingsStore;
struct ClusterSettings;
}  // namespace tolvane::settings

namespace tolvane::calibration {

// One copy of the model that one evaluation at a time writes, runs and scores.
struct ScratchLane {
  std::filesystem::path model_dir;
  std::filesystem::path output_dir;
  rvp_params::RvpDocument document;  // loaded from this copy's .rvp
};

// The copies of one runner: at most `most`, the first made by prepare, the others when an
// evaluation finds every made one busy.
class ScratchLanes {
 public:
  using Make = std::function<ScratchLane(std::size_t)>;
  ScratchLanes(ScratchLane first, std::size_t most, Make make);

  // A lane held by one evaluation; given back when destroyed.
  class Held {
   public:
    Held(std::shared_ptr<ScratchLanes> owner, std::size_t index, concurrency::AsyncSemaphore::Guard place)
        : owner_(std::move(owner)), index_(index), place_(std::move(place)) {}
    Held(Held&&) noexcept = default;
    Held& operator=(Held&&) = delete;
    ~Held();
    const ScratchLane& lane() const;

   private:
    std::shared_ptr<ScratchLanes> owner_;
    std::size_t index_;
    concurrency::AsyncSemaphore::Guard place_;
  };

  // A free lane, made on the blocking pool when none is made yet; nothing when `cancel`
  // fires while every lane is busy. Throws AppError when a new copy cannot be made.
  static boost::asio::awaitable<std::optional<Held>> take(std::shared_ptr<ScratchLanes> lanes,
                                                          concurrency::CancelToken cancel);
  // Copies made so far.
  std::size_t made() const;
  std::size_t most() const { return entries_.size(); }

 private:
  struct Entry {
    std::unique_ptr<ScratchLane> lane;
    bool busy = false;
  };
  std::shared_ptr<concurrency::AsyncSemaphore> places_;
  Make make_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// One evaluation: success (objective and metrics), failure (error) or cancelled.
struct TrialOutcome {
  std::optional<double> objective;
  json::object metrics;
  std::optional<std::string> error;
  bool cancelled = false;

  static TrialOutcome failure(std::string error) { return {std::nullopt, {}, std::move(error), false}; }
  static TrialOutcome cancelled_outcome() { return {std::nullopt, {}, std::nullopt, true}; }
};

// (search parameter name, value): a group's factor or offset, or the value of a .rvp key.
using Assignment = std::pair<std::string, double>;

// One evaluation's job on the cluster: `run` names its folder there, the same across a
// restart, so that a start that finds its job out follows it instead of submitting another
// (the folder then stays until forget_run); the callbacks are told its job id as soon as
// sbatch answers, and its state in words.
struct ClusterWatch {
  std::string run;
  std::function<void(const std::string& job_id)> submitted;
  std::function<void(const std::string& sentence)> state;
};

class TrialRunner {
 public:
  // Makes the scratch copy {scratch of project and key}/model with an empty output folder
  // and loads its .rvp. Blocking file work. The errors of the project store and of the
  // copy, NotFound "No .rvp file found for this project". Up to `lanes` evaluations may
  // run at once, each on a copy of its own ({scratch}/lane-N beyond the first).
  static TrialRunner prepare(const project_store::ProjectStore& store, std::string_view project_id, std::string raven_exe,
                             std::string_view key, std::string_view objective, std::shared_ptr<execution::RunSlots> slots,
                             std::size_t lanes = 1);

  // BadRequest "Not found in {rvp}: {names}" for requested names the .rvp has no value for;
  // for one defined only on a line Raven ignores, the sentence naming that line.
  void check_parameters(const std::vector<CalibParam>& parameters) const;
  // The parameters the search moves, one per requested one, and the mode notes of the
  // class groups (which the runner keeps for its evaluations).
  std::pair<std::vector<CalibParam>, json::object> plan(const std::vector<CalibParam>& parameters);
  // Whether the values are what the loaded .rvp holds now.
  bool starts_at_current(const std::vector<CalibParam>& search, const std::vector<double>& values) const;
  // The concrete .rvp values of one parameter set.
  json::object expand(const std::vector<CalibParam>& search, const std::vector<double>& values) const;

  // Takes a free scratch copy, writes the assignments over the loaded values into its
  // .rvp, clears its output folder, runs Raven in a run slot and scores the output. Never
  // throws. Up to `lanes` of prepare may run at once; more wait for a copy.
  boost::asio::awaitable<TrialOutcome> evaluate(std::vector<Assignment> assignments, concurrency::CancelToken cancel,
                                                ClusterWatch watch = {}) const;

  // Removes the scratch folder and the runs' folders on the cluster (those are kept when
  // the program is closing, for the next start); errors are ignored.
  void cleanup() const;
  // Removes the folder of a named run on the cluster once its end is stored. Blocking.
  void forget_run(const std::string& run) const;

  const std::filesystem::path& scratch() const { return scratch_; }
  // The evaluations that may run at once, and the copies made so far.
  std::size_t lanes() const { return lanes_->most(); }
  std::size_t lanes_made() const { return lanes_->made(); }
  // The file environment its files change through.
  files::Env& env() const { return *env_; }
  const std::filesystem::path& model_dir() const { return model_dir_; }
  const std::filesystem::path& output_dir() const { return output_dir_; }
  const std::filesystem::path& rvp_path() const { return rvp_path_; }
  const std::string& rvp_name() const { return rvp_name_; }
  const rvp_params::RvpDocument& document() const { return document_; }
  const std::string& objective() const { return objective_; }
  // The subbasin whose pair the trials score; empty for the first pair.
  void score_gauge(std::string subbasin_id) { gauge_ = std::move(subbasin_id); }
  const std::string& gauge() const { return gauge_; }

  // Sends every trial to the cluster from now on (when its settings say Slurm), bounded by
  // its "max_jobs" in place of the local slots, with as many evaluations at once (and
  // scratch copies made as they are needed). The scheduler must answer: AppError
  // Unavailable otherwise. Blocking.
  void send_to_cluster(const settings::SettingsStore& settings, const std::filesystem::path& store_root);
  // The same for work found on the cluster after a restart: whatever the settings say now,
  // and while the scheduler is silent too (its runs wait for it).
  void return_to_cluster(const settings::SettingsStore& settings, const std::filesystem::path& store_root);
  // Asked when a run is cancelled: true when the program is closing, which leaves its job
  // on the cluster for the next start.
  void leave_jobs_when(std::function<bool()> closing) { closing_ = std::move(closing); }
  // Where the trials run: "on the cluster", or nothing for this machine.
  bool on_cluster() const { return cluster_ != nullptr; }

 private:
  TrialRunner(rvp_params::RvpDocument document) : document_(std::move(document)) {}
  // The lane's .rvp written and its output folder cleared; an error text on failure.
  std::optional<std::string> write_trial(const ScratchLane& lane, const std::vector<Assignment>& assignments) const;
  boost::asio::awaitable<TrialOutcome> run_and_score(const ScratchLane& lane, concurrency::CancelToken cancel,
                                                     ClusterWatch watch) const;
  model_runner::Placement cluster_placement(ClusterWatch watch) const;
  void use_cluster(settings::ClusterSettings cluster, const std::filesystem::path& store_root);
  std::filesystem::path cluster_folder() const;
  bool closing() const { return closing_ && closing_(); }

  std::string raven_exe_;
  std::string rvi_stem_;
  // The store's file environment, which outlives its runners.
  files::Env* env_ = nullptr;
  std::filesystem::path scratch_;
  std::filesystem::path model_dir_;
  std::filesystem::path output_dir_;
  std::filesystem::path rvp_path_;
  std::string rvp_name_;
  rvp_params::RvpDocument document_;
  std::string objective_;
  std::string gauge_;
  std::shared_ptr<execution::RunSlots> slots_;
  std::shared_ptr<ScratchLanes> lanes_;
  ScratchLanes::Make make_lane_;
  std::function<bool()> closing_;
  std::shared_ptr<const settings::ClusterSettings> cluster_;  // none: trials run on this machine
  std::filesystem::path cluster_root_;
  std::shared_ptr<std::atomic<std::uint64_t>> trials_sent_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::unordered_map<std::string, calibration::ClassGroup> groups_;
  raven_log::OutsideFiles outside_;  // of the project's model folder, which the scratch copies
  // Global parameters on lines Raven ignores for their letter case: name, sentence.
  std::vector<std::pair<std::string, std::string>> ignored_;
};

// The objective read from a metric map: the metric of that name, or for exactly "MULTI"
// the mean of "NSE" and "KGE"; none when it is missing or not a number.
std::optional<double> objective_value(std::string_view name, const json::object& metrics);

}  // namespace tolvane::calibration

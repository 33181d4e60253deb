/*
 * Evaluates sets of parameter values by running Raven on scratch copies of a project's model.
 * prepare makes the first copy and plan records which parameters stand for a group of classes;
 * later writes and comparisons look the groups up by name. evaluate takes a free copy, writes the
 * values into its .rvp, waits for a run slot, runs Raven here or as a cluster job and scores the
 * output. ScratchLanes gives evaluations that run side by side a copy each, made when first
 * needed. Moving to the cluster replaces both slots and copies, so it belongs before the first
 * evaluation.
 */
#include "services/model_reader/model_reader.hpp"
#include "services/model_reader/raven_lines.hpp"
#include "services/calibration/trial_runner.hpp"

#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/text.hpp"
#include "services/cluster/cluster_run.hpp"
#include "services/execution/run_slots.hpp"
#include "services/settings/cluster.hpp"
#include "services/settings/settings_store.hpp"
#include "services/model_runner/blocking.hpp"
#include "services/model_runner/output_folders.hpp"
#include "services/model_runner/runner.hpp"
#include "services/model_runner/score.hpp"
#include "services/project_store/project_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>
#include <system_error>
#include <vector>

namespace tolvane::calibration {

namespace fs = std::filesystem;

// MULTI is the mean of NSE and KGE, so 0.8 and 0.6 give 0.7; if either is missing there is no
// value. The name is compared as given, and the runner keeps it in upper case.
std::optional<double> objective_value(std::string_view name, const json::object& metrics) {
  if (name == "MULTI") {
    auto nse = json::get_number(metrics, "NSE");
    auto kge = json::get_number(metrics, "KGE");
    if (!nse || !kge) return std::nullopt;
    return (*nse + *kge) * 0.5;
  }
  return json::get_number(metrics, name);
}

namespace {

// The .rvp's place inside the model folder; its file name when it lies elsewhere.
fs::path relative_to(const fs::path& file, const fs::path& folder) {
  // Compares the paths as text only. In a folder `model`, `model/sub/a.rvp` gives `sub/a.rvp`,
  // while `shared/a.rvp` would begin with `..` and gives `a.rvp`.
  auto rel = file.lexically_relative(folder);
  if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return file.filename();
  return rel;
}

// The files of the previous trial, so that its output can never be scored again.
void clear_files(files::Env& env, const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // An error code of its own, so that one entry whose type can't be read doesn't end the loop.
    // Subfolders are left in place.
    std::error_code entry_ec;
    if (!it->is_directory(entry_ec)) env.try_remove(it->path());
  }
}

// The tolerance grows with the first value but never falls below 1e-12: about 1000 it is 1e-9, at
// 0.001 still 1e-12.
bool within(double a, double b) { return std::abs(a - b) <= std::max(std::abs(a), 1.0) * 1e-12; }

}  // namespace

// Places and entries are equal in number, which is why a granted place means a free entry. A limit
// of 0 is raised to 1, as the first copy needs an entry.
ScratchLanes::ScratchLanes(ScratchLane first, std::size_t most, Make make)
    : places_(std::make_shared<concurrency::AsyncSemaphore>(std::max<std::size_t>(most, 1))),
      make_(std::move(make)),
      entries_(std::max<std::size_t>(most, 1)) {
  entries_[0].lane = std::make_unique<ScratchLane>(std::move(first));
}

// A Held that was moved from has no owner and frees nothing. The entry is marked free in the body,
// before the members are destroyed and the place goes back; the other way round, a waiter could
// get a place and find no free entry.
ScratchLanes::Held::~Held() {
  if (!owner_) return;
  std::lock_guard lock(owner_->mutex_);
  owner_->entries_[index_].busy = false;
}

// The lock covers only the lookup. The reference stays good afterwards because the copy lies
// behind a pointer that isn't replaced while the entry is held.
const ScratchLane& ScratchLanes::Held::lane() const {
  std::lock_guard lock(owner_->mutex_);
  return *owner_->entries_[index_].lane;
}

// An entry whose copy is still being made is taken but not yet counted.
std::size_t ScratchLanes::made() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.lane != nullptr; }));
}

// Takes the shared pointer rather than `this`, so the copies outlive a runner that has moved on to
// other lanes while one is held.
boost::asio::awaitable<std::optional<ScratchLanes::Held>> ScratchLanes::take(std::shared_ptr<ScratchLanes> lanes,
                                                                             concurrency::CancelToken cancel) {
  auto waiting = lanes->places_->acquire(std::move(cancel));
  auto place = co_await std::move(waiting);
  if (!place) co_return std::nullopt;
  // A place means a free entry: a made copy first, else one to make.
  std::size_t index = 0;
  bool make = false;
  {
    std::lock_guard lock(lanes->mutex_);
    auto& entries = lanes->entries_;
    auto free_made = std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return e.lane && !e.busy; });
    auto it = free_made != entries.end()
                  ? free_made
                  : std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return !e.busy; });
    index = static_cast<std::size_t>(it - entries.begin());
    make = !it->lane;
    // Marked under the same lock as the search, so two evaluations can't pick the same entry.
    it->busy = true;
  }
  // Built before the copy is made: if making it throws, the destructor frees the entry, which is
  // still without a copy, and a later evaluation tries again.
  Held held(lanes, index, std::move(*place));
  if (make) {
    // Copying a model takes time, so it runs on the blocking pool and without the lock; others can
    // take and return copies meanwhile.
    auto making = model_runner::on_blocking_pool([lanes, index] { return std::make_unique<ScratchLane>(lanes->make_(index)); });
    auto lane = co_await std::move(making);
    std::lock_guard lock(lanes->mutex_);
    lanes->entries_[index].lane = std::move(lane);
  }
  co_return std::optional<Held>(std::move(held));
}

TrialRunner TrialRunner::prepare(const project_store::ProjectStore& store, std::string_view project_id, std::string raven_exe,
                                 std::string_view key, std::string_view objective, std::shared_ptr<execution::RunSlots> slots,
                                 std::size_t lanes) {
  const auto model_dir = store.model_dir(project_id);
  const auto project = store.load(project_id);
  auto stem = store.primary_rvi_stem(project_id);
  const model_reader::Model model = model_reader::read_folder(model_dir, project.primary_rvi);
  const model_reader::ModelFile& rvp_file =
      model_reader::usable_main(model, model_reader::Kind::Rvp, "No .rvp file found for this project");
  const std::optional<fs::path> rvp = rvp_file.path;
  const auto scratch = store.scratch_dir(project_id, key);
  auto [model_copy, output] = model_runner::prepare_scratch(store.env(), model, scratch);
  const auto rel = relative_to(*rvp, model_dir);

  // Reads against the path of the copy, so it has to come before model_copy is moved into the
  // runner below.
  TrialRunner runner(model_reader::read_parameters(model, rvp_file, model_copy));
  runner.raven_exe_ = std::move(raven_exe);
  runner.rvi_stem_ = std::move(stem);
  runner.env_ = &store.env();
  runner.scratch_ = scratch;
  runner.model_dir_ = std::move(model_copy);
  runner.output_dir_ = std::move(output);
  runner.rvp_path_ = runner.model_dir_ / rel;
  runner.rvp_name_ = project_store::path_text(rel);
  runner.objective_ = text::to_upper_ascii(objective);
  runner.slots_ = std::move(slots);
  runner.outside_ = raven_log::outside_files(model);
  for (auto& ignored : model_reader::ignored_global_parameters(model))
    runner.ignored_.emplace_back(std::move(ignored.name), std::move(ignored.sentence));
  // Further copies for evaluations side by side, beside the first and removed with it.
  auto kept = std::make_shared<const model_reader::Model>(model);
  // rvp_file refers into the local model, which ends with this function; the index finds the same
  // file in the kept one.
  const auto rvp_index = static_cast<std::size_t>(&rvp_file - model.files.data());
  // Holds a bare pointer to the store's environment, as the runner does, so the store must outlive
  // both. The index keeps the folders apart: `lane-1`, `lane-2` and so on, while entry 0 is the
  // first copy.
  auto make = [kept, rvp_index, env = &store.env(), scratch](std::size_t index) {
    auto [copy, out] = model_runner::prepare_scratch(*env, *kept, scratch / fmt::format("lane-{}", index));
    auto document = model_reader::read_parameters(*kept, kept->files[rvp_index], copy);
    return ScratchLane{std::move(copy), std::move(out), std::move(document)};
  };
  // A copy stays with the runner because use_cluster builds a new set of lanes from it; the
  // original is moved away in the next statement.
  runner.make_lane_ = make;
  runner.lanes_ = std::make_shared<ScratchLanes>(
      ScratchLane{runner.model_dir_, runner.output_dir_, runner.document_}, lanes, std::move(make));
  return runner;
}

// Gathers the missing names into one message. A parameter known to be ignored ends the check at
// once with its own sentence, even if others were found missing before it.
void TrialRunner::check_parameters(const std::vector<CalibParam>& parameters) const {
  std::vector<std::string_view> missing;
  for (const auto& p : parameters) {
    if (document_.get(p.name)) continue;
    for (const auto& [name, sentence] : ignored_)
      if (text::iequals_ascii(name, p.name)) throw AppError::bad_request(sentence);
    missing.push_back(p.name);
  }
  if (!missing.empty())
    throw AppError::bad_request(fmt::format("Not found in {}: {}", rvp_name_, text::join(missing, ", ")));
}

std::pair<std::vector<CalibParam>, json::object> TrialRunner::plan(const std::vector<CalibParam>& parameters) {
  std::vector<CalibParam> search;
  json::object modes;
  for (const auto& requested : parameters) {
    auto planned = calibration::plan_parameter(requested, document_);
    if (planned.group) {
      // Stored under the requested name but looked up by the name in the search list, so planning
      // has to leave the name unchanged. Planning a parameter again replaces its group.
      groups_.insert_or_assign(requested.name, std::move(*planned.group));
      modes[requested.name] = std::move(*planned.mode);
    }
    search.push_back(std::move(planned.search));
  }
  return {std::move(search), std::move(modes)};
}

bool TrialRunner::starts_at_current(const std::vector<CalibParam>& search, const std::vector<double>& values) const {
  const auto n = std::min(search.size(), values.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto g = groups_.find(search[i].name); g != groups_.end()) {
      // Written as a negated comparison so that NaN counts as different. At the neutral value a
      // group leaves its classes as they are in the model.
      if (!(std::abs(values[i] - g->second.neutral()) < 1e-12)) return false;
      continue;
    }
    // Each class has to hold the value: with classes at 2 and 3, a start of 2 is not the current
    // model.
    for (const auto& [class_name, cell] : document_.cell_values(search[i].name))
      if (!within(cell, values[i])) return false;
  }
  return true;
}

json::object TrialRunner::expand(const std::vector<CalibParam>& search, const std::vector<double>& values) const {
  json::object out;
  const auto n = std::min(search.size(), values.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto g = groups_.find(search[i].name); g != groups_.end()) {
      // One searched value becomes an entry for each member, worked out from that member's own
      // base.
      for (const auto& [key, base] : g->second.members) out[key] = json::number(g->second.member_value(base, values[i]));
    } else {
      out[search[i].name] = json::number(values[i]);
    }
  }
  return out;
}

namespace {

// Each class of the group at its own value, as apply writes it: kept within the bounds.
rvp_params::EditCount write_group(rvp_params::RvpDocument& trial, const ClassGroup& group, double x) {
  // The counts are summed, so a group is reported as not found only when none of its members
  // matched.
  rvp_params::EditCount count;
  for (const auto& [key, base] : group.members) {
    const auto written = trial.set(key, group.member_value(base, x));
    count.selected += written.selected;
    count.rewritten += written.rewritten;
  }
  return count;
}

}  // namespace

std::optional<std::string> TrialRunner::write_trial(const ScratchLane& lane,
                                                    const std::vector<Assignment>& assignments) const {
  // Every trial starts from the loaded values: one trial's values never carry into the next.
  rvp_params::RvpDocument trial = lane.document;
  for (const auto& [name, value] : assignments) {
    rvp_params::EditCount count;
    if (auto g = groups_.find(name); g != groups_.end())
      count = write_group(trial, g->second, value);
    else
      count = trial.set(name, value);
    // Tests the cells matched, not those rewritten, so a match that needed no rewriting is no
    // error. The document is a local copy, and returning here leaves the files untouched.
    if (count.selected == 0) return fmt::format("{} not found in {}", name, rvp_name_);
  }
  try {
    trial.save(*env_);
  } catch (const AppError& e) {
    return "Could not write trial parameters: " + e.text();
  }
  clear_files(*env_, lane.output_dir);
  return std::nullopt;
}

boost::asio::awaitable<TrialOutcome> TrialRunner::evaluate(std::vector<Assignment> assignments,
                                                           concurrency::CancelToken cancel, ClusterWatch watch) const {
  // Lives until this coroutine ends, so the copy isn't handed on while Raven writes to it or its
  // output is being scored.
  std::optional<ScratchLanes::Held> held;
  try {
    auto taking = ScratchLanes::take(lanes_, cancel);
    auto taken = co_await std::move(taking);
    if (taken) held.emplace(std::move(*taken));
  } catch (const AppError& e) {
    // A copy that can't be made fails this one trial instead of throwing into the search.
    co_return TrialOutcome::failure("Could not make a copy of the model for a run: " + e.text());
  }
  if (!held) co_return TrialOutcome::cancelled_outcome();
  const ScratchLane& lane = held->lane();
  if (auto error = write_trial(lane, assignments)) co_return TrialOutcome::failure(std::move(*error));
  auto running = run_and_score(lane, std::move(cancel), std::move(watch));
  co_return co_await std::move(running);
}

boost::asio::awaitable<TrialOutcome> TrialRunner::run_and_score(const ScratchLane& lane, concurrency::CancelToken cancel,
                                                                ClusterWatch watch) const {
  // The copy is taken first and the slot second, the same order in each evaluation. The slot is
  // held through scoring too, until this coroutine returns.
  auto acquiring = slots_->acquire(cancel);
  auto slot = co_await std::move(acquiring);
  // A free slot is granted even to a cancelled token.
  if (!slot || cancel.is_cancelled()) co_return TrialOutcome::cancelled_outcome();
  const auto limit_secs = slots_->time_limit_secs();
  std::optional<std::chrono::seconds> limit;
  // A limit of 0 or less leaves the run without one.
  if (limit_secs > 0) limit = std::chrono::seconds(limit_secs);

  model_runner::RunOutcome outcome;
  try {
    // A trial's output is not kept: no line handler.
    auto run = model_runner::run_raven(raven_exe_, lane.model_dir, rvi_stem_, lane.output_dir, cancel, limit, nullptr,
                                       outside_, cluster_placement(std::move(watch)));
    outcome = co_await std::move(run);
  } catch (const AppError& e) {
    co_return TrialOutcome::failure(e.text());
  }
  // Asked before success, so that a stopped run isn't counted as a failed trial.
  if (outcome.cancelled) co_return TrialOutcome::cancelled_outcome();
  if (!outcome.succeeded) co_return TrialOutcome::failure(outcome.error.value_or("Raven run failed"));

  auto scoring = model_runner::on_blocking_pool(
      [this, &lane] {
        // Runs on the pool while this coroutine is suspended, which keeps `this` and the lane
        // valid. The .rvi is read again from the copy that was run.
        return model_runner::score_output(lane.output_dir, model_reader::read(lane.model_dir, rvi_stem_ + ".rvi"), {}, gauge_);
      });
  auto score = co_await std::move(scoring);
  if (!score) co_return TrialOutcome::failure("No observed flow overlaps the simulated period, so the run can't be scored.");
  auto objective = calibration::objective_value(objective_, score->metrics);
  if (!objective) co_return TrialOutcome::failure(fmt::format("{} could not be computed for this run", objective_));
  co_return TrialOutcome{objective, std::move(score->metrics), std::nullopt, false};
}

void TrialRunner::cleanup() const {
  env_->try_remove(scratch_);
  // When the program is closing, jobs may still be running in this folder and the next start
  // follows them there, so it stays.
  if (cluster_ && !closing()) env_->try_remove(cluster_folder());
}

// A named run keeps its folder after its job ends, so it is removed here or with the whole
// calibration.
void TrialRunner::forget_run(const std::string& run) const {
  if (cluster_) env_->try_remove(cluster_folder() / run);
}

void TrialRunner::send_to_cluster(const settings::SettingsStore& settings, const fs::path& store_root) {
  auto cluster = settings::cluster_settings(settings.preferences());
  // Without Slurm nothing changes: cluster_ stays null and runs go to this machine.
  if (!cluster.on_slurm()) return;
  // Comes before the switch, so that a refusal leaves the slots and lanes as they were.
  cluster::require_scheduler(cluster);
  use_cluster(std::move(cluster), store_root);
}

void TrialRunner::return_to_cluster(const settings::SettingsStore& settings, const fs::path& store_root) {
  use_cluster(settings::cluster_settings(settings.preferences()), store_root);
}

void TrialRunner::use_cluster(settings::ClusterSettings cluster, const fs::path& store_root) {
  // The limit on local runs no longer applies, and the number of lanes given to prepare is
  // replaced as well.
  slots_ = execution::cluster_run_slots(cluster.max_jobs);
  // As many evaluations at once as jobs may be out; each holds a copy until its job ends.
  lanes_ = std::make_shared<ScratchLanes>(ScratchLane{model_dir_, output_dir_, document_},
                                          static_cast<std::size_t>(cluster.max_jobs), make_lane_);
  // Reads the settings before the next statement moves them away. Once cluster_ is set, the other
  // methods treat the runner as being on the cluster.
  cluster_root_ = cluster::work_root(cluster, store_root);
  cluster_ = std::make_shared<const settings::ClusterSettings>(std::move(cluster));
}

fs::path TrialRunner::cluster_folder() const { return cluster_root_ / scratch_.filename(); }

model_runner::Placement TrialRunner::cluster_placement(ClusterWatch watch) const {
  // A null placement makes run_raven run on this machine.
  if (!cluster_) return nullptr;
  cluster::JobHooks hooks;
  const bool named = !watch.run.empty();
  // For a scratch folder `abc`, a run named `r7` gets `abc/r7`, and unnamed ones get
  // `abc/trial-1`, `abc/trial-2` and so on. The counter sits behind a pointer, so this const
  // method can advance it.
  hooks.key = scratch_.filename().string() + "/" + (named ? watch.run : "trial-" + std::to_string(++*trials_sent_));
  hooks.submitted = std::move(watch.submitted);
  hooks.state = std::move(watch.state);
  hooks.leave_running = closing_;
  // Only a run the caller named can be asked for again by that name, so only its folder is kept.
  hooks.keep_folder = named;
  return cluster::on_cluster(*cluster_, cluster_root_, std::move(hooks));
}

}  // namespace tolvane::calibration

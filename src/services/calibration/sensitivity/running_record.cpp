/*
 * Lets an analysis on the cluster go on after a restart. RecordedEvaluator answers a run from the
 * record if it has ended there; otherwise it hands the run to the trial runner, whose callbacks
 * put the job's id and state into the record and the progress. A run's end enters the record, is
 * saved, and only then is the run forgotten by the runner. In RunningRecord, mutex_ guards the
 * outcomes and jobs and save_mutex_ the file; where both are needed, save_mutex_ is taken first.
 */
#include "services/calibration/sensitivity/running_record.hpp"

#include "core/app_error.hpp"
#include "core/body.hpp"
#include "core/body_shape.hpp"
#include "core/file_env.hpp"
#include "core/logging.hpp"
#include "core/runtime.hpp"
#include "services/calibration/sensitivity/registry.hpp"
#include "services/calibration/trial_runner.hpp"
#include "services/cluster/work_jobs.hpp"
#include "services/model_runner/blocking.hpp"
#include "services/project_store/project_store.hpp"

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include <variant>

namespace tolvane::calibration::sensitivity {

namespace fs = std::filesystem;

namespace {

// One file per project, so a new save replaces the previous record.
fs::path record_file(const project_store::ProjectStore& store, std::string_view project_id) {
  return store.state_dir(project_id) / "sensitivity" / "running.json";
}

// Optional fields that are not set are left out, not written as null, so that reading them back
// finds them absent and the usual defaults apply again.
json::object request_json(const SensitivityRequest& r) {
  json::array parameters;
  for (const auto& p : r.parameters) parameters.push_back(p.to_json());
  json::object o{{"project_id", r.project_id}, {"parameters", std::move(parameters)}};
  if (r.method) o["method"] = *r.method;
  if (r.n_samples) o["n_samples"] = *r.n_samples;
  if (r.objective_function) o["objective_function"] = *r.objective_function;
  if (r.gauge) o["gauge"] = *r.gauge;
  if (r.method_settings) o["method_settings"] = *r.method_settings;
  return o;
}

// The request as the start route reads it; none when it does not read.
std::optional<SensitivityRequest> read_request(const json::value& stored) {
  const auto& shape = body_shape(std::type_identity<SensitivityRequest>{});
  // Written out as text again because read_json takes text; the stored request so passes the same
  // shape checks as a fresh one.
  auto checked = body::read_json(json::write_compact(stored), shape.type());
  if (!std::holds_alternative<json::value>(checked)) return std::nullopt;
  try {
    return shape.read(std::get<json::value>(checked));
  } catch (const body::Unreadable&) {
    return std::nullopt;
  }
}

// The name is the key of outcomes and jobs in the stored file. With another format the runs of an
// existing record would no longer match and would be evaluated again.
std::string run_name(std::uint32_t run) { return fmt::format("run-{}", run); }

}  // namespace

std::vector<std::shared_ptr<RunningRecord>> RunningRecord::found(std::shared_ptr<const project_store::ProjectStore> store) {
  std::vector<std::shared_ptr<RunningRecord>> out;
  std::vector<std::string> projects;
  try {
    // A store that cannot list its projects yields no records instead of an exception.
    projects = store->ids();
  } catch (const AppError&) {
    return out;
  }
  for (const auto& project : projects) {
    // Caught per project: a missing key or a wrong JSON kind throws in here, is logged, and the
    // remaining projects are still read.
    try {
      const auto text = files::try_read_file(record_file(*store, project));
      if (!text) continue;
      const json::value stored = json::parse(*text);
      const auto& o = stored.as_object();
      auto request = read_request(o.at("request"));
      // save and remove build their path from the request's project id, so a record naming another
      // project would write to and delete that project's file. Such a record is skipped without a
      // log line.
      if (!request || request->project_id != project) continue;
      Begun begun{std::move(*request), static_cast<std::uint32_t>(o.at("seed").to_number<std::uint64_t>()),
                  std::string(o.at("key").as_string()), std::string(o.at("started_at").as_string())};
      auto record = std::make_shared<RunningRecord>(store, std::move(begun));
      // Absent outcomes or jobs leave the maps empty and the record still counts. No lock is
      // needed, as nobody else holds the record yet.
      if (const auto* outcomes = o.if_contains("outcomes"); outcomes && outcomes->is_object())
        record->outcomes_ = outcomes->as_object();
      if (const auto* jobs = o.if_contains("cluster_jobs"); jobs && jobs->is_object()) record->jobs_ = jobs->as_object();
      out.push_back(std::move(record));
    } catch (const std::exception& e) {
      logging::get("tolvane::calibration")->error("The running analysis of project {} does not read: {}", project, e.what());
    }
  }
  return out;
}

std::optional<std::optional<double>> RunningRecord::ended(const std::string& run) const {
  std::lock_guard lock(mutex_);
  const auto* v = outcomes_.if_contains(run);
  if (!v) return std::nullopt;
  // Both branches have the type optional<double>, so a stored null returns a filled outer optional
  // with an empty inner one: ended, but failed. Only the return above means not ended.
  return v->is_number() ? std::optional<double>(v->to_number<double>()) : std::nullopt;
}

void RunningRecord::submitted(const std::string& run, const std::string& job_id) {
  std::lock_guard lock(mutex_);
  cluster::job_submitted(jobs_, run, job_id);
}

void RunningRecord::state(const std::string& run, const std::string& sentence) {
  std::lock_guard lock(mutex_);
  cluster::job_state(jobs_, run, sentence);
}

void RunningRecord::finished(const std::string& run, std::optional<double> objective) {
  // One lock for both changes, so that no save or reader sees a run as ended and still out.
  std::lock_guard lock(mutex_);
  // A failed run is stored as null and not left out, otherwise a restart would take it for
  // unfinished and evaluate it again.
  outcomes_[run] = objective ? json::number(*objective) : json::value(nullptr);
  jobs_.erase(run);
}

json::object RunningRecord::jobs() const {
  std::lock_guard lock(mutex_);
  return jobs_;
}

void RunningRecord::save() const {
  // Taken before the copy is made, so saves that overlap write in the order of their copies and an
  // older state cannot replace a newer one. mutex_ is held for the copy alone, which keeps
  // callbacks from waiting on the disk.
  std::lock_guard saving(save_mutex_);
  json::object o;
  {
    std::lock_guard lock(mutex_);
    o = json::object{{"key", begun_.key},
                     {"request", request_json(begun_.request)},
                     {"seed", begun_.seed},
                     {"started_at", begun_.started_at},
                     {"outcomes", outcomes_},
                     {"cluster_jobs", jobs_}};
  }
  try {
    const fs::path file = record_file(*store_, begun_.request.project_id);
    store_->env().make_folder(file.parent_path());
    store_->env().write(file, json::write_compact(o));
  } catch (const std::exception& e) {
    logging::get("tolvane::calibration")->error("Could not save the running analysis of project {}: {}",
                                                begun_.request.project_id, e.what());
  }
}

void RunningRecord::save_soon(std::shared_ptr<const RunningRecord> self) const {
  // The captured pointer keeps the record alive until the posted save has run.
  boost::asio::post(Runtime::global().blocking(), [self = std::move(self)] { self->save(); });
}

void RunningRecord::remove() const {
  // Waits for a save under way, so the file is not removed in the middle of a write.
  std::lock_guard saving(save_mutex_);
  try {
    store_->env().try_remove(record_file(*store_, begun_.request.project_id));
  } catch (const std::exception&) {
    // A record left behind is found at the next start, whose analysis then ends at once.
  }
}

boost::asio::awaitable<std::optional<double>> RecordedEvaluator::objective(std::vector<Assignment> values,
                                                                           concurrency::CancelToken cancel) const {
  // Without a run number there is no key, so points evaluated this way neither come from the
  // record nor enter it.
  auto running = runner_.evaluate(std::move(values), std::move(cancel));
  auto outcome = co_await std::move(running);
  co_return outcome.objective;
}

boost::asio::awaitable<std::optional<double>> RecordedEvaluator::objective_of_run(std::uint32_t number,
                                                                                  std::vector<Assignment> values,
                                                                                  concurrency::CancelToken cancel) const {
  const std::string run = run_name(number);
  // The outer optional says whether the run has ended; the inner one is the answer, so a recorded
  // failure returns none without another attempt.
  if (auto ended = record_->ended(run)) co_return *ended;
  ClusterWatch watch;
  watch.run = run;
  // The callbacks hold their own shared pointers and a copy of the name, so they do not depend on
  // this evaluator. The job id is saved right away, since a restart needs it to follow the job.
  watch.submitted = [record = record_, progress = progress_, run](const std::string& job_id) {
    record->submitted(run, job_id);
    progress->set_cluster_jobs(record->jobs());
    record->save_soon(record);
  };
  // A change of state is not saved by itself; it reaches the file with the next save.
  watch.state = [record = record_, progress = progress_, run](const std::string& sentence) {
    record->state(run, sentence);
    progress->set_cluster_jobs(record->jobs());
  };
  auto running = runner_.evaluate(std::move(values), cancel, std::move(watch));
  auto outcome = co_await std::move(running);
  // A cancelled run gets no outcome and its job stays listed, so a restart takes it up again
  // instead of counting it as failed.
  if (outcome.cancelled) co_return std::nullopt;
  record_->finished(run, outcome.objective);
  progress_->set_cluster_jobs(record_->jobs());
  // Its end is kept before its folder goes: a restart reads it from the record.
  auto settling = model_runner::on_blocking_pool([this, &run] {
    record_->save();
    runner_.forget_run(run);
  });
  // The work above refers to the local run name, which stays valid because the coroutine is
  // suspended here until that work is done.
  co_await std::move(settling);
  co_return outcome.objective;
}

std::optional<double> RecordedEvaluator::current_value(std::string_view name) const {
  return runner_.document().get(name);
}

}  // namespace tolvane::calibration::sensitivity

/*
 * Takes a sensitivity request from its registration to its stored result. A new request and a
 * record found from the last start both become an Analysis, which analyse leads through the
 * checks, the scratch copy, the method, the cleanup and the store. Between these,
 * run_sensitivity_inner gives the method a SensitivityContext to evaluate through and builds the
 * result object from what comes back. The registry and the context share one progress object. The
 * project is registered before any other work, and analyse frees it once the scratch copy is gone.
 */
#include "services/calibration/sensitivity/analysis.hpp"

#include "core/app_error.hpp"
#include "core/logging.hpp"
#include "core/ids.hpp"
#include "core/runtime.hpp"
#include "core/time.hpp"
#include "services/calibration/pairs.hpp"
#include "services/calibration/random_stream.hpp"
#include "services/calibration/sensitivity/morris.hpp"
#include "services/calibration/sensitivity/nominal_range.hpp"
#include "services/calibration/sensitivity/registry.hpp"
#include "services/calibration/sensitivity/running_record.hpp"
#include "services/calibration/sensitivity/sobol.hpp"
#include "services/calibration/sensitivity/store.hpp"
#include "services/calibration/start.hpp"
#include "services/calibration/trial_runner.hpp"
#include "services/cluster/slurm.hpp"
#include "services/cluster/work_jobs.hpp"
#include "services/settings/cluster.hpp"
#include "services/execution/run_slots.hpp"
#include "services/model_runner/blocking.hpp"
#include "services/project_store/project_store.hpp"
#include "services/rvp_params/rvp_document.hpp"
#include "services/rvp_params/soil_limits.hpp"
#include "services/settings/executables.hpp"
#include "services/settings/settings_store.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include <exception>
#include <optional>
#include <system_error>
#include <vector>

namespace tolvane::calibration::sensitivity {

namespace {

// The scratch copy goes whichever way the analysis ends; an analysis torn down before its
// own cleanup leaves it to the blocking pool.
struct ScratchGuard {
  // Shared, because the cleanup posted by the destructor takes its own reference and may run after
  // the guard is gone.
  std::shared_ptr<TrialRunner> runner;
  // Set by analyse once its own awaited cleanup is through; until then the destructor still has
  // the work to do.
  bool cleaned = false;
  ~ScratchGuard() {
    // A destructor can't await, so the cleanup is posted and nobody waits for its end.
    if (!cleaned && runner) boost::asio::post(Runtime::global().blocking(), [r = runner] { r->cleanup(); });
  }
};

json::array name_array(const std::vector<std::string>& names) {
  json::array out;
  for (const auto& n : names) out.emplace_back(n);
  return out;
}

// A copy of the given object; settings that are absent or no object give an empty one, so the
// method finds no keys and takes its defaults.
json::object method_options(const SensitivityRequest& request) {
  if (request.method_settings && request.method_settings->is_object()) return request.method_settings->get_object();
  return {};
}

// Sobol and Morris each draw from a fresh stream made of the seed, so the same seed and request
// give the same sets in the same order. The nominal range method gets no stream.
boost::asio::awaitable<MethodResult> run_method(SensitivityContext& context, const SensitivityRequest& request,
                                                const std::vector<std::string>& names, SensitivityMethod method,
                                                std::uint32_t seed) {
  // The methods are coroutines that keep a reference to their options, so the options must
  // outlive the call, not just the statement that makes it.
  const json::object options = method_options(request);
  switch (method) {
    case SensitivityMethod::Sobol: {
      // The method holds the stream by reference, so it is awaited inside this block, while the
      // stream still exists.
      ChaChaStream rng(seed);
      auto running = sobol(context, names, sobol_base_samples(request), rng);
      co_return co_await std::move(running);
    }
    case SensitivityMethod::Morris: {
      ChaChaStream rng(seed);
      auto running = morris(context, names, options, morris_trajectories(request), rng);
      co_return co_await std::move(running);
    }
    case SensitivityMethod::NominalRange: break;
  }
  auto running = nominal_range(context, names, options);
  co_return co_await std::move(running);
}

// The failure warning and the method's own warning, joined by a space; null for neither.
json::value joined_warning(const std::optional<std::string>& failure, const json::object& metadata) {
  std::string text = failure.value_or("");
  if (auto method = json::get_string(metadata, "method_warning")) text += (text.empty() ? "" : " ") + *method;
  if (text.empty()) return nullptr;
  return json::value(text);
}

// The metadata common to the methods, with the method's own entries laid over it. The seed is
// entered only when one is given.
json::object metadata_of(const SensitivityContext& context, json::object modes, const json::object& extra,
                         std::optional<std::uint32_t> seed) {
  std::optional<std::string> failure;
  if (context.failures() > 0)
    failure = fmt::format("{} of {} Raven runs failed and were left out.", context.failures(), context.evaluations());
  json::object metadata{{"objective_source", "raven"},
                        {"failed_model_runs", context.failures()},
                        {"warning", failure ? json::value(*failure) : json::value(nullptr)},
                        {"parameter_modes", std::move(modes)}};
  // The seed that reruns the samples; a method that draws none has none.
  if (seed) metadata["seed"] = *seed;
  // The method's entries replace standard ones of the same key, which is why the warning is
  // written again below.
  for (const auto& [key, value] : extra) metadata[key] = value;
  // Must follow the merge: joined_warning looks for the method's text in the merged metadata. With
  // both texts present, the count of failed runs comes first.
  metadata["warning"] = joined_warning(failure, metadata);
  return metadata;
}

// The registry entry, taken under the project's gate so that a removal of the project
// cannot pass its busy check in between. Blocking.
std::optional<Registration> register_analysis(const project_store::ProjectStore& store, const std::string& project_id,
                                              const concurrency::CancelToken& cancel,
                                              std::shared_ptr<SensitivityProgress> progress) {
  auto gate = store.hold_project(project_id);
  return Registration::try_insert(project_id, cancel, std::move(progress));
}

// Decides whether the result names a seed; it has to agree with the cases of run_method that make
// a stream.
bool draws_samples(SensitivityMethod method) { return method != SensitivityMethod::NominalRange; }

}  // namespace

// Names are listed in the order of the request, while a method's indices follow the order of the
// search parameters. Both lists therefore have to hold the same parameters in the same order, or
// an index would be shown under another parameter's name.
boost::asio::awaitable<json::object> run_sensitivity_inner(const SensitivityRequest& request,
                                                           const TrialEvaluator& runner,
                                                           std::vector<CalibParam> search, json::object modes,
                                                           concurrency::CancelToken cancel, SensitivityMethod method,
                                                           std::string objective, AnalysisRun run) {
  std::vector<std::string> names;
  for (const auto& p : request.parameters) names.push_back(p.name);
  // A null pointer given on purpose bypasses the default argument of the context, whose
  // constructor writes the width through it at once.
  if (!run.progress) run.progress = std::make_shared<SensitivityProgress>();
  const auto seed = run.seed ? *run.seed : read_seed(request.method_settings, "method_settings.seed").value_or(0);
  SensitivityContext context(runner, std::move(search), cancel, run.width, run.progress);
  auto running = run_method(context, request, names, method, seed);
  auto m = co_await std::move(running);

  // Has to come before the count of failures. An analysis cancelled before its first run has 0
  // failures of 0 evaluations, which the next check would report as a model that fails.
  if (cancel.is_cancelled()) throw AppError::conflict("Sensitivity analysis stopped.");
  // Also true when the method evaluated nothing at all, since 0 equals 0; there is then no result
  // to give either.
  if (context.failures() == context.evaluations())
    throw AppError::bad_request(
        "Every Raven run failed, so sensitivity can't be computed. Check that the model runs and has observed flow.");

  auto metadata = metadata_of(context, std::move(modes), m.extra,
                              draws_samples(method) ? std::optional<std::uint32_t>(seed) : std::nullopt);
  // Both counts are the runs started, failed ones included; how many of them failed stands in the
  // metadata.
  co_return json::object{{"method", method_label(method)},
                         {"method_key", method_key(method)},
                         {"objective_function", std::move(objective)},
                         {"parameter_names", name_array(names)},
                         {"indices", std::move(m.indices)},
                         {"rankings", std::move(m.rankings)},
                         {"n_samples", context.evaluations()},
                         {"n_evaluations", context.evaluations()},
                         {"metadata", std::move(metadata)}};
}

namespace {

// Ranges under which Raven would stop some of the runs are refused before the first one.
void check_raven_limits(const rvp_params::RvpDocument& document, const std::vector<CalibParam>& parameters) {
  // The bounds are taken as requested, before any transform. A sentence that comes back is the
  // refusal's text as it stands; none lets the analysis go on.
  std::vector<rvp_params::AskedRange> ranges;
  for (const auto& p : parameters) ranges.push_back({p.name, p.lower, p.upper});
  if (auto sentence = rvp_params::wilting_above_capacity(document, ranges)) throw AppError::bad_request(*sentence);
}

}  // namespace

namespace {

// What an analysis is from its registration on: a new one, or one a restart goes on with
// (`record` then holds what the last start left).
struct Analysis {
  SensitivityServices services;
  SensitivityRequest request;
  concurrency::CancelToken cancel;
  // The same object the registry was given, so what the context counts can be seen from outside
  // while the analysis runs.
  std::shared_ptr<SensitivityProgress> progress;
  // Start time, key, request and seed, which the record keeps for a restart. A new analysis gets
  // its seed in analyse; one found again brings all of them along.
  RunningRecord::Begun begun;
  // Null for a new analysis until its runner turns out to be on the cluster, and null to the end
  // when it runs here. Tests of it before that point mean "is a restart", tests after it mean "is
  // on the cluster or a restart".
  std::shared_ptr<RunningRecord> record;
};

// The trial runner over a fresh scratch copy, with as many copies as runs may go at once,
// sent to the cluster where it is set (or, for an analysis found again, back to it).
// Blocking.
std::shared_ptr<TrialRunner> prepare_runner(const Analysis& a, const std::string& raven, const std::string& objective,
                                            const std::optional<ObservedPair>& pair) {
  // One limit sets both the slots and the number of copies: with a limit of 4, four copies are
  // made.
  auto slots = execution::run_slots(*a.services.settings);
  auto prepared = std::make_shared<TrialRunner>(TrialRunner::prepare(*a.services.store, a.request.project_id, raven,
                                                                     a.begun.key, objective, slots,
                                                                     static_cast<std::size_t>(slots->limit())));
  if (pair) prepared->score_gauge(pair->subbasin_id);
  // When the program closes, the jobs are left on the cluster so that resume_cluster_analyses can
  // go on with them at the next start.
  prepared->leave_jobs_when([] { return analyses_closing(); });
  try {
    // Tells a restart from a new analysis only because analyse makes a new record after this
    // function has returned.
    if (a.record) prepared->return_to_cluster(*a.services.settings, a.services.store->root());
    else prepared->send_to_cluster(*a.services.settings, a.services.store->root());
  } catch (...) {
    // No ScratchGuard holds the copy yet, so a failure here has to remove it before it goes on to
    // the caller.
    prepared->cleanup();
    throw;
  }
  return prepared;
}

// From the registration to the stored result: the runner, the method and the result.
boost::asio::awaitable<json::object> analyse(Analysis a, Registration registration) {
  const auto& request = a.request;
  // These checks come before the scratch copy is made, so a refusal here has no copy to remove.
  // For a restart it also leaves the record in place, which resume_cluster_analyses then removes.
  check_sensitivity_parameters(request);
  auto checking = model_runner::on_blocking_pool([settings = a.services.settings] { return settings::usable_raven_path(*settings); });
  auto raven = co_await std::move(checking);
  auto objective = sensitivity_objective(request);
  const auto method = sensitivity_method(request);
  check_run_limit(method, request);
  // A restart keeps the recorded seed. Another one would draw other sets, and the run numbers
  // under which ended runs were recorded would no longer mean the same parameter values.
  if (!a.record) {
    // An asked seed of 0 counts as asked; a seed is drawn only when the request has none. It goes
    // into begun before the record is made from it.
    const auto asked = read_seed(request.method_settings, "method_settings.seed");
    a.begun.seed = asked ? *asked : draw_seed();
  }
  AnalysisRun run;
  run.seed = a.begun.seed;
  run.progress = a.progress;

  std::optional<ObservedPair> pair;
  // Captures by reference: a, raven, objective and pair live in this coroutine's frame, which
  // waits for the job below.
  auto preparing = model_runner::on_blocking_pool([&] {
    pair = scored_pair(*a.services.store, request.project_id, request.gauge);
    auto prepared = prepare_runner(a, raven, objective, pair);
    // On the cluster the record is kept from the first submission on.
    if (prepared->on_cluster() && !a.record) a.record = std::make_shared<RunningRecord>(a.services.store, a.begun);
    // Saved before the first trial is evaluated, for a new cluster analysis as well as for a
    // restart.
    if (a.record) a.record->save();
    return prepared;
  });
  auto prepared = co_await std::move(preparing);
  // Read before the next line moves the pointer away.
  run.width = prepared->lanes();
  ScratchGuard scratch{std::move(prepared)};
  const auto& runner = *scratch.runner;
  json::object result;
  // A handler can't contain co_await, so the failure is kept here and thrown again after the
  // awaited cleanup.
  std::exception_ptr failure;
  try {
    runner.check_parameters(request.parameters);
    check_raven_limits(runner.document(), request.parameters);
    auto [search, modes] = scratch.runner->plan(request.parameters);
    RunnerEvaluator here(runner);
    std::optional<RecordedEvaluator> there;
    if (a.record) {
      // With a record, the runs go through an evaluator that knows their numbers, so that ended
      // ones can be taken from the record instead of being run again.
      there.emplace(runner, a.record, a.progress);
      a.progress->set_cluster_jobs(a.record->jobs());
    }
    // The cast gives both branches the common base type, which the conditional needs to yield a
    // reference. Both evaluators live in this block, so the method is awaited within it.
    const TrialEvaluator& evaluator = there ? static_cast<const TrialEvaluator&>(*there) : here;
    auto analysing = run_sensitivity_inner(request, evaluator, std::move(search), std::move(modes), a.cancel, method,
                                           std::move(objective), run);
    result = co_await std::move(analysing);
  } catch (...) {
    failure = std::current_exception();
  }
  // An analysis the program's stop cut short on the cluster goes on at the next start.
  const bool left_out = a.record && failure && a.cancel.is_cancelled() && analyses_closing();
  // The scratch copy goes in every case. The record stays only when the analysis was cancelled by
  // the closing program; one cancelled by its user, or failed for another reason, loses it and is
  // not found at the next start.
  auto cleaning = model_runner::on_blocking_pool([r = scratch.runner, record = a.record, left_out] {
    r->cleanup();
    if (record && !left_out) record->remove();
  });
  co_await std::move(cleaning);
  // Set after the await, so that a coroutine destroyed while waiting still leaves the cleanup to
  // the guard.
  scratch.cleaned = true;
  // After the cleanup, so the project stays busy until its copy is gone, and before the rethrow,
  // so a failed analysis frees it too.
  registration.release();
  if (failure) std::rethrow_exception(failure);
  result["gauge"] = pair ? json::value(gauge_json(*pair)) : json::value(nullptr);

  // For a restart the start time is that of the first start, so the stored span includes the time
  // the program was down.
  auto stored = stored_sensitivity(result, a.begun.started_at, timefmt::now_rfc3339(timefmt::Offset::Z));
  auto storing = model_runner::on_blocking_pool([&] { store_sensitivity(*a.services.store, request.project_id, stored); });
  co_await std::move(storing);
  co_return result;
}

}  // namespace

boost::asio::awaitable<json::object> run_sensitivity(SensitivityServices services, SensitivityRequest request,
                                                     concurrency::CancelToken cancel) {
  auto progress = std::make_shared<SensitivityProgress>();
  auto registering = model_runner::on_blocking_pool(
      [&] { return register_analysis(*services.store, request.project_id, cancel, progress); });
  auto registration = co_await std::move(registering);
  if (!registration) throw AppError::conflict("A sensitivity analysis is already running for this project.");
  // The request is copied here and moved into begun below: one copy to work with, one for the
  // record. The copy has to come first.
  Analysis a{services, request, cancel, progress, {}, nullptr};
  a.begun.started_at = timefmt::now_rfc3339(timefmt::Offset::Z);
  // The uuid gives each new analysis a key of its own; a restart goes on under the recorded key.
  a.begun.key = "sensitivity-" + ids::new_uuid();
  a.begun.request = std::move(request);
  auto analysing = analyse(std::move(a), std::move(*registration));
  co_return co_await std::move(analysing);
}

// Registers on the calling thread, which may block on a project's gate; the analyses themselves
// then run detached, each with its own token and progress.
std::size_t resume_cluster_analyses(SensitivityServices services) {
  std::size_t resumed = 0;
  for (auto& record : RunningRecord::found(services.store)) {
    const std::string project = record->begun().request.project_id;
    concurrency::CancelToken cancel;
    auto progress = std::make_shared<SensitivityProgress>();
    auto registration = register_analysis(*services.store, project, cancel, progress);
    // A project that already has an analysis is passed over and not counted; its record is left as
    // it is.
    if (!registration) continue;
    Analysis a{services, record->begun().request, cancel, progress, record->begun(), record};
    // Everything it uses comes as arguments, kept in its frame (a lambda's captures would not be).
    auto going_on = [](Analysis a, Registration registration) -> boost::asio::awaitable<void> {
      // Copies, because the analysis is moved into analyse while the log line and the ending below
      // still need these.
      const std::string project = a.request.project_id;
      const auto record = a.record;
      const auto settings = a.services.settings;
      try {
        auto analysing = analyse(std::move(a), std::move(registration));
        co_await std::move(analysing);
      } catch (const std::exception&) {
        // Nobody waits for its answer: the log says how it ended.
        logging::get("tolvane::calibration")->warn("The analysis of project {} found on the cluster ended: {}", project,
                                                   to_app_error(std::current_exception()).text());
      }
      // However it ended, no job of it is left out and no record of it is left to find.
      if (analyses_closing()) co_return;
      // Needed when analyse fails before its own cleanup, in a check or while preparing the
      // runner, and so leaves the record. It is also reached after a normal end, so removing a
      // record a second time must do no harm.
      auto ending = model_runner::on_blocking_pool([record, settings] {
        std::vector<std::string> jobs;
        for (const auto& job : cluster::job_list(record->jobs()))
          if (const auto id = json::get_string(job.as_object(), "job_id")) jobs.push_back(*id);
        cluster::cancel(settings::cluster_settings(settings->preferences()), jobs);
        record->remove();
      });
      co_await std::move(ending);
    };
    // The strand keeps the handlers of one analysis from running at the same time, as the plain
    // counters of its context require; separate analyses may still run in parallel.
    boost::asio::co_spawn(boost::asio::make_strand(Runtime::global().io()),
                          going_on(std::move(a), std::move(*registration)), boost::asio::detached);
    // Counts analyses set going, whatever becomes of them later.
    ++resumed;
  }
  return resumed;
}

// Success means the stop was asked for, not that the analysis has ended: its start request answers
// later, with the conflict thrown in run_sensitivity_inner.
json::object cancel_sensitivity(std::string_view project_id) {
  if (cancel_analysis(project_id))
    return {{"success", true}, {"message", "Stopping after the current Raven run."}};
  return {{"success", false}, {"message", "No sensitivity analysis is running."}};
}

}  // namespace tolvane::calibration::sensitivity

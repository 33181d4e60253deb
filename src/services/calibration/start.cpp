/*
 * Turns a calibration request into a running search, and after a restart takes up the built-in
 * searches left on the cluster. start_calibration checks the request into a Vetted value, then
 * register_calibration builds the runner, plans the parameters, stores the session, puts it in the
 * hub and spawns its task. resume_cluster_calibrations rebuilds the same kind of job from stored
 * session files, or fails the session and cancels its jobs. Both ways hold the project's gate
 * while they make things, and both plan before they ask for a starting point, because the runner's
 * groups come from that plan.
 */
#include "services/calibration/start.hpp"

#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/ids.hpp"
#include "core/logging.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "services/calibration/calibration_hub.hpp"
#include "services/calibration/calibration_task.hpp"
#include "services/calibration/ostrich_method.hpp"
#include "services/calibration/pairs.hpp"
#include "services/calibration/plan.hpp"
#include "services/calibration/random_stream.hpp"
#include "services/calibration/search_settings.hpp"
#include "services/calibration/trial_runner.hpp"
#include "services/cluster/slurm.hpp"
#include "services/execution/run_slots.hpp"
#include "services/settings/cluster.hpp"
#include "services/model_runner/blocking.hpp"
#include "services/ostrich/self_test.hpp"
#include "services/project_store/project_store.hpp"
#include "services/settings/executables.hpp"
#include "services/settings/settings_store.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tolvane::calibration {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kDefaultBudget = 50;
constexpr std::uint32_t kMinBudget = 2;
constexpr std::uint32_t kMaxBudget = 2000;

// The method as the request names it, in the form a session stores.
struct Method {
  std::string name;
  // Set when Ostrich runs the search, empty for the built-in DDS and GA; later steps choose the
  // engine by this field, not by the name.
  std::optional<ostrich::OstrichAlgorithm> ostrich;
};

// `algorithm` wins over `method`, and DDS stands in when both are absent. Ostrich names are tried
// first, so a name that parse_algorithm accepts never reaches the built-in check.
Method method_of(const CalibrationStart& r) {
  const auto upper = text::to_upper_ascii(r.algorithm.value_or(r.method.value_or("DDS")));
  if (auto o = ostrich::parse_algorithm(upper)) return {std::string(ostrich::stored_name(*o)), o};
  if (upper == "DDS" || upper == "GA") return {upper, std::nullopt};
  throw AppError::bad_request("Unknown algorithm " + upper);
}

std::string ostrich_path(const settings::SettingsStore& settings) {
  auto path = settings.ostrich_executable();
  if (!path)
    throw AppError::bad_request(
        "Ostrich wasn't found. Install it, then choose Ostrich.exe (or Ostrich on macOS and Linux) in Settings "
        "\u2192 Ostrich.");
  return path->string();
}

// Passes only a boolean true under `success`; a missing key or a value of another type refuses the
// start as well. Trailing full stops are cut from the message because one is added before the
// hint.
void refuse_failed_self_test(const json::object& answer) {
  const auto* ok = answer.if_contains("success");
  if (ok && ok->is_bool() && ok->get_bool()) return;
  const auto* message = answer.if_contains("message");
  std::string text = message && message->is_string() ? std::string(message->get_string()) : "Ostrich didn't start";
  while (!text.empty() && text.back() == '.') text.pop_back();
  throw AppError::bad_request(text + ". Change it in Settings \u2192 Ostrich.");
}

std::vector<CalibParam> checked_parameters(const CalibrationStart& r) {
  auto params = r.parameters.value_or(std::vector<CalibParam>{});
  if (params.empty()) throw AppError::bad_request("Choose at least one parameter to calibrate.");
  check_parameter_names(params);
  // Equal bounds are refused too, as they leave nothing to search. starting_point clamps to these
  // bounds, and std::clamp needs them in order.
  for (const auto& p : params)
    if (!std::isfinite(p.lower) || !std::isfinite(p.upper) || !(p.lower < p.upper))
      throw AppError::bad_request(fmt::format("{}: minimum must be below maximum", p.name));
  check_parameter_kinds(params);
  return params;
}

std::uint32_t budget_of(const CalibrationStart& r) {
  // No value gives 50; others are pulled into the range without an error, so 1 becomes 2 and 5000
  // becomes 2000.
  return r.max_iterations ? std::clamp(*r.max_iterations, kMinBudget, kMaxBudget) : kDefaultBudget;
}

// What the checks of the request give, before anything is made.
struct Vetted {
  std::string project_id;
  Method method;
  std::string raven;
  // Stays empty for the built-in methods, which start without Ostrich being looked for.
  std::string ostrich_exe;
  std::vector<CalibParam> parameters;
  std::string objective;
  std::optional<std::string> gauge;
  std::uint32_t budget = kDefaultBudget;
  SearchSettings settings;
};

CalibrationSession new_session(const Vetted& v, const std::string& id, const TrialRunner& runner,
                               const std::vector<CalibParam>& search, json::object modes, bool first_is_baseline) {
  CalibrationSession s;
  s.calibration_id = id;
  s.project_id = v.project_id;
  s.status = "running";
  s.algorithm = v.method.name;
  s.algorithm_settings = v.method.ostrich ? ostrich_settings_json(*v.method.ostrich, v.settings, v.budget)
                                          : algorithm_settings_json(v.method.name, v.settings, search.size());
  s.objective_function = v.objective;
  s.engine = v.method.ostrich ? "ostrich" : "builtin";
  s.max_iterations = v.budget;
  // Stored as requested, not as planned for the search: a resume hands these to plan again to
  // rebuild the groups.
  s.parameters = v.parameters;
  s.message = "Evaluating starting parameters\u2026";
  s.rvp_file = runner.rvp_name();
  s.parameter_modes = std::move(modes);
  s.created_at = s.updated_at = timefmt::now();
  s.first_is_baseline = first_is_baseline;
  return s;
}

// Steps that make things: the runner, the session, the live entry and the task. Blocking.
json::object register_calibration(const StartServices& services, Vetted v) {
  // Project removal holds the same gate across its busy check.
  auto gate = services.store->hold_project(v.project_id);
  // Looked up before the scratch copy is made, so an error here leaves no copy behind.
  const auto pair = scored_pair(*services.store, v.project_id, v.gauge);
  const auto id = ids::new_uuid();
  auto slots = execution::run_slots(*services.settings);
  // Ostrich asks for one trial at a time; the built-in searches for as many as may run.
  const std::size_t width = v.method.ostrich ? 1 : static_cast<std::size_t>(slots->limit());
  // The session's algorithm_settings are made from these settings, and a resume looks there for
  // the width and the seed, so both must be settled before new_session.
  v.settings.parallel_candidates = width;
  // A seed given in the request is kept; one is drawn only where it is missing. Ostrich without a
  // seed gets 0 in the job below.
  if (!v.method.ostrich && !v.settings.seed) v.settings.seed = draw_seed();
  auto runner = std::make_shared<TrialRunner>(
      TrialRunner::prepare(*services.store, v.project_id, v.raven, id, v.objective, std::move(slots), width));
  if (pair) runner->score_gauge(pair->subbasin_id);
  try {
    // Built-in searches go to the cluster where it is set; Ostrich runs Raven itself, here.
    if (!v.method.ostrich) runner->send_to_cluster(*services.settings, services.store->root());
    runner->check_parameters(v.parameters);
  } catch (...) {
    // The scratch copy exists since prepare, so a refused cluster or parameter has to remove it
    // before the error goes on.
    runner->cleanup();
    throw;
  }
  // The lambda holds the hub by shared pointer, so the question can be asked for as long as the
  // runner lives. Once the hub is closing, cluster jobs are left running and their folder is kept
  // for the next start.
  runner->leave_jobs_when([hub = services.hub] { return hub->closing(); });
  auto [search, modes] = runner->plan(v.parameters);
  auto start = starting_point(search, *runner);
  // The first trial can serve as the baseline only if the starting values equal the model's
  // current ones. Among the Ostrich algorithms this is accepted for DDS alone.
  const bool first_is_baseline = runner->starts_at_current(search, start) &&
                                 (!v.method.ostrich || *v.method.ostrich == ostrich::OstrichAlgorithm::Dds);

  auto session = new_session(v, id, *runner, search, std::move(modes), first_is_baseline);
  if (pair) session.gauge = gauge_json(*pair);
  session.on_cluster = runner->on_cluster();
  auto live = std::make_shared<LiveSession>(std::move(session));
  // Stored, then inserted, then spawned: the task begins with its session already on disk and in
  // the hub, and the status lookup at the end finds the entry.
  CalibrationHub::store(*services.store, *live);
  services.hub->insert(live);

  CalibrationJob job{services.store, services.hub, live, runner, std::move(search), std::move(start),
                     v.method.name, v.settings, v.budget, first_is_baseline, v.method.ostrich, v.ostrich_exe,
                     v.settings.seed.value_or(0), width};
  // Each calibration gets a strand of its own, so its handlers never run at the same time. Nobody
  // awaits the task, and detached drops an exception that leaves it.
  boost::asio::co_spawn(boost::asio::make_strand(Runtime::global().io()), run_calibration(std::move(job)),
                        boost::asio::detached);
  return services.hub->get_live_status(id);
}

// The trial of the best score, the earliest of equal ones, as the search kept it in memory.
std::optional<std::uint32_t> best_trial_of(const CalibrationSession& s) {
  // With a best score of 0.8 and trials 1, 2 and 3 scoring 0.5, 0.8 and 0.8, the answer is 2.
  // Entries without a trial number or a score are passed over.
  std::optional<std::uint32_t> best;
  for (const auto& e : s.history)
    if (e.trial && e.score && s.best_score && *e.score == *s.best_score && (!best || *e.trial < *best)) best = e.trial;
  return best;
}

// A calibration left on the cluster goes on: a runner over a fresh scratch copy follows
// its runs' folders there, and its search is drawn again from its seed. Blocking.
void resume_calibration(const StartServices& services, CalibrationSession s) {
  auto gate = services.store->hold_project(s.project_id);
  const std::string raven = settings::usable_raven_path(*services.settings);
  // The width comes from the session, not from today's slot limit, so that the search is drawn as
  // it was before. A missing or non-numeric value gives 1, and so does a stored 0.
  const auto* stored_width = s.algorithm_settings.if_contains("parallel_candidates");
  const std::size_t width =
      stored_width && stored_width->is_number() ? std::max<std::size_t>(stored_width->to_number<std::size_t>(), 1) : 1;
  // The calibration id is the scratch key again, as at the start: the runner names its cluster
  // folder after the scratch folder, and the earlier runs lie under that name.
  auto runner = std::make_shared<TrialRunner>(TrialRunner::prepare(*services.store, s.project_id, raven, s.calibration_id,
                                                                   s.objective_function,
                                                                   execution::run_slots(*services.settings), width));
  if (const auto subbasin = json::get_string(s.gauge, "subbasin_id")) runner->score_gauge(*subbasin);
  // Unlike send_to_cluster, this asks neither whether Slurm is still chosen nor whether the
  // scheduler is there, since the jobs are already out.
  runner->return_to_cluster(*services.settings, services.store->root());
  runner->leave_jobs_when([hub = services.hub] { return hub->closing(); });
  auto [search, modes] = runner->plan(s.parameters);
  auto start = starting_point(search, *runner);
  SearchSettings settings = SearchSettings::parse(json::value(s.algorithm_settings));
  settings.parallel_candidates = width;
  s.first_is_baseline = runner->starts_at_current(search, start);
  s.best_trial = best_trial_of(s);
  s.status = "running";
  s.message = "Following its jobs on the cluster again after the restart\u2026";
  // Copied out here because the session is moved into the live entry before the job is put
  // together.
  const std::string method = s.algorithm;
  const std::uint32_t budget = s.max_iterations;
  const bool first_is_baseline = s.first_is_baseline;
  auto live = std::make_shared<LiveSession>(std::move(s));
  services.hub->insert(live);
  // No Ostrich algorithm and no path: the caller lets only sessions of the built-in engine
  // through.
  CalibrationJob job{services.store, services.hub, live, runner, std::move(search), std::move(start), method, settings,
                     budget, first_is_baseline, std::nullopt, "", settings.seed.value_or(0), width};
  boost::asio::co_spawn(boost::asio::make_strand(Runtime::global().io()), run_calibration(std::move(job)),
                        boost::asio::detached);
}

std::vector<std::string> job_ids(const CalibrationSession& s) {
  std::vector<std::string> jobs;
  for (const auto& [run, job] : s.cluster_jobs)
    if (const auto id = job.is_object() ? json::get_string(job.as_object(), "job_id") : std::nullopt) jobs.push_back(*id);
  return jobs;
}

// Cancels the jobs of a calibration that cannot go on, asking again further apart while the
// scheduler is silent, so that start-up never waits on it. The ids stay in the session until
// scancel answers, for the next start to cancel should this one end first.
boost::asio::awaitable<void> cancel_left_jobs(StartServices services, CalibrationSession s) {
  // The session and the services are held by value, since this coroutine runs detached and
  // outlives its caller.
  const auto jobs = job_ids(s);
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  std::chrono::seconds wait{2};
  for (;;) {
    // The preferences are read anew on each attempt, so changed cluster settings count from the
    // next one. Capturing by reference works because this frame stays suspended until the pool has
    // finished.
    auto cancelling = model_runner::on_blocking_pool([&] {
      return cluster::cancel(settings::cluster_settings(services.settings->preferences()), jobs);
    });
    if (co_await std::move(cancelling)) break;
    // Leaves the ids stored: the next start finds a session that is no longer live but still has
    // jobs, and cancels them.
    if (services.hub->closing()) co_return;
    logging::get("tolvane::calibration")->warn("The cluster's scheduler did not answer the cancel of calibration {}'s jobs; asking again in {} s",
                                               s.calibration_id, wait.count());
    timer.expires_after(wait);
    // as_tuple hands a timer error back as a value, so it doesn't end the loop by an exception.
    auto waiting = timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_await std::move(waiting);
    // The waits run 2, 4, 8, 16, 32 and then 60 seconds each time.
    wait = std::min(wait * 2, std::chrono::seconds{60});
  }
  auto clearing = model_runner::on_blocking_pool([&] {
    std::error_code ec;
    // A calibration deleted meanwhile stays deleted.
    if (!fs::exists(session_file(sessions_dir(*services.store, s.project_id), s.calibration_id), ec)) return;
    // With the list emptied on disk, the next start has no reason to cancel these jobs again.
    s.cluster_jobs.clear();
    persist(*services.store, s);
  });
  co_await std::move(clearing);
}

void cancel_in_background(const StartServices& services, CalibrationSession s) {
  boost::asio::co_spawn(boost::asio::make_strand(Runtime::global().io()), cancel_left_jobs(services, std::move(s)),
                        boost::asio::detached);
}

// A calibration that cannot go on is failed at once and says why; its jobs are cancelled
// in the background.
void end_unresumable(const StartServices& services, CalibrationSession s, const std::string& why) {
  s.status = "failed";
  s.message = fmt::format("This calibration could not go on on the cluster after the restart, and its jobs there were "
                          "cancelled: {}",
                          why);
  s.updated_at = timefmt::now();
  // Stored as failed with its job ids before the cancel begins, so that if the program stops in
  // between, the next start still knows which jobs to cancel.
  persist(*services.store, s);
  cancel_in_background(services, std::move(s));
}

}  // namespace

std::size_t resume_cluster_calibrations(const StartServices& services) {
  std::size_t resumed = 0;
  std::vector<std::string> projects;
  try {
    projects = services.store->ids();
  } catch (const AppError&) {
    // Without a list of projects nothing is resumed, and the program's start goes on.
    return 0;
  }
  for (const auto& project : projects) {
    std::error_code ec;
    const fs::path dir = services.store->registry_dir() / project / "calibrations";
    // The error code keeps a project without a calibrations folder from throwing; its loop simply
    // has no turns.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() != ".json") continue;
      const auto text = files::try_read_file(it->path());
      if (!text) continue;
      std::optional<CalibrationSession> session;
      try {
        session = parse_session(*text);
      } catch (const AppError&) {
        continue;
      }
      // Ostrich runs Raven on this machine, so only built-in sessions can have jobs to follow.
      if (!session->on_cluster || session->engine != "builtin") continue;
      // Jobs of one failed before, whose cancel the last run could not finish.
      if (!is_live_status(session->status)) {
        if (!session->cluster_jobs.empty()) cancel_in_background(services, std::move(*session));
        continue;
      }
      try {
        // Passes a copy: if the resume throws halfway, the session here is still whole for
        // end_unresumable.
        resume_calibration(services, *session);
        ++resumed;
      } catch (const std::exception& e) {
        logging::get("tolvane::calibration")->error("Could not resume calibration {} on the cluster: {}",
                                                    session->calibration_id, e.what());
        // Must be called inside the handler, where current_exception still refers to the error.
        // The session is moved only now, after the log line has read its id.
        end_unresumable(services, std::move(*session), to_app_error(std::current_exception()).text());
      }
    }
  }
  return resumed;
}

std::vector<double> starting_point(const std::vector<CalibParam>& search, const TrialRunner& runner) {
  std::vector<double> out;
  for (const auto& p : search) {
    // With bounds 0 to 10 and no `initial`, a .rvp value of 12 starts at 10 and a parameter
    // without a value starts at 5. In the first case the start differs from the model, so the
    // first trial is no baseline.
    double v = p.initial ? *p.initial : runner.document().get(p.name).value_or((p.lower + p.upper) * 0.5);
    out.push_back(std::clamp(v, p.lower, p.upper));
  }
  return out;
}

boost::asio::awaitable<json::object> start_calibration(StartServices services, CalibrationStart request) {
  Vetted v;
  v.project_id = request.project_id;
  v.method = method_of(request);
  auto checking = model_runner::on_blocking_pool([settings = services.settings] { return settings::usable_raven_path(*settings); });
  v.raven = co_await std::move(checking);
  if (v.method.ostrich) {
    v.ostrich_exe = ostrich_path(*services.settings);
    auto testing = model_runner::on_blocking_pool([path = v.ostrich_exe] { return ostrich::test_ostrich(path); });
    refuse_failed_self_test(co_await std::move(testing));
  }
  v.parameters = checked_parameters(request);
  if (v.method.ostrich) {
    check_ostrich_transforms(v.parameters);
    check_ostrich_parameter_count(v.parameters.size());
  }
  // Upper case is the form in which the objective is compared with MULTI and looked up among the
  // metrics.
  v.objective = text::to_upper_ascii(request.objective_function.value_or("NSE"));
  v.gauge = request.gauge;
  v.budget = budget_of(request);
  v.settings = SearchSettings::parse(request.algorithm_settings);
  // Copying the model and holding the project gate both block, so they stay off the I/O threads.
  // The checked values are moved into the lambda and can't be read here afterwards.
  auto registering = model_runner::on_blocking_pool([services, v = std::move(v)]() mutable {
    return register_calibration(services, std::move(v));
  });
  co_return co_await std::move(registering);
}

}  // namespace tolvane::calibration

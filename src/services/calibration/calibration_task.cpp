/*
 * Carries one calibration from its baseline run to its last store. run_calibration scores the
 * current model when the search will not do so itself, runs the search, then settles the final
 * status. Ostrich and the built-in searches both run the model through record_evaluation, which
 * works without the session's mutex and takes it briefly to let record_outcome add the result. A
 * store follows the recording, and on the cluster the run's folder is released after that store.
 * The live session is the state shared with the hub, and its cancel token is how a stop reaches
 * the runs.
 */
#include "services/calibration/calibration_task.hpp"
#include "services/calibration/calibration_hub.hpp"

#include "core/app_error.hpp"
#include "core/time.hpp"
#include "services/cluster/work_jobs.hpp"
#include "services/model_runner/blocking.hpp"
#include "services/model_runner/score.hpp"
#include "services/ostrich/run.hpp"
#include "services/project_store/project_store.hpp"

#include <fmt/format.h>

#include <exception>
#include <utility>

namespace tolvane::calibration {

namespace {

std::string four_decimals(double v) { return fmt::format("{:.4f}", v); }

// Reads the counters after record_outcome has raised them, so n is the number of the evaluation
// just recorded. An error takes precedence over the best value, which is shown as the objective
// itself and not as its score.
std::string evaluation_message(const CalibrationSession& s, const std::optional<std::string>& error) {
  const auto n = s.current_iteration;
  if (error) return fmt::format("Evaluation {} failed: {}", n, *error);
  if (s.best_objective)
    return fmt::format("Evaluation {} of {} \u00b7 best {} {}", n, s.max_iterations, s.objective_function,
                       four_decimals(*s.best_objective));
  return fmt::format("Evaluation {} of {}", n, s.max_iterations);
}

// What the cluster tells of one run's job goes into the session: its id as soon as sbatch
// answers (stored, for a restart to follow it), its state for the view.
ClusterWatch cluster_watch(const TrialRunner& runner, const std::shared_ptr<LiveSession>& live,
                           const std::shared_ptr<const project_store::ProjectStore>& store, std::string run) {
  if (!runner.on_cluster()) return {};
  ClusterWatch watch;
  watch.run = run;
  // The callbacks hold their own shared pointers and their own copy of the run's name, so they
  // stay valid after this function has returned.
  watch.submitted = [live, store, run](const std::string& job_id) {
    live->edit([&](CalibrationSession& s) { cluster::job_submitted(s.cluster_jobs, run, job_id); });
    CalibrationHub::store_soon(store, live);
  };
  // Changes the session in memory without asking for a store; the sentence reaches the file with
  // whichever store comes next.
  watch.state = [live, run](const std::string& sentence) {
    live->edit([&](CalibrationSession& s) { cluster::job_state(s.cluster_jobs, run, sentence); });
  };
  return watch;
}

// Once a run's end is recorded and durably stored, its folder on the cluster can go: a
// restart from then on reads the end from the session.
boost::asio::awaitable<void> settle_run(const TrialRunner& runner, const std::shared_ptr<LiveSession>& live,
                                        const std::shared_ptr<const project_store::ProjectStore>& store,
                                        const std::string& run) {
  if (!runner.on_cluster()) co_return;
  // The job leaves the session before the store, so the file shows the run's end and no job left
  // to follow. forget_run comes last: the other way round, a stop between the two could leave the
  // result neither in the file nor on the cluster.
  live->edit([&](CalibrationSession& s) { s.cluster_jobs.erase(run); });
  auto settling = model_runner::on_blocking_pool([&] {
    CalibrationHub::store(*store, *live);
    runner.forget_run(run);
  });
  co_await std::move(settling);
}

// Scores the model as it stands when the search's first point does not, unless a start
// before a restart has already scored it.
boost::asio::awaitable<void> score_baseline(const CalibrationJob& job) {
  // Either sign is enough: a recorded evaluation, or metrics from an earlier baseline run. With
  // neither, the baseline is run again.
  const bool scored = job.live->edit(
      [](const CalibrationSession& s) { return s.current_iteration > 0 || !s.baseline_metrics.empty(); });
  if (scored) co_return;
  job.live->edit([](CalibrationSession& s) { s.message = "Scoring the current model\u2026"; });
  // The empty assignment list changes no parameter. The result goes to the baseline fields alone:
  // it adds no history entry and does not raise current_iteration.
  auto scoring = job.runner->evaluate({}, job.live->cancel, cluster_watch(*job.runner, job.live, job.store, "baseline"));
  auto outcome = co_await std::move(scoring);
  if (outcome.cancelled) co_return;
  job.live->edit([&](CalibrationSession& s) {
    s.baseline_objective = outcome.objective;
    s.baseline_metrics = outcome.metrics;
  });
}

// What Ostrich's run needs of the calibration: its evaluations go through the same
// recording as the built-in searches'.
ostrich::CalibrationHooks ostrich_hooks(const CalibrationJob& job) {
  // The hooks refer to `job` instead of copying it, so it must outlive the Ostrich run. It does,
  // because run_calibration owns the job and waits for the search to end.
  ostrich::CalibrationHooks hooks;
  hooks.evaluate = [&job](const std::vector<double>& values) -> boost::asio::awaitable<ostrich::Trial> {
    // No trial number is passed, so the history is not searched for an earlier result and the
    // model is run on each call.
    auto recording = record_evaluation(*job.runner, job.live, job.store, job.search, values);
    auto e = co_await std::move(recording);
    using Kind = Evaluation::Kind;
    const auto kind = e.kind == Kind::Scored     ? ostrich::Trial::Kind::Scored
                      : e.kind == Kind::Cancelled ? ostrich::Trial::Kind::Cancelled
                                                  : ostrich::Trial::Kind::Unscored;
    co_return ostrich::Trial{kind, e.score};
  };
  // Records an evaluation that has an error but no model run behind it. It still counts in
  // current_iteration and failed_evaluations, and gets its history entry like the others.
  hooks.record_failure = [&job](const std::vector<double>& values, const std::string& error) {
    TrialOutcome outcome;
    outcome.error = error;
    auto expanded = job.runner->expand(job.search, values);
    job.live->edit([&](CalibrationSession& s) { record_outcome(s, outcome, std::move(expanded)); });
    CalibrationHub::store_soon(job.store, job.live);
  };
  hooks.progress = [&job] {
    return job.live->edit([](const CalibrationSession& s) {
      ostrich::Progress p;
      p.evaluations = s.current_iteration;
      // Looks at the newest entry alone, so a success after a failure gives an empty text again.
      if (!s.history.empty()) p.last_error = s.history.back().error.value_or("");
      return p;
    });
  };
  hooks.set_setting = [&job](const std::string& key, json::value value) {
    job.live->edit([&](CalibrationSession& s) { s.algorithm_settings[key] = std::move(value); });
  };
  hooks.set_message = [&job](const std::string& message) {
    job.live->edit([&](CalibrationSession& s) { s.message = message; });
  };
  hooks.first_is_baseline = job.first_trial_is_baseline;
  hooks.cancel = job.live->cancel;
  return hooks;
}

boost::asio::awaitable<void> run_ostrich(const CalibrationJob& job) {
  ostrich::RunInputs in;
  in.executable = job.ostrich_exe;
  in.folder = job.runner->scratch() / "ostrich";
  in.env = &job.runner->env();
  // Needs job.ostrich to be set; search checks that before it calls here.
  in.setup.algorithm = *job.ostrich;
  in.setup.parameters = ostrich_exchange_parameters(job.search);
  in.setup.start = job.start;
  in.setup.budget = job.budget;
  in.setup.settings = ostrich_method_settings(job.settings);
  auto running = ostrich::run(std::move(in), ostrich_hooks(job));
  co_await std::move(running);
}

// The search of the session's method; an error text when it ended with one.
boost::asio::awaitable<std::optional<std::string>> search(const CalibrationJob& job) {
  // Exceptions become a text here, so that run_calibration can still write a final status. An
  // empty result means just that nothing was thrown; whether the search was cancelled is read from
  // the token afterwards.
  try {
    if (job.ostrich) {
      auto running = run_ostrich(job);
      co_await std::move(running);
      co_return std::nullopt;
    }
    SearchInputs in{job.search, job.start, job.settings, job.budget,
                    [live = job.live] { return live->cancel.is_cancelled(); }};
    in.width = job.width;
    in.in_flight = job.runner->lanes();
    Evaluate evaluate = [&job](const std::vector<double>& values, std::uint32_t trial) {
      return record_evaluation(*job.runner, job.live, job.store, job.search, values, trial);
    };
    ChaChaStream rng(job.seed);
    // Any method other than "GA" runs as DDS. The generator and `evaluate` live in this
    // coroutine's frame, so the search has to be awaited before the block ends.
    auto running = job.method == "GA" ? run_ga(std::move(in), rng, evaluate) : run_dds(std::move(in), rng, evaluate);
    co_await std::move(running);
  } catch (const AppError& e) {
    co_return e.text();
  } catch (const std::exception& e) {
    co_return std::string(e.what());
  }
  co_return std::nullopt;
}

// Who cancelled the run, which decides between "stopped" and "interrupted".
enum class Stop { None, User, Program };

// The recorded evaluation of a trial, as the search saw it; none before it is recorded.
std::optional<Evaluation> recorded_trial(const CalibrationSession& s, std::uint32_t trial) {
  // Entries recorded without a trial number never match, since an empty optional equals no number.
  for (const auto& e : s.history)
    if (e.trial == trial)
      return e.score ? Evaluation{Evaluation::Kind::Scored, *e.score, ""}
                     : Evaluation{Evaluation::Kind::Unscored, 0.0, e.error.value_or("")};
  return std::nullopt;
}

// The order of the cases is the rule: the program's stop outranks an error, and an error outranks
// the user's stop. Without any of these, the calibration is "completed" if it has best parameters
// and "failed" if it has none.
void set_final_status(CalibrationSession& s, const std::optional<std::string>& error, Stop stop) {
  s.updated_at = timefmt::now();
  const bool cancelled = stop != Stop::None;
  if (stop == Stop::Program) {
    // What the program's stop cut short reads as the next start would read it.
    s.status = "interrupted";
    s.message = std::string(kInterrupted);
  } else if (error) {
    s.status = "failed";
    s.message = *error;
  } else if (cancelled) {
    s.status = "stopped";
    s.message = fmt::format("Stopped after {} evaluation(s). Best parameters so far are kept.", s.current_iteration);
  } else if (!s.best_parameters.empty()) {
    s.status = "completed";
    s.message = completion_message(s);
  } else {
    s.status = "failed";
    s.message = "No Raven run succeeded, so there is nothing to apply.";
  }
}

}  // namespace

// Must run under the session's mutex; the callers here go through edit. Adds one history entry and
// raises current_iteration by one, for failed runs too. A higher score is better whatever the
// objective function.
Evaluation record_outcome(CalibrationSession& s, const TrialOutcome& outcome, json::object expanded,
                          std::optional<std::uint32_t> trial) {
  Evaluation result;
  bool improved = false;
  std::optional<double> score;
  if (outcome.objective) {
    score = model_runner::objective_score(s.objective_function, *outcome.objective);
    // Makes the winner of a tie independent of which run ends first. If trial 7 scores 0.8 and
    // trial 4 then scores 0.8 too, 4 replaces 7; in the other order 4 stays, as 7 is neither
    // better nor earlier.
    const bool earlier_tie = s.best_score && *score == *s.best_score && trial && s.best_trial && *trial < *s.best_trial;
    if (!s.best_score || *score > *s.best_score || earlier_tie) {
      s.best_score = score;
      s.best_trial = trial;
      s.best_objective = outcome.objective;
      // Copied, not moved: the history entry below still needs the values.
      s.best_parameters = expanded;
      s.best_metrics = outcome.metrics;
      improved = true;
    }
    result = {Evaluation::Kind::Scored, *score, ""};
  } else {
    result = {Evaluation::Kind::Unscored, 0.0, outcome.error.value_or("")};
  }
  if (outcome.error) ++s.failed_evaluations;
  // Read before the count goes up: the first evaluation sees 0 here and is number 1 in the
  // history.
  const bool first = s.current_iteration == 0;
  ++s.current_iteration;
  if (first && s.first_is_baseline) {
    s.baseline_objective = outcome.objective;
    s.baseline_metrics = outcome.metrics;
  }
  HistoryEntry entry;
  entry.iteration = s.current_iteration;
  entry.trial = trial;
  entry.objective_value = outcome.objective;
  entry.score = score;
  // Taken after the update above, so an improving entry shows its own objective as the best.
  entry.best_objective = s.best_objective;
  entry.improved = improved;
  entry.parameters = std::move(expanded);
  entry.metrics = outcome.metrics;
  entry.error = outcome.error;
  entry.at = timefmt::now();
  s.history.push_back(std::move(entry));
  s.message = evaluation_message(s, outcome.error);
  s.updated_at = timefmt::now();
  return result;
}

// Looks for the trial in the history, runs the model if it is not there, then records and stores
// the outcome. The mutex is free during the run, so status requests and stops are answered
// meanwhile.
boost::asio::awaitable<Evaluation> record_evaluation(const TrialRunner& runner, const std::shared_ptr<LiveSession>& live,
                                                     const std::shared_ptr<const project_store::ProjectStore>& store,
                                                     const std::vector<CalibParam>& search,
                                                     const std::vector<double>& values,
                                                     std::optional<std::uint32_t> trial) {
  // A trial recorded before a restart is taken as it was: the search, drawn again from its
  // seed, moves on as it did.
  if (trial)
    if (auto recorded = live->edit([&](const CalibrationSession& s) { return recorded_trial(s, *trial); }))
      co_return *recorded;
  std::vector<Assignment> assignments;
  for (std::size_t i = 0; i < search.size() && i < values.size(); ++i) assignments.emplace_back(search[i].name, values[i]);
  // This name is also the key of the run's job in cluster_jobs, by which settle_run erases it;
  // trial 12 gives "trial-12".
  const std::string run = trial ? fmt::format("trial-{}", *trial) : "baseline";
  auto running = runner.evaluate(std::move(assignments), live->cancel, cluster_watch(runner, live, store, run));
  auto outcome = co_await std::move(running);
  // A cancelled run leaves no history entry and no count, so after a restart the same trial is run
  // afresh.
  if (outcome.cancelled) co_return Evaluation{Evaluation::Kind::Cancelled, 0.0, ""};
  auto expanded = runner.expand(search, values);
  auto result = live->edit([&](CalibrationSession& s) { return record_outcome(s, outcome, std::move(expanded), trial); });
  // On the cluster the search waits for the store, because the run's folder goes right after it.
  // Elsewhere the store runs in the background, and several evaluations may share one.
  if (runner.on_cluster()) {
    auto settling = settle_run(runner, live, store, run);
    co_await std::move(settling);
  } else {
    CalibrationHub::store_soon(store, live);
  }
  co_return result;
}

std::string completion_message(const CalibrationSession& s) {
  const std::string skipped =
      s.failed_evaluations > 0 ? fmt::format(" ({} failed Raven runs skipped)", s.failed_evaluations) : "";
  const std::string best = s.best_objective ? four_decimals(*s.best_objective) : "\u2014";
  const auto& obj = s.objective_function;
  // Compares scores, not objectives, so that higher is better for both. The margin treats rounding
  // noise as no gain: scores of 0.75 and 0.75 + 1e-13 count as equal. Equality is also what
  // results when the baseline itself stays the best.
  if (s.best_objective && s.baseline_objective &&
      model_runner::objective_score(obj, *s.best_objective) <=
          model_runner::objective_score(obj, *s.baseline_objective) + 1e-12)
    return fmt::format("No improvement on the current model ({} {}); the best found was {}{}. Keep your current parameters.",
                       obj, four_decimals(*s.baseline_objective), best, skipped);
  if (s.baseline_objective)
    return fmt::format("Best {} {} after {} evaluations (current model {}){}.", obj, best, s.current_iteration,
                       four_decimals(*s.baseline_objective), skipped);
  return fmt::format("Best {} {} after {} evaluations{}.", obj, best, s.current_iteration, skipped);
}

// Takes the job by value: the coroutine's frame then owns what the hooks and lambdas refer to
// until the end.
boost::asio::awaitable<void> run_calibration(CalibrationJob job) {
  std::optional<std::string> error;
  try {
    // If the baseline throws, the search is skipped and the error goes into the final status.
    if (!job.first_trial_is_baseline) {
      auto baseline = score_baseline(job);
      co_await std::move(baseline);
    }
    auto searching = search(job);
    error = co_await std::move(searching);
  } catch (const std::exception& e) {
    error = e.what();
  }
  // cancel_all sets closing before it cancels, so a token cancelled by the program's exit is seen
  // here with closing already true. A user's stop still under way when the program closes counts
  // as the program's.
  const Stop stop = !job.live->cancel.is_cancelled() ? Stop::None : job.hub->closing() ? Stop::Program : Stop::User;
  if (stop == Stop::Program && job.runner->on_cluster()) {
    // Its jobs stay out for the next start, which goes on with it: it is still running.
    auto leaving = model_runner::on_blocking_pool([&job] {
      // An ordinary store, with no final status set: the file keeps the live status and the ids in
      // cluster_jobs that the next start needs.
      CalibrationHub::store(*job.store, *job.live);
      job.runner->cleanup();
    });
    co_await std::move(leaving);
    job.hub->drop(job.live);
    co_return;
  }
  // Has to come before store_final, whose snapshot is the last one written.
  job.live->edit([&](CalibrationSession& s) { set_final_status(s, error, stop); });
  try {
    auto ending = model_runner::on_blocking_pool([&job] {
      CalibrationHub::store_final(*job.store, *job.live);
      job.runner->cleanup();
      // Dropped after the store, so the hub answers from memory until the file is written. If that
      // store failed, drop keeps the entry, as it then holds the only copy of the result.
      job.hub->drop(job.live);
    });
    co_await std::move(ending);
  } catch (const std::exception&) {
    // The end is reached whatever fails; the entry must not stay live.
    job.hub->drop(job.live);
  }
}

}  // namespace tolvane::calibration

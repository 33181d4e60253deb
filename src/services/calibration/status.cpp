/*
 * Builds the JSON that shows a calibration to its clients from a CalibrationSession, without
 * changing the session. Several values go out under two keys, such as the id, the algorithm and
 * the iteration, so a change to one has to be made to its twin.
 */
#include "services/calibration/status.hpp"

#include "services/calibration/calibration_hub.hpp"
#include "services/cluster/work_jobs.hpp"
#include "services/model_runner/score.hpp"

namespace tolvane::calibration {

namespace {

// Whether the best result beats the current model's by more than rounding, in the
// objective's own sense; null without a baseline.
json::value improved_over_baseline(const CalibrationSession& s) {
  if (!s.best_objective || !s.baseline_objective) return nullptr;
  // Both values pass through objective_score first, so that a larger number means better whichever
  // way the objective itself runs.
  const double best = model_runner::objective_score(s.objective_function, *s.best_objective);
  const double baseline = model_runner::objective_score(s.objective_function, *s.baseline_objective);
  // A gain of 1e-15 counts as rounding and gives false; a gain of 0.001 gives true.
  return best - baseline > 1e-12;
}

}  // namespace

json::object status_json(const CalibrationSession& s) {
  // A budget of 0 would divide by zero, so it reports no progress; 25 of 50 iterations give 0.5.
  const double progress =
      s.max_iterations == 0 ? 0.0 : static_cast<double>(s.current_iteration) / static_cast<double>(s.max_iterations);
  json::object o;
  o["type"] = "status";
  o["calibration_id"] = s.calibration_id;
  o["id"] = s.calibration_id;
  o["project_id"] = s.project_id;
  o["status"] = s.status;
  o["algorithm"] = s.algorithm;
  o["method"] = s.algorithm;
  o["algorithm_settings"] = s.algorithm_settings;
  o["engine"] = s.engine;
  o["objective_function"] = s.objective_function;
  o["gauge"] = s.gauge.empty() ? json::value(nullptr) : json::value(s.gauge);
  o["iteration"] = s.current_iteration;
  o["current_iteration"] = s.current_iteration;
  o["max_iterations"] = s.max_iterations;
  o["progress"] = json::number(progress);
  o["best_objective"] = number_or_null(s.best_objective);
  // Before a best result exists this key is null, while `best_params` below stays an empty object;
  // readers of the two have to expect different things.
  o["best_parameters"] = s.best_parameters.empty() ? json::value(nullptr) : json::value(s.best_parameters);
  o["best_params"] = s.best_parameters;
  o["best_metrics"] = s.best_metrics;
  o["message"] = text_or_null(s.message);
  o["rvp_file"] = text_or_null(s.rvp_file);
  o["parameters_applied"] = s.parameters_applied;
  o["failed_evaluations"] = s.failed_evaluations;
  o["baseline_objective"] = number_or_null(s.baseline_objective);
  o["baseline_metrics"] = s.baseline_metrics;
  o["improved_over_baseline"] = improved_over_baseline(s);
  o["parameter_modes"] = s.parameter_modes;
  o["created_at"] = timefmt::format(s.created_at, timefmt::Offset::Z);
  o["updated_at"] = timefmt::format(s.updated_at, timefmt::Offset::Z);
  // The view lists the jobs out on the cluster with their states, as the batch view does.
  if (s.on_cluster) o["cluster_jobs"] = cluster::job_list(s.cluster_jobs);
  return o;
}

json::object not_found_status() {
  // Carries only these three keys, so a reader can't count on an id or a progress here.
  return {{"type", "status"}, {"status", "failed"}, {"message", kNotFound}};
}

}  // namespace tolvane::calibration

// Uncertainty and performance statistics: fit-metric summaries, bootstrap intervals,
// prediction bands, ensemble spread, and GLUE and parameter statistics from calibration
// history. Every handler computes on the analyses' own pool (a bootstrap of a long series
// takes seconds), so that a cheap request is answered at once whatever else runs.
#include "api/routes/route_table.hpp"
#include "api/extract.hpp"
#include "app_state.hpp"
#include "services/calibration/calibration_hub.hpp"
#include "services/project_store/project_store.hpp"
#include "services/statistics/uncertainty/bootstrap.hpp"
#include "services/statistics/uncertainty/calibration_history.hpp"
#include "services/statistics/uncertainty/ensemble.hpp"
#include "services/statistics/uncertainty/metric_bootstrap.hpp"
#include "services/statistics/uncertainty/performance.hpp"
#include "services/statistics/uncertainty/prediction_intervals.hpp"

namespace tolvane::api::routes {

namespace {

namespace uncertainty = statistics::uncertainty;

Response stats_performance(const AppState&, Request& r) {
  auto body = read_body<uncertainty::PairMetricBody>(r);
  return Response::json(uncertainty::performance_summary(body.observed, body.simulated));
}

Response stats_bootstrap(const AppState&, Request& r) {
  return Response::json(uncertainty::bootstrap_statistic(read_body<uncertainty::BootstrapBody>(r)));
}

Response stats_model_bootstrap(const AppState&, Request& r) {
  return Response::json(uncertainty::model_bootstrap(read_body<uncertainty::ModelBootstrapBody>(r)));
}

Response stats_prediction(const AppState&, Request& r) {
  return Response::json(uncertainty::residual_prediction_intervals(read_body<uncertainty::PredictionBody>(r)));
}

Response stats_ensemble(const AppState&, Request& r) {
  return Response::json(uncertainty::ensemble_summary(read_body<uncertainty::EnsembleBody>(r).members));
}

// The evaluations of the calibration, found by its id across all projects.
json::array history_rows(const AppState& state, const uncertainty::CalibrationSampleBody& body) {
  return uncertainty::calibration_history_rows(state.calibration->history(*state.projects, body.calibration_id));
}

Response stats_glue(const AppState& state, Request& r) {
  auto body = read_body<uncertainty::CalibrationSampleBody>(r);
  return Response::json(uncertainty::glue(history_rows(state, body), body));
}

Response stats_parameter_uncertainty(const AppState& state, Request& r) {
  auto body = read_body<uncertainty::CalibrationSampleBody>(r);
  return Response::json(uncertainty::parameter_uncertainty_from_history(history_rows(state, body)));
}

}  // namespace

void add_uncertainty_routes(Router& r) {
  r.post("/api/statistics/performance-summary", stats_performance, Exec::Analysis);
  r.post("/api/statistics/uncertainty/bootstrap", stats_bootstrap, Exec::Analysis);
  r.post("/api/statistics/uncertainty/model-bootstrap", stats_model_bootstrap, Exec::Analysis);
  r.post("/api/statistics/uncertainty/ensemble-prediction-intervals", stats_prediction, Exec::Analysis);
  r.post("/api/statistics/uncertainty/glue", stats_glue, Exec::Analysis);
  r.post("/api/statistics/uncertainty/glue-from-calibration", stats_glue, Exec::Analysis);
  r.post("/api/statistics/uncertainty/parameter-uncertainty", stats_parameter_uncertainty, Exec::Analysis);
  r.post("/api/statistics/ensemble", stats_ensemble, Exec::Analysis);
}

}  // namespace tolvane::api::routes

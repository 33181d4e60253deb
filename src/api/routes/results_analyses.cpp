// Results routes of the analysis views: flow duration, residuals, monthly bias, water
// balance, output integrity and the series catalogue (also offered among the project
// routes, for the statistics view).
#include "api/routes/route_table.hpp"
#include "api/server/extract.hpp"
#include "app_state.hpp"
#include "core/body.hpp"
#include "services/analyses/flow_duration.hpp"
#include "services/analyses/monthly_bias.hpp"
#include "services/analyses/residuals.hpp"
#include "services/analyses/series_catalog.hpp"
#include "services/analyses/water_balance.hpp"
#include "services/diagnostics/integrity.hpp"

namespace tolvane::api::routes {

namespace {

const body::Type& monthly_bias_query_shape() {
  static const body::Type shape =
      body::record("MonthlyBiasQuery", {body::defaulted("pair_id", body::optional(body::string()))});
  return shape;
}

Response flow_duration(const AppState& state, Request& req) {
  return Response::json(analyses::flow_duration_payload(*state.projects, req.param(0)));
}

Response residuals(const AppState& state, Request& req) {
  return Response::json(analyses::residuals(*state.projects, req.param(0)));
}

Response monthly_bias(const AppState& state, Request& req) {
  auto query = query_params(req, monthly_bias_query_shape());
  std::optional<std::string> pair_id;
  if (const auto* v = query.as_object().if_contains("pair_id")) pair_id = std::string(v->as_string());
  return Response::json(analyses::monthly_bias(*state.projects, req.param(0), pair_id));
}

Response water_balance(const AppState& state, Request& req) {
  return Response::json(analyses::water_balance(*state.projects, req.param(0)));
}

Response output_integrity(const AppState& state, Request& req) {
  return Response::json(diagnostics::output_integrity(*state.projects, req.param(0)));
}

Response series_catalog(const AppState& state, Request& req) {
  return Response::bytes("application/json", analyses::series_catalog(*state.projects, req.param(0)));
}

}  // namespace

// All of them read and analyse output files: they run on the blocking pool.
void add_results_analyses_routes(Router& r) {
  r.get("/api/results/{project_id}/flow-duration", flow_duration, Exec::Blocking);
  r.get("/api/results/{project_id}/residuals", residuals, Exec::Blocking);
  r.get("/api/results/{project_id}/monthly-bias", monthly_bias, Exec::Blocking);
  r.get("/api/results/{project_id}/water-balance", water_balance, Exec::Blocking);
  r.get("/api/results/{project_id}/integrity", output_integrity, Exec::Blocking);
  r.get("/api/results/{project_id}/series-catalog", series_catalog, Exec::Blocking);
  r.get("/api/projects/{project_id}/analysis-series", series_catalog, Exec::Blocking);
}

}  // namespace tolvane::api::routes

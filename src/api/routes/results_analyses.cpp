// Results routes of the analysis views: flow duration, residuals, monthly bias, water
// balance, output integrity and the series catalogue (also offered among the project
// routes, for the statistics view).
#include "api/routes/route_table.hpp"
#include "api/extract.hpp"
#include "app_state.hpp"
#include "core/body.hpp"
#include "core/body_shape.hpp"
#include "services/analyses/flow_duration.hpp"
#include "services/analyses/monthly_bias.hpp"
#include "services/analyses/residuals.hpp"
#include "services/analyses/series_catalog.hpp"
#include "services/analyses/water_balance.hpp"
#include "services/diagnostics/integrity.hpp"

#include <optional>
#include <string>
#include <type_traits>

namespace tolvane::api::routes {

namespace {

// The gauge pair an analysis is of, as the fit metrics name it ("obs-sim-1").
struct PairQuery {
  std::optional<std::string> pair_id;
};

const body::Shape<PairQuery>& body_shape(std::type_identity<PairQuery>) {
  static const body::Shape<PairQuery> shape("PairQuery",
                                                   {body::member_or("pair_id", &PairQuery::pair_id)});
  return shape;
}

Response flow_duration(const AppState& state, Request& req) {
  const auto query = query_as<PairQuery>(req);
  return Response::bytes("application/json", analyses::flow_duration_text(*state.projects, req.param(0), query.pair_id));
}

Response residuals(const AppState& state, Request& req) {
  const auto query = query_as<PairQuery>(req);
  return Response::json(analyses::residuals(*state.projects, req.param(0), query.pair_id));
}

Response monthly_bias(const AppState& state, Request& req) {
  const auto query = query_as<PairQuery>(req);
  return Response::json(analyses::monthly_bias(*state.projects, req.param(0), query.pair_id));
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

// Diagnostics routes: Raven's headline scores, the health check of the last run, the
// diagnosis after a run and the validation of the model before one.
#include "api/routes/route_table.hpp"
#include "api/server/extract.hpp"
#include "app_state.hpp"
#include "core/body.hpp"
#include "services/diagnostics/health.hpp"
#include "services/diagnostics/post_run.hpp"
#include "services/diagnostics/validation.hpp"
#include "services/results/metrics.hpp"

namespace tolvane::api::routes {

namespace {

const body::Type& diagnose_shape() {
  static const body::Type shape = body::record("DiagnoseBody", {body::required("project_id", body::string())});
  return shape;
}

// "strict" is read with the body and changes nothing: validation has one level.
const body::Type& validate_shape() {
  static const body::Type shape = body::record("ValidateBody", {body::required("project_id", body::string()),
                                                                body::defaulted("strict", body::boolean(), false)});
  return shape;
}

std::string project_id_of(const Request& req, const body::Type& shape) {
  return std::string(json_body(req, shape).as_object().at("project_id").as_string());
}

Response diagnostics(const AppState& state, Request& req) {
  return Response::json(results::diagnostics(*state.projects, req.param(0)));
}

Response diagnostics_health(const AppState& state, Request& req) {
  return Response::json(diagnostics::run_health(*state.projects, req.param(0)));
}

Response diagnostics_diagnose(const AppState& state, Request& req) {
  std::string id = project_id_of(req, diagnose_shape());
  return Response::json(diagnostics::diagnose(*state.projects, id));
}

Response diagnostics_validate(const AppState& state, Request& req) {
  std::string id = project_id_of(req, validate_shape());
  return Response::json(diagnostics::validate_model(*state.projects, id));
}

}  // namespace

void add_diagnostics_routes(Router& r) {
  r.get("/api/diagnostics/{project_id}", diagnostics, Exec::Blocking);
  r.get("/api/results/{project_id}/diagnostics", diagnostics, Exec::Blocking);
  r.get("/api/diagnostics/health-check/{project_id}", diagnostics_health, Exec::Blocking);
  r.post("/api/diagnostics/diagnose", diagnostics_diagnose, Exec::Blocking);
  r.post("/api/diagnostics/validate", diagnostics_validate, Exec::Blocking);
}

}  // namespace tolvane::api::routes

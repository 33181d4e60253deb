// Diagnostics routes: Raven's headline scores, the health check of the last run, the
// diagnosis after a run and the validation of the model before one.
#include "api/routes/route_table.hpp"
#include "api/extract.hpp"
#include "app_state.hpp"
#include "core/body_shape.hpp"
#include "services/diagnostics/health.hpp"
#include "services/diagnostics/post_run.hpp"
#include "services/diagnostics/validation.hpp"
#include "services/results/metrics.hpp"

#include <string>
#include <type_traits>

namespace tolvane::api::routes {

namespace {

// Each handler hands a project id to the results or diagnostics service and sends back the answer
// as JSON. The GET handlers take the id from the path; the POST handlers read it from a JSON body,
// described by the body_shape overload for its type.
struct DiagnoseBody {
  std::string project_id;
};

// The type_identity argument carries no data and only selects the overload for this body type. The
// shape is static, built on the first call, so the returned reference stays valid.
const body::Shape<DiagnoseBody>& body_shape(std::type_identity<DiagnoseBody>) {
  static const body::Shape<DiagnoseBody> shape("DiagnoseBody", {body::member("project_id", &DiagnoseBody::project_id)});
  return shape;
}

// "strict" is read with the body and changes nothing: validation has one level.
struct ValidateBody {
  std::string project_id;
  bool strict = false;
};

const body::Shape<ValidateBody>& body_shape(std::type_identity<ValidateBody>) {
  // A body without "strict" leaves it false, while project_id has no default to fall back on.
  static const body::Shape<ValidateBody> shape(
      "ValidateBody",
      {body::member("project_id", &ValidateBody::project_id), body::member_or("strict", &ValidateBody::strict, false)});
  return shape;
}

Response diagnostics(const AppState& state, Request& req) {
  return Response::json(results::diagnostics(*state.projects, req.param(0)));
}

Response diagnostics_health(const AppState& state, Request& req) {
  return Response::json(diagnostics::run_health(*state.projects, req.param(0)));
}

Response diagnostics_diagnose(const AppState& state, Request& req) {
  // Copies the id out, since the parsed body is a temporary that ends with this statement.
  const std::string id = read_body<DiagnoseBody>(req).project_id;
  return Response::json(diagnostics::diagnose(*state.projects, id));
}

Response diagnostics_validate(const AppState& state, Request& req) {
  const std::string id = read_body<ValidateBody>(req).project_id;
  return Response::json(diagnostics::validate_model(*state.projects, id));
}

}  // namespace

void add_diagnostics_routes(Router& r) {
  // Both paths to this handler hold a single parameter, so param(0) is the project id in either.
  r.get("/api/diagnostics/{project_id}", diagnostics, Exec::Blocking);
  r.get("/api/results/{project_id}/diagnostics", diagnostics, Exec::Blocking);
  r.get("/api/diagnostics/health-check/{project_id}", diagnostics_health, Exec::Blocking);
  r.post("/api/diagnostics/diagnose", diagnostics_diagnose, Exec::Blocking);
  r.post("/api/diagnostics/validate", diagnostics_validate, Exec::Blocking);
}

}  // namespace tolvane::api::routes

// Scenario routes: the scenario list, creating a scenario (or the members of a stress test
// or an ensemble) and reading one. The scenario hub does the work.
#include "api/routes/route_table.hpp"
#include "api/server/extract.hpp"
#include "app_state.hpp"
#include "core/body.hpp"
#include "core/json.hpp"
#include "services/scenarios/scenario_hub.hpp"

namespace tolvane::api::routes {

namespace {

// Shared with the batch list, which reads "status"; the scenario list does not.
const body::Type& list_query_shape() {
  using namespace body;
  static const Type shape = record("ScenarioListQuery", {defaulted("project_id", optional(string())),
                                                         defaulted("scenario_type", optional(string())),
                                                         defaulted("status", optional(string()))});
  return shape;
}

Response scenarios_list(const AppState& state, Request& req) {
  const auto query = query_params(req, list_query_shape());
  const auto& q = query.as_object();
  return Response::json(state.scenarios->list(json::get_string(q, "project_id"), json::get_string(q, "scenario_type")));
}

Response scenario_create(const AppState& state, Request& req) {
  return Response::json(state.scenarios->create(read_body<ScenarioCreate>(req)));
}

Response scenario_get(const AppState& state, Request& req) {
  return Response::json(state.scenarios->get(req.param(0)));
}

}  // namespace

// The list reads every record of the asked projects, and a group's creation writes up to
// 81 records: both run on the blocking pool, off the connection threads.
void add_scenarios_routes(Router& r) {
  r.get("/api/scenarios", scenarios_list, Exec::Blocking);
  r.get("/api/scenarios/list", scenarios_list, Exec::Blocking);
  r.post("/api/scenarios/create", scenario_create, Exec::Blocking);
  r.get("/api/scenarios/{scenario_id}", scenario_get);
  add_scenario_change_routes(r);
}

}  // namespace tolvane::api::routes

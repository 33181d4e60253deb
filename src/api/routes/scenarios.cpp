// Scenario routes: the scenario list, creating a scenario (or the members of a stress test
// or an ensemble), reading one, what the project's model offers the scenario builder, and
// applying a scenario to a project. The scenario service does the work.
#include "api/routes/route_table.hpp"
#include "api/routes/scenario_queries.hpp"
#include "api/extract.hpp"
#include "app_state.hpp"
#include "core/app_error.hpp"
#include "core/body.hpp"
#include "core/body_shape.hpp"
#include "core/json.hpp"
#include "services/project_store/project_store.hpp"
#include "services/scenarios/apply.hpp"
#include "services/scenarios/model_inputs.hpp"
#include "services/scenarios/records.hpp"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

namespace tolvane::api::routes {

namespace {

Response scenarios_list(const AppState& state, Request& req) {
  const auto query = query_as<ScenarioListQuery>(req);
  return Response::json(scenarios::list(*state.projects, query.project_id, query.scenario_type));
}

Response scenario_create(const AppState& state, Request& req) {
  return Response::json(scenarios::create(*state.projects, read_body<scenarios::ScenarioCreate>(req)));
}

Response scenario_get(const AppState& state, Request& req) {
  return Response::json(scenarios::get(*state.projects, req.param(0)));
}

Response model_inputs(const AppState& state, Request& req) {
  return Response::json(scenarios::model_inputs(*state.projects, query_as<StressTestQuery>(req).project_id));
}

struct ScenarioApplyQuery {
  std::optional<std::string> target_project_id;
};

const body::Shape<ScenarioApplyQuery>& body_shape(std::type_identity<ScenarioApplyQuery>) {
  static const body::Shape<ScenarioApplyQuery> shape(
      "ScenarioApplyQuery", {body::member_or("target_project_id", &ScenarioApplyQuery::target_project_id)});
  return shape;
}

// The write lock first, then (in the apply) the project's gate: the order of the other
// writers that take both.
Response scenario_apply(const AppState& state, Request& req) {
  const auto target = query_as<ScenarioApplyQuery>(req).target_project_id;
  std::lock_guard lock(*state.write_lock);
  return Response::json(scenarios::apply_to_project(*state.projects, req.param(0), target));
}

}  // namespace

void limit_list(std::size_t given, std::size_t most, std::string_view ask, std::string_view items) {
  if (given > most)
    throw AppError::bad_request(fmt::format("{} up to {} {}; this request has {}.", ask, most, items, given));
}

const body::Shape<ScenarioListQuery>& body_shape(std::type_identity<ScenarioListQuery>) {
  using body::member_or;
  static const body::Shape<ScenarioListQuery> shape(
      "ScenarioListQuery", {member_or("project_id", &ScenarioListQuery::project_id),
                            member_or("scenario_type", &ScenarioListQuery::scenario_type),
                            member_or("status", &ScenarioListQuery::status)});
  return shape;
}

const body::Shape<StressTestQuery>& body_shape(std::type_identity<StressTestQuery>) {
  static const body::Shape<StressTestQuery> shape(
      "StressTestQuery",
      {body::member("project_id", &StressTestQuery::project_id), body::member_or("gauge", &StressTestQuery::gauge)});
  return shape;
}

// The list reads every record of the asked projects, a group's creation writes up to 81
// records and an apply copies and compares the whole model: they run on the blocking pool,
// off the connection threads.
void add_scenarios_routes(Router& r) {
  r.get("/api/scenarios", scenarios_list, Exec::Blocking);
  r.get("/api/scenarios/list", scenarios_list, Exec::Blocking);
  r.post("/api/scenarios/create", scenario_create, Exec::Blocking);
  r.get("/api/scenarios/model-inputs", model_inputs, Exec::Blocking);
  r.get("/api/scenarios/{scenario_id}", scenario_get);
  r.post("/api/scenarios/{scenario_id}/apply", scenario_apply, Exec::Blocking);
  add_scenario_change_routes(r);
  add_scenario_analysis_routes(r);
  add_scenario_batch_routes(r);
}

}  // namespace tolvane::api::routes

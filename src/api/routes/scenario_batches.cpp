// Batch routes: creating a batch of scenario runs, the batch list, one batch, and the
// cancel. The scenario hub does the work; the interface polls the list and the batch.
#include "api/routes/route_table.hpp"
#include "api/routes/scenario_queries.hpp"
#include "api/extract.hpp"
#include "app_state.hpp"
#include "core/app_error.hpp"
#include "core/body.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "services/execution/execution_hub.hpp"
#include "services/reporting/run_state.hpp"
#include "services/scenarios/scenario_hub.hpp"

namespace tolvane::api::routes {

namespace {

// A batch started while the project's own run is missing or older than the model files runs
// the baseline beside its jobs, on the same files, so that the comparison is made on one
// model: {"execution_id", "reason"}, else null; a baseline that cannot start says why.
json::value baseline_with(const AppState& state, const std::string& project_id) {
  // A run of the project going on now is the baseline already.
  if (state.execution->busy_with(project_id)) return nullptr;
  const reporting::RunState run = reporting::read_run_state(*state.projects, state.execution.get(), project_id);
  if (run.kind == reporting::RunState::Kind::Current) return nullptr;
  json::object out;
  out["reason"] = run.kind == reporting::RunState::Kind::Missing ? "missing" : "stale";
  try {
    const json::object started = state.execution->start(*state.settings, project_id, std::nullopt);
    const json::value* id = started.if_contains("execution_id");
    out["execution_id"] = id ? *id : json::value(nullptr);
  } catch (const AppError& e) {
    logging::get("tolvane::scenarios")->warn("the baseline of a batch did not start: {}", e.text());
    out["execution_id"] = nullptr;
    out["error"] = e.text();
  }
  return out;
}

boost::asio::awaitable<Response> batch_create(const AppState& state, Request& req) {
  auto request = read_body<scenarios::BatchCreate>(req);
  limit_list(request.scenario_ids.size(), kMostBatchJobs, "Run", "scenarios in one batch");
  auto creating = state.scenarios->create_batch(state.settings, std::move(request));
  json::object batch = co_await std::move(creating);
  if (const json::value* project = batch.if_contains("project_id"); project && project->is_string())
    batch["baseline_run"] = baseline_with(state, std::string(project->get_string()));
  co_return Response::json(std::move(batch));
}

Response batch_list(const AppState& state, Request& req) {
  const auto query = query_as<ScenarioListQuery>(req);
  return Response::json(state.scenarios->list_batches(query.project_id, query.status));
}

Response batch_get(const AppState& state, Request& req) { return Response::json(state.scenarios->get_batch(req.param(0))); }

Response batch_cancel(const AppState& state, Request& req) {
  return Response::json(state.scenarios->cancel_batch(req.param(0)));
}

}  // namespace

// The list and the read go through batch files: on the blocking pool, off the connection
// threads. Creating probes the executable and writes the first file on the blocking pool.
void add_scenario_batch_routes(Router& r) {
  r.post_async("/api/scenarios/batch/create", batch_create);
  r.get("/api/scenarios/batch/list", batch_list, Exec::Blocking);
  r.get("/api/scenarios/batch/{batch_id}", batch_get, Exec::Blocking);
  r.post("/api/scenarios/batch/{batch_id}/cancel", batch_cancel);
}

}  // namespace tolvane::api::routes

// Batch routes: creating a batch of scenario runs, the batch list, one batch, and the
// cancel. The scenario hub does the work; the interface polls the list and the batch.
#include "api/routes/route_table.hpp"
#include "api/routes/scenario_queries.hpp"
#include "api/server/extract.hpp"
#include "app_state.hpp"
#include "core/body.hpp"
#include "core/json.hpp"
#include "services/scenarios/scenario_hub.hpp"

namespace tolvane::api::routes {

namespace {

boost::asio::awaitable<Response> batch_create(const AppState& state, Request& req) {
  auto request = read_body<scenarios::BatchCreate>(req);
  limit_list(request.scenario_ids.size(), kMostBatchJobs, "Run", "scenarios in one batch");
  auto creating = state.scenarios->create_batch(state.settings, std::move(request));
  co_return Response::json(co_await std::move(creating));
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

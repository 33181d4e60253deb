// Results routes: a run's hydrographs, its output files, fit metrics per evaluation period,
// the model's evaluation periods and the user's choice of simulated column per pair.
#include "api/routes/route_table.hpp"
#include "api/extract.hpp"
#include "app_state.hpp"
#include "core/body.hpp"
#include "core/body_shape.hpp"
#include "services/project_store/project_store.hpp"
#include "services/results/evaluation_periods.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/metrics.hpp"
#include "services/results/output_files.hpp"
#include "services/results/pairing.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

namespace tolvane::api::routes {

namespace {

// Serves both the metrics read and the pair override, so the two name a period in the same way; a
// request without one leaves it nullopt.
struct MetricsQuery {
  std::optional<std::string> period;
};

// The unnamed argument carries no data: its type alone picks this overload for MetricsQuery. The
// static shape is built on the first call and then shared, and C++ guarantees that simultaneous
// first calls build it once.
const body::Shape<MetricsQuery>& body_shape(std::type_identity<MetricsQuery>) {
  static const body::Shape<MetricsQuery> shape("MetricsQuery", {body::member_or("period", &MetricsQuery::period)});
  return shape;
}

// The body must name the pair, while the column may be left out and then reaches the service as
// nullopt.
struct PairOverrideRequest {
  std::string pair_id;
  std::optional<std::string> simulated_column;
};

const body::Shape<PairOverrideRequest>& body_shape(std::type_identity<PairOverrideRequest>) {
  static const body::Shape<PairOverrideRequest> shape(
      "PairOverrideRequest", {body::member("pair_id", &PairOverrideRequest::pair_id),
                              body::member_or("simulated_column", &PairOverrideRequest::simulated_column)});
  return shape;
}

std::optional<std::string> period_of(const Request& req) { return query_as<MetricsQuery>(req).period; }

// The service returns finished JSON text, so it goes out under an explicit content type instead of
// through Response::json.
Response hydrographs(const AppState& state, Request& req) {
  return Response::parts("application/json", results::hydrographs_text(*state.projects, req.param(0)));
}

Response result_files(const AppState& state, Request& req) {
  return Response::json(results::list_result_files(*state.projects, req.param(0)));
}

// Parameters count the braces of the route from zero: for /api/results/p1/files/flow.csv, param 0
// is "p1" and param 1 is "flow.csv".
Response result_file(const AppState& state, Request& req) {
  return Response::json(results::read_output_file(*state.projects, req.param(0), req.param(1)));
}

Response result_metrics(const AppState& state, Request& req) {
  auto period = period_of(req);
  return Response::json(results::metrics_for_period(*state.projects, req.param(0), period));
}

Response evaluation_periods(const AppState& state, Request& req) {
  return Response::json(results::evaluation_periods(*state.projects, req.param(0)));
}

Response update_pair_override(const AppState& state, Request& req) {
  // Query and body are both read before the lock is taken, so a request that fails to parse never
  // makes other writers wait.
  const std::string& id = req.param(0);
  auto period = period_of(req);
  const auto body = read_body<PairOverrideRequest>(req);
  boost::json::object answer;
  {
    // The only handler here that changes stored state, and so the only one to take the shared
    // write lock. The inner block releases it before the answer is serialized, which is why answer
    // is declared outside.
    std::lock_guard lock(*state.write_lock);
    answer = results::update_pair_override(*state.projects, id, body.pair_id, body.simulated_column, period);
  }
  return Response::json(answer);
}

}  // namespace

// Every results answer reads and parses output files, which for a long run takes longer
// than a request worker may be held: they all run on the blocking pool.
void add_results_routes(Router& r) {
  r.get("/api/results/{project_id}/hydrographs", hydrographs, Exec::Blocking);
  r.get("/api/results/{project_id}/files", result_files, Exec::Blocking);
  r.get("/api/results/{project_id}/files/{filename}", result_file, Exec::Blocking);
  r.get("/api/results/{project_id}/metrics", result_metrics, Exec::Blocking);
  r.get("/api/results/{project_id}/evaluation-periods", evaluation_periods, Exec::Blocking);
  // Waiting for the write lock holds the thread, one more reason to keep this route on the
  // blocking pool.
  r.put("/api/results/{project_id}/pair-overrides", update_pair_override, Exec::Blocking);
}

}  // namespace tolvane::api::routes

// Results routes: a run's hydrographs, its output files, fit metrics per evaluation period,
// the model's evaluation periods and the user's choice of simulated column per pair.
#include "api/routes/route_table.hpp"
#include "api/server/extract.hpp"
#include "app_state.hpp"
#include "core/body.hpp"
#include "services/project_store/project_store.hpp"
#include "services/results/evaluation_periods.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/metrics.hpp"
#include "services/results/output_files.hpp"
#include "services/results/pairing.hpp"

#include <mutex>

namespace tolvane::api::routes {

namespace {

const body::Type& metrics_query_shape() {
  static const body::Type shape =
      body::record("MetricsQuery", {body::defaulted("period", body::optional(body::string()))});
  return shape;
}

const body::Type& pair_override_shape() {
  static const body::Type shape =
      body::record("PairOverrideRequest", {body::required("pair_id", body::string()),
                                           body::defaulted("simulated_column", body::optional(body::string()))});
  return shape;
}

std::optional<std::string> optional_text(const boost::json::value& record, std::string_view key) {
  if (const auto* v = record.as_object().if_contains(key)) return std::string(v->as_string());
  return std::nullopt;
}

std::optional<std::string> period_of(const Request& req) {
  return optional_text(query_params(req, metrics_query_shape()), "period");
}

Response hydrographs(const AppState& state, Request& req) {
  return Response::parts("application/json", results::hydrographs_text(*state.projects, req.param(0)));
}

Response result_files(const AppState& state, Request& req) {
  return Response::json(results::list_result_files(*state.projects, req.param(0)));
}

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
  const std::string& id = req.param(0);
  auto period = period_of(req);
  auto body = json_body(req, pair_override_shape());
  std::string pair_id(body.as_object().at("pair_id").as_string());
  auto column = optional_text(body, "simulated_column");
  boost::json::object answer;
  {
    std::lock_guard lock(*state.write_lock);
    answer = results::update_pair_override(*state.projects, id, pair_id, column, period);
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
  r.put("/api/results/{project_id}/pair-overrides", update_pair_override, Exec::Blocking);
}

}  // namespace tolvane::api::routes

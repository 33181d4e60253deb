// Scenario routes that look at finished runs: the comparison with the project's latest
// run, the stress-test grids (and the removal of a whole stress test) and the ensemble
// spread. The scenario service does the work.
#include "api/routes/route_table.hpp"
#include "api/routes/scenario_queries.hpp"
#include "api/extract.hpp"
#include "app_state.hpp"
#include "core/app_error.hpp"
#include "core/body.hpp"
#include "core/json.hpp"
#include "services/results/gauges.hpp"
#include "services/project_store/project_store.hpp"
#include "services/scenarios/comparison.hpp"
#include "services/scenarios/ensemble_spread.hpp"
#include "services/scenarios/scenario_hub.hpp"
#include "services/scenarios/stress_tests.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::api::routes {

namespace {

// The comparison's query: lists under repeated and bracketed keys, of which a single value
// takes the first.
struct CompareQuery {
  std::vector<std::string> scenario_ids;
  std::vector<std::string> metrics;
  bool include_hydrographs = true;  // "0" or "false" leaves them out
  std::optional<std::string> gauge;
};

// Read by the comparison itself, never refused: the strict reader refuses a repeated key.
CompareQuery read_compare_query(const Request& req) {
  CompareQuery q;
  q.scenario_ids = query_list(req, "scenario_ids");
  q.metrics = query_list(req, "metrics");
  const auto include = query_list(req, "include_hydrographs");
  q.include_hydrographs = include.empty() || (include.front() != "0" && include.front() != "false");
  const auto gauge = query_list(req, "gauge");
  if (!gauge.empty()) q.gauge = gauge.front();
  return q;
}

// The gauge a query or body names, trimmed; none when absent or blank.
std::optional<std::string> gauge_of(const std::optional<std::string>& text) {
  return results::requested_gauge(text ? std::optional<std::string_view>(*text) : std::nullopt);
}

Response scenario_compare(const AppState& state, Request& req) {
  const auto query = read_compare_query(req);
  if (query.scenario_ids.empty()) throw AppError::bad_request("Select scenarios to compare.");
  limit_list(query.scenario_ids.size(), kMostComparedScenarios, "Compare", "scenarios at a time");
  limit_list(query.metrics.size(), kMostMetrics, "Ask for", "fit metrics at a time");
  return Response::json(scenarios::compare(*state.projects, query.scenario_ids, query.metrics,
                                           query.include_hydrographs, gauge_of(query.gauge)));
}

std::string project_of(const Request& req) { return query_as<StressTestQuery>(req).project_id; }

Response stress_tests_list(const AppState& state, Request& req) {
  return Response::json(scenarios::stress_tests(*state.projects, project_of(req)));
}

Response stress_test_get(const AppState& state, Request& req) {
  const auto query = query_as<StressTestQuery>(req);
  return Response::json(scenarios::stress_test(*state.projects, query.project_id, req.param(0), gauge_of(query.gauge)));
}

Response stress_test_delete(const AppState& state, Request& req) {
  return Response::json(scenarios::delete_stress_test(*state.projects, *state.scenarios, project_of(req), req.param(0)));
}

constexpr std::uint64_t kDefaultMembers = 30;

struct EnsembleSpreadBody {
  std::string project_id;
  std::vector<std::string> scenario_ids;
  std::vector<double> confidence_levels;
  std::optional<std::uint64_t> max_members;  // none: kDefaultMembers
  std::optional<std::string> gauge;
};

const body::Shape<EnsembleSpreadBody>& body_shape(std::type_identity<EnsembleSpreadBody>) {
  using namespace body;
  static const Shape<EnsembleSpreadBody> shape(
      "EnsembleSpreadBody", {member("project_id", &EnsembleSpreadBody::project_id),
                             member_or("scenario_ids", &EnsembleSpreadBody::scenario_ids, json::value(json::array{})),
                             member_or("confidence_levels", &EnsembleSpreadBody::confidence_levels,
                                       json::value(json::array{})),
                             member_or("max_members", &EnsembleSpreadBody::max_members),
                             member_or("gauge", &EnsembleSpreadBody::gauge)},
      Forms::ObjectOrArray, UnknownKeys::Refuse);
  return shape;
}

Response scenario_ensemble_spread(const AppState& state, Request& req) {
  const auto asked = read_body<EnsembleSpreadBody>(req);
  limit_list(asked.scenario_ids.size(), kMostEnsembleScenarios, "Take", "scenarios into one ensemble");
  // Equal levels are one interval; only different ones count against the limit.
  std::vector<double> distinct = asked.confidence_levels;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  limit_list(distinct.size(), kMostIntervalLevels, "Ask for", "different interval levels at a time");
  return Response::json(scenarios::ensemble_spread(*state.projects, asked.project_id, asked.scenario_ids,
                                                   asked.confidence_levels, asked.max_members.value_or(kDefaultMembers), gauge_of(asked.gauge)));
}

}  // namespace

// The comparison, the detail and the ensemble read and score one hydrograph file per
// scenario: on the analyses' own pool. The list reads every record of the project and the
// delete waits for the project's gate: on the blocking pool.
void add_scenario_analysis_routes(Router& r) {
  r.post("/api/scenarios/compare", scenario_compare, Exec::Analysis);
  r.get("/api/scenarios/stress-tests", stress_tests_list, Exec::Blocking);
  r.get("/api/scenarios/stress-tests/{group}", stress_test_get, Exec::Analysis);
  r.del("/api/scenarios/stress-tests/{group}", stress_test_delete, Exec::Blocking);
  r.post("/api/scenarios/ensemble-spread", scenario_ensemble_spread, Exec::Analysis);
}

}  // namespace tolvane::api::routes

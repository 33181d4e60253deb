// Service and health routes: liveness, status, logs and the utilities list.
#include "api/routes/route_table.hpp"
#include "app_state.hpp"
#include "services/project_store/project_store.hpp"
#include "services/settings/settings_store.hpp"

#include <boost/json.hpp>

namespace tolvane::api::routes {

namespace {

// Answers probes of the service. Only status reads the application state, namely the project store
// and the settings; the other handlers return fixed JSON, and their routes run inline.
Response health(const AppState&, Request&) {
  return Response::json({{"status", "ok"}, {"service", "tolvane-api"}, {"version", "1.3.1"}});
}

Response status(const AppState& state, Request&) {
  boost::json::object o;
  o["health"] = "ok";
  o["api"] = "tolvane-cpp";
  o["projects_root"] = state.projects->root().string();
  auto raven = state.settings->raven_executable();
  // With no Raven executable the key is still present, as null. Both branches are wrapped in a
  // JSON value because the conditional operator needs a common type.
  o["raven"] = raven ? boost::json::value(raven->string()) : boost::json::value(nullptr);
  return Response::json(o);
}

Response monitoring_logs(const AppState&, Request&) { return Response::json({{"logs", boost::json::array{}}}); }

Response utilities_list(const AppState&, Request&) {
  boost::json::array list;
  // Boost.JSON reads a braced list of pairs that each start with a string as an object, so this
  // appends one object with "id" and "label", not nested arrays.
  list.push_back({{"id", "hydrograph_extract"}, {"label", "Hydrograph extract"}});
  list.push_back({{"id", "statistics"}, {"label", "Statistics"}});
  return Response::json({{"utilities", list}});
}

}  // namespace

void add_service_routes(Router& r) {
  r.get("/api/ready", health, Exec::Inline);
  r.get("/api/health", health, Exec::Inline);
  r.get("/api/monitoring/health", health, Exec::Inline);
  r.get("/api/monitoring/status", status);
  r.get("/api/monitoring/logs", monitoring_logs, Exec::Inline);
  r.get("/api/utilities/list", utilities_list, Exec::Inline);
}

}  // namespace tolvane::api::routes

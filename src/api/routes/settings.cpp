// Settings routes: the settings document and preferences, the engine paths, their tests
// and the system health summary.
#include "api/routes/route_table.hpp"
#include "api/extract.hpp"
#include "app_state.hpp"
#include "core/app_error.hpp"
#include "core/body.hpp"
#include "core/body_shape.hpp"
#include "core/json.hpp"
#include "services/cluster/status.hpp"
#include "services/ostrich/self_test.hpp"
#include "services/settings/cluster.hpp"
#include "services/settings/engine_status.hpp"
#include "services/settings/settings_store.hpp"

#include <optional>
#include <string>
#include <type_traits>

namespace tolvane::api::routes {

namespace {

// An empty optional here can mean either null or a missing member, so handlers go through
// read_path_update, which tells the two apart, instead of reading this type directly.
struct PathUpdate {
  std::optional<std::string> executable_path;
};

const body::Shape<PathUpdate>& body_shape(std::type_identity<PathUpdate>) {
  // Built on the first call and kept for the life of the process, so the reference returned stays
  // valid for every caller.
  static const body::Shape<PathUpdate> shape("PathUpdate",
                                             {body::member_or("executable_path", &PathUpdate::executable_path)});
  return shape;
}

struct TestPathQuery {
  std::string path;
};

const body::Shape<TestPathQuery>& body_shape(std::type_identity<TestPathQuery>) {
  static const body::Shape<TestPathQuery> shape("TestPathQuery", {body::member("path", &TestPathQuery::path)});
  return shape;
}

// null clears the path, a missing member is a mistake: the strict reader treats both as
// absent, so presence is read from the body itself (which the reader has already accepted).
bool names_executable_path(const Request& req) {
  auto raw = json::parse(req.body);
  // Only the key counts, not its value: {"executable_path": null} gives true and {} gives false.
  if (auto* o = raw.if_object()) return o->contains("executable_path");
  // In an array the first place stands for the path, so [null] names it and [] does not.
  if (auto* a = raw.if_array()) return !a->empty();
  return false;
}

// Gives the new path, or an empty optional when the body asks to clear it. The typed read comes
// first, so a body it refuses never reaches the second parse in names_executable_path. For
// example, {"executable_path": null} returns empty, while {} ends in a bad request.
std::optional<std::string> read_path_update(const Request& req) {
  auto update = read_body<PathUpdate>(req);
  if (!names_executable_path(req)) throw AppError::bad_request("executable_path is required (null clears it).");
  return update.executable_path;
}

// The path to test comes from the query string, although both test routes are POST.
std::string test_path(const Request& req) {
  return query_as<TestPathQuery>(req).path;
}

Response get_settings(const AppState& state, Request&) { return Response::json(state.settings->snapshot()); }

Response settings_defaults(const AppState&, Request&) { return Response::json(settings::SettingsStore::defaults_document()); }

Response settings_system(const AppState& state, Request&) { return Response::json(state.settings->system_status()); }

Response update_raven_settings(const AppState& state, Request& req) {
  // The body is read and checked before the setter is entered, so a refused request leaves the
  // stored path as it was.
  return Response::json(state.settings->set_raven_path(read_path_update(req)));
}

Response update_ostrich_settings(const AppState& state, Request& req) {
  return Response::json(state.settings->set_ostrich_path(read_path_update(req)));
}

Response update_preferences(const AppState& state, Request& req) {
  // body::any() sets no member list here, so the patch reaches the settings store as the client
  // sent it, and what it may hold is for patch_preferences to decide.
  return Response::json(state.settings->patch_preferences(json_body(req, body::any())));
}

Response export_settings(const AppState& state, Request&) { return Response::json(state.settings->export_document()); }

Response import_settings(const AppState& state, Request& req) {
  return Response::json(state.settings->import_document(json_body(req, body::any())));
}

Response test_raven(const AppState&, Request& req) {
  return Response::json(settings::test_executable(test_path(req), "Raven"));
}

Response test_ostrich(const AppState&, Request& req) { return Response::json(ostrich::test_ostrich(test_path(req))); }

Response cluster_status(const AppState& state, Request&) {
  // The cluster settings are taken from the preferences anew for each request, so the answer
  // follows the preferences as they stand at that moment.
  return Response::json(cluster::cluster_status(settings::cluster_settings(state.settings->preferences())));
}

}  // namespace

void add_settings_routes(Router& r) {
  // Everything that may run an engine (the snapshot probes Raven) waits on the blocking pool.
  r.get("/api/settings", get_settings, Exec::Blocking);
  // Inline runs the handler directly on the connection's thread, which suits a document that needs
  // neither the request nor the application state.
  r.get("/api/settings/defaults", settings_defaults, Exec::Inline);
  r.get("/api/settings/system", settings_system);
  r.put("/api/settings/raven", update_raven_settings, Exec::Blocking);
  r.post("/api/settings/raven/test", test_raven, Exec::Blocking);
  r.put("/api/settings/ostrich", update_ostrich_settings, Exec::Blocking);
  r.post("/api/settings/ostrich/test", test_ostrich, Exec::Blocking);
  r.put("/api/settings/preferences", update_preferences, Exec::Blocking);
  r.get("/api/settings/cluster/status", cluster_status, Exec::Blocking);
  r.get("/api/settings/export", export_settings);
  // PUT and POST share one handler, so a change to the import applies to both.
  r.put("/api/settings/import", import_settings);
  r.post("/api/settings/import", import_settings);
}

}  // namespace tolvane::api::routes

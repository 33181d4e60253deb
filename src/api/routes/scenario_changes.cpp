// Scenario routes that change stored scenarios: update, duplicate, combine, delete, and
// the upload and removal of replacement files. The scenario service does the work;
// the hub answers only whether a live batch still has to run the scenario.
#include "api/routes/route_table.hpp"
#include "api/routes/scenario_queries.hpp"
#include "api/extract.hpp"
#include "app_state.hpp"
#include "core/app_error.hpp"
#include "core/body.hpp"
#include "core/body_shape.hpp"
#include "core/json.hpp"
#include "services/project_store/project_store.hpp"
#include "services/scenarios/changes.hpp"
#include "services/scenarios/records.hpp"
#include "services/scenarios/scenario_hub.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <type_traits>

namespace tolvane::api::routes {

namespace {

// A replacement file may be a whole forcing record.
constexpr std::size_t kScenarioFileBodyLimit = std::size_t{1} << 30;

struct ScenarioFileQuery {
  std::string target;
};

const body::Shape<ScenarioFileQuery>& body_shape(std::type_identity<ScenarioFileQuery>) {
  static const body::Shape<ScenarioFileQuery> shape("ScenarioFileQuery",
                                                    {body::member("target", &ScenarioFileQuery::target)});
  return shape;
}

Response scenario_update(const AppState& state, Request& req) {
  return Response::json(scenarios::update(*state.projects, *state.scenarios, req.param(0), read_body<scenarios::ScenarioUpdate>(req)));
}

Response scenario_duplicate(const AppState& state, Request& req) {
  return Response::json(scenarios::duplicate(*state.projects, req.param(0)));
}

Response scenario_combine(const AppState& state, Request& req) {
  const auto request = read_body<scenarios::ScenarioCombine>(req);
  limit_list(request.scenario_ids.size(), kMostCombinedScenarios, "Combine", "scenarios at a time");
  return Response::json(scenarios::combine(*state.projects, request));
}

Response scenario_delete(const AppState& state, Request& req) {
  return Response::json(scenarios::delete_scenario(*state.projects, *state.scenarios, req.param(0)));
}

// The last "target" and "file" parts of the form; the file's bytes stay in the body.
struct ScenarioUpload {
  std::optional<std::string> target;
  std::optional<FormPart> file;
};

ScenarioUpload read_upload(const Request& req) {
  ScenarioUpload upload;
  try {
    for (auto& part : multipart_form(req)) {
      if (part.name == "target") upload.target = form_text(part);
      else if (part.name == "file") upload.file = std::move(part);
    }
  } catch (const MultipartError& e) {
    // Also a body past the limit: this upload answers it as any unreadable form.
    throw AppError::bad_request(fmt::format("Upload failed: {}", e.what()));
  }
  if (!upload.target) throw AppError::bad_request("Say which model file this replaces.");
  if (!upload.file) throw AppError::bad_request("No file was uploaded.");
  return upload;
}

Response scenario_file_upload(const AppState& state, Request& req) {
  const ScenarioUpload upload = read_upload(req);
  const std::string name = upload.file->filename.value_or("upload");
  return Response::json(scenarios::upload_file(*state.projects, *state.scenarios, req.param(0), *upload.target, name, upload.file->bytes));
}

Response scenario_file_remove(const AppState& state, Request& req) {
  return Response::json(
      scenarios::remove_file(*state.projects, *state.scenarios, req.param(0), query_as<ScenarioFileQuery>(req).target));
}

// The project whose gate a change of the scenario holds; none for an id that finds no
// scenario, whose handler then answers why.
std::optional<std::string> scenario_project(const AppState& state, const Request& req) {
  try {
    return scenarios::find(*state.projects, req.param(0)).base_project_id;
  } catch (const AppError&) {
    return std::nullopt;
  }
}

}  // namespace

void add_scenario_change_routes(Router& r) {
  // Each of these removes output folders or copies replacement files of up to 1 GiB:
  // off the connection threads.
  // An update and a removal hold the scenario's project's gate: they wait their turn for it
  // without a thread, as the model file writers do.
  r.gated("PUT", "/api/scenarios/{scenario_id}", scenario_update, scenario_project);
  r.gated("DELETE", "/api/scenarios/{scenario_id}", scenario_delete, scenario_project);
  r.post("/api/scenarios/{scenario_id}/duplicate", scenario_duplicate, Exec::Blocking);
  r.post("/api/scenarios/combine", scenario_combine, Exec::Blocking);
  r.post_multipart("/api/scenarios/{scenario_id}/files", scenario_file_upload, Exec::Blocking);
  r.del("/api/scenarios/{scenario_id}/files", scenario_file_remove, Exec::Blocking);
  r.body_limit("/api/scenarios/{scenario_id}/files", kScenarioFileBodyLimit);
}

}  // namespace tolvane::api::routes

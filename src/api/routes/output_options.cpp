// Output option routes of a project: the options document and applying a preset.
#include "api/routes/route_table.hpp"
#include "api/server/extract.hpp"
#include "app_state.hpp"
#include "core/body.hpp"
#include "services/output_options/output_options.hpp"

namespace tolvane::api::routes {

namespace {

const body::Type& preset_shape() {
  static const body::Type shape = body::record("PresetBody", {body::required("preset_id", body::string())});
  return shape;
}

Response output_options(const AppState& state, Request& req) {
  return Response::json(tolvane::output_options::payload(*state.projects, req.param(0)));
}

Response apply_output_preset(const AppState& state, Request& req) {
  auto body = json_body(req, preset_shape());
  std::string_view preset_id = body.as_object().at("preset_id").as_string();
  return Response::json(tolvane::output_options::apply_preset(*state.projects, req.param(0), preset_id));
}

}  // namespace

void add_output_options_routes(Router& r) {
  r.get("/api/projects/{project_id}/output-options", output_options);
  r.post("/api/projects/{project_id}/output-options/apply-preset", apply_output_preset);
}

}  // namespace tolvane::api::routes

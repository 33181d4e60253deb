// Output option routes of a project: the options document and applying a preset.
#include "api/routes/route_table.hpp"
#include "api/extract.hpp"
#include "app_state.hpp"
#include "core/body_shape.hpp"
#include "services/output_options/output_options.hpp"

#include <string>
#include <type_traits>

namespace tolvane::api::routes {

namespace {

// Answers with a project's output options document and applies a preset to it. Both handlers pass
// the shared project store and the project id from the path to the output options service and
// return its result as JSON. The preset id comes from the request body, which is read through its
// shape before the service is called.
struct PresetBody {
  std::string preset_id;
};

// The tag argument carries no data; its type alone picks this overload. The shape is built once,
// on the first call.
const body::Shape<PresetBody>& body_shape(std::type_identity<PresetBody>) {
  static const body::Shape<PresetBody> shape("PresetBody", {body::member("preset_id", &PresetBody::preset_id)});
  return shape;
}

Response output_options(const AppState& state, Request& req) {
  return Response::json(tolvane::output_options::payload(*state.projects, req.param(0)));
}

Response apply_output_preset(const AppState& state, Request& req) {
  const auto body = read_body<PresetBody>(req);
  return Response::json(tolvane::output_options::apply_preset(*state.projects, req.param(0), body.preset_id));
}

}  // namespace

void add_output_options_routes(Router& r) {
  r.get("/api/projects/{project_id}/output-options", output_options);
  r.post("/api/projects/{project_id}/output-options/apply-preset", apply_output_preset);
}

}  // namespace tolvane::api::routes

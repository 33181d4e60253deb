// Template routes: the model structure templates, and writing one into a project's model
// folder; two fixed answers for the template pages.
#include "api/routes/route_table.hpp"
#include "api/extract.hpp"
#include "app_state.hpp"
#include "core/app_error.hpp"
#include "core/body_shape.hpp"
#include "core/json.hpp"
#include "services/templates/apply.hpp"
#include "services/templates/catalogue.hpp"

#include <string>
#include <type_traits>

namespace tolvane::api::routes {

namespace {

// Both members are required, unlike the optional path of a settings update: they carry what the
// other apply route takes from its URL.
struct TemplateApplyBody {
  std::string project_id;
  std::string template_id;
};

const body::Shape<TemplateApplyBody>& body_shape(std::type_identity<TemplateApplyBody>) {
  static const body::Shape<TemplateApplyBody> shape(
      "TemplateApplyBody", {body::member("project_id", &TemplateApplyBody::project_id),
                            body::member("template_id", &TemplateApplyBody::template_id)});
  return shape;
}

Response list_templates(const AppState&, Request&) { return Response::json(templates::list_structure_templates()); }

Response list_templates_wrapped(const AppState&, Request&) {
  json::array list = templates::list_structure_templates();
  // Taken before the list is moved into the answer, since the moved-from array no longer tells how
  // many templates there were.
  std::uint64_t count = list.size();
  json::object o;
  o["templates"] = std::move(list);
  o["count"] = count;
  return Response::json(o);
}

// Searches the whole list for the id, which decode_params has already percent-decoded. An entry
// whose id is missing or not a string is passed over rather than failing the request.
Response get_template(const AppState&, Request& req) {
  const std::string& id = req.param(0);
  for (auto& t : templates::list_structure_templates()) {
    const json::value* tid = json::find(t.as_object(), "id");
    if (tid && tid->is_string() && tid->get_string() == id) return Response::json(t);
  }
  // run_handler catches this and turns it into a JSON answer with the error's own status.
  throw AppError::not_found("Unknown template: " + id);
}

Response climate_zones(const AppState&, Request&) {
  return Response::json(json::object{{"zones", json::array{"temperate", "continental", "arid", "tropical"}}});
}

Response regional_params(const AppState&, Request&) {
  json::object o;
  // Kept as an empty object, so a client can read the member the same way whether or not it holds
  // anything.
  o["parameters"] = json::object{};
  o["message"] = "Regional parameter lookup is not enabled in this build";
  return Response::json(o);
}

Response apply_template_body(const AppState& state, Request& req) {
  const auto body = read_body<TemplateApplyBody>(req);
  return Response::json(templates::apply_template_to_project(*state.projects, body.project_id, body.template_id));
}

Response apply_template(const AppState& state, Request& req) {
  // Parameters are numbered in the order of the URL, template first, while the service wants the
  // project first. For /api/templates/a/apply/b, param(0) is "a" and param(1) is "b". Both are
  // strings, so swapping them would still compile.
  return Response::json(templates::apply_template_to_project(*state.projects, req.param(1), req.param(0)));
}

}  // namespace

void add_templates_routes(Router& r) {
  // The two list routes give the same templates in different forms: a bare array here, an object
  // with a count under /list.
  r.get("/api/templates", list_templates, Exec::Inline);
  r.get("/api/templates/list", list_templates_wrapped, Exec::Inline);
  r.post("/api/templates/apply", apply_template_body);
  r.get("/api/templates/climate-zones", climate_zones);
  r.get("/api/templates/regional-params", regional_params);
  r.get("/api/templates/{template_id}", get_template);
  r.post("/api/templates/{template_id}/apply/{project_id}", apply_template);
}

}  // namespace tolvane::api::routes

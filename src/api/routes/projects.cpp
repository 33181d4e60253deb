// Project routes: list, create, open, read, change and remove projects, describe their
// model folder and keep their preference overrides.
#include "api/routes/route_table.hpp"
#include "api/extract.hpp"
#include "app_state.hpp"
#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/body_shape.hpp"
#include "services/calibration/calibration_hub.hpp"
#include "services/execution/execution_hub.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/project_store/project_store.hpp"
#include "services/scenarios/scenario_hub.hpp"
#include "services/templates/apply.hpp"
#include "services/templates/catalogue.hpp"

#include <boost/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <type_traits>

namespace tolvane::api::routes {

namespace {

namespace fs = std::filesystem;

struct OpenFolderRequest {
  std::string path;
};

const body::Shape<OpenFolderRequest>& body_shape(std::type_identity<OpenFolderRequest>) {
  static const body::Shape<OpenFolderRequest> shape("OpenFolderRequest",
                                                    {body::member("path", &OpenFolderRequest::path)});
  return shape;
}

struct PrimaryRviBody {
  std::string primary_rvi;
};

const body::Shape<PrimaryRviBody>& body_shape(std::type_identity<PrimaryRviBody>) {
  static const body::Shape<PrimaryRviBody> shape("PrimaryRviBody",
                                                 {body::member("primary_rvi", &PrimaryRviBody::primary_rvi)});
  return shape;
}

struct RemoveProjectQuery {
  bool delete_files = false;
};

const body::Shape<RemoveProjectQuery>& body_shape(std::type_identity<RemoveProjectQuery>) {
  static const body::Shape<RemoveProjectQuery> shape(
      "RemoveProjectQuery", {body::member_or("delete_files", &RemoveProjectQuery::delete_files, false)});
  return shape;
}

Response project_answer(const project_store::Project& p, int status = 200) { return Response::json(project_store::to_json(p), status); }

Response list_projects(const AppState& state, Request&) {
  std::vector<project_store::ProjectStore::UnreadableProject> unreadable;
  boost::json::array out;
  for (const auto& p : state.projects->list(&unreadable)) {
    auto o = project_store::to_json(p);
    o["app_copy"] = state.projects->is_app_copy(p);
    out.push_back(std::move(o));
  }
  // Listed with why it cannot be opened, never left out without a word.
  for (const auto& u : unreadable) out.push_back(boost::json::object{{"id", u.id}, {"name", u.id}, {"error", u.error}});
  return Response::json(out);
}

Response create_project(const AppState& state, Request& req) {
  auto request = read_body<project_store::ProjectCreate>(req);
  // A model type that names a structure template gets its model files at once.
  if (auto template_id = templates::template_id_for_model_type(request.model_type))
    return project_answer(templates::create_project_with_template(*state.projects, request, *template_id), 201);
  return project_answer(state.projects->create(request), 201);
}

// "main_rvi_note": with two .rvi files Raven could be started with, the sentence naming the one run.
void add_main_rvi_note(boost::json::object& answer, const project_store::ProjectStore& store,
                       const project_store::Project& p) {
  if (auto note = model_reader::main_rvi_note(store.model_dir(p.id), p.primary_rvi)) answer["main_rvi_note"] = *note;
}

Response open_folder(const AppState& state, Request& req) {
  const project_store::Project p = state.projects->open_folder(read_body<OpenFolderRequest>(req).path);
  auto answer = project_store::to_json(p);
  add_main_rvi_note(answer, *state.projects, p);
  return Response::json(answer, 201);
}

Response open_hbv_example(const AppState& state, Request&) {
  project_store::ProjectCreate request;
  request.name = "Simple Lumped HBV Example";
  request.description = "Writable copy of the bundled simple lumped HBV example.";
  request.model_type = "HBV";
  const fs::path example = templates::resolve_example_root(state.resource_dir);
  std::error_code ec;
  if (!fs::is_directory(example, ec))  // without the installed example the model is written from the HBV-EC template
    return project_answer(templates::create_project_with_template(*state.projects, request, "hbv_ec"), 201);
  return project_answer(state.projects->create(request, [&](const project_store::ProjectStore::NewProjectFolders& f) {
    state.projects->copy_example_files(example, f.workspace);
  }), 201);
}

Response get_project(const AppState& state, Request& req) { return project_answer(state.projects->load(req.param(0))); }

Response update_project(const AppState& state, Request& req) {
  const std::string& id = req.param(0);
  auto request = read_body<project_store::ProjectCreate>(req);
  return project_answer(state.projects->update(id, request));
}

Response remove_project(const AppState& state, Request& req) {
  const std::string& id = req.param(0);
  const bool delete_files = query_as<RemoveProjectQuery>(req).delete_files;
  // Held across the busy check and the deletion; work that starts on a project holds it
  // too, so nothing can start in between.
  auto gate = state.projects->hold_project(id);
  project_store::Project p = state.projects->load(id);
  if (project_is_busy(state, id))
    throw AppError::conflict("Something is running on this project. Stop it, then remove the project.");
  bool files_deleted = state.projects->remove(id, delete_files);
  boost::json::object o;
  o["removed"] = true;
  o["files_deleted"] = files_deleted;
  o["folder"] = p.workspace_path ? boost::json::value(*p.workspace_path) : boost::json::value(nullptr);
  return Response::json(o);
}

Response model_path(const AppState& state, Request& req) {
  auto answer = state.projects->model_path_info(req.param(0));
  add_main_rvi_note(answer, *state.projects, state.projects->load(req.param(0)));
  return Response::json(answer);
}

// What the program did to the project on its own, as at a start after a kill.
Response project_activity(const AppState& state, Request& req) {
  state.projects->load(req.param(0));
  boost::json::object answer;
  answer["activity"] = state.projects->activity(req.param(0));
  return Response::json(answer);
}

Response import_inventory(const AppState& state, Request& req) {
  auto answer = state.projects->import_inventory(req.param(0));
  // The .rvt Raven reads, not the first by name.
  const model_reader::Model model = model_reader::read_project(*state.projects, req.param(0));
  const model_reader::ModelFile* rvt = model.main(model_reader::Kind::Rvt);
  answer["primary_rvt"] = rvt && rvt->readable() ? boost::json::value(rvt->label) : boost::json::value(nullptr);
  return Response::json(answer);
}

Response set_primary_rvi(const AppState& state, Request& req) {
  const std::string& id = req.param(0);
  const auto body = read_body<PrimaryRviBody>(req);
  // Which .rvi runs is part of the model that live work runs.
  auto gate = state.projects->hold_for_model_write(id, "choosing another main .rvi file");
  files::refuse_nul(body.primary_rvi);
  // Raven is started with this name in the model folder: any other text only fails the run later.
  const auto rvis = project_store::rvi_names(state.projects->model_dir(id));
  if (std::find(rvis.begin(), rvis.end(), body.primary_rvi) == rvis.end())
    throw AppError::bad_request(fmt::format("“{}” is not a .rvi file in the model folder.", body.primary_rvi));
  return project_answer(state.projects->set_primary_rvi(id, body.primary_rvi));
}

Response project_preferences(const AppState& state, Request& req) {
  return Response::json(state.projects->preferences(req.param(0)));
}

Response update_project_preferences(const AppState& state, Request& req) {
  const std::string& id = req.param(0);
  auto body = json_body(req, body::any());
  return Response::json(state.projects->update_preferences(id, body));
}

}  // namespace

void add_projects_routes(Router& r) {
  // Creating, opening and removing copy or delete whole folders: they run on the blocking pool.
  r.get("/api/projects", list_projects, Exec::Blocking);
  r.post("/api/projects", create_project, Exec::Blocking);
  r.post("/api/projects/open-folder", open_folder, Exec::Blocking);
  r.post("/api/projects/examples/simple-lumped-hbv/open", open_hbv_example, Exec::Blocking);
  r.get("/api/projects/{project_id}", get_project);
  r.put("/api/projects/{project_id}", update_project);
  r.del("/api/projects/{project_id}", remove_project, Exec::Blocking);
  r.get("/api/projects/{project_id}/model-path", model_path);
  r.get("/api/projects/{project_id}/import-inventory", import_inventory);
  r.get("/api/projects/{project_id}/activity", project_activity);
  r.put("/api/projects/{project_id}/primary-rvi", set_primary_rvi, Exec::Gated);
  r.get("/api/projects/{project_id}/preferences", project_preferences);
  r.put("/api/projects/{project_id}/preferences", update_project_preferences);
}

}  // namespace tolvane::api::routes

// The actions on stored files: the quality check, attaching a series to the model and
// merging forcing files into one block. The two writers hold the write lock around their
// service call only; their bodies are read before it.
#include "api/routes/project_data/names.hpp"
#include "api/routes/project_data/router.hpp"
#include "api/routes/project_data/series_columns.hpp"
#include "app_state.hpp"
#include "core/body.hpp"
#include "core/json.hpp"
#include "services/data_pipeline/attach.hpp"
#include "services/data_quality/stored_files.hpp"
#include "services/project_store/project_store.hpp"

#include <mutex>
#include <optional>
#include <string>

namespace tolvane::api::project_data {

namespace {

const body::Type& quality_check_request() {
  static const body::Type shape = body::record(
      "QualityCheckRequest", with_series_columns({body::required("data_file", body::string())}), body::Forms::ObjectOnly);
  return shape;
}

Response quality_check(const AppState& state, Request& req) {
  json::value body = json_body(req, quality_check_request());
  const auto& o = body.as_object();
  check_names(o, {"data_file"});
  return Response::json(data_quality::quality_check(*state.projects, req.param(0), o.at("data_file").as_string(),
                                                    series_columns(o)));
}

const body::Type& attach_request() {
  static const body::Type shape = body::record(
      "AttachRequest",
      {body::required("source_file", body::string()), body::defaulted("role", body::optional(body::string())),
       body::defaulted("target_name", body::optional(body::string()))},
      body::Forms::ObjectOrFullArray);
  return shape;
}

const body::Type& merge_request() {
  static const body::Type shape = body::record(
      "MergeRequest",
      {body::required("precip_file", body::string()), body::defaulted("temp_max_file", body::optional(body::string())),
       body::defaulted("temp_min_file", body::optional(body::string())),
       body::defaulted("target_name", body::optional(body::string()))},
      body::Forms::ObjectOrFullArray);
  return shape;
}

// A text field of a read body; absent when it was absent or null.
std::optional<std::string> optional_text(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v ? std::optional<std::string>(std::string(v->as_string())) : std::nullopt;
}

Response attach_to_model(const AppState& state, Request& req) {
  json::value body = json_body(req, attach_request());
  const auto& o = body.as_object();
  check_names(o, {"source_file", "target_name"});
  const std::string role = optional_text(o, "role").value_or("forcing");
  std::lock_guard lock(*state.write_lock);
  return Response::json(data_pipeline::attach_to_model(*state.projects, req.param(0), o.at("source_file").as_string(),
                                                       role, optional_text(o, "target_name")));
}

Response merge_forcing(const AppState& state, Request& req) {
  json::value body = json_body(req, merge_request());
  const auto& o = body.as_object();
  check_names(o, {"precip_file", "temp_max_file", "temp_min_file", "target_name"});
  std::lock_guard lock(*state.write_lock);
  return Response::json(data_pipeline::merge_forcing(*state.projects, req.param(0), optional_text(o, "precip_file"),
                                                     optional_text(o, "temp_max_file"),
                                                     optional_text(o, "temp_min_file"), optional_text(o, "target_name")));
}

}  // namespace

void add_action_routes(Router& r) {
  r.post(path("/quality-check"), quality_check, Exec::Blocking);
  r.post(path("/attach-to-model"), attach_to_model, Exec::Blocking);
  r.post(path("/merge-forcing"), merge_forcing, Exec::Blocking);
}

}  // namespace tolvane::api::project_data

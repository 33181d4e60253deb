// The actions on stored files: the quality check, attaching a series to the model and
// merging forcing files into one block. The two writers hold the write lock around their
// service call only; their bodies are read before it.
#include "api/routes/project_data/names.hpp"
#include "api/routes/project_data/router.hpp"
#include "api/routes/project_data/series_columns.hpp"
#include "app_state.hpp"
#include "core/body_shape.hpp"
#include "core/json.hpp"
#include "services/data_pipeline/attach.hpp"
#include "services/data_quality/stored_files.hpp"
#include "services/project_store/project_store.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

namespace tolvane::api::routes::project_data {

namespace {

// Turns three POST bodies into service calls on a project's stored files. Each handler reads its
// body through the shape declared beside its struct, checks the file names in it, and only then
// calls the service with the project store and the id from the path. The two writers also take the
// shared write lock and then a hold on the project, and keep both until the response is built; the
// quality check takes neither.
struct QualityCheckRequest {
  std::string data_file;
  data_quality::SeriesColumns columns;
};

const body::Shape<QualityCheckRequest>& body_shape(std::type_identity<QualityCheckRequest>) {
  // The column names sit beside data_file at the top level of the body, yet land in the nested
  // columns: {"data_file": "q.csv", "value_col": "flow"} sets columns.value_col to "flow" and
  // leaves timestamp_col at its default.
  static const body::Shape<QualityCheckRequest> shape(
      "QualityCheckRequest",
      with_series_columns<QualityCheckRequest>({body::member("data_file", &QualityCheckRequest::data_file)},
                                               &QualityCheckRequest::columns),
      body::Forms::ObjectOnly, body::UnknownKeys::Refuse);
  return shape;
}

Response quality_check(const AppState& state, Request& req) {
  const auto body = read_body<QualityCheckRequest>(req);
  check_name(body.data_file);
  return Response::json(data_quality::quality_check(*state.projects, req.param(0), body.data_file, body.columns));
}

struct AttachRequest {
  std::string source_file;
  std::optional<std::string> role;
  std::optional<std::string> target_name;
};

const body::Shape<AttachRequest>& body_shape(std::type_identity<AttachRequest>) {
  using body::member_or;
  static const body::Shape<AttachRequest> shape(
      "AttachRequest",
      {body::member("source_file", &AttachRequest::source_file), member_or("role", &AttachRequest::role),
       member_or("target_name", &AttachRequest::target_name)},
      body::Forms::ObjectOrFullArray, body::UnknownKeys::Refuse);
  return shape;
}

struct MergeRequest {
  std::string precip_file;
  std::optional<std::string> temp_max_file;
  std::optional<std::string> temp_min_file;
  std::optional<std::string> target_name;
};

const body::Shape<MergeRequest>& body_shape(std::type_identity<MergeRequest>) {
  using body::member_or;
  static const body::Shape<MergeRequest> shape(
      "MergeRequest",
      {body::member("precip_file", &MergeRequest::precip_file), member_or("temp_max_file", &MergeRequest::temp_max_file),
       member_or("temp_min_file", &MergeRequest::temp_min_file), member_or("target_name", &MergeRequest::target_name)},
      body::Forms::ObjectOrFullArray, body::UnknownKeys::Refuse);
  return shape;
}

Response attach_to_model(const AppState& state, Request& req) {
  const auto body = read_body<AttachRequest>(req);
  check_name(body.source_file);
  check_name_if_given(body.target_name);
  // Only an absent role becomes "forcing"; an empty text that was sent is passed on as it is.
  const std::string role = body.role.value_or("forcing");
  // The mutex comes first and the project hold second, as in the other writers of the data routes.
  // Two writers taking them in opposite orders could each wait for the other.
  std::lock_guard lock(*state.write_lock);
  // The result needs a name: a temporary would be destroyed at the end of this statement, before
  // the service runs.
  auto gate = state.projects->hold_while_idle(req.param(0), "writing imported data into the model");
  return Response::json(
      data_pipeline::attach_to_model(*state.projects, req.param(0), body.source_file, role, body.target_name));
}

Response merge_forcing(const AppState& state, Request& req) {
  const auto body = read_body<MergeRequest>(req);
  check_name(body.precip_file);
  // Only the precipitation file is required. A name left out skips its check and reaches the
  // service as an empty optional.
  check_name_if_given(body.temp_max_file);
  check_name_if_given(body.temp_min_file);
  check_name_if_given(body.target_name);
  std::lock_guard lock(*state.write_lock);
  auto gate = state.projects->hold_while_idle(req.param(0), "writing imported data into the model");
  return Response::json(data_pipeline::merge_forcing(*state.projects, req.param(0), body.precip_file,
                                                     body.temp_max_file, body.temp_min_file, body.target_name));
}

}  // namespace

void add_action_routes(Router& r) {
  // path puts "/api/data/{project_id}" in front of each text, which is why param(0) is the project
  // id in these handlers.
  r.post(path("/quality-check"), quality_check, Exec::Blocking);
  r.post(path("/attach-to-model"), attach_to_model, Exec::Gated);
  r.post(path("/merge-forcing"), merge_forcing, Exec::Gated);
}

}  // namespace tolvane::api::routes::project_data

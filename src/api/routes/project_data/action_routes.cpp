// The actions on one stored file: the quality check, and (once wired) attaching a series to
// the model and merging forcing files into one block.
#include "api/routes/project_data/router.hpp"
#include "api/routes/project_data/series_columns.hpp"
#include "app_state.hpp"
#include "core/body.hpp"
#include "core/json.hpp"
#include "services/data_quality/stored_files.hpp"
#include "services/project_store/project_store.hpp"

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
  return Response::json(data_quality::quality_check(*state.projects, req.param(0), o.at("data_file").as_string(),
                                                    series_columns(o)));
}

}  // namespace

void add_action_routes(Router& r) { r.post(path("/quality-check"), quality_check, Exec::Blocking); }

}  // namespace tolvane::api::project_data

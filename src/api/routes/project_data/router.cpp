#include "api/routes/project_data/router.hpp"

#include "api/routes/route_table.hpp"

// The entry the route table calls.
void tolvane::api::routes::add_project_data_routes(Router& r) {
  // The upload routes come first: only they carry the upload body limit.
  project_data::add_upload_routes(r);
  project_data::add_query_routes(r);
  project_data::add_action_routes(r);
}

namespace tolvane::api::routes::project_data {

AppError multipart_error(const MultipartError& e) {
  if (e.body_too_large()) return AppError::payload_too_large("Upload exceeds 20 MB.");
  return AppError::bad_request(e.what());
}

std::string path(std::string_view relative) { return std::string(kPrefix) + std::string(relative); }

}  // namespace tolvane::api::routes::project_data

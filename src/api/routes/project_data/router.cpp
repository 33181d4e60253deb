#include "api/routes/project_data/router.hpp"

namespace tolvane::api::routes::project_data {

void add_routes(Router& r) {
  // The upload routes come first: only they carry the upload body limit.
  add_upload_routes(r);
  add_query_routes(r);
  add_action_routes(r);
}

AppError multipart_error(const MultipartError& e) {
  if (e.body_too_large()) return AppError::payload_too_large("Upload exceeds 20 MB.");
  return AppError::bad_request(e.what());
}

std::string path(std::string_view relative) { return std::string(kPrefix) + std::string(relative); }

}  // namespace tolvane::api::routes::project_data

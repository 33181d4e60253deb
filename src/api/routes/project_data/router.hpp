#pragma once
// The data routes of one project, all under "/api/data/{project_id}": five upload routes,
// eight queries on the stored files and three actions on them.
#include "api/extract.hpp"
#include "api/router.hpp"
#include "core/app_error.hpp"

#include <cstddef>
#include <string>

namespace tolvane::api::routes::project_data {

inline constexpr std::string_view kPrefix = "/api/data/{project_id}";
// The whole body of an upload: a 20 MiB file plus 64 KiB for the form around it.
inline constexpr std::size_t kUploadBodyLimit = 20 * 1024 * 1024 + 64 * 1024;

// A body over the route's limit is 413 "Upload exceeds 20 MB."; anything else the
// reader's own text as a 400.
AppError multipart_error(const MultipartError& e);

// The route's full path.
std::string path(std::string_view relative);

// The whole family, as the route table registers it.
void add_routes(Router& r);
void add_upload_routes(Router& r);
void add_query_routes(Router& r);
void add_action_routes(Router& r);

}  // namespace tolvane::api::routes::project_data

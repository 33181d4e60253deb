#include "api/routes/route_table.hpp"

namespace tolvane::api::routes {

Router router() {
  Router r;
  add_service_routes(r);
  return r;
}

}  // namespace tolvane::api::routes

// The files of the embedded interface, served in browser mode, and the answer to a path no
// route or file has.
#include "api/connection.hpp"
#include "api/token.hpp"

#include <boost/json/object.hpp>

#include <string>

namespace tolvane::api {

Response not_found_json(std::string_view path) {
  boost::json::object o;
  o["detail"] = "No API route for " + std::string(path.empty() ? "/" : path);
  return Response::json(o, 404);
}

Response serve_interface_file(const ServerCtx& ctx, const Request& req) {
  auto asset = ctx.options.interface_file ? ctx.options.interface_file(req.path) : std::nullopt;
  if (!asset && ctx.options.interface_file) asset = ctx.options.interface_file("/index.html");
  if (!asset) return not_found_json(req.path);
  Response res = Response::bytes(std::string(asset->content_type), std::string(asset->bytes));
  if (auto t = query_param(req.query, "token"); t && token_matches(*t, ctx.options.token))
    res.headers.emplace_back("Set-Cookie", std::string(kTokenCookie) + "=" + ctx.options.token +
                                               "; Path=/; HttpOnly; SameSite=Strict");
  return res;
}

}  // namespace tolvane::api

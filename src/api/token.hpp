#pragma once
// The per-launch token every /api/ request must carry: in an Authorization header
// ("Bearer ..."), the cookie the interface page sets, or, on a WebSocket upgrade only,
// the query ("token=...").
#include "api/http.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::api {

// Compared in constant time; an empty expected token matches nothing.
bool token_matches(std::string_view given, std::string_view expected);
// The decoded value of the first `key` in a query string.
std::optional<std::string> query_param(std::string_view query, std::string_view key);
// Paths that need no token: everything outside /api/ and the health probes.
bool token_exempt(std::string_view path);
bool is_websocket_upgrade(const Request& req);
bool has_token(const Request& req, const std::string& token);

}  // namespace tolvane::api

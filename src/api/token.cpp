// The per-launch token, looked for in the three places a request may carry it.
#include "api/token.hpp"

#include "api/server.hpp"
#include "core/body.hpp"
#include "core/text.hpp"

namespace tolvane::api {

namespace {

std::optional<std::string> cookie_value(std::string_view cookies, std::string_view name) {
  while (!cookies.empty()) {
    auto semi = cookies.find(';');
    auto item = cookies.substr(0, semi);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    auto eq = item.find('=');
    if (eq != std::string_view::npos && item.substr(0, eq) == name) return std::string(item.substr(eq + 1));
    if (semi == std::string_view::npos) break;
    cookies.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

}  // namespace

bool token_matches(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size() || expected.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return diff == 0;
}

std::optional<std::string> query_param(std::string_view query, std::string_view key) {
  for (auto& pair : body::query_pairs(query))
    if (pair.key == key) return std::move(pair.value);
  return std::nullopt;
}

bool token_exempt(std::string_view path) {
  return !path.starts_with("/api/") || path == "/api/health" || path == "/api/ready" ||
         path == "/api/monitoring/health";
}

bool is_websocket_upgrade(const Request& req) {
  auto upgrade = req.header("Upgrade");
  return upgrade && text::iequals_ascii(text::trim(*upgrade), "websocket");
}

bool has_token(const Request& req, const std::string& token) {
  // The scheme is case-insensitive: "bearer" is as good as "Bearer".
  if (auto auth = req.header("Authorization"); auth && text::istarts_with_ascii(*auth, "Bearer "))
    if (token_matches(auth->substr(7), token)) return true;
  // A browser's WebSocket cannot send a header: only an upgrade may carry the token in its
  // address, where every other request would leave it in logs and histories for nothing.
  if (is_websocket_upgrade(req))
    if (auto q = query_param(req.query, "token"); q && token_matches(*q, token)) return true;
  if (auto c = req.header("Cookie"))
    if (auto v = cookie_value(*c, kTokenCookie); v && token_matches(*v, token)) return true;
  return false;
}

}  // namespace tolvane::api

#pragma once
// Request and response as the route handlers see them. Deliberately free of Beast and
// Asio so that the route families compile quickly.
#include "core/text_parts.hpp"

#include <boost/json/value.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::api {

class Peer;

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string path;    // as sent, still percent-encoded, without the query
  std::string query;   // raw query string, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set when the body went past the route's limit (multipart routes only: the handler
  // learns it when it reads the form).
  bool body_too_large = false;
  // Percent-decoded path parameters, in the order they stand in the path.
  std::vector<std::string> params;
  // The connection's client while the handler runs (api/peer.hpp); null outside a
  // served connection.
  std::shared_ptr<Peer> peer;

  std::optional<std::string_view> header(std::string_view name) const;
  const std::string& param(std::size_t i) const { return params.at(i); }
};

struct Response {
  int status = 200;
  std::string content_type;  // empty: no Content-Type header
  std::string body;
  // Set instead of `body` for a large answer sent as its pieces stand (see TextParts).
  TextParts body_parts;
  std::vector<std::pair<std::string, std::string>> headers;

  static Response json(const boost::json::value& v, int status = 200);
  static Response text(int status, std::string text);
  static Response empty(int status);
  static Response bytes(std::string content_type, std::string body);
  static Response parts(std::string content_type, TextParts parts);
};

// A request the HTTP layer refuses before the handler runs: plain text with its own status
// (unreadable body, path or query). Handlers never build the "detail" body for these.
struct Rejection {
  int status;
  std::string message;
};

// The entity tags an If-Match header lists, without their quotes, "*" standing for any
// current file; nothing without the header. The comparison is strong: a weak tag ("W/")
// never matches, so it is left out (a header of weak tags alone matches nothing). A header
// that lists no tag, or is not a list of tags, throws AppError (BadRequest).
std::optional<std::vector<std::string>> if_match_tags(const Request& req);

// Percent-decodes a path segment or form value; "+" becomes a blank only when asked. Each
// "%" with two hexadecimal digits after it is one byte, decoded once ("%2541" is "%41");
// any other "%" stays. Nothing when the bytes are not UTF-8.
std::optional<std::string> percent_decode(std::string_view in, bool plus_is_space);

}  // namespace tolvane::api

/*
 * Builds the responses that handlers return, looks up request headers, and decodes percent-escapes
 * either strictly or with repair of bytes that are not UTF-8.
 */
#include "api/server/http.hpp"

#include "core/json.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace tolvane::api {

// The first match wins when a header is repeated; the view points into this request's headers and
// must not outlive them.
std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (text::iequals_ascii(k, name)) return v;
  return std::nullopt;
}

Response Response::json(const boost::json::value& v, int status) {
  return Response{status, "application/json", json::write_compact(v), {}, {}};
}

Response Response::text(int status, std::string text) {
  return Response{status, "text/plain; charset=utf-8", std::move(text), {}, {}};
}

// The empty content type makes to_beast leave out the Content-Type field.
Response Response::empty(int status) { return Response{status, "", "", {}, {}}; }

Response Response::bytes(std::string content_type, std::string body) {
  return Response{200, std::move(content_type), std::move(body), {}, {}};
}

// `body` stays empty: once there are parts, only they are sent.
Response Response::parts(std::string content_type, TextParts parts) {
  return Response{200, std::move(content_type), {}, std::move(parts), {}};
}

// "%FF" decodes to a lone 0xFF byte, so it gives nullopt, which session answers with 400 for a
// path parameter.
std::optional<std::string> percent_decode(std::string_view in, bool plus_is_space) {
  std::string out = text::percent_decode_bytes(in, plus_is_space);
  if (!text::is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::string percent_decode_lossy(std::string_view in, bool plus_is_space) {
  std::string out = text::percent_decode_bytes(in, plus_is_space);
  if (text::is_valid_utf8(out)) return out;
  return text::lossy_utf8(out);
}

}  // namespace tolvane::api

#include "api/server/http.hpp"

#include "core/json.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace tolvane::api {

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

Response Response::empty(int status) { return Response{status, "", "", {}, {}}; }

Response Response::bytes(std::string content_type, std::string body) {
  return Response{200, std::move(content_type), std::move(body), {}, {}};
}

Response Response::parts(std::string content_type, TextParts parts) {
  return Response{200, std::move(content_type), {}, std::move(parts), {}};
}

namespace {

std::string decode_bytes(std::string_view in, bool plus_is_space) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%' && i + 2 < in.size()) {
      int h = hex(in[i + 1]), l = hex(in[i + 2]);
      if (h >= 0 && l >= 0) {
        out.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
      out.push_back(c);
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view in, bool plus_is_space) {
  std::string out = decode_bytes(in, plus_is_space);
  if (!text::is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::string percent_decode_lossy(std::string_view in, bool plus_is_space) {
  std::string out = decode_bytes(in, plus_is_space);
  if (text::is_valid_utf8(out)) return out;
  return text::lossy_utf8(out);
}

}  // namespace tolvane::api

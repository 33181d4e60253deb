/*
 * Builds the response shapes handlers return, finds request headers, and turns an If-Match header
 * into a list of tags. The tag reading shares one view of the header: if_match_tags skips commas
 * and blanks, then next_tag cuts one element off the front and leaves the view at a comma or the
 * end, so each round moves forward.
 */
#include "api/http.hpp"

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace tolvane::api {

// The first match wins, and the view points into the request's own header list, so it lasts only
// while that list is unchanged.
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

constexpr std::string_view kNoTag = "If-Match names no version. Send the version the file was read at.";

std::string_view without_leading_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// One element of the list: `W/"tag"`, `"tag"` or `*`, then blanks and a comma or the end.
// Empty elements ("a, , b") are allowed and skipped, as lists allow.
std::string next_tag(std::string_view& rest, bool& weak) {
  rest = without_leading_blanks(rest);
  weak = rest.starts_with("W/");
  if (weak) rest.remove_prefix(2);
  std::string tag;
  if (!weak && rest.starts_with("*")) {
    tag = "*";
    rest.remove_prefix(1);
  } else {
    const auto close = rest.starts_with("\"") ? rest.find('"', 1) : std::string_view::npos;
    if (close == std::string_view::npos) throw AppError::bad_request(std::string(kNoTag));
    // For `"ab", "c"` close is 3: the tag is the 2 characters from index 1, and 4 characters are
    // then removed, leaving `, "c"`.
    tag = std::string(rest.substr(1, close - 1));
    rest.remove_prefix(close + 1);
  }
  rest = without_leading_blanks(rest);
  if (!rest.empty() && rest.front() != ',') throw AppError::bad_request(std::string(kNoTag));
  return tag;
}

}  // namespace

std::optional<std::vector<std::string>> if_match_tags(const Request& req) {
  const auto header = req.header("If-Match");
  if (!header) return std::nullopt;
  std::vector<std::string> tags;
  // Kept apart from whether tags is empty: `W/"a"` alone is listed and returns an empty vector,
  // while `, ,` lists nothing and throws.
  bool listed = false;
  std::string_view rest = *header;
  for (;;) {
    rest = without_leading_blanks(rest);
    while (rest.starts_with(",")) rest = without_leading_blanks(rest.substr(1));
    if (rest.empty()) break;
    bool weak = false;
    std::string tag = next_tag(rest, weak);
    listed = true;
    if (!weak && !tag.empty()) tags.push_back(std::move(tag));
  }
  if (!listed) throw AppError::bad_request(std::string(kNoTag));
  return tags;
}

std::optional<std::string> percent_decode(std::string_view in, bool plus_is_space) {
  std::string out = text::percent_decode_bytes(in, plus_is_space);
  // Checked after decoding, since a character may be spread over several escapes, as in "%C3%A9".
  if (!text::is_valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace tolvane::api

/*
 * Turns the raw parts of a request into what handlers work with: a JSON value, query values, the
 * parts of a form, or decoded text. The small readers at the top share one cursor convention,
 * moving an index through a string view, and both media types and Content-Disposition values are
 * read with them. JSON and query reading pass the text to the body module and turn its errors into
 * a Rejection with a status and prefix. Form reading takes the boundary from the Content-Type and
 * then walks the body once, and its failures leave as MultipartError instead.
 */
#include "api/extract.hpp"

#include <string_view>
#include <utility>

#include "api/web_encoding.hpp"
#include "core/text.hpp"

namespace tolvane::api {

namespace {

// A Content-Type value: type and subtype in lower case, parameters with lower-case names.
struct MediaType {
  std::string type;
  std::string subtype;
  std::vector<std::pair<std::string, std::string>> params;

  // The name must be given in lower case, since parameter names are stored that way. When a
  // parameter is repeated, the first one wins.
  std::optional<std::string> param(std::string_view name) const {
    for (const auto& [k, v] : params)
      if (k == name) return v;
    return std::nullopt;
  }
};

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

void skip_blanks(std::string_view s, std::size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

// Leaves the index just past the token. An empty token gives nullopt with the index unmoved, so
// the caller still sees the character that stopped it.
std::optional<std::string> read_token(std::string_view s, std::size_t& i) {
  std::size_t start = i;
  while (i < s.size() && is_token_char(s[i])) ++i;
  if (i == start) return std::nullopt;
  return std::string(s.substr(start, i - start));
}

// A token or a quoted string (backslash escapes one character).
std::optional<std::string> read_param_value(std::string_view s, std::size_t& i) {
  if (i >= s.size() || s[i] != '"') return read_token(s, i);
  std::string out;
  // The index starts past the opening quote and must end past the closing one, where the caller
  // expects a blank, a semicolon or the end. Running out of text before the closing quote gives
  // nullopt.
  for (++i; i < s.size(); ++i) {
    if (s[i] == '"') {
      ++i;
      return out;
    }
    // Steps over the backslash so that the character after it is taken literally, which lets \"
    // stand inside the value without ending it.
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out.push_back(s[i]);
  }
  return std::nullopt;
}

// The whole value must parse or nothing is returned. For example, Text/CSV; Charset="UTF-8" gives
// type text, subtype csv and the parameter charset with the value UTF-8. Parameter values keep
// their case, because a multipart boundary has to match the body byte for byte.
std::optional<MediaType> parse_media_type(std::string_view s) {
  std::size_t i = 0;
  skip_blanks(s, i);
  MediaType m;
  auto type = read_token(s, i);
  if (!type || i >= s.size() || s[i] != '/') return std::nullopt;
  ++i;
  auto subtype = read_token(s, i);
  if (!subtype) return std::nullopt;
  m.type = text::to_lower_ascii(*type);
  m.subtype = text::to_lower_ascii(*subtype);
  for (;;) {
    skip_blanks(s, i);
    if (i == s.size()) return m;
    if (s[i] != ';') return std::nullopt;
    ++i;
    skip_blanks(s, i);
    // A trailing semicolon with no parameter after it is accepted.
    if (i == s.size()) return m;
    auto name = read_token(s, i);
    if (!name || i >= s.size() || s[i] != '=') return std::nullopt;
    ++i;
    auto value = read_param_value(s, i);
    if (!value) return std::nullopt;
    m.params.emplace_back(text::to_lower_ascii(*name), std::move(*value));
  }
}

std::optional<MediaType> content_type(const Request& req) {
  auto header = req.header("Content-Type");
  if (!header) return std::nullopt;
  return parse_media_type(*header);
}

// application/json and any application/*+json, whatever their parameters.
bool is_json_content_type(const Request& req) {
  auto m = content_type(req);
  return m && m->type == "application" && (m->subtype == "json" || m->subtype.ends_with("+json"));
}

// An empty boundary counts as missing, so the parser's delimiter is always longer than its two
// dashes.
std::optional<std::string> multipart_boundary(const Request& req) {
  auto m = content_type(req);
  if (!m || m->type != "multipart" || m->subtype != "form-data") return std::nullopt;
  auto boundary = m->param("boundary");
  if (!boundary || boundary->empty()) return std::nullopt;
  return boundary;
}

constexpr const char* kNotJson = "Expected request with `Content-Type: application/json`";
constexpr const char* kSyntaxPrefix = "Failed to parse the request body as JSON: ";
constexpr const char* kDataPrefix = "Failed to deserialize the JSON body into the target type: ";
constexpr const char* kQueryPrefix = "Failed to deserialize query string: ";

// --- multipart ----------------------------------------------------------------------------

[[noreturn]] void malformed(const std::string& what) { throw MultipartError("Malformed multipart body: " + what); }

// The name and file name of a part's Content-Disposition ("form-data; name=...").
void read_disposition(std::string_view value, FormPart& part) {
  std::size_t i = 0;
  skip_blanks(value, i);
  if (!read_token(value, i)) malformed("a Content-Disposition header without a disposition type");
  for (;;) {
    skip_blanks(value, i);
    if (i == value.size()) return;
    if (value[i] != ';') malformed("a Content-Disposition header that cannot be read");
    ++i;
    skip_blanks(value, i);
    if (i == value.size()) return;
    auto name = read_token(value, i);
    if (!name || i >= value.size() || value[i] != '=') malformed("a Content-Disposition header that cannot be read");
    ++i;
    std::optional<std::string> v;
    // Browsers send the names as they are between the quotes (a quote itself as %22).
    if (i < value.size() && value[i] == '"') {
      // A backslash is ordinary text here, unlike in read_param_value, so a file name containing
      // backslashes comes through whole.
      auto end = value.find('"', i + 1);
      if (end == std::string_view::npos) malformed("a Content-Disposition header with an unclosed quote");
      v = std::string(value.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      v = read_token(value, i);
      if (!v) malformed("a Content-Disposition header that cannot be read");
    }
    // Other parameters, filename* among them, are read and dropped. A repeated name or filename
    // overwrites the earlier one.
    auto key = text::to_lower_ascii(*name);
    if (key == "name")
      part.name = std::move(*v);
    else if (key == "filename")
      part.filename = std::move(*v);
  }
}

// The block comes without the blank line that ends it, so its last line has no line break: find
// then gives npos, substr takes the rest, and the emptied block ends the loop.
void read_part_headers(std::string_view block, FormPart& part) {
  while (!block.empty()) {
    auto eol = block.find("\r\n");
    auto line = block.substr(0, eol);
    block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 2);
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) malformed("a part header line without a name and colon");
    auto name = line.substr(0, colon);
    auto value = text::trim(line.substr(colon + 1));
    if (text::iequals_ascii(name, "Content-Disposition"))
      read_disposition(value, part);
    else if (text::iequals_ascii(name, "Content-Type"))
      part.content_type = std::string(value);
  }
}

// Each returned part views into the body, so the body must outlive the parts. With boundary b, the
// body "--b\r\n\r\nhi\r\n--b--" has its content at 7, the next delimiter's line break at 9 and its
// dashes at 11, which gives one part holding "hi".
std::vector<FormPart> parse_multipart(std::string_view body, const std::string& boundary) {
  const std::string delimiter = "--" + boundary;
  // The line break before a boundary belongs to the delimiter, not to the part, so content ends
  // exactly where its sender ended it.
  const std::string next_delimiter = "\r\n" + delimiter;
  std::size_t pos;
  if (body.starts_with(delimiter)) {
    pos = 0;
  } else {
    // Text before the first boundary line is a preamble and is skipped. The step of two then
    // passes the line break, leaving the position on the dashes as in the other branch.
    pos = body.find(next_delimiter);
    if (pos == std::string_view::npos) malformed("no boundary line");
    pos += 2;
  }
  std::vector<FormPart> parts;
  for (;;) {
    // At the top of each round the position is on the first dash of a delimiter that has already
    // been matched, so adding its length stays within the body and the substr below cannot throw.
    pos += delimiter.size();
    if (body.substr(pos, 2) == "--") return parts;  // the closing delimiter; the rest is epilogue
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    if (pos >= body.size()) malformed("the body ends before the closing boundary");
    if (body.substr(pos, 2) != "\r\n") malformed("a boundary line followed by other text");
    pos += 2;
    FormPart part;
    if (body.substr(pos, 2) == "\r\n") {
      pos += 2;  // a part without headers
    } else {
      auto end = body.find("\r\n\r\n", pos);
      if (end == std::string_view::npos) malformed("the headers of a part are incomplete");
      read_part_headers(body.substr(pos, end - pos), part);
      pos = end + 4;
    }
    // A separate search from the start of the content, so a part may hold blank lines of its own.
    auto end = body.find(next_delimiter, pos);
    if (end == std::string_view::npos)
      malformed("incomplete data of field `" + part.name + "`: the body ends before the closing boundary");
    part.bytes = body.substr(pos, end - pos);
    parts.push_back(std::move(part));
    // Skips only the line break, which restores the position the top of the loop relies on.
    pos = end + 2;
  }
}

}  // namespace

// The content type is checked before the body is parsed, so a wrong type gives 415 even when the
// body is also broken. Data and Unknown errors share a prefix but differ in status, 422 against
// 400; the remaining classes are reported as syntax errors.
boost::json::value json_body(const Request& req, const body::Type& type) {
  if (!is_json_content_type(req)) throw Rejection{415, kNotJson};
  auto result = body::read_json(req.body, type);
  if (auto* err = std::get_if<body::Error>(&result)) {
    if (err->cls == body::Error::Class::Data) throw Rejection{422, kDataPrefix + err->display()};
    if (err->cls == body::Error::Class::Unknown) throw Rejection{400, kDataPrefix + err->display()};
    throw Rejection{400, kSyntaxPrefix + err->display()};
  }
  return std::move(std::get<boost::json::value>(result));
}

boost::json::value query_params(const Request& req, const body::Type& type) {
  auto result = body::read_query(req.query, type);
  if (auto* err = std::get_if<body::Error>(&result)) throw Rejection{400, kQueryPrefix + err->display()};
  return std::move(std::get<boost::json::value>(result));
}

std::vector<std::string> query_list(const Request& req, std::string_view name) {
  auto names = [name](std::string_view key) {
    // For the name id, the keys id, id[] and id[3] match while ids and id[3 do not. The length
    // test comes first so that indexing just past the name stays in range.
    return key == name || (key.size() > name.size() + 1 && key.starts_with(name) && key[name.size()] == '[' &&
                           key.back() == ']');
  };
  std::vector<std::string> values;
  for (auto& pair : body::query_pairs(req.query))
    if (names(pair.key) && !pair.value.empty()) values.push_back(std::move(pair.value));
  return values;
}

bool is_multipart_with_boundary(const Request& req) { return multipart_boundary(req).has_value(); }

std::vector<FormPart> multipart_form(const Request& req) {
  // Tested before the boundary and the parse, so an oversized body is reported as such and not as
  // a malformed form.
  if (req.body_too_large) throw MultipartError("Failed to read the request body: length limit exceeded", true);
  auto boundary = multipart_boundary(req);
  if (!boundary) throw MultipartError("Invalid `boundary` for `multipart/form-data` request");
  return parse_multipart(req.body, *boundary);
}

std::string form_text(const FormPart& part) {
  std::optional<std::string> charset;
  // A missing or unreadable Content-Type leaves the charset unset, and the choice of encoding
  // falls to decode_web_text.
  if (part.content_type)
    if (auto m = parse_media_type(*part.content_type)) charset = m->param("charset");
  return decode_web_text(part.bytes, charset);
}

}  // namespace tolvane::api

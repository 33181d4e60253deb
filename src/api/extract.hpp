#pragma once
// The request parts a handler reads: a JSON body against its declared shape, a query
// string, a multipart form. A JSON body or query that cannot be read throws Rejection,
// the HTTP layer's own plain-text answer, before the handler does any work.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.hpp"
#include "core/body.hpp"
#include "core/body_shape.hpp"

namespace tolvane::api {

// The body read against `type`: 415 without a JSON content type, 400 for text that is not
// JSON, 422 for JSON that does not fit (message with the path of the offending value).
boost::json::value json_body(const Request& req, const body::Type& type);

// A body type that declares its body_shape(), read against it.
template <typename Body>
Body read_body(const Request& req) {
  const auto& shape = body::shape_of<Body>();
  return shape.read(json_body(req, shape.type()));
}
// The query string read into a record; 400 "Failed to deserialize query string: ...".
boost::json::value query_params(const Request& req, const body::Type& type);
// A query type that declares its body_shape(), read from the query string.
template <typename Query>
Query query_as(const Request& req) {
  const auto& shape = body::shape_of<Query>();
  return shape.read(query_params(req, shape.type()));
}

// Every non-empty value the query gives `name`, also under "name[]" or "name[k]", in the
// query's order, for a list the query repeats; never refused ("a,b" stays one value).
std::vector<std::string> query_list(const Request& req, std::string_view name);

struct FormPart {
  std::string name;  // empty when the part names none
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  // A view into the request's body: a large upload is not copied out of it.
  std::string_view bytes;
};

// A multipart body that cannot be read. body_too_large(): the body ran past the route's
// limit (the message then says "length limit exceeded").
class MultipartError : public std::runtime_error {
 public:
  explicit MultipartError(const std::string& message, bool body_too_large = false)
      : std::runtime_error(message), body_too_large_(body_too_large) {}
  bool body_too_large() const { return body_too_large_; }

 private:
  bool body_too_large_;
};

// Content-Type multipart/form-data with a boundary (the server refuses multipart routes
// without one before their handler runs).
bool is_multipart_with_boundary(const Request& req);
// All parts of the form, in order, valid while req is; throws MultipartError.
std::vector<FormPart> multipart_form(const Request& req);
std::vector<FormPart> multipart_form(const Request&& req) = delete;
// A text part's content as UTF-8: decoded by the charset its Content-Type names (UTF-8
// without one, or for a label that names no encoding), a byte-order mark winning.
std::string form_text(const FormPart& part);

}  // namespace tolvane::api

/*
 * Receives the callbacks of Beast's parser and builds the request in message_: the request line
 * first, then each field, then the body's pieces through reader_. Fields are checked before they
 * are stored. A refusal sets the error code that ends the read and leaves the reason in
 * oversized_field_ or unread_coding_, where the connection can fetch it.
 */
#include "api/request_parser.hpp"

#include "core/text.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

namespace tolvane::api {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view kLimitText = "64 KB";

// A field name short and plain enough to stand in a sentence.
bool quotable_name(std::string_view name) {
  // When this is false the sentence simply leaves the name out.
  if (name.empty() || name.size() > 64) return false;
  for (unsigned char c : name)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

// The order of the cases decides the wording: a trailer is reported as such whatever its name, and
// an overlong name comes before the cookie case. Only the last case quotes the name.
std::string oversized_text(http::field name, std::string_view name_string, bool name_too_long, bool trailer) {
  const std::string limit(kLimitText);
  if (trailer)
    return "A trailer field after the request's chunked body is longer than the " + limit +
           " this program reads. Send the body without trailer fields.";
  if (name_too_long)
    return "A header field name of the request is longer than the " + limit +
           " this program reads. Send shorter header fields.";
  if (name == http::field::cookie)
    return "The request's cookies come to more than the " + limit +
           " this program reads: programs on this computer have stored many cookies for this address. Clear the "
           "cookies of this address in the browser, then load the page again.";
  const std::string which = quotable_name(name_string) ? " " + std::string(name_string) : "";
  return "The request's header field" + which + " is longer than the " + limit +
         " this program reads. Send shorter header fields.";
}

}  // namespace

// The reader keeps a reference to the message's body, so message_ has to be declared before
// reader_ in the class.
RequestParser::RequestParser() : reader_(message_.base(), message_.body()) {}

void RequestParser::on_request_impl(http::verb method, string_view method_str, string_view target, int version,
                                    error_code& ec) {
  ec = {};
  message_.target(target);
  // Beast throws when a message is given the unknown verb, so a method it has no verb for is
  // stored as text.
  if (method != http::verb::unknown) message_.method(method);
  else message_.method_string(method_str);
  message_.version(version);
}

// The limit itself still passes: a value of 65,533 bytes is kept and one of 65,534 is refused.
// Fields that arrive once the header is done are trailers, which is how the two are told apart.
bool RequestParser::refuse_oversized(http::field name, string_view name_string, string_view value) {
  const bool name_too_long = name_string.size() > kFieldLimit;
  if (!name_too_long && value.size() <= kFieldLimit) return false;
  oversized_field_ = oversized_text(name, name_string, name_too_long, is_header_done());
  return true;
}

// The codings are a list ("gzip, chunked"); only chunked is read, and a body in any other
// coding would be taken for what it is not.
bool RequestParser::refuse_coding(string_view value) {
  std::string_view rest(value.data(), value.size());
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    // For "gzip, chunked" the comma is at 4, so "gzip" is examined first and refused. Without a
    // comma, substr takes the whole rest. Empty elements are skipped.
    const std::string_view coding = text::trim(rest.substr(0, comma));
    if (!coding.empty() && !text::iequals_ascii(coding, "chunked")) {
      // Copied, because the value is only a view of the bytes being parsed.
      unread_coding_ = std::string(coding);
      return true;
    }
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return false;
}

void RequestParser::on_field_impl(http::field name, string_view name_string, string_view value, error_code& ec) {
  ec = {};
  if (refuse_oversized(name, name_string, value)) {
    ec = http::error::header_limit;
    return;
  }
  if (name == http::field::transfer_encoding && refuse_coding(value)) {
    ec = http::error::bad_transfer_encoding;
    return;
  }
  message_.insert(name, name_string, value);
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& content_length, error_code& ec) {
  // The length is absent for a chunked body, whose size is not known beforehand.
  reader_.init(content_length, ec);
}

std::size_t RequestParser::on_body_impl(string_view body, error_code& ec) {
  return reader_.put(boost::asio::buffer(body.data(), body.size()), ec);
}

// Receives chunk data without its framing and appends it like a plain body, so message_ ends up
// with the joined body. The count returned tells the parser how many bytes were taken.
std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) {
  return reader_.put(boost::asio::buffer(body.data(), body.size()), ec);
}

void RequestParser::on_finish_impl(error_code& ec) { reader_.finish(ec); }

}  // namespace tolvane::api

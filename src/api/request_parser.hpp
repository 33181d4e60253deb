#pragma once
// The request parser of a connection: Beast's parsing into a request with a string body,
// with each header and trailer field held to what the request's field list can store (a
// longer one would throw from deep inside a read and take the process with it) and with
// the transfer codings it does not read told apart from malformed ones.
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::api {

// The longest field name or value a request's field list stores.
inline constexpr std::size_t kFieldLimit = 65'533;

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  using value_type = boost::beast::http::request<boost::beast::http::string_body>;

  RequestParser();

  value_type& get() { return message_; }
  const value_type& get() const { return message_; }
  value_type release() { return std::move(message_); }

  // Why the read stopped at a field past kFieldLimit (it ends with error::header_limit),
  // as a sentence with what to do; nothing otherwise.
  const std::optional<std::string>& oversized_field() const { return oversized_field_; }
  // A Transfer-Encoding naming a coding other than chunked (the read ends with
  // error::bad_transfer_encoding): that coding.
  const std::optional<std::string>& unread_coding() const { return unread_coding_; }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb method, string_view method_str, string_view target, int version,
                       error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field name, string_view name_string, string_view value,
                     error_code& ec) override;
  void on_header_impl(error_code& ec) override { ec = {}; }
  void on_body_init_impl(const boost::optional<std::uint64_t>& content_length, error_code& ec) override;
  std::size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code& ec) override { ec = {}; }
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override;
  void on_finish_impl(error_code& ec) override;

  bool refuse_oversized(boost::beast::http::field name, string_view name_string, string_view value);
  bool refuse_coding(string_view value);

  value_type message_;
  boost::beast::http::string_body::reader reader_;
  std::optional<std::string> oversized_field_;
  std::optional<std::string> unread_coding_;
};

}  // namespace tolvane::api

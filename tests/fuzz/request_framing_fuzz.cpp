// The parser of every request a connection reads, fed the bytes as a connection would
// (header, then body, in pieces): any bytes give a request or one of the parser's error
// codes, never a throw, and no field it keeps is longer than its field list stores.
#include "api/request_parser.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

constexpr std::size_t kHeaderLimit = 256 * 1024;
constexpr std::size_t kBodyLimit = 1024 * 1024;
// Pieces as small as a slow client sends, so that every state of the parser meets a cut.
constexpr std::size_t kPiece = 4096;

void check_fields(const tolvane::api::RequestParser& parser) {
  for (const auto& field : parser.get())
    if (field.name_string().size() > tolvane::api::kFieldLimit || field.value().size() > tolvane::api::kFieldLimit)
      std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvane::api::RequestParser parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(kBodyLimit);
  parser.eager(true);
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string pending;
  while (!parser.is_done()) {
    const std::size_t take = std::min(kPiece, rest.size());
    pending.append(rest.substr(0, take));
    rest.remove_prefix(take);
    boost::beast::error_code ec;
    const std::size_t used = parser.put(boost::asio::buffer(pending), ec);
    pending.erase(0, used);
    if (ec == boost::beast::http::error::need_more && !rest.empty()) continue;
    if (ec) break;
    if (rest.empty() && used == 0) break;
  }
  if (parser.is_header_done()) check_fields(parser);
  return 0;
}

// Path matching of the API's route table: any method and raw path (the input's first line
// and the rest) match a route, a path without the method, or nothing, and every parameter
// taken from the path decodes or is refused, without an exception.
#include "api/routes/route_table.hpp"
#include "fuzz_support.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tolvane::api::Router router = tolvane::api::routes::router();
  auto text = tolvane::fuzz::text_of(data, size);
  auto eol = text.find('\n');
  auto method = eol == text.npos ? std::string_view("GET") : text.substr(0, eol);
  auto path = eol == text.npos ? text : text.substr(eol + 1);
  auto match = router.match(method, path);
  if (!match.path) {
    if (match.route || !match.raw_params.empty()) std::abort();
    return 0;
  }
  for (const auto& raw : match.raw_params) (void)tolvane::api::percent_decode(raw, false);
  return 0;
}

// The JSON reader under every stored document and request body: any bytes give a value or
// the reader's own error, and what the program writes from a value it reads again.
#include "core/app_error.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tolvane::json::value parsed;
  try {
    parsed = tolvane::json::parse(text);
  } catch (const tolvane::AppError&) {
    return 0;
  }
  // What the program writes it can read again (a throw here escapes: a finding).
  (void)tolvane::json::parse(tolvane::json::write_compact(parsed));
  return 0;
}

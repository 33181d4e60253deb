#pragma once
// Report texts measured and cut by characters (Unicode scalar values), never by bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane::report_documents::detail {

// The scalar values of UTF-8 text; each byte of a malformed sequence reads as U+FFFD.
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view chars);

}  // namespace tolvane::report_documents::detail

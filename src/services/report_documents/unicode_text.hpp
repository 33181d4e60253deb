#pragma once
// Report texts measured and cut by characters (Unicode scalar values), never by bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane::report_documents::detail {

// The scalar values of UTF-8 text; each byte of a malformed sequence reads as U+FFFD.
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view chars);
// The Unicode White_Space property.
bool is_white_space(char32_t c);
// Text without white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace tolvane::report_documents::detail

#pragma once
// White space and characters of UTF-8 text as Unicode counts them (engine output may hold
// non-breaking or ideographic blanks).
#include <string_view>
#include <vector>

namespace tolvane::settings {

std::vector<std::string_view> split_unicode_ws(std::string_view text);
std::string_view trim_unicode_ws(std::string_view text);
// The first n characters (code points), never cutting one in half.
std::string_view first_chars(std::string_view text, std::size_t n);

}  // namespace tolvane::settings

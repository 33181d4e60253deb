#pragma once
// Small text helpers shared by the services.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::text {

bool is_valid_utf8(std::string_view s);
std::string_view trim(std::string_view s);
std::string to_upper_ascii(std::string_view s);
std::string to_lower_ascii(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
bool istarts_with_ascii(std::string_view s, std::string_view prefix);
// Splits at blanks and tabs, dropping empty pieces.
std::vector<std::string_view> split_ws(std::string_view s);
// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, std::uint32_t cp);
// The line ending a text mostly uses: "\r\n" when its first line break is one, else "\n".
std::string_view detect_line_ending(std::string_view s);

}  // namespace tolvane::text

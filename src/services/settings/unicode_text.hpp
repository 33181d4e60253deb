#pragma once
// Characters of UTF-8 text as Unicode counts them.
#include <cstddef>
#include <string_view>

namespace tolvane::settings {

// The first n characters (code points), never cutting one in half.
std::string_view first_chars(std::string_view text, std::size_t n);

}  // namespace tolvane::settings

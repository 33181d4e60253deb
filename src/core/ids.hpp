#pragma once
#include <string>
#include <string_view>

namespace tolvane::ids {

// A new random UUID v4, hyphenated lower case.
std::string new_uuid();
// A random token of url-safe characters, for the per-launch API token.
std::string random_token(std::size_t bytes = 32);

}  // namespace tolvane::ids

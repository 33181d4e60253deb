#pragma once
// Whether an id the program made has the form of the UUIDs it makes.
#include <cctype>
#include <string_view>

namespace tolvane::testing {

// A canonical hyphenated UUID (any hex case).
inline bool is_uuid(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

}  // namespace tolvane::testing

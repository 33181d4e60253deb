#pragma once
// The extensions of the files a Raven model is made of.
#include "core/text.hpp"

#include <array>
#include <string_view>

namespace tolvane::text {

// Without their dot, in the order Raven's documentation lists the files.
inline constexpr std::array<std::string_view, 7> kRavenExtensions{"rvi", "rvp", "rvh", "rvt", "rvc", "rve", "rvd"};

// Whether a file name ends in "." and one of them, in any letter case.
inline bool has_raven_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = to_lower_ascii(name.substr(dot + 1));
  for (std::string_view known : kRavenExtensions)
    if (ext == known) return true;
  return false;
}

}  // namespace tolvane::text

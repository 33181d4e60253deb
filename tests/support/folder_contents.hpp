#pragma once
// What a folder holds, to compare before and after a change.
#include "core/atomic_write.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

namespace tolvane::testing {

// Every file under a folder by its relative path ("/"), with its bytes; empty when the
// folder is missing.
inline std::map<std::string, std::string> files_under(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().lexically_relative(dir).generic_string()] = files::read_file(e.path());
  return out;
}

}  // namespace tolvane::testing

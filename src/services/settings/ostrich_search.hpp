#pragma once
// Finding an installed Ostrich: next to Raven, next to this program, in the usual install
// places (also inside an unpacked Ostrich archive), then on PATH.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::settings {

// The first Ostrich executable found, as text; being a file is enough.
std::optional<std::string> detect_ostrich(const std::optional<std::filesystem::path>& raven_executable);

// The folder name read as a dotted version ("4.1.6" gives 4, 1, 6; a segment that is not a
// number counts as 0), for newest-first ordering.
std::vector<std::uint32_t> version_key(const std::filesystem::path& folder);

}  // namespace tolvane::settings

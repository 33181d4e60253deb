#pragma once
// What the settings view shows about the engines: their status objects, the download
// hints for a missing one, the Raven test of a chosen file and the system health summary.
#include "core/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::settings {

// {"available", "path"?, "version"?, "message", "download_info"?}. Nothing waits for a
// program here: Raven's identity comes from the cache (a probe starts in the background
// when it has none), and for Ostrich the status only says that the file may be executed.
json::object probe_engine_status(const std::optional<std::string>& path, std::string_view program_name);

// Where to get the engine and how to set it up; "Ostrich" selects the Ostrich hints, any
// other name the Raven ones.
json::object download_info(std::string_view program_name);

// The answer of the Raven test route: {"success", "message", "version"?, "path"?}.
json::object test_executable(const std::string& path, std::string_view program_name);

// {"status", "timestamp", "summary"}: healthy exactly when Raven is available.
json::object system_health_summary(bool raven_available);

}  // namespace tolvane::settings

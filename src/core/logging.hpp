#pragma once
// Structured log lines on standard output. The filter comes from TOLVANE_LOG, written like
// "info,tolvane=debug": a bare level for everything, "target=level" for targets whose
// names begin with that target.
#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

namespace tolvane::logging {

inline constexpr std::string_view kDefaultFilter = "info,tolvane=debug";

// Installs the console sink and the filter; false when the filter could not be parsed
// (the default filter is used then).
bool install(std::string_view filter);
bool install_from_env();
// The logger of a target ("tolvane::api"), created with the filter's level on first use.
std::shared_ptr<spdlog::logger> get(std::string_view target);

}  // namespace tolvane::logging

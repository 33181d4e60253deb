#pragma once
// The origin and host guard: only the program's own pages, pages served from the API's
// own loopback origin and, when asked for, development pages on loopback may use the API.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::api {

struct Access {
  std::uint16_t port = 0;
  bool loopback = true;
  bool allow_dev_origins = false;
};

inline constexpr std::string_view kGuardRefusal = "Tolvane only accepts requests from its own app.";

// The origins of the desktop window's own pages.
inline constexpr std::string_view kShellOrigins[] = {"tolvane://localhost", "http://tolvane.localhost",
                                                     "https://tolvane.localhost"};

// Whether RAVEN_ALLOW_DEV_ORIGINS is exactly "1".
bool dev_origins_allowed_from_env();
// A 16-bit port in decimal: digits only, one optional leading "+".
std::optional<std::uint16_t> parse_port(std::string_view text);
// RAVEN_API_PORT when it is set to a port; none otherwise.
std::optional<std::uint16_t> asked_port();
// RAVEN_API_PORT, else 8000.
std::uint16_t preferred_port();
bool is_loopback_host(std::string_view host);
bool is_app_origin(std::string_view origin, const Access& access);
// Visible ASCII and tab only.
bool is_visible_ascii(std::string_view text);
// The guard's decision for a request's Host and Origin headers (absent: nullopt).
bool allowed(std::optional<std::string_view> host, std::optional<std::string_view> origin, const Access& access);

}  // namespace tolvane::api

/*
 * Decides whether a request may be served, from its Host and Origin headers and the server's
 * Access settings. The host is judged first, then the origin, which passes as one of the app's own
 * or as the same origin as the host. The port helpers read the environment for the port to ask
 * for, and the same port parser reads the port inside an origin.
 */
#include "api/guard.hpp"
#include "core/environment.hpp"
#include "core/integer.hpp"

#include "core/text.hpp"

#include <boost/asio/ip/address.hpp>

#include <cstdlib>

namespace tolvane::api {

bool dev_origins_allowed_from_env() {
  return environment::get("RAVEN_ALLOW_DEV_ORIGINS") == "1";
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  return integer::parse<std::uint16_t>(text, {.plus = true});
}

// An unset variable, invalid UTF-8 and text that is no 16-bit number all give nullopt, which
// preferred_port turns into 8000.
std::optional<std::uint16_t> asked_port() {
  auto v = environment::get("RAVEN_API_PORT");
  if (!v || !text::is_valid_utf8(*v)) return std::nullopt;
  return parse_port(*v);
}

std::uint16_t preferred_port() { return asked_port().value_or(8000); }

// Takes a host with or without a port and ignores the port: localhost:8000 is cut to localhost and
// [::1]:8000 to ::1. An IPv6 address needs its brackets, since a bare ::1 is cut at its first
// colon to nothing and refused.
bool is_loopback_host(std::string_view text) {
  std::string_view host;
  if (!text.empty() && text.front() == '[') {
    auto rest = text.substr(1);
    host = rest.substr(0, rest.find(']'));
  } else {
    host = text.substr(0, text.find(':'));
  }
  if (text::iequals_ascii(host, "localhost")) return true;
  boost::system::error_code ec;
  std::string h(host);
  auto v4 = boost::asio::ip::make_address_v4(h, ec);
  if (!ec) {
    // Strict dotted decimal: no leading zeros (inet_pton already refuses other forms).
    std::size_t start = 0;
    for (std::size_t i = 0; i <= h.size(); ++i) {
      if (i == h.size() || h[i] == '.') {
        if (i - start > 1 && h[start] == '0') return false;
        start = i + 1;
      }
    }
    return v4.to_bytes()[0] == 127;
  }
  auto v6 = boost::asio::ip::make_address_v6(h, ec);
  if (!ec) return v6.is_loopback();
  return false;
}

bool is_app_origin(std::string_view origin, const Access& access) {
  for (auto o : kShellOrigins)
    if (origin == o) return true;
  std::string_view authority;
  std::uint16_t default_port;
  if (origin.starts_with("http://")) {
    authority = origin.substr(7);
    default_port = 80;
  } else if (origin.starts_with("https://")) {
    authority = origin.substr(8);
    default_port = 443;
  } else {
    return false;
  }
  if (!is_loopback_host(authority)) return false;
  // With development origins allowed, a loopback origin passes on any port; otherwise its port
  // must be the server's own.
  if (access.allow_dev_origins) return true;
  std::optional<std::string_view> port_text;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close != std::string_view::npos && authority.substr(close + 1).starts_with(":"))
      port_text = authority.substr(close + 2);
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    port_text = authority.substr(colon + 1);
  }
  std::uint16_t port = default_port;
  if (port_text)
    if (auto p = parse_port(*port_text)) port = *p;
  return port == access.port;
}

bool is_visible_ascii(std::string_view text) {
  // The unsigned type matters: as a signed char, bytes from 0x80 up would be negative.
  for (unsigned char c : text)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return false;
  return true;
}

bool allowed(std::optional<std::string_view> host, std::optional<std::string_view> origin, const Access& access) {
  // Judged on its raw bytes: a byte outside visible ASCII names no loopback host.
  if (access.loopback && host && (!is_visible_ascii(*host) || !is_loopback_host(*host))) return false;
  if (host && !is_visible_ascii(*host)) host.reset();
  if (!origin || !is_visible_ascii(*origin)) return true;
  if (is_app_origin(*origin, access)) return true;
  if (!host) return false;
  std::string_view rest;
  if (origin->starts_with("http://")) rest = origin->substr(7);
  else if (origin->starts_with("https://")) rest = origin->substr(8);
  else return false;
  // Compares host and port as one exact string.
  return rest == *host;
}

}  // namespace tolvane::api

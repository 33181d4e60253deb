#pragma once
// The local API server: listener, layers (trace, guard, token, CORS) and connections.
#include "api/guard.hpp"
#include "api/router.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {
class Runtime;
}

namespace tolvane::api {

struct Asset {
  std::string_view content_type;
  std::string_view bytes;
};

struct ServerOptions {
  // The per-launch token every /api/ request must carry (header, query or cookie).
  std::string token;
  // Browser mode: serve the embedded interface for every other GET.
  bool serve_interface = false;
  // Looks up a file of the embedded interface by its path ("/index.html").
  std::function<std::optional<Asset>(std::string_view)> interface_file;
  // Looks up an embedded document by its exact name ("NOTICE").
  std::function<std::optional<Asset>(std::string_view)> legal_document;
  // Runs on the blocking pool once the server serves (warms the Raven version probe).
  std::function<void()> warm_up;
};

inline constexpr std::string_view kTokenCookie = "tolvane_token";

// A bound listening socket on 127.0.0.1 (close-on-exec, reuse-address, backlog 128),
// at the preferred port, else at a free one; a port asked for with RAVEN_API_PORT that is
// taken throws std::runtime_error with a sentence for the user. Throws std::system_error.
int bind_desktop_listener();
// Binds 127.0.0.1 at exactly this port (0: any free port); throws std::system_error.
int bind_loopback(std::uint16_t port);
// The port a bound socket listens on; nullopt when it cannot be read.
std::optional<std::uint16_t> local_port(int fd);

// A running server task; stop() closes the listener (open connections end with their peers).
class ServerHandle {
 public:
  virtual ~ServerHandle() = default;
  virtual void stop() = 0;
};

// Starts the server task on the runtime; returns at once. The task owns the socket.
std::shared_ptr<ServerHandle> start_server(Runtime& runtime, int listen_fd, const AppState& state, Router router,
                                           ServerOptions options);

}  // namespace tolvane::api

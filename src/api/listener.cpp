// The listener: the loopback socket, the accept loop and the handle that stops it.
#include "api/connection.hpp"
#include "api/guard.hpp"

#include <boost/asio.hpp>
#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace tolvane::api {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using asio::awaitable;

namespace {

constexpr auto listener_as_tuple = asio::as_tuple(asio::use_awaitable);

// Takes errno as it stands on entry, so nothing that may change it should run between the failed
// call and this one.
[[noreturn]] void throw_errno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// The system's longest queue of connections not yet accepted. Clients that open a
// connection per request fill a short one under load, and each attempt the kernel drops
// waits a second before it is tried again.
int listen_backlog() {
  std::ifstream in("/proc/sys/net/core/somaxconn");
  int most = 0;
  // A missing or unreadable file, or a value that is not positive, falls through to the
  // compile-time constant.
  if (in >> most && most > 0) return most;
  return SOMAXCONN;
}

}  // namespace

// Returns a listening descriptor the caller owns, or throws std::system_error. Port 0 lets the
// kernel choose a free port, which local_port then reports.
int bind_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw_errno("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, listen_backlog()) != 0) {
    // close may overwrite errno, so the reason bind or listen failed is saved and put back before
    // it is thrown.
    int err = errno;
    ::close(fd);
    errno = err;
    throw_errno("bind");
  }
  return fd;
}

int bind_desktop_listener() {
  // preferred_port alone cannot tell a chosen port from the default, so the setting is read by
  // itself too: it decides whether a failed bind is final or falls back to a free port.
  const std::optional<std::uint16_t> asked = asked_port();
  const std::uint16_t port = preferred_port();
  try {
    return bind_loopback(port);
  } catch (const std::system_error& e) {
    // A port the user chose is one that scripts and bookmarks rely on: another would be
    // found by nobody.
    if (asked)
      throw std::runtime_error(fmt::format(
          "Port {} set in RAVEN_API_PORT is unavailable ({}). Close the program that uses it, or set RAVEN_API_PORT "
          "to another port (0 for any free one), and start Tolvane again.",
          port, e.code().message()));
    server_log()->warn("Port {} is unavailable ({}); using a free port instead", port, e.code().message());
  }
  return bind_loopback(0);
}

// Asks the kernel rather than remembering the request, so a socket bound with port 0 gives the
// port it really got, converted from network byte order.
std::optional<std::uint16_t> local_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::nullopt;
  return ntohs(addr.sin_port);
}

namespace {

class ServerHandleImpl final : public ServerHandle {
 public:
  explicit ServerHandleImpl(std::shared_ptr<ServerCtx> ctx) : ctx_(std::move(ctx)) {}
  // Works at whatever stage server_task has reached: before the acceptor is published, the flag
  // makes the task return early; while it is published, the close is posted; once it is cleared,
  // only the flag is set.
  void stop() override {
    std::lock_guard lock(ctx_->acceptor_mutex);
    ctx_->stopped = true;
    if (ctx_->acceptor) {
      auto* acc = ctx_->acceptor;
      // The acceptor is not safe to use from two threads, so the close runs on its own executor,
      // the strand of server_task. It ends the pending accept with operation_aborted, on which the
      // loop returns.
      asio::post(acc->get_executor(), [acc, ctx = ctx_] {
        boost::system::error_code ec;
        acc->close(ec);
      });
    }
  }

 private:
  std::shared_ptr<ServerCtx> ctx_;
};

awaitable<void> server_task(std::shared_ptr<ServerCtx> ctx, int fd) {
  try {
    tcp::acceptor acceptor(co_await asio::this_coro::executor);
    // From here the acceptor owns the descriptor, so the early return below closes it as well.
    acceptor.assign(tcp::v4(), fd);
    {
      std::lock_guard lock(ctx->acceptor_mutex);
      // Checked under the same lock that publishes the pointer. Otherwise a stop between the two
      // steps would find no acceptor to close, and the loop would start regardless.
      if (ctx->stopped) co_return;
      ctx->acceptor = &acceptor;
    }
    // Declared after the acceptor and so destroyed before it: the shared pointer is cleared while
    // the acceptor still exists, on a return and on an exception alike.
    struct Detach {
      ServerCtx& c;
      ~Detach() {
        std::lock_guard lock(c.acceptor_mutex);
        c.acceptor = nullptr;
      }
    } detach{*ctx};
    auto endpoint = acceptor.local_endpoint();
    if (ctx->options.warm_up) asio::post(ctx->runtime.blocking(), ctx->options.warm_up);
    // Filled in before the first accept, so that sessions find the port really bound, which
    // differs from the preferred one after a fallback.
    ctx->access.port = endpoint.port();
    ctx->access.loopback = endpoint.address().is_loopback();
    ctx->access.allow_dev_origins = dev_origins_allowed_from_env();
    server_log()->info("Tolvane API listening on http://{}:{}", endpoint.address().to_string(), endpoint.port());
    for (;;) {
      // The new socket is tied to the connection context, not to the strand of this loop, and its
      // session is spawned on the socket's executor.
      auto [ec, sock] = co_await acceptor.async_accept(ctx->runtime.connection_context(), listener_as_tuple);
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) {
        // Running out of descriptors is passing; wait a moment and accept again.
        if (ec == asio::error::no_descriptors) {
          asio::steady_timer t(acceptor.get_executor(), std::chrono::milliseconds(50));
          co_await t.async_wait(listener_as_tuple);
          continue;
        }
        // Other accept errors leave the loop: the catch below logs them and the server accepts no
        // more connections.
        throw boost::system::system_error(ec);
      }
      boost::system::error_code nodelay_ec;
      sock.set_option(tcp::no_delay(true), nodelay_ec);
      auto executor = sock.get_executor();
      // Detached, so the loop goes straight back to accepting. The session gets its own share of
      // the context, which may have to outlive this task.
      asio::co_spawn(executor, session(ctx, std::move(sock)), asio::detached);
    }
  } catch (const std::exception& e) {
    server_log()->error("API server failed: {}", e.what());
  }
}

}  // namespace

std::shared_ptr<ServerHandle> start_server(Runtime& runtime, int listen_fd, const AppState& state, Router router,
                                           ServerOptions options) {
  // Copied out because options is moved into the context below. The route must likewise be added
  // before the router is moved there.
  auto legal = options.legal_document;
  router.get("/legal/{name}", [legal](const AppState&, Request& req) {
    auto doc = legal ? legal(req.param(0)) : std::nullopt;
    if (!doc) return Response::empty(404);
    return Response::bytes(std::string(doc->content_type), std::string(doc->bytes));
  });
  memory::set_up_allocator();
  auto ctx = std::make_shared<ServerCtx>(runtime, state, std::move(router), std::move(options));
  auto strand = asio::make_strand(runtime.io());
  asio::co_spawn(strand, server_task(ctx, listen_fd), asio::detached);
  return std::make_shared<ServerHandleImpl>(ctx);
}

}  // namespace tolvane::api

#pragma once
// What the server's files share about a connection: the server's context, the session that
// serves one connection, and the answers it hands to other files (WebSocket, interface files).
#include "api/guard.hpp"
#include "api/router.hpp"
#include "api/server.hpp"
#include "app_state.hpp"
#include "core/memory/quiet_release.hpp"
#include "core/runtime.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <spdlog/logger.h>

#include <memory>
#include <mutex>
#include <string_view>

namespace tolvane::api {

// Shared by every connection's session (one per server): the state, the router and the
// options are only read once the server starts; `access` is set by the server task before
// its first accept; acceptor_mutex guards `acceptor` and `stopped`; `release` takes notes
// from any thread. The stores and hubs of the state guard themselves.
struct ServerCtx {
  // Spelled out: clang 14 (the fuzzing build) cannot build an aggregate from parentheses.
  ServerCtx(Runtime& rt, AppState s, Router r, ServerOptions o)
      : runtime(rt), state(std::move(s)), router(std::move(r)), options(std::move(o)) {}

  Runtime& runtime;
  AppState state;
  Router router;
  ServerOptions options;
  Access access;
  std::mutex acceptor_mutex;
  boost::asio::ip::tcp::acceptor* acceptor = nullptr;
  bool stopped = false;
  std::shared_ptr<memory::QuietRelease> release =
      memory::QuietRelease::create(runtime.io().get_executor(), runtime.blocking().get_executor());
};

std::shared_ptr<spdlog::logger> server_log();

// Serves one connection's requests in turn until it closes.
boost::asio::awaitable<void> session(std::shared_ptr<ServerCtx> ctx, boost::asio::ip::tcp::socket socket);

// Accepts the upgrade and hands the connection to the route's WebSocket handler.
boost::asio::awaitable<void> run_websocket(ServerCtx& ctx, boost::beast::tcp_stream stream,
                                           boost::beast::http::request<boost::beast::http::string_body> upgrade,
                                           const Route& route, Request req);

Response not_found_json(std::string_view path);
// A file of the embedded interface, index.html for any other path (the interface routes
// itself); a token in the query is kept as a cookie for the page's own requests.
Response serve_interface_file(const ServerCtx& ctx, const Request& req);

}  // namespace tolvane::api

// WebSocket connections: the upgrade, and the socket a route's handler reads and writes.
#include "api/connection.hpp"
#include "api/websocket.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <exception>
#include <optional>
#include <string>

namespace tolvane::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;

namespace {

// Each operation hands back its error code as a value instead of throwing, so a lost connection
// takes the ordinary path through read, write and close.
constexpr auto ws_as_tuple = asio::as_tuple(asio::use_awaitable);

using WsStream = websocket::stream<beast::tcp_stream>;

class BeastWebSocket final : public WebSocket {
 public:
  // The gate has room for one token: a first send into it completes at once, a second waits until
  // that token is taken out.
  explicit BeastWebSocket(WsStream& ws) : ws_(ws), write_gate_(ws.get_executor(), 1) {}
  using WebSocket::close;

  awaitable<std::optional<std::string>> read() override {
    beast::flat_buffer buf;
    auto [ec, n] = co_await ws_.async_read(buf, ws_as_tuple);
    if (ec) co_return std::nullopt;
    co_return beast::buffers_to_string(buf.data());
  }

  // The text is taken by value because asio::buffer only points at it: the coroutine keeps it
  // alive until the frame is sent.
  awaitable<bool> write(std::string text) override {
    // One write at a time: the gate holds one token while a frame is being sent.
    auto [gate_ec] = co_await write_gate_.async_send(boost::system::error_code{}, ws_as_tuple);
    if (gate_ec) co_return false;
    ws_.text(true);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(text), ws_as_tuple);
    // Done whether or not the send failed: a token left in the gate would make the next write wait
    // forever.
    write_gate_.try_receive([](boost::system::error_code) {});
    co_return !ec;
  }

  awaitable<void> close(std::optional<std::uint16_t> code, std::string reason) override {
    websocket::close_reason frame;  // no code: an empty Close frame
    if (code) frame = websocket::close_reason(static_cast<websocket::close_code>(*code), reason);
    auto [ec] = co_await ws_.async_close(frame, ws_as_tuple);
    (void)ec;
  }

  // Closes the TCP socket underneath the WebSocket stream, which may still call itself open;
  // dropped_ keeps run_websocket from starting a closing handshake on it.
  void drop() override {
    dropped_ = true;
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).socket().close(ec);
  }
  bool dropped() const { return dropped_; }

  asio::any_io_executor executor() override { return ws_.get_executor(); }

 private:
  WsStream& ws_;
  bool dropped_ = false;
  asio::experimental::channel<void(boost::system::error_code)> write_gate_;
};

}  // namespace

awaitable<void> run_websocket(ServerCtx& ctx, beast::tcp_stream stream, http::request<http::string_body> upgrade,
                              const Route& route, Request req) {
  WsStream ws(std::move(stream));
  // The WebSocket stream has timeouts of its own, set next; the TCP stream's timer must be off or
  // it would interfere with them.
  beast::get_lowest_layer(ws).expires_never();
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  auto [ec] = co_await ws.async_accept(upgrade, ws_as_tuple);
  if (ec) co_return;
  BeastWebSocket socket(ws);
  try {
    co_await route.ws_handler(ctx.state, req, socket);
  } catch (const std::exception& e) {
    server_log()->error("WebSocket {} failed: {}", req.path, e.what());
  }
  // After the try block, as a catch handler cannot co_await: a logged failure reaches this close
  // too.
  if (ws.is_open() && !socket.dropped()) co_await socket.close();
}

}  // namespace tolvane::api

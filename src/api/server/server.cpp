#include "api/server/server.hpp"

#include "app_state.hpp"
#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/body.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/memory/quiet_release.hpp"
#include "core/parallel_pool.hpp"
#include "core/memory/prefault.hpp"
#include "core/text.hpp"
#include "core/runtime.hpp"
#include "api/server/extract.hpp"
#include "api/server/peer.hpp"
#include "api/server/websocket.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/beast.hpp>
#include <boost/beast/websocket.hpp>
#include <spdlog/spdlog.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

namespace tolvane::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
constexpr auto as_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

std::shared_ptr<spdlog::logger> log() {
  static auto logger = logging::get("tolvane::api");
  return logger;
}

// --- Listener -------------------------------------------------------------------------

[[noreturn]] void throw_errno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// The system's longest queue of connections not yet accepted. Clients that open a
// connection per request fill a short one under load, and each attempt the kernel drops
// waits a second before it is tried again.
int listen_backlog() {
  std::ifstream in("/proc/sys/net/core/somaxconn");
  int most = 0;
  if (in >> most && most > 0) return most;
  return SOMAXCONN;
}

}  // namespace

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
    int err = errno;
    ::close(fd);
    errno = err;
    throw_errno("bind");
  }
  return fd;
}

int bind_desktop_listener() {
  std::uint16_t port = preferred_port();
  try {
    return bind_loopback(port);
  } catch (const std::system_error& e) {
    log()->warn("Port {} is unavailable ({}); using a free port instead", port, e.code().message());
  }
  return bind_loopback(0);
}

std::optional<std::uint16_t> local_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::nullopt;
  return ntohs(addr.sin_port);
}

namespace {

// --- WebSocket ------------------------------------------------------------------------

using WsStream = websocket::stream<beast::tcp_stream>;

class BeastWebSocket final : public WebSocket {
 public:
  explicit BeastWebSocket(WsStream& ws) : ws_(ws), write_gate_(ws.get_executor(), 1) {}
  using WebSocket::close;

  awaitable<std::optional<std::string>> read() override {
    beast::flat_buffer buf;
    auto [ec, n] = co_await ws_.async_read(buf, as_tuple);
    if (ec) co_return std::nullopt;
    co_return beast::buffers_to_string(buf.data());
  }

  awaitable<bool> write(std::string text) override {
    // One write at a time: the gate holds one token while a frame is being sent.
    auto [gate_ec] = co_await write_gate_.async_send(boost::system::error_code{}, as_tuple);
    if (gate_ec) co_return false;
    ws_.text(true);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(text), as_tuple);
    write_gate_.try_receive([](boost::system::error_code) {});
    co_return !ec;
  }

  awaitable<void> close(std::optional<std::uint16_t> code, std::string reason) override {
    websocket::close_reason frame;  // no code: an empty Close frame
    if (code) frame = websocket::close_reason(static_cast<websocket::close_code>(*code), reason);
    auto [ec] = co_await ws_.async_close(frame, as_tuple);
    (void)ec;
  }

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

// --- The client of a request in progress ----------------------------------------------

// While a handler runs, nothing reads the socket: it turns readable when the client closes
// it (a read would give 0 bytes) or resets it, or when the client sends more early.
class SocketPeer final : public Peer {
 public:
  explicit SocketPeer(tcp::socket& socket) : socket_(socket) {}

  awaitable<void> closed() override {
    asio::steady_timer pause(socket_.get_executor());
    for (;;) {
      auto [ec] = co_await socket_.async_wait(tcp::socket::wait_read, as_tuple);
      if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
      if (ec || gone()) co_return;
      // Bytes wait unread (a pipelined request): look again later rather than spin.
      pause.expires_after(std::chrono::milliseconds(250));
      auto [pec] = co_await pause.async_wait(as_tuple);
      if (pec) throw boost::system::system_error(pec);
    }
  }

 private:
  bool gone() {
    char byte;
    const auto n = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  }
  tcp::socket& socket_;
};

// --- One connection ---------------------------------------------------------------------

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
  tcp::acceptor* acceptor = nullptr;
  bool stopped = false;
  std::shared_ptr<memory::QuietRelease> release =
      memory::QuietRelease::create(runtime.io().get_executor(), runtime.blocking().get_executor());
};

class ServerHandleImpl final : public ServerHandle {
 public:
  explicit ServerHandleImpl(std::shared_ptr<ServerCtx> ctx) : ctx_(std::move(ctx)) {}
  void stop() override {
    std::lock_guard lock(ctx_->acceptor_mutex);
    ctx_->stopped = true;
    if (ctx_->acceptor) {
      auto* acc = ctx_->acceptor;
      asio::post(acc->get_executor(), [acc, ctx = ctx_] {
        boost::system::error_code ec;
        acc->close(ec);
      });
    }
  }

 private:
  std::shared_ptr<ServerCtx> ctx_;
};

bool token_matches(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size() || expected.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return diff == 0;
}

std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  for (auto& pair : body::query_pairs(query))
    if (pair.key == key) return std::move(pair.value);
  return std::nullopt;
}

std::optional<std::string> cookie_value(std::string_view cookies, std::string_view name) {
  while (!cookies.empty()) {
    auto semi = cookies.find(';');
    auto item = cookies.substr(0, semi);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    auto eq = item.find('=');
    if (eq != std::string_view::npos && item.substr(0, eq) == name) return std::string(item.substr(eq + 1));
    if (semi == std::string_view::npos) break;
    cookies.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

bool token_exempt(std::string_view path) {
  return !path.starts_with("/api/") || path == "/api/health" || path == "/api/ready" ||
         path == "/api/monitoring/health";
}

bool has_token(const Request& req, const std::string& token) {
  // The scheme is case-insensitive: "bearer" is as good as "Bearer".
  if (auto auth = req.header("Authorization"); auth && text::istarts_with_ascii(*auth, "Bearer "))
    if (token_matches(auth->substr(7), token)) return true;
  if (auto q = query_value(req.query, "token"); q && token_matches(*q, token)) return true;
  if (auto c = req.header("Cookie"))
    if (auto v = cookie_value(*c, kTokenCookie); v && token_matches(*v, token)) return true;
  return false;
}

// A NUL byte ("%00") in the URL: no path or name can hold one, and the rest of the system
// would see the text cut at it.
bool url_holds_nul(const Request& req) {
  if (text::to_lower_ascii(req.query).find("%00") != std::string::npos) return true;
  for (const auto& param : req.params)
    if (param.find('\0') != std::string::npos) return true;
  return false;
}

Response nul_refusal() {
  boost::json::object o;
  o["detail"] = std::string(files::kNulInPath);
  return Response::json(o, 400);
}

Response not_found_json(std::string_view path) {
  boost::json::object o;
  o["detail"] = "No API route for " + std::string(path.empty() ? "/" : path);
  return Response::json(o, 404);
}

Response serve_interface_file(const ServerCtx& ctx, const Request& req) {
  auto asset = ctx.options.interface_file ? ctx.options.interface_file(req.path) : std::nullopt;
  if (!asset && ctx.options.interface_file) asset = ctx.options.interface_file("/index.html");
  if (!asset) return not_found_json(req.path);
  Response res = Response::bytes(std::string(asset->content_type), std::string(asset->bytes));
  if (auto t = query_value(req.query, "token"); t && token_matches(*t, ctx.options.token))
    res.headers.emplace_back("Set-Cookie", std::string(kTokenCookie) + "=" + ctx.options.token +
                                               "; Path=/; HttpOnly; SameSite=Strict");
  return res;
}

awaitable<Response> run_handler(ServerCtx& ctx, const Route& route, Request& req) {
  try {
    if (route.async_handler) co_return co_await route.async_handler(ctx.state, req);
    if (route.exec == Exec::Blocking) {
      co_return co_await asio::co_spawn(
          ctx.runtime.blocking(), [&]() -> awaitable<Response> { co_return route.handler(ctx.state, req); },
          use_awaitable);
    }
    if (route.exec == Exec::Analysis) {
      co_return co_await asio::co_spawn(
          ctx.runtime.analyses(),
          [&]() -> awaitable<Response> {
            parallel::HelpersOn within(ctx.runtime.analyses());
            co_return route.handler(ctx.state, req);
          },
          use_awaitable);
    }
    co_return route.handler(ctx.state, req);
  } catch (const Rejection& r) {
    co_return Response::text(r.status, r.message);
  } catch (...) {
    AppError err = to_app_error(std::current_exception());
    if (err.status() >= 500) log()->error("{} {} failed: {}", req.method, req.path, err.text());
    co_return Response::json(err.body(), err.status());
  }
}

template <class Body>
void add_cors(http::response<Body>& res, const Request& req, const Access& access) {
  auto origin = req.header("Origin");
  if (origin && is_visible_ascii(*origin) && is_app_origin(*origin, access))
    res.set(http::field::access_control_allow_origin, *origin);
  res.set(http::field::vary, "origin, access-control-request-method, access-control-request-headers");
}

// A body sent as its pieces stand, one buffer per piece, with its length announced.
struct PartsBody {
  using value_type = TextParts;

  static std::uint64_t size(const value_type& parts) { return total_size(parts); }

  class writer {
   public:
    using const_buffers_type = asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& parts) : parts_(parts) {}

    void init(beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      while (next_ < parts_.size() && parts_[next_]->empty()) ++next_;
      if (next_ == parts_.size()) return boost::none;
      const std::string& piece = *parts_[next_++];
      return std::make_pair(asio::const_buffer(piece.data(), piece.size()), next_ < parts_.size());
    }

   private:
    const value_type& parts_;
    std::size_t next_ = 0;
  };
};

template <class Body>
http::response<Body> to_beast(Response r, unsigned version, bool keep_alive) {
  http::response<Body> res{static_cast<http::status>(r.status), version};
  if (!r.content_type.empty()) res.set(http::field::content_type, r.content_type);
  for (auto& [k, v] : r.headers) res.insert(k, v);
  if constexpr (std::is_same_v<Body, PartsBody>) res.body() = std::move(r.body_parts);
  else res.body() = std::move(r.body);
  res.keep_alive(keep_alive);
  res.prepare_payload();
  return res;
}

// Sends the answer with its CORS headers; the answer is gone when this returns.
template <class Body>
awaitable<beast::error_code> write_answer(beast::tcp_stream& stream, http::response<Body> out, const Request& req,
                                          const Access& access) {
  if (out.result_int() != 403) add_cors(out, req, access);
  auto [ec, n] = co_await http::async_write(stream, out, as_tuple);
  co_return ec;
}

Request to_request(const http::request_parser<http::string_body>& parser) {
  const auto& h = parser.get();
  Request req;
  req.method = std::string(h.method_string());
  std::string_view target = h.target();
  if (auto scheme = target.find("://"); scheme != std::string_view::npos && !target.starts_with("/")) {
    auto slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  auto q = target.find('?');
  req.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
  for (const auto& f : h) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  return req;
}

awaitable<void> run_websocket(ServerCtx& ctx, beast::tcp_stream stream, http::request<http::string_body> upgrade,
                              const Route& route, Request req) {
  WsStream ws(std::move(stream));
  beast::get_lowest_layer(ws).expires_never();
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  auto [ec] = co_await ws.async_accept(upgrade, as_tuple);
  if (ec) co_return;
  BeastWebSocket socket(ws);
  try {
    co_await route.ws_handler(ctx.state, req, socket);
  } catch (const std::exception& e) {
    log()->error("WebSocket {} failed: {}", req.path, e.what());
  }
  if (ws.is_open() && !socket.dropped()) co_await socket.close();
}

// Reads and drops, for a few seconds at most, the rest of a body that was refused unread:
// closing with unread data would reset the connection before the client reads the answer.
awaitable<void> drain_unread_body(beast::tcp_stream& stream) {
  stream.expires_after(std::chrono::seconds(5));
  std::vector<char> scratch(64 * 1024);
  for (;;) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(scratch), as_tuple);
    if (ec) co_return;
  }
}

// The most a request line and its header fields may take together: room for a comparison
// of the most scenarios it takes (a few hundred ids in the query), so that such a request
// hears what the route allows rather than this limit.
constexpr std::size_t kHeaderLimit = 256 * 1024;

// Answers a request that cannot be read on, then reads and drops what the client still
// sends: closing at once would reset the connection before it reads why.
awaitable<void> refuse_unreadable(beast::tcp_stream& stream, int status, std::string detail) {
  boost::json::object o;
  o["detail"] = std::move(detail);
  Response res = Response::json(o, status);
  auto out = to_beast<http::string_body>(std::move(res), 11, false);
  stream.expires_after(std::chrono::seconds(5));
  auto [ec, n] = co_await http::async_write(stream, out, as_tuple);
  if (ec) co_return;
  beast::error_code ignore;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignore);
  co_await drain_unread_body(stream);
}

// Answers a request whose line or header fields run over the limit.
awaitable<void> refuse_oversized_header(beast::tcp_stream& stream, const beast::flat_buffer& buffer,
                                        const http::request_parser<http::string_body>& parser) {
  // The parser takes the request line once it is whole; until then it is all in the buffer.
  const std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
  const bool line_too_long = parser.get().target().empty() && seen.find("\r\n") == std::string_view::npos;
  const std::string limit = std::to_string(kHeaderLimit / 1024) + " KB";
  // Built before the co_await (g++ 12 may destroy temporaries of a co_await expression twice).
  std::string detail = line_too_long ? "The request's address is longer than the " + limit +
                                           " this program reads. Ask for fewer items at a time."
                                     : "The request's header fields are larger than the " + limit +
                                           " this program reads. Send shorter header fields.";
  co_await refuse_unreadable(stream, line_too_long ? 414 : 431, std::move(detail));
}

// How long a connection may wait for its next request, and how long a request's line and
// header fields may then take to arrive: a client that sends them a byte at a time holds
// its connection no longer than this, and hears why.
constexpr auto kIdleTime = std::chrono::seconds(120);
constexpr auto kHeaderTime = std::chrono::seconds(30);
// How long the rest of a body may take once its header is read.
constexpr auto kBodyTime = std::chrono::seconds(120);

// What is wrong with a request the parser refused, as a sentence's end; nothing for an error
// of the connection itself (closed, reset), which leaves no one to answer.
std::optional<std::string_view> framing_fault(const beast::error_code& ec) {
  if (ec.category() != beast::http::make_error_code(http::error::bad_method).category()) return std::nullopt;
  switch (static_cast<http::error>(ec.value())) {
    case http::error::bad_method: return "its method is not an HTTP method";
    case http::error::bad_target: return "its address holds characters an address cannot";
    case http::error::bad_version: return "its HTTP version is not one";
    case http::error::bad_line_ending: return "a line of it does not end in CR LF";
    case http::error::bad_field:
    case http::error::bad_value:
    case http::error::bad_obs_fold: return "a header field of it is malformed";
    case http::error::bad_content_length:
    case http::error::multiple_content_length: return "its Content-Length is not one length";
    case http::error::bad_transfer_encoding: return "its Transfer-Encoding is not one this program reads";
    case http::error::bad_chunk:
    case http::error::bad_chunk_extension: return "a chunk of its body is malformed";
    default: return std::nullopt;
  }
}

std::string malformed_text(std::string_view fault) {
  return "The request is malformed: " + std::string(fault) + ". Send it again as HTTP/1.1 spells it.";
}

// Reads the request's header: first waits up to kIdleTime for its first byte, then gives the
// rest kHeaderTime. Sets `late` when that ran out: the read then ends cancelled, with the
// connection still open to say so (the stream's own timer would close it).
awaitable<beast::error_code> read_request_header(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                 http::request_parser<http::string_body>& parser, bool& late) {
  late = false;
  if (buffer.size() == 0) {
    stream.expires_after(kIdleTime);
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(64 * 1024), as_tuple);
    if (ec) co_return ec;
    buffer.commit(n);
  }
  stream.expires_never();
  struct Watch {
    bool done = false;
    bool late = false;
  };
  auto watch = std::make_shared<Watch>();
  asio::steady_timer timer(stream.get_executor(), kHeaderTime);
  // Runs on the connection's one thread, as the read does: `done` tells a timer that ran
  // out just as the read ended to leave the socket alone.
  timer.async_wait([watch, &stream](const beast::error_code& ec) {
    if (ec || watch->done) return;
    watch->late = true;
    beast::error_code ignore;
    stream.socket().cancel(ignore);
  });
  auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, as_tuple);
  watch->done = true;
  timer.cancel();
  late = watch->late;
  co_return ec;
}

// How much of a large body the socket gathers before the reader wakes: a sender writing
// 64 KB at a time would otherwise wake it for each write, and an upload of 20 MB cost
// hundreds of wake-ups.
constexpr std::size_t kBodyWakeBytes = std::size_t{1} << 20;

void set_receive_low_water(tcp::socket& socket, std::size_t bytes) {
  const int value = static_cast<int>(std::max<std::size_t>(bytes, 1));
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value);
}

// Reads the rest of a body of known length into `into`, in reads of up to kBodyWakeBytes
// gathered by the socket; the last read waits only for what is left.
awaitable<beast::error_code> read_known_length(beast::tcp_stream& stream, asio::mutable_buffer into) {
  beast::error_code ec;
  while (into.size() > 0 && !ec) {
    set_receive_low_water(stream.socket(), std::min(into.size(), kBodyWakeBytes));
    auto [read_ec, n] = co_await stream.async_read_some(into, as_tuple);
    into += n;
    ec = read_ec;
  }
  // The next request on the connection is read as it comes.
  set_receive_low_water(stream.socket(), 1);
  co_return ec;
}

// What a body may hold, beside the rest of a request and the process: core/memory/budget.hpp.
// Reads the body after its header into `body`. One of announced length goes from the socket
// straight into its place, in reads as large as the socket gathers (an upload of 20 MB is
// not passed through the parser 64 KB at a time); a chunked one goes through the parser.
awaitable<beast::error_code> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                       http::request_parser<http::string_body>& parser, std::string& body) {
  if (auto length = parser.content_length(); length && !parser.chunked()) {
    const auto size = static_cast<std::size_t>(*length);
    body.reserve(size);
    memory::prefault(body.data(), size);
    body.resize(size);
    // The header's read may have taken the start of the body (and even the next request).
    const std::size_t buffered = asio::buffer_copy(asio::buffer(body), buffer.data());
    buffer.consume(buffered);
    if (size - buffered < kBodyWakeBytes) {
      auto [ec, n] = co_await asio::async_read(stream, asio::buffer(body) + buffered, as_tuple);
      co_return ec;
    }
    co_return co_await read_known_length(stream, asio::buffer(body) + buffered);
  }
  auto [ec, n] = co_await http::async_read(stream, buffer, parser, as_tuple);
  if (!ec) body = std::move(parser.get().body());
  co_return ec;
}

awaitable<void> session(std::shared_ptr<ServerCtx> ctx, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    // The route's own limit is applied once the route is known (the parser's default would
    // refuse any announced length over 1 MB while the header is read).
    parser.body_limit(boost::none);
    bool late = false;
    const beast::error_code hec = co_await read_request_header(stream, buffer, parser, late);
    if (late) {
      std::string detail = "The request's header fields did not arrive within " +
                           std::to_string(kHeaderTime.count()) + " s. Send the whole request at once.";
      co_await refuse_unreadable(stream, 408, std::move(detail));
      co_return;
    }
    if (hec == http::error::header_limit) {
      co_await refuse_oversized_header(stream, buffer, parser);
      co_return;
    }
    if (auto fault = framing_fault(hec)) {
      std::string detail = malformed_text(*fault);
      co_await refuse_unreadable(stream, 400, std::move(detail));
      co_return;
    }
    if (hec) co_return;
    stream.expires_after(kBodyTime);
    auto started = std::chrono::steady_clock::now();
    Request req = to_request(parser);
    const auto& head = parser.get();
    bool body_pending = !parser.is_done();
    bool keep_alive = head.keep_alive();
    std::optional<Response> res;
    // Counted before the handler runs: a handler may take the body (an upload that becomes
    // a table's text).
    std::size_t request_bytes = 0;
    const Route* route = nullptr;
    std::vector<std::string> raw_params;

    log()->debug("{} {}", req.method, req.path);
    if (!allowed(req.header("Host"), req.header("Origin"), ctx->access)) {
      res = Response::text(403, std::string(kGuardRefusal));
    } else if (req.method == "OPTIONS" && req.header("Access-Control-Request-Method")) {
      Response pre = Response::empty(200);
      auto origin = req.header("Origin");
      if (origin && is_app_origin(*origin, ctx->access)) {
        pre.headers.emplace_back("Access-Control-Allow-Origin", std::string(*origin));
        pre.headers.emplace_back("Access-Control-Allow-Methods", "*");
        // "*" does not cover Authorization, which carries the API token.
        pre.headers.emplace_back("Access-Control-Allow-Headers", "authorization,*");
      }
      res = std::move(pre);
    } else if (!token_exempt(req.path) && !has_token(req, ctx->options.token)) {
      res = Response::text(403, std::string(kGuardRefusal));
    } else {
      Match m = ctx->router.match(req.method, req.path);
      if (!m.path) {
        bool is_interface_get = ctx->options.serve_interface && req.method == "GET" &&
                                !req.path.starts_with("/api/") && !req.path.starts_with("/legal/");
        res = is_interface_get ? serve_interface_file(*ctx, req) : not_found_json(req.path);
      } else if (!m.route) {
        Response r = Response::empty(405);
        const auto name = [](const auto& method) -> const std::string& { return method.first; };
        r.headers.emplace_back("Allow", text::join(m.path->methods, ",", name));
        res = std::move(r);
      } else {
        route = m.route;
        for (const auto& raw : m.raw_params) {
          auto decoded = percent_decode(raw, false);
          if (!decoded) {
            res = Response::text(400, "Invalid URL: Cannot parse `" + raw + "` to a `String`");
            break;
          }
          req.params.push_back(std::move(*decoded));
        }
        if (!res && url_holds_nul(req)) res = nul_refusal();
        if (!res && body_pending) {
          parser.body_limit(m.path->body_limit);
          // An announced length is checked here: the parser compares it only while the
          // header is read. Chunked bodies are checked chunk by chunk as they arrive.
          bool too_large = parser.content_length().value_or(0) > m.path->body_limit;
          if (!too_large) {
            if (auto expect = req.header("Expect"); expect && *expect == "100-continue") {
              http::response<http::empty_body> cont{http::status::continue_, head.version()};
              co_await http::async_write(stream, cont, as_tuple);
            }
            auto bec = co_await read_body(stream, buffer, parser, req.body);
            request_bytes = req.body.size();
            if (bec == http::error::body_limit) {
              too_large = true;
            } else if (auto fault = framing_fault(bec)) {
              std::string detail = malformed_text(*fault);
              co_await refuse_unreadable(stream, 400, std::move(detail));
              co_return;
            } else if (bec) {
              co_return;
            }
            else body_pending = false;
          }
          if (too_large) {
            keep_alive = false;
            if (route->multipart) req.body_too_large = true;
            else res = Response::text(413, "Failed to buffer the request body: length limit exceeded");
          }
        }
        if (!res && route->ws_handler) {
          if (!websocket::is_upgrade(parser.get())) {
            res = Response::text(400, "Connection header did not include 'upgrade'");
          } else {
            co_await run_websocket(*ctx, std::move(stream), parser.release(), *route, std::move(req));
            co_return;
          }
        }
        if (!res && route->multipart && !is_multipart_with_boundary(req))
          res = Response::text(400, "Invalid `boundary` for `multipart/form-data` request");
        if (!res) {
          req.peer = std::make_shared<SocketPeer>(stream.socket());
          res = co_await run_handler(*ctx, *route, req);
          req.peer.reset();
        }
      }
    }

    if (body_pending) keep_alive = false;  // the unread body would be taken for the next request
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (res->status >= 500) log()->error("{} {} answered {} in {:.1f} ms", req.method, req.path, res->status, ms);
    stream.expires_after(std::chrono::seconds(120));
    const std::size_t body_size = res->body.size() + total_size(res->body_parts);
    const bool give_memory_back = body_size >= memory::kLargeAnswer || request_bytes >= memory::kLargeAnswer ||
                                  ms >= memory::kLongAnswer.count();
    const bool in_parts = !res->body_parts.empty();
    // Built before the co_await (g++ 12 may destroy temporaries of a co_await expression twice).
    auto writing = in_parts
                       ? write_answer(stream, to_beast<PartsBody>(std::move(*res), head.version(), keep_alive), req,
                                      ctx->access)
                       : write_answer(stream, to_beast<http::string_body>(std::move(*res), head.version(), keep_alive),
                                      req, ctx->access);
    res.reset();
    auto wec = co_await std::move(writing);
    if (give_memory_back) ctx->release->note();
    if (wec || !keep_alive) {
      beast::error_code ignore;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignore);
      if (!wec && body_pending) co_await drain_unread_body(stream);
      co_return;
    }
  }
}

awaitable<void> server_task(std::shared_ptr<ServerCtx> ctx, int fd) {
  try {
    tcp::acceptor acceptor(co_await asio::this_coro::executor);
    acceptor.assign(tcp::v4(), fd);
    {
      std::lock_guard lock(ctx->acceptor_mutex);
      if (ctx->stopped) co_return;
      ctx->acceptor = &acceptor;
    }
    struct Detach {
      ServerCtx& c;
      ~Detach() {
        std::lock_guard lock(c.acceptor_mutex);
        c.acceptor = nullptr;
      }
    } detach{*ctx};
    auto endpoint = acceptor.local_endpoint();
    if (ctx->options.warm_up) asio::post(ctx->runtime.blocking(), ctx->options.warm_up);
    ctx->access.port = endpoint.port();
    ctx->access.loopback = endpoint.address().is_loopback();
    ctx->access.allow_dev_origins = dev_origins_allowed_from_env();
    log()->info("Tolvane API listening on http://{}:{}", endpoint.address().to_string(), endpoint.port());
    for (;;) {
      auto [ec, sock] = co_await acceptor.async_accept(ctx->runtime.connection_context(), as_tuple);
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) {
        // Running out of descriptors is passing; wait a moment and accept again.
        if (ec == asio::error::no_descriptors) {
          asio::steady_timer t(acceptor.get_executor(), std::chrono::milliseconds(50));
          co_await t.async_wait(as_tuple);
          continue;
        }
        throw boost::system::system_error(ec);
      }
      boost::system::error_code nodelay_ec;
      sock.set_option(tcp::no_delay(true), nodelay_ec);
      auto executor = sock.get_executor();
      asio::co_spawn(executor, session(ctx, std::move(sock)), asio::detached);
    }
  } catch (const std::exception& e) {
    log()->error("API server failed: {}", e.what());
  }
}

}  // namespace

std::shared_ptr<ServerHandle> start_server(Runtime& runtime, int listen_fd, const AppState& state, Router router,
                                           ServerOptions options) {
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

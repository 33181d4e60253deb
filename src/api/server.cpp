// One connection: reading each request (header, then body under the route's limit),
// the guard and token layers, the route's handler, and writing the answer.
#include "api/connection.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/concurrency/async_mutex.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/memory/quiet_release.hpp"
#include "core/parallel_pool.hpp"
#include "core/memory/prefault.hpp"
#include "core/text.hpp"
#include "api/extract.hpp"
#include "api/peer.hpp"
#include "api/request_parser.hpp"
#include "api/token.hpp"
#include "services/project_store/project_store.hpp"

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/beast/websocket.hpp>
#include <spdlog/spdlog.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>

namespace tolvane::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
constexpr auto as_tuple = asio::as_tuple(asio::use_awaitable);

std::shared_ptr<spdlog::logger> server_log() {
  static auto logger = logging::get("tolvane::api");
  return logger;
}

namespace {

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

awaitable<Response> run_handler(ServerCtx& ctx, const Route& route, Request& req) {
  try {
    if (route.async_handler) co_return co_await route.async_handler(ctx.state, req);
    if (route.exec == Exec::Blocking || route.exec == Exec::Gated) {
      // The turn is held until the handler is done: the request that has it is the only
      // one of the line that can be waiting on the gate with a thread.
      std::optional<concurrency::AsyncMutex::Guard> turn;
      if (route.exec == Exec::Gated && ctx.state.projects && !req.params.empty()) {
        std::optional<std::string> project = req.param(0);
        // Finding the project may read a record: on the blocking pool, before the wait.
        if (route.gate_of)
          project = co_await asio::co_spawn(
              ctx.runtime.blocking(), [&]() -> awaitable<std::optional<std::string>> { co_return route.gate_of(ctx.state, req); },
              use_awaitable);
        if (project) turn = co_await ctx.state.projects->gate_line(*project)->lock(concurrency::CancelToken{});
      }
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
    if (err.status() >= 500 && err.path().empty())
      server_log()->error("{} {} failed: {}", req.method, req.path, err.text());
    else if (err.status() >= 500)
      server_log()->error("{} {} failed on {}: {}", req.method, req.path, err.path().string(), err.text());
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

Request to_request(const RequestParser& parser) {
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
                                        const RequestParser& parser) {
  // The parser takes the request line once it is whole; until then it is all in the buffer.
  const std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
  const bool line_too_long = parser.get().target().empty() && seen.find("\r\n") == std::string_view::npos;
  const std::string limit = std::to_string(kHeaderLimit / 1024) + " KB";
  // Built before the co_await (g++ 12 may destroy temporaries of a co_await expression twice).
  std::string detail = line_too_long ? "The request's address is longer than the " + limit +
                                           " this program reads. Ask for fewer items at a time."
                                     : parser.oversized_field().value_or(
                                           "The request's header fields are larger than the " + limit +
                                           " this program reads. Send shorter header fields.");
  co_await refuse_unreadable(stream, line_too_long ? 414 : 431, std::move(detail));
}

// Answers a request whose body comes in a transfer coding this program does not read.
awaitable<void> refuse_coding(beast::tcp_stream& stream, const std::string& coding) {
  std::string detail = "The request's body is sent in the transfer coding \u201c" + coding +
                       "\u201d, which this program does not read. Send it plain, with a Content-Length or chunked.";
  co_await refuse_unreadable(stream, 501, std::move(detail));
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

// A time limit on the reads of one step that leaves the connection open when it runs out,
// to say so (the stream's own timer would close it): the socket's reads are then cancelled.
class ReadDeadline {
 public:
  ReadDeadline(beast::tcp_stream& stream, std::chrono::seconds limit)
      : watch_(std::make_shared<Watch>()), timer_(stream.get_executor(), limit) {
    stream.expires_never();
    // Runs on the connection's one thread, as the read does: `done` tells a timer that ran
    // out just as the read ended to leave the socket alone.
    timer_.async_wait([watch = watch_, &stream](const beast::error_code& ec) {
      if (ec || watch->done) return;
      watch->late = true;
      beast::error_code ignore;
      stream.socket().cancel(ignore);
    });
  }
  ~ReadDeadline() { end(); }
  ReadDeadline(const ReadDeadline&) = delete;
  ReadDeadline& operator=(const ReadDeadline&) = delete;
  // Whether the limit ran out before the step ended.
  bool end() {
    watch_->done = true;
    timer_.cancel();
    return watch_->late;
  }

 private:
  struct Watch {
    bool done = false;
    bool late = false;
  };
  std::shared_ptr<Watch> watch_;
  asio::steady_timer timer_;
};

// Reads the request's header: first waits up to kIdleTime for its first byte, then gives the
// rest kHeaderTime. Sets `late` when that ran out: the read then ends cancelled, with the
// connection still open to say so.
awaitable<beast::error_code> read_request_header(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                 RequestParser& parser, bool& late) {
  late = false;
  if (buffer.size() == 0) {
    stream.expires_after(kIdleTime);
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(64 * 1024), as_tuple);
    if (ec) co_return ec;
    buffer.commit(n);
  }
  ReadDeadline deadline(stream, kHeaderTime);
  auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, as_tuple);
  late = deadline.end();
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
                                       RequestParser& parser, std::string& body) {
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

// Reads the next request's header. False when the connection is over: the client closed it,
// or the header was late, too large or malformed (answered first, where someone can hear).
awaitable<bool> header_read(beast::tcp_stream& stream, beast::flat_buffer& buffer, RequestParser& parser) {
  bool late = false;
  const beast::error_code hec = co_await read_request_header(stream, buffer, parser, late);
  if (late) {
    std::string detail = "The request's header fields did not arrive within " +
                         std::to_string(kHeaderTime.count()) + " s. Send the whole request at once.";
    co_await refuse_unreadable(stream, 408, std::move(detail));
    co_return false;
  }
  if (hec == http::error::header_limit) {
    co_await refuse_oversized_header(stream, buffer, parser);
    co_return false;
  }
  if (parser.unread_coding()) {
    co_await refuse_coding(stream, *parser.unread_coding());
    co_return false;
  }
  if (auto fault = framing_fault(hec)) {
    std::string detail = malformed_text(*fault);
    co_await refuse_unreadable(stream, 400, std::move(detail));
    co_return false;
  }
  co_return !hec;
}

// One request on a connection and what it has come to so far.
struct Exchange {
  Request req;
  bool body_pending = false;
  bool keep_alive = false;
  std::optional<Response> res;
  // Counted before the handler runs: a handler may take the body (an upload that becomes
  // a table's text).
  std::size_t request_bytes = 0;
};

// A request must name its host exactly once (HTTP/1.0 may leave it out): with none or with
// two, which server it was meant for is not known.
std::optional<Response> host_refusal(const RequestParser::value_type& request) {
  const std::size_t hosts = request.count(http::field::host);
  if (hosts == 1 || (hosts == 0 && request.version() < 11)) return std::nullopt;
  boost::json::object o;
  o["detail"] = hosts == 0 ? "The request names no host. Send it with one Host header field."
                           : "The request names its host " + std::to_string(hosts) +
                                 " times. Send it with one Host header field.";
  return Response::json(o, 400);
}

// The guard and token layers: an answer when they stop the request (a refusal, or a
// CORS preflight answered here), nothing when it goes on to its route.
std::optional<Response> layer_answer(const ServerCtx& ctx, const Request& req) {
  if (!allowed(req.header("Host"), req.header("Origin"), ctx.access))
    return Response::text(403, std::string(kGuardRefusal));
  if (req.method == "OPTIONS" && req.header("Access-Control-Request-Method")) {
    Response pre = Response::empty(200);
    auto origin = req.header("Origin");
    if (origin && is_app_origin(*origin, ctx.access)) {
      pre.headers.emplace_back("Access-Control-Allow-Origin", std::string(*origin));
      pre.headers.emplace_back("Access-Control-Allow-Methods", "*");
      // "*" does not cover Authorization, which carries the API token.
      pre.headers.emplace_back("Access-Control-Allow-Headers", "authorization,*");
    }
    return pre;
  }
  if (!token_exempt(req.path) && !has_token(req, ctx.options.token))
    return Response::text(403, std::string(kGuardRefusal));
  return std::nullopt;
}

// A request no route takes: the interface's files in browser mode, else 404; 405 with the
// methods the path has.
Response unrouted_answer(const ServerCtx& ctx, const Request& req, const Match& m) {
  if (!m.path) {
    bool is_interface_get = ctx.options.serve_interface && req.method == "GET" && !req.path.starts_with("/api/") &&
                            !req.path.starts_with("/legal/");
    return is_interface_get ? serve_interface_file(ctx, req) : not_found_json(req.path);
  }
  Response r = Response::empty(405);
  const auto name = [](const auto& method) -> const std::string& { return method.first; };
  r.headers.emplace_back("Allow", text::join(m.path->methods, ",", name));
  return r;
}

// The path's parameters, decoded; a refusal when one is not text.
std::optional<Response> decode_params(Request& req, const std::vector<std::string>& raw_params) {
  for (const auto& raw : raw_params) {
    auto decoded = percent_decode(raw, false);
    if (!decoded) return Response::text(400, "Invalid URL: Cannot parse `" + raw + "` to a `String`");
    req.params.push_back(std::move(*decoded));
  }
  return std::nullopt;
}

// The most a connection holds of what it has read and not yet parsed: a whole header, with
// room for the start of what follows it. The trailer fields of a chunked body must fit in it.
constexpr std::size_t kReadBufferLimit = kHeaderLimit + 64 * 1024;

// Why the trailer fields of a chunked body were not read: one of them too long, or all of
// them together more than the connection holds.
std::string trailer_refusal(const RequestParser& parser) {
  if (parser.oversized_field()) return *parser.oversized_field();
  return "The trailer fields after the request's chunked body come to more than the " +
         std::to_string(kReadBufferLimit / 1024) + " KB this program reads. Send the body without trailer fields.";
}

// Reads the body under the route's limit. False when the connection is over (it failed or
// the body was malformed, answered first). A body over the limit is left unread: a multipart
// route hears of it in the request, any other is refused.
awaitable<bool> route_body_read(beast::tcp_stream& stream, beast::flat_buffer& buffer, RequestParser& parser,
                                const MethodRouter& path, const Route& route, Exchange& ex) {
  parser.body_limit(path.body_limit);
  // An announced length is checked here: the parser compares it only while the
  // header is read. Chunked bodies are checked chunk by chunk as they arrive.
  bool too_large = parser.content_length().value_or(0) > path.body_limit;
  if (!too_large) {
    if (auto expect = ex.req.header("Expect"); expect && *expect == "100-continue") {
      http::response<http::empty_body> cont{http::status::continue_, parser.get().version()};
      co_await http::async_write(stream, cont, as_tuple);
    }
    ReadDeadline deadline(stream, kBodyTime);
    auto bec = co_await read_body(stream, buffer, parser, ex.req.body);
    const bool late = deadline.end();
    stream.expires_after(kBodyTime);
    ex.request_bytes = ex.req.body.size();
    if (late) {
      std::string detail = "The request's body did not arrive within " + std::to_string(kBodyTime.count()) +
                           " s. Send the whole request at once.";
      co_await refuse_unreadable(stream, 408, std::move(detail));
      co_return false;
    } else if (bec == http::error::body_limit) {
      too_large = true;
    } else if (bec == http::error::header_limit || bec == http::error::buffer_overflow) {
      std::string detail = trailer_refusal(parser);
      co_await refuse_unreadable(stream, 431, std::move(detail));
      co_return false;
    } else if (auto fault = framing_fault(bec)) {
      std::string detail = malformed_text(*fault);
      co_await refuse_unreadable(stream, 400, std::move(detail));
      co_return false;
    } else if (bec) {
      co_return false;
    }
    else ex.body_pending = false;
  }
  if (too_large) {
    ex.keep_alive = false;
    if (route.multipart) ex.req.body_too_large = true;
    else ex.res = Response::text(413, "Failed to buffer the request body: length limit exceeded");
  }
  co_return true;
}

// Takes a request its route matched through to the route's answer. False when the
// connection is over (or became a WebSocket).
awaitable<bool> serve_route(ServerCtx& ctx, beast::tcp_stream& stream, beast::flat_buffer& buffer,
                            RequestParser& parser,
                            const Match& m, Exchange& ex) {
  const Route& route = *m.route;
  ex.res = decode_params(ex.req, m.raw_params);
  if (!ex.res && url_holds_nul(ex.req)) ex.res = nul_refusal();
  if (!ex.res && ex.body_pending) {
    const bool read_on = co_await route_body_read(stream, buffer, parser, *m.path, route, ex);
    if (!read_on) co_return false;
  }
  if (!ex.res && route.ws_handler) {
    if (!websocket::is_upgrade(parser.get())) {
      ex.res = Response::text(400, "Connection header did not include 'upgrade'");
    } else if (route.ws_admission) {
      const Route admission{route.ws_admission, {}, {}, Exec::Blocking};
      Response admitted = co_await run_handler(ctx, admission, ex.req);
      if (admitted.status >= 300) ex.res = std::move(admitted);
    }
    if (!ex.res) {
      co_await run_websocket(ctx, std::move(stream), parser.release(), route, std::move(ex.req));
      co_return false;
    }
  }
  if (!ex.res && route.multipart && !is_multipart_with_boundary(ex.req))
    ex.res = Response::text(400, "Invalid `boundary` for `multipart/form-data` request");
  if (!ex.res) {
    ex.req.peer = std::make_shared<SocketPeer>(stream.socket());
    ex.res = co_await run_handler(ctx, route, ex.req);
    ex.req.peer.reset();
  }
  co_return true;
}

// Writes the answer and lets it go. False when the connection ends with it.
awaitable<bool> answer_sent(ServerCtx& ctx, beast::tcp_stream& stream, Exchange& ex, unsigned version,
                            std::chrono::steady_clock::time_point started) {
  if (ex.body_pending) ex.keep_alive = false;  // the unread body would be taken for the next request
  const Request& req = ex.req;
  std::optional<Response>& res = ex.res;
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (res->status >= 500) server_log()->error("{} {} answered {} in {:.1f} ms", req.method, req.path, res->status, ms);
  stream.expires_after(std::chrono::seconds(120));
  const std::size_t body_size = res->body.size() + total_size(res->body_parts);
  const bool give_memory_back = body_size >= memory::kLargeAnswer || ex.request_bytes >= memory::kLargeAnswer ||
                                ms >= memory::kLongAnswer.count();
  const bool in_parts = !res->body_parts.empty();
  // Built before the co_await (g++ 12 may destroy temporaries of a co_await expression twice).
  auto writing = in_parts
                     ? write_answer(stream, to_beast<PartsBody>(std::move(*res), version, ex.keep_alive), req,
                                    ctx.access)
                     : write_answer(stream, to_beast<http::string_body>(std::move(*res), version, ex.keep_alive),
                                    req, ctx.access);
  res.reset();
  auto wec = co_await std::move(writing);
  if (give_memory_back) ctx.release->note();
  if (wec || !ex.keep_alive) {
    beast::error_code ignore;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignore);
    if (!wec && ex.body_pending) co_await drain_unread_body(stream);
    co_return false;
  }
  co_return true;
}

}  // namespace

namespace {

awaitable<void> serve_connection(ServerCtx& ctx, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer(kReadBufferLimit);
  for (;;) {
    RequestParser parser;
    parser.header_limit(kHeaderLimit);
    // The route's own limit is applied once the route is known (the parser's default would
    // refuse any announced length over 1 MB while the header is read).
    parser.body_limit(boost::none);
    const bool has_header = co_await header_read(stream, buffer, parser);
    if (!has_header) co_return;
    stream.expires_after(kBodyTime);
    auto started = std::chrono::steady_clock::now();
    Exchange ex;
    ex.req = to_request(parser);
    ex.body_pending = !parser.is_done();
    ex.keep_alive = parser.get().keep_alive();
    server_log()->debug("{} {}", ex.req.method, ex.req.path);
    ex.res = layer_answer(ctx, ex.req);
    if (!ex.res) ex.res = host_refusal(parser.get());
    if (!ex.res) {
      const Match m = ctx.router.match(ex.req.method, ex.req.path);
      if (!m.route) {
        ex.res = unrouted_answer(ctx, ex.req, m);
      } else {
        const bool served = co_await serve_route(ctx, stream, buffer, parser, m, ex);
        if (!served) co_return;
      }
    }
    const bool open = co_await answer_sent(ctx, stream, ex, parser.get().version(), started);
    if (!open) co_return;
  }
}

}  // namespace

awaitable<void> session(std::shared_ptr<ServerCtx> ctx, tcp::socket socket) {
  // Whatever goes wrong while one connection is served ends that connection, never the
  // program with the work of every other.
  try {
    co_await serve_connection(*ctx, std::move(socket));
  } catch (const std::exception& e) {
    server_log()->error("A connection ended on an unexpected error: {}", e.what());
  }
}

}  // namespace tolvane::api

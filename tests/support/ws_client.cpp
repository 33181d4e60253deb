/*
 * Drives one WebSocket connection from the calling thread: after the upgrade, the io_context runs
 * only inside the blocking calls, through run_until. A read is re-armed after each message, and
 * what it finds goes into one queue, together with the pongs, that next() empties from the front.
 * Sending, pinging and closing start an operation and run the same context until it completes, so
 * messages that come in meanwhile are queued. Once the read ends, `ended` stays set and nothing
 * more is sent.
 */
#include "support/ws_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <stdexcept>

namespace tolvane::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

// The read's handler keeps a raw pointer to this object, so it must outlive a pending read; drop()
// waits for that read before the destructor frees it.
struct WsClient::Impl {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  beast::flat_buffer buffer;
  std::deque<WsEvent> events;
  bool reading = false;  // the background read is pending
  bool ended = false;    // a Close or a drop was seen

  void read_next() {
    reading = true;
    ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
      reading = false;
      if (!ec) {
        events.push_back({WsEvent::Kind::Text, beast::buffers_to_string(buffer.data()), 0});
        // Without this the next message would be appended to the one just queued.
        buffer.consume(buffer.size());
        return read_next();
      }
      ended = true;
      if (ec == websocket::error::closed) {
        const auto& reason = ws.reason();
        events.push_back({WsEvent::Kind::Close, std::string(reason.reason.c_str()), static_cast<std::uint16_t>(reason.code)});
      } else {
        events.push_back({WsEvent::Kind::Dropped, ec.message(), 0});
      }
    });
  }

  // Runs the context until `done` holds or the time is up; false on time-out.
  template <class Pred>
  bool run_until(Pred done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // A context that ran out of work stays stopped, and would return at once, until it is
    // restarted.
    io.restart();
    while (!done()) {
      const auto now = Clock::now();
      if (now >= deadline) return false;
      // run_one_for also gives 0 when its time is up; only a stopped context has run out of work.
      if (io.run_one_for(deadline - now) == 0 && io.stopped()) {
        if (done()) return true;
        io.restart();
        if (!reading) return done();  // nothing left that could make it true
      }
    }
    return true;
  }

  // Starts one operation and runs until it has completed; false when it failed or hung.
  template <class Start>
  bool complete(Start start) {
    bool finished = false;
    beast::error_code result;
    start([&](beast::error_code ec, auto&&...) {
      result = ec;
      finished = true;
    });
    bool in_time = run_until([&] { return finished; }, std::chrono::seconds(10));
    return in_time && !result;
  }
};

WsClient::WsClient(std::uint16_t port, const std::string& target, const std::string& token)
    : impl_(std::make_unique<Impl>()) {
  auto& ws = impl_->ws;
  beast::get_lowest_layer(ws).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // Has to be set before the handshake, which sends the request that carries this header.
  ws.set_option(websocket::stream_base::decorator([token](websocket::request_type& req) {
    req.set(beast::http::field::authorization, "Bearer " + token);
  }));
  websocket::response_type answer;
  beast::error_code ec;
  ws.handshake(answer, "127.0.0.1:" + std::to_string(port), target, ec);
  if (ec) throw std::runtime_error("WebSocket upgrade refused (" + std::to_string(answer.result_int()) + "): " + ec.message());
  ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::pong) impl_->events.push_back({WsEvent::Kind::Pong, {}, 0});
  });
  impl_->read_next();
}

WsClient::~WsClient() { drop(); }

WsEvent WsClient::next(std::chrono::milliseconds timeout) {
  auto& d = *impl_;
  d.run_until([&] { return !d.events.empty() || d.ended; }, timeout);
  // Queued events come before the end is reported, so a Close is given once and Dropped after it.
  if (d.events.empty()) return {d.ended ? WsEvent::Kind::Dropped : WsEvent::Kind::Timeout, {}, 0};
  WsEvent e = std::move(d.events.front());
  d.events.pop_front();
  return e;
}

std::deque<WsEvent> WsClient::until_end(std::chrono::milliseconds timeout) {
  std::deque<WsEvent> out;
  // One deadline covers all the events; once it has passed, next() gets 0 ms and still hands out
  // what is queued.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    out.push_back(next(std::max(left, std::chrono::milliseconds(0))));
    auto kind = out.back().kind;
    if (kind == WsEvent::Kind::Close || kind == WsEvent::Kind::Dropped || kind == WsEvent::Kind::Timeout) return out;
  }
}

bool WsClient::send_text(const std::string& text) {
  auto& d = *impl_;
  if (d.ended) return false;
  d.ws.text(true);
  return d.complete([&](auto handler) { d.ws.async_write(asio::buffer(text), std::move(handler)); });
}

bool WsClient::ping() {
  auto& d = *impl_;
  if (d.ended) return false;
  return d.complete([&](auto handler) { d.ws.async_ping({}, std::move(handler)); });
}

void WsClient::close() {
  auto& d = *impl_;
  if (d.ended) return;
  d.complete([&](auto handler) { d.ws.async_close(websocket::close_code::normal, std::move(handler)); });
  // The close operation can complete before the read's handler has run; waiting for it puts the
  // final event in the queue first.
  d.run_until([&] { return !d.reading; }, std::chrono::seconds(10));
}

void WsClient::drop() {
  auto& d = *impl_;
  beast::error_code ec;
  // Closing the socket makes a pending read complete with an error, which queues a Dropped event.
  beast::get_lowest_layer(d.ws).socket().close(ec);
  // Lets the background read see the end, so that nothing is pending when this goes.
  d.run_until([&] { return !d.reading; }, std::chrono::seconds(5));
  d.ended = true;
}

}  // namespace tolvane::testing

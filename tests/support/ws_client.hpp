#pragma once
// A small blocking WebSocket client for tests of the server's sockets. A read is always
// pending in the background, so that waiting for the next frame can time out without
// disturbing the connection; pongs and the server's Close show up as events too.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace tolvane::testing {

struct WsEvent {
  enum class Kind {
    Text,     // a text (or binary) message: `text`
    Pong,     // an answer to ping()
    Close,    // the server's Close frame: `close_code` (0: none) and `text` (its reason)
    Dropped,  // the connection ended without a Close frame
    Timeout,  // nothing came in time
  };
  Kind kind = Kind::Timeout;
  std::string text;
  std::uint16_t close_code = 0;
};

class WsClient {
 public:
  // Connects to 127.0.0.1:port and upgrades at `target` ("/api/..."), with the token as
  // "Authorization: Bearer". Throws when the upgrade is refused.
  WsClient(std::uint16_t port, const std::string& target, const std::string& token);
  ~WsClient();  // drops the connection without a Close frame
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // The next event; after a Close or a drop every further call answers Dropped at once.
  WsEvent next(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Events until (and including) the first Close or Dropped, or a Timeout.
  std::deque<WsEvent> until_end(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  bool send_text(const std::string& text);
  bool ping();
  // Sends a Close frame (normal closure) and waits for the server's answer; messages that
  // came in before it are still given by next(), then Dropped.
  void close();
  // Ends the connection at once, as a client that goes away does.
  void drop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane::testing

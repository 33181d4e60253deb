#pragma once
// A WebSocket connection as a route handler sees it, after the upgrade.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tolvane::api {

class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // The next text (or binary) message; nullopt once the peer closed or the connection failed.
  // Control frames (ping, pong, close) are answered by the server itself.
  virtual boost::asio::awaitable<std::optional<std::string>> read() = 0;
  // Sends one text message; false when the connection is gone. Calls are serialised.
  virtual boost::asio::awaitable<bool> write(std::string text) = 0;
  // Sends a Close frame and ends the connection. With a status code the frame carries it
  // and the reason; without one it is empty (no code and no reason).
  virtual boost::asio::awaitable<void> close(std::optional<std::uint16_t> code, std::string reason) = 0;
  // Ends the connection at once, without a Close frame.
  virtual void drop() = 0;
  // Normal closure (1000).
  boost::asio::awaitable<void> close() { return close(std::uint16_t{1000}, {}); }
  virtual boost::asio::any_io_executor executor() = 0;
};

}  // namespace tolvane::api

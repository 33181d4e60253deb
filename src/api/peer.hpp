#pragma once
// Lets a handler that works for long inside its request notice that the client went away.
#include <boost/asio/awaitable.hpp>

namespace tolvane::api {

class Peer {
 public:
  virtual ~Peer() = default;
  // Completes once the client has closed or reset the connection; cancellable. The handler
  // must not await it after it has returned.
  virtual boost::asio::awaitable<void> closed() = 0;
};

}  // namespace tolvane::api

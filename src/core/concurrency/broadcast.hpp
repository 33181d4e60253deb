#pragma once
// A broadcast channel, as each run has for its followers: it keeps the last `capacity`
// messages, every receiver reads at its own position, and sending never waits for a
// receiver. A receiver that falls so far behind that its next message was overwritten goes
// on with the oldest one kept. Messages are kept as the compact JSON text the run's
// WebSocket sends, written once for all its followers.
#include "core/concurrency/notifier.hpp"
#include "core/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::concurrency {

class BroadcastChannel : public std::enable_shared_from_this<BroadcastChannel> {
 public:
  // One message's compact JSON text.
  using Message = std::shared_ptr<const std::string_view>;
  static constexpr std::size_t kDefaultCapacity = 256;

  // Messages sent together, their texts in one block of memory: each is written onto
  // text() and ended with end_message().
  class Batch {
   public:
    void reserve(std::size_t messages, std::size_t bytes) {
      ends_.reserve(messages);
      text_.reserve(bytes);
    }
    std::string& text() { return text_; }
    void end_message() { ends_.push_back(text_.size()); }
    std::size_t size() const { return ends_.size(); }

   private:
    friend class BroadcastChannel;
    std::string text_;
    std::vector<std::size_t> ends_;
  };

  class Receiver {
   public:
    // The next message; nothing once the channel is closed and every kept message after
    // this receiver's position has been read.
    boost::asio::awaitable<std::optional<Message>> recv();
    // The same without waiting: nothing when no message is there now.
    std::optional<Message> try_recv();
    bool closed() const;
    // Messages this receiver lost by falling behind.
    std::uint64_t skipped() const { return skipped_; }

   private:
    friend class BroadcastChannel;
    Receiver(std::shared_ptr<BroadcastChannel> channel, std::shared_ptr<const int> presence, std::uint64_t next)
        : channel_(std::move(channel)), presence_(std::move(presence)), next_(next) {}
    std::optional<Message> take_locked();
    std::shared_ptr<BroadcastChannel> channel_;
    std::shared_ptr<const int> presence_;  // the channel's count of its receivers
    std::uint64_t next_;
    std::uint64_t skipped_ = 0;
  };

  // Made with make_shared.
  explicit BroadcastChannel(std::size_t capacity = kDefaultCapacity) : capacity_(capacity ? capacity : 1) {}

  // The message as write_compact writes it.
  void send(const json::value& message);
  // The messages in order, with one wake-up of the receivers for all of them.
  void send_all(Batch batch);
  // Receivers see every message sent after this call.
  Receiver subscribe();
  // Whether a receiver (or a copy of one) exists: a message sent while none does is read
  // by nobody. One that subscribes concurrently may or may not count.
  bool has_receivers() const;
  // No more messages; receivers end after reading what is kept.
  void close();
  bool is_closed() const;

 private:
  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::deque<Message> kept_;
  std::uint64_t first_seq_ = 0;  // sequence number of kept_.front()
  bool closed_ = false;
  // Held by every receiver: its use count less one is their number.
  std::shared_ptr<const int> presence_ = std::make_shared<const int>(0);
  Notifier notify_;
};

}  // namespace tolvane::concurrency

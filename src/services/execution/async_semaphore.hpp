#pragma once
// A counting semaphore for tasks: waiting for a place parks the task, not the thread, and
// waiters get their places in the order in which they began to wait. A freed place goes
// straight to the first waiter, so a newcomer never passes one that waits.
#include "services/model_runner/cancel_token.hpp"
#include "services/model_runner/pending_completion.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace tolvane {

class AsyncSemaphore : public std::enable_shared_from_this<AsyncSemaphore> {
 public:
  // Holding one means holding a place; destroying it gives the place back.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : owner_(std::move(other.owner_)) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    bool owns_lock() const { return owner_ != nullptr; }
    void release();

   private:
    friend class AsyncSemaphore;
    explicit Guard(std::shared_ptr<AsyncSemaphore> owner) : owner_(std::move(owner)) {}
    std::shared_ptr<AsyncSemaphore> owner_;
  };

  // Made with make_shared; at least one place.
  explicit AsyncSemaphore(std::size_t places);

  std::optional<Guard> try_acquire();
  // A place, or nothing when `cancel` fires first.
  boost::asio::awaitable<std::optional<Guard>> acquire(CancelToken cancel);

  std::size_t free_places() const;

 private:
  struct Waiter {
    std::uint64_t id;
    PendingCompletion completion;
  };
  boost::asio::awaitable<Guard> acquire_uncancelled();
  void start_acquire(PendingCompletion waiter);
  void give_back();

  mutable std::mutex mutex_;
  std::size_t free_;
  std::uint64_t next_id_ = 0;
  std::deque<Waiter> waiters_;
};

}  // namespace tolvane

#pragma once
// A counting semaphore for tasks: waiting for a place parks the task, not the thread, and
// waiters get their places in the order in which they began to wait. A freed place goes
// straight to the first waiter, so a newcomer never passes one that waits.
#include "core/concurrency/cancel_token.hpp"
#include "core/concurrency/pending_completion.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace tolvane::concurrency {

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

private:
  struct Ticket;

 public:
  // A turn in line, taken when it is made and waited for later: a task that is handed one
  // waits behind every turn taken before it, however the tasks happen to be scheduled.
  // Dropped unused, it leaves the line (or gives back the place it was handed).
  class Turn {
   public:
    Turn(Turn&&) noexcept = default;
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    ~Turn();
    // The place once it is this turn's, or nothing when `cancel` fires first.
    boost::asio::awaitable<std::optional<Guard>> wait(CancelToken cancel);

   private:
    friend class AsyncSemaphore;
    Turn(std::shared_ptr<AsyncSemaphore> owner, std::shared_ptr<Ticket> ticket)
        : owner_(std::move(owner)), ticket_(std::move(ticket)) {}
    boost::asio::awaitable<Guard> wait_uncancelled();
    std::shared_ptr<AsyncSemaphore> owner_;
    std::shared_ptr<Ticket> ticket_;
  };

  // Made with make_shared; at least one place.
  explicit AsyncSemaphore(std::size_t places);

  std::optional<Guard> try_acquire();
  Turn take_turn();
  // A place, or nothing when `cancel` fires first.
  boost::asio::awaitable<std::optional<Guard>> acquire(CancelToken cancel);

  std::size_t free_places() const;

 private:
  struct Ticket {
    bool granted = false;  // the place is this ticket's
    bool taken = false;    // and a guard holds it
    std::optional<PendingCompletion> completion;
  };
  void start_wait(const std::shared_ptr<Ticket>& ticket, PendingCompletion waiter);
  void give_back();
  void give_back(std::unique_lock<std::mutex>& lock);
  void leave(const std::shared_ptr<Ticket>& ticket);

  mutable std::mutex mutex_;
  std::size_t free_;
  std::deque<std::shared_ptr<Ticket>> waiters_;
};

}  // namespace tolvane::concurrency

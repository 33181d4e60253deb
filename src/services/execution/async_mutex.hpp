#pragma once
// A mutex for tasks: waiting for it parks the task, not the thread, and waiters get it in
// the order in which they began to wait. One per project keeps project runs one at a time.
#include "services/model_runner/cancel_token.hpp"
#include "services/model_runner/pending_completion.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace tolvane {

class AsyncMutex : public std::enable_shared_from_this<AsyncMutex> {
 public:
  // Holding one means holding the mutex; destroying it unlocks.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : mutex_(std::move(other.mutex_)) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    bool owns_lock() const { return mutex_ != nullptr; }
    void release();

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<AsyncMutex> m) : mutex_(std::move(m)) {}
    std::shared_ptr<AsyncMutex> mutex_;
  };

  // Made with make_shared.
  AsyncMutex() = default;

  std::optional<Guard> try_lock();
  // The mutex, or nothing when `cancel` fires first.
  boost::asio::awaitable<std::optional<Guard>> lock(CancelToken cancel);

 private:
  struct Waiter {
    std::uint64_t id;
    PendingCompletion completion;
  };
  boost::asio::awaitable<Guard> lock_uncancelled();
  void start_lock(PendingCompletion waiter);
  void unlock();

  std::mutex mutex_;
  bool locked_ = false;
  std::uint64_t next_id_ = 0;
  std::deque<Waiter> waiters_;
};

}  // namespace tolvane

#pragma once
// A wake-up that any number of tasks can wait on, without a thread per waiter. A waiter
// takes an epoch first and tests its condition afterwards; a notify_all that happens after
// the epoch was taken completes the wait even when it comes before the wait starts, so no
// wake-up is lost between the test and the wait. Waits honour per-operation cancellation
// (they end with operation_aborted), which is what lets "this or the cancel token" waits
// end the losing side.
#include "core/concurrency/pending_completion.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>

namespace tolvane::concurrency {

class Notifier {
 public:
  using Epoch = std::uint64_t;

  Notifier();

  // Registers interest: wake-ups from this moment on count for a wait given this epoch.
  Epoch epoch() const;
  // Completes every wait whose epoch is older than this call; callable from any thread.
  void notify_all() const;
  // The same for the longest-parked wait only (and for waits whose epoch is older that
  // are not parked yet): for a freed place that only one waiter can take, so that the
  // others are not all woken to find it gone. A woken waiter that does not use the
  // wake-up must pass it on.
  void notify_one() const;

  // Completes with success once notify_all has run after `since` was taken (at once when
  // it already has), or with operation_aborted when the wait is cancelled.
  template <class Token>
  auto async_wait(Epoch since, Token&& token) const {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [state = state_](auto handler, Epoch since_epoch) {
          start_wait(state, since_epoch, PendingCompletion::from(std::move(handler)));
        },
        token, since);
  }

 private:
  struct State;
  static void start_wait(const std::shared_ptr<State>& state, Epoch since, PendingCompletion waiter);
  std::shared_ptr<State> state_;
};

}  // namespace tolvane::concurrency

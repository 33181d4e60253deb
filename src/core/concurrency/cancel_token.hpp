#pragma once
// The shared cancel flag of one job (a project run, a calibration, an analysis, a batch).
// Copies are handles to the same flag. Everything that waits on behalf of the job also
// waits on cancelled(), so that a cancel ends the wait at once.
#include "core/concurrency/notifier.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <memory>

namespace tolvane::concurrency {

class CancelToken {
 public:
  CancelToken();

  // Sets the flag, then wakes every waiter. Never blocks; callable from any thread (the
  // exit handler calls it from the window thread). Later calls only wake again.
  void cancel() const;
  bool is_cancelled() const;
  // Completes as soon as the token is cancelled (at once when it already is); a token
  // that is never cancelled never completes it. Cancellable like any other wait.
  boost::asio::awaitable<void> cancelled() const;
  // The same wait for the side that is expected to lose (a watcher stopped with its run, the
  // other half of a "this or the cancel" wait): being called off ends it without an
  // exception. True when the token was cancelled, false when the wait was called off.
  boost::asio::awaitable<bool> wait_cancelled() const;

  bool operator==(const CancelToken& other) const { return shared_ == other.shared_; }

 private:
  struct Shared {
    std::atomic<bool> flag{false};
    Notifier notify;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace tolvane::concurrency

#pragma once
// A wait that is parked until something else completes it: the type-erased handler of an
// asynchronous operation, the executor it has to run on (kept busy meanwhile), and the
// one way to finish it, posted, never run inline, so that whoever completes it (a
// notifier, an unlock, a cancellation) never re-enters the waiter.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/system/error_code.hpp>

#include <utility>

namespace tolvane::concurrency {

class PendingCompletion {
 public:
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

  template <class H>
  static PendingCompletion from(H&& handler) {
    boost::asio::any_io_executor ex = boost::asio::get_associated_executor(handler, boost::asio::system_executor());
    return PendingCompletion(Handler(std::forward<H>(handler)), std::move(ex));
  }

  PendingCompletion(PendingCompletion&&) noexcept = default;
  // Boost 1.81's any_completion_handler move assignment recurses without end (it copies
  // from an lvalue of itself); waiter lists that erase from the middle move-assign.
  PendingCompletion& operator=(PendingCompletion&& other) noexcept {
    Handler(std::move(other.handler_)).swap(handler_);
    executor_ = std::move(other.executor_);
    return *this;
  }

  boost::asio::cancellation_slot cancellation_slot() const {
    return boost::asio::get_associated_cancellation_slot(handler_);
  }

  // Runs the handler with `ec` on its own executor, after clearing its cancellation slot.
  void complete(boost::system::error_code ec) && {
    auto ex = std::move(executor_);
    boost::asio::post(ex, [handler = std::move(handler_), ec]() mutable {
      boost::asio::get_associated_cancellation_slot(handler).clear();
      std::move(handler)(ec);
    });
  }

 private:
  PendingCompletion(Handler handler, boost::asio::any_io_executor ex)
      : handler_(std::move(handler)),
        executor_(boost::asio::prefer(std::move(ex), boost::asio::execution::outstanding_work.tracked)) {}

  Handler handler_;
  boost::asio::any_io_executor executor_;
};

}  // namespace tolvane::concurrency

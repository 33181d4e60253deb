#pragma once
// Runs blocking file or CPU work on the runtime's blocking pool and resumes the calling
// task on its own executor afterwards; exceptions reach the caller.
#include "core/runtime.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>

namespace tolvane::model_runner {

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_blocking_pool(F work) {
  using Result = std::invoke_result_t<F&>;
  auto on_pool = [work = std::move(work)]() mutable -> boost::asio::awaitable<Result> {
    if constexpr (std::is_void_v<Result>) {
      work();
      co_return;
    } else {
      co_return work();
    }
  };
  // Built before the co_await: g++ 12 may destroy temporaries of a co_await expression twice.
  auto done = boost::asio::co_spawn(Runtime::global().blocking(), std::move(on_pool), boost::asio::use_awaitable);
  co_return co_await std::move(done);
}

}  // namespace tolvane::model_runner

#pragma once
// Handing work between the runtime's threads and the GTK main thread, which alone may
// touch GTK and WebKit objects.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <glib.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace tolvane::desktop {

// Runs a callable once on the GTK main thread; callable from any thread, never blocks.
template <class F>
void on_main_thread(F fn) {
  auto* heap = new F(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<F*>(data); });
}

// The callback a main-thread step calls, once, to resume the waiting coroutine with its
// result; copyable, so that it can ride along with GTK signal handlers. Later calls do
// nothing.
template <class T>
class Completion {
 public:
  template <class Handler>
    requires(!std::is_same_v<std::decay_t<Handler>, Completion>)
  explicit Completion(Handler handler) : sink_(std::make_shared<Slot>(std::make_unique<Sink<Handler>>(std::move(handler)))) {}

  void operator()(T value) const {
    if (auto sink = std::move(sink_->sink)) sink->deliver(std::move(value));
  }

 private:
  struct SinkBase {
    virtual ~SinkBase() = default;
    virtual void deliver(T value) = 0;
  };
  template <class Handler>
  struct Sink final : SinkBase {
    explicit Sink(Handler h) : handler(std::move(h)) {}
    void deliver(T value) override {
      auto executor = boost::asio::get_associated_executor(handler);
      boost::asio::post(executor, [h = std::move(handler), v = std::move(value)]() mutable { std::move(h)(std::move(v)); });
    }
    Handler handler;
  };
  struct Slot {
    std::unique_ptr<SinkBase> sink;
  };
  std::shared_ptr<Slot> sink_;
};

// Runs `start(done)` on the main thread and waits, without blocking the runtime's thread,
// until the main thread calls done(result).
template <class T, class Start>
boost::asio::awaitable<T> on_main_thread_async(Start start) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(T)>(
      [](auto handler, Start start) {
        on_main_thread([done = Completion<T>(std::move(handler)), start = std::move(start)]() mutable { start(done); });
      },
      boost::asio::use_awaitable, std::move(start));
}

// Runs `fn` on the main thread and waits for its result.
template <class Fn>
auto on_main_thread_call(Fn fn) -> boost::asio::awaitable<decltype(fn())> {
  using T = decltype(fn());
  return on_main_thread_async<T>([fn = std::move(fn)](const Completion<T>& done) mutable { done(fn()); });
}

}  // namespace tolvane::desktop

#include "core/runtime.hpp"

#include "core/memory/allocator.hpp"

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <future>
#include <memory>
#include <thread>

namespace tolvane {

namespace {

// The allocator is set up before the pool's threads exist, so that they share its few arenas.
unsigned with_allocator_set_up(unsigned threads) {
  memory::set_up_allocator();
  return threads;
}

// A quarter of the cores, two to four: enough for a few comparisons or reports side by side,
// and never so many that they take the cores the connections and batches need.
unsigned analysis_threads_for(unsigned cores) { return std::clamp(cores / 4, 2u, 4u); }

}  // namespace

Runtime::Runtime(unsigned worker_threads, unsigned blocking_threads)
    : io_(),
      blocking_(with_allocator_set_up(blocking_threads)),
      analysis_threads_(analysis_threads_for(std::thread::hardware_concurrency())),
      analyses_(analysis_threads_),
      worker_threads_(worker_threads ? worker_threads : std::max(2u, std::thread::hardware_concurrency())) {
  for (unsigned i = 0; i < worker_threads_; ++i) {
    connection_ios_.push_back(std::make_unique<detail::OwnedContext<boost::asio::io_context>>(1));
    // A context makes its reactor (an epoll, an eventfd and a timerfd) at its first socket or
    // timer. Making each one's now, as a timer does, keeps the descriptors a server holds the
    // same from its start, rather than growing as its first connections reach each context.
    boost::asio::steady_timer make_reactor(*connection_ios_.back());
  }
}

boost::asio::io_context& Runtime::connection_context() {
  return *connection_ios_[next_connection_.fetch_add(1, std::memory_order_relaxed) % connection_ios_.size()];
}

// A pending handler of one context (a connection's coroutine) may own an object of another
// (a timer shared by the server): every context's pending work goes before any context's
// services do, or that object would be destroyed after the service it belongs to.
Runtime::~Runtime() {
  stop();
  blocking_.destroy_pending_work();
  analyses_.destroy_pending_work();
  io_.destroy_pending_work();
  for (auto& ctx : connection_ios_) ctx->destroy_pending_work();
}

void Runtime::start() {
  if (!threads_.empty()) return;
  work_ = std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
      io_.get_executor());
  for (unsigned i = 0; i < worker_threads_; ++i) threads_.emplace_back([this] { io_.run(); });
  for (auto& ctx : connection_ios_) {
    connection_work_.push_back(
        std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(ctx->get_executor()));
    threads_.emplace_back([c = ctx.get()] { c->run(); });
  }
}

void Runtime::stop() {
  work_.reset();
  connection_work_.clear();
  io_.stop();
  for (auto& ctx : connection_ios_) ctx->stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  blocking_.stop();
  blocking_.join();
  analyses_.stop();
  analyses_.join();
}

bool Runtime::stop_within(std::chrono::milliseconds bound) {
  // Joined on a thread of its own, which is left behind when the bound passes first.
  auto stopped = std::make_shared<std::promise<void>>();
  std::future<void> done = stopped->get_future();
  std::thread([this, stopped] {
    stop();
    stopped->set_value();
  }).detach();
  return done.wait_for(bound) == std::future_status::ready;
}

Runtime& Runtime::global() {
  static Runtime rt;
  return rt;
}

}  // namespace tolvane

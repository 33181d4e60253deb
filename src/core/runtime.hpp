#pragma once
// The one asynchronous runtime: a multi-threaded io_context for background tasks, a set of
// single-threaded io_contexts that serve connections (one thread each, so that a request
// never hops between threads), a thread pool for blocking file and CPU work, and a small
// pool of its own for CPU-heavy analyses, so that many of them at once leave the blocking
// pool to the light requests.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace tolvane {

namespace detail {
// A context whose pending handlers can be destroyed ahead of its services.
template <class Context>
class OwnedContext : public Context {
 public:
  using Context::Context;
  void destroy_pending_work() { this->shutdown(); }
};
}  // namespace detail

class Runtime {
 public:
  explicit Runtime(unsigned worker_threads = 0, unsigned blocking_threads = 16);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_; }
  // The context the next accepted connection is served on (round robin).
  boost::asio::io_context& connection_context();
  boost::asio::thread_pool& blocking() { return blocking_; }
  // At most analysis_threads() analyses run at once; the others wait their turn.
  boost::asio::thread_pool& analyses() { return analyses_; }
  unsigned analysis_threads() const { return analysis_threads_; }
  // Starts the worker threads; returns at once.
  void start();
  // Stops the io_context and joins every thread.
  void stop();
  // stop(), waiting at most `bound` for it: false when a thread is still busy then (a
  // request's step that ignores the stop point, a read of a file that never ends). The
  // threads then still run, so the caller ends the process without running destructors.
  bool stop_within(std::chrono::milliseconds bound);

  // The process-wide runtime, created on first use.
  static Runtime& global();

 private:
  // Declared first so that it is destroyed last: operations pending on io_ (an accept)
  // may hold sockets of these contexts.
  std::vector<std::unique_ptr<detail::OwnedContext<boost::asio::io_context>>> connection_ios_;
  detail::OwnedContext<boost::asio::io_context> io_;
  detail::OwnedContext<boost::asio::thread_pool> blocking_;
  unsigned analysis_threads_;
  detail::OwnedContext<boost::asio::thread_pool> analyses_;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>> connection_work_;
  std::atomic<std::size_t> next_connection_{0};
  std::vector<std::thread> threads_;
  unsigned worker_threads_;
};

}  // namespace tolvane

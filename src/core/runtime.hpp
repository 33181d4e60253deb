#pragma once
// The one asynchronous runtime: a multi-threaded io_context for the server, handlers and
// background tasks, and a thread pool for blocking file and CPU work.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <memory>
#include <thread>
#include <vector>

namespace tolvane {

class Runtime {
 public:
  explicit Runtime(unsigned worker_threads = 0, unsigned blocking_threads = 16);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_; }
  boost::asio::thread_pool& blocking() { return blocking_; }
  // Starts the worker threads; returns at once.
  void start();
  // Stops the io_context and joins every thread.
  void stop();

  // The process-wide runtime, created on first use.
  static Runtime& global();

 private:
  boost::asio::io_context io_;
  boost::asio::thread_pool blocking_;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  unsigned worker_threads_;
};

}  // namespace tolvane

// Heavy analyses run on a small pool of their own, against the real server: with more of
// them asked for than the pool has threads, only that many run at once and the rest wait
// their turn, while light requests of the blocking pool and the connection threads are
// answered beside them. The heavy route here is a test route held at a gate, so that how
// many run at once is seen, not timed.
#include "support/test_server.hpp"

#include "api/router.hpp"
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvane::testing {
namespace {

// Holds every analysis that enters until opened; counts how many are inside at once.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  unsigned inside = 0;
  unsigned most = 0;
  bool open = false;

  void pass() {
    std::unique_lock lock(mutex);
    most = std::max(most, ++inside);
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    --inside;
  }
  bool wait_inside(unsigned n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return inside >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST(AnalysisPool, OnlyAFewAnalysesRunAtOnceAndLightRequestsAreAnsweredBesideThem) {
  auto gate = std::make_shared<Gate>();
  ServerConfig config;
  config.extra_routes = [gate](api::Router& r) {
    r.post(
        "/api/test/heavy-analysis",
        [gate](const AppState&, api::Request&) {
          gate->pass();
          return api::Response::json(boost::json::object{{"done", true}});
        },
        api::Exec::Analysis);
  };
  TestServer server(config);
  const unsigned threads = Runtime::global().analysis_threads();
  ASSERT_GE(threads, 2u);
  ASSERT_LE(threads, 4u);

  std::vector<int> statuses(3 * threads, 0);
  std::vector<std::thread> clients;
  for (auto& status : statuses)
    clients.emplace_back([&server, &status] { status = server.request("POST", "/api/test/heavy-analysis").status; });
  ASSERT_TRUE(gate->wait_inside(threads));
  // Every analysis thread is held: the others wait, and light requests still go through.
  EXPECT_EQ(server.get("/api/projects").status, 200);
  EXPECT_EQ(server.get("/api/settings").status, 200);
  EXPECT_EQ(server.get("/api/health").status, 200);
  {
    std::lock_guard lock(gate->mutex);
    EXPECT_EQ(gate->inside, threads);
  }
  gate->release();
  for (auto& c : clients) c.join();
  for (int status : statuses) EXPECT_EQ(status, 200);
  EXPECT_EQ(gate->most, threads);
}

// Only a route that says so runs on a connection thread: one that names no place runs on
// the blocking pool, where a wait on a gate or a file holds up no other connection.
TEST(AnalysisPool, ARouteThatNamesNoPlaceRunsOnTheBlockingPool) {
  ServerConfig config;
  config.extra_routes = [](api::Router& r) {
    r.add("GET", "/api/test/where",
          api::Route{[](const AppState&, api::Request&) {
            const bool blocking = Runtime::global().blocking().get_executor().running_in_this_thread();
            return api::Response::json(boost::json::object{{"blocking_pool", blocking}});
          }});
  };
  TestServer server(config);
  const auto answer = server.get("/api/test/where");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.json().at("blocking_pool").as_bool(), true);
}

}  // namespace
}  // namespace tolvane::testing

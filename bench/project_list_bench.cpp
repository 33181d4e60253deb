// The project list under load: 25 projects, 200 clients that each open a connection per
// request and ask for the list as fast as it answers. Reports the answers per second and
// the latency percentiles of the whole run. Then the list while forty editor saves wait on
// one project's held gate: it should answer as fast as on a quiet server (under 100 ms).
#include "support/test_server.hpp"

#include "services/project_store/project_store.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kProjects = 25;
constexpr int kClients = 200;
constexpr int kRequestsPerClient = 100;

void BM_ProjectListUnderLoad(benchmark::State& state) {
  tolvane::testing::TestServer server;
  // The projects are created once, before the timed loop, so their cost stays out of the figures.
  for (int i = 0; i < kProjects; ++i)
    if (server.post_json("/api/projects", R"({"name":"Load )" + std::to_string(i) + R"(","model_type":"custom"})")
            .status != 201) {
      state.SkipWithError("a project could not be created");
      return;
    }
  for (auto _ : state) {
    // One list per client, all in place before the threads start: client c appends only to
    // latencies[c], so the lists need no lock. Only the failure count is shared, and it is atomic.
    std::vector<std::vector<double>> latencies(kClients);
    std::atomic<int> failures{0};
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
      clients.emplace_back([&, c] {
        latencies[c].reserve(kRequestsPerClient);
        for (int i = 0; i < kRequestsPerClient; ++i) {
          const auto t0 = std::chrono::steady_clock::now();
          // A failed request is counted but its time is kept too, so the percentiles always cover
          // 200 × 100 = 20,000 samples.
          if (server.get("/api/projects").status != 200) ++failures;
          latencies[c].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
      });
    for (auto& t : clients) t.join();
    // Taken after the joins, so the rate covers the time until the slowest client is done.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::vector<double> all;
    for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    // Picks a sample by rank without interpolating: of 20,000, at(0.99) is index 19,800. The min
    // keeps the index inside the list for q = 1.
    auto at = [&](double q) { return all[std::min(all.size() - 1, static_cast<std::size_t>(q * all.size()))]; };
    state.counters["answers_per_s"] = static_cast<double>(all.size()) / seconds;
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = all.back();
    state.counters["failures"] = failures.load();
  }
}
BENCHMARK(BM_ProjectListUnderLoad)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr int kQueuedSaves = 40;

void BM_ProjectListWhileSavesQueueOnAGate(benchmark::State& state) {
  tolvane::testing::TestServer server;
  const auto created = server.post_json("/api/projects", R"({"name":"Busy","model_type":"custom"})");
  if (created.status != 201) {
    state.SkipWithError("a project could not be created");
    return;
  }
  const std::string busy = std::string(created.json().as_object().at("id").as_string());
  // Kept in an optional so that the gate can be released at a chosen point, before the end of the
  // function.
  std::optional<tolvane::project_store::ProjectLock> gate(server.state().projects->hold_project(busy));
  std::vector<std::future<int>> saves;
  // The async policy gives each save a thread of its own at once; a deferred one would not start
  // until get() and would never queue.
  for (int i = 0; i < kQueuedSaves; ++i)
    saves.push_back(std::async(std::launch::async, [&] {
      return server.post_json("/api/models/" + busy + "/files/model.rvc", R"({"content":"# saved\n"})").status;
    }));
  std::vector<double> latencies;
  for (auto _ : state) {
    // The list is asked by this one thread, one request after another, while the gate is still
    // held.
    const auto t0 = std::chrono::steady_clock::now();
    if (server.get("/api/projects").status != 200) state.SkipWithError("the list failed");
    latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  // The gate must open before the futures are waited for: the saves need it to finish, so the
  // opposite order would wait forever.
  gate.reset();
  for (auto& s : saves) s.get();
  std::sort(latencies.begin(), latencies.end());
  // With the 50 iterations set below, this is index 25 of the sorted times.
  state.counters["p50_ms"] = latencies[latencies.size() / 2];
  state.counters["max_ms"] = latencies.back();
}
BENCHMARK(BM_ProjectListWhileSavesQueueOnAGate)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Round trips of GET /api/health on loopback over one keep-alive connection.
#include "server_bench_support.hpp"

#include <benchmark/benchmark.h>

static void BM_HealthKeepAlive(benchmark::State& state) {
  tolvane::testing::TestServer server;
  tolvane::bench::KeepAliveClient client(server, "/api/health");
  for (auto _ : state) {
    if (client.get() != 200) {
      state.SkipWithError("health did not answer 200");
      break;
    }
    benchmark::DoNotOptimize(client.last_body().data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HealthKeepAlive)->UseRealTime();

BENCHMARK_MAIN();

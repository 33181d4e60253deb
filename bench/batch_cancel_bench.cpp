// Cancelling a large batch through the real server while a client keeps asking for
// /api/health.
//
// BM_CancelLargeBatch/N: a batch of N jobs (2,000 and 5,000) of one small scenario at max_concurrent 4; the
// four running jobs hold in the stand-in Raven (STAND_IN_RAVEN_HOLD_UNTIL), the others
// wait. Then the batch is cancelled. Reported: the cancel request's answer (cancel_ms),
// the time until every job reads "cancelled" and the batch has ended (ended_ms), the
// batch-file writes from the cancel to the end (file_writes), and /api/health, asked over
// one keep-alive connection every 2 ms from the batch's creation to its end: its slowest
// answer (health_max_ms, target at most 100 ms) and its 99th percentile.
#include "program_main.hpp"
#include "server_bench_support.hpp"

#include "core/atomic_write.hpp"
#include "core/file_env.hpp"
#include "core/json.hpp"
#include "services/scenarios/scenario_hub.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace tolvane;
using bench::ms_since;
using bench::str;
using Clock = std::chrono::steady_clock;

// Asks for /api/health over one keep-alive connection until stopped; keeps every answer's time.
class HealthProbe {
 public:
  explicit HealthProbe(const testing::TestServer& server) : thread_([this, &server] { run(server); }) {}
  ~HealthProbe() { stop(); }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<double> times_ms() {
    stop();
    std::sort(times_.begin(), times_.end());
    return times_;
  }

 private:
  void run(const testing::TestServer& server) {
    bench::KeepAliveClient client(server, "/api/health");
    while (running_) {
      const auto begun = Clock::now();
      client.get();
      times_.push_back(ms_since(begun));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  std::atomic<bool> running_{true};
  std::vector<double> times_;
  std::thread thread_;
};

void BM_CancelLargeBatch(benchmark::State& state) {
  const auto jobs = static_cast<std::size_t>(state.range(0));
  testing::TempDir tmp;
  auto batch_writes = std::make_shared<std::atomic<int>>(0);
  testing::ServerConfig config;
  // Counts the batch files the server writes.
  struct CountingBatchWrites : files::Env {
    std::shared_ptr<std::atomic<int>> count;
    explicit CountingBatchWrites(std::shared_ptr<std::atomic<int>> n) : count(std::move(n)) {}
    void write(const fs::path& path, std::string_view bytes, files::Flush flush, unsigned mode) override {
      if (path.parent_path().filename() == "batches") ++*count;
      files::Env::write(path, bytes, flush, mode);
    }
  };
  config.file_env = std::make_shared<CountingBatchWrites>(batch_writes);
  testing::TestServer server(config);
  const std::string project = bench::open_example(server, tmp.path() / "example");
  const fs::path hold = tmp.path() / "hold";
  const std::string raven =
      bench::stand_in_with(tmp.path() / "raven-held", "STAND_IN_RAVEN_HOLD_UNTIL='" + hold.string() + "'");
  server.put_json("/api/settings/raven", json::write_compact(boost::json::object{{"executable_path", raven}}));
  const std::string scenario =
      bench::create_scenario(server, project, "Warm", "climate_change", json::parse(R"({"temperature_delta": 1})"));

  for (auto _ : state) {
    HealthProbe probe(server);
    boost::json::array ids;
    for (std::size_t i = 0; i < jobs; ++i) ids.emplace_back(scenario);
    const std::string batch = bench::start_batch(server, ids, 4);
    if (batch.starts_with("refused")) {
      state.SkipWithError(batch.c_str());
      return;
    }
    // Running: a job holds in Raven (one at a time, as jobs of one scenario run).
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!fs::exists(fs::path(hold.string() + ".waiting")) && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int writes_before = *batch_writes;
    const auto cancel_begun = Clock::now();
    const auto cancelled = server.request("POST", "/api/scenarios/batch/" + batch + "/cancel");
    const double cancel_ms = ms_since(cancel_begun);
    while (server.state().scenarios->is_live(batch) && Clock::now() < deadline + std::chrono::minutes(2))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double ended_ms = ms_since(cancel_begun);
    const auto times = probe.times_ms();
    const auto view = server.get("/api/scenarios/batch/" + batch).json();
    state.SetIterationTime(ended_ms / 1000.0);
    state.counters["cancel_status"] = cancelled.status;
    state.counters["cancelled_jobs"] = view.at("cancelled_jobs").to_number<double>();
    state.counters["cancel_ms"] = cancel_ms;
    state.counters["ended_ms"] = ended_ms;
    state.counters["file_writes"] = *batch_writes - writes_before;
    state.counters["health_answers"] = static_cast<double>(times.size());
    if (!times.empty()) {
      state.counters["health_p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
      state.counters["health_max_ms"] = times.back();
    }
  }
  bench::write_text(hold, "go");
}
BENCHMARK(BM_CancelLargeBatch)->Arg(2000)->Arg(5000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

TOLVANE_PROGRAM_BENCHMARK_MAIN();

// Light requests beside heavy analyses and a batch, through the real server.
//
// BM_LightRequestsBesideAnalyses/N: the built-in example model (five years, daily) with 40
// finished scenario runs and a batch of 16 stand-in runs at max_concurrent 4 (the stand-in
// sleeps 40 ms after each month's progress line, so each run takes about 2.5 s). N clients
// ask, over and over, for a comparison of all 40 runs with their hydrographs; two more
// clients ask, one request after another, for the project list, the batch's view, the
// settings and /api/health. Reported over 6 s: the light requests' 50th and 99th
// percentiles and slowest answer (target: 99th percentile under 50 ms beside 8 and 24
// comparing clients), the comparisons answered and their median time. N = 0 is the same
// without the comparisons.
#include "program_main.hpp"
#include "server_bench_support.hpp"

#include "core/json.hpp"
#include "core/time.hpp"
#include "services/project_store/project_store.hpp"
#include "services/scenarios/records.hpp"
#include "services/scenarios/scenario_hub.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace tolvane;
using bench::ms_since;
using bench::str;
using bench::write_text;
using Clock = std::chrono::steady_clock;

// A daily Hydrographs.csv of the example's five years, simulated and observed.
std::string hydrographs(int seed) {
  using namespace std::chrono;
  std::string text = "time,date,hour,precip [mm/day],outlet [m3/s],outlet (observed) [m3/s]\n";
  const sys_days first{year{1990} / January / 1};
  for (int i = 0; i < 1826; ++i) {
    const year_month_day d{first + days{i}};
    char line[160];
    const double wave = 10.0 + 5.0 * std::sin(i / 58.0 + seed * 0.1);
    std::snprintf(line, sizeof line, "%d,%04d-%02u-%02u,00:00:00.00,%s,%.4f,%.4f\n", i, static_cast<int>(d.year()),
                  static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()), i == 0 ? "---" : "0", wave * 1.05,
                  wave);
    text += line;
  }
  return text;
}

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * p))];
}

void BM_LightRequestsBesideAnalyses(benchmark::State& state) {
  const int comparing_clients = static_cast<int>(state.range(0));
  testing::TempDir tmp;
  testing::TestServer server;
  const std::string project = bench::open_example(server, tmp.path() / "example");
  const std::string raven = bench::stand_in_with(tmp.path() / "raven-slow", "STAND_IN_RAVEN_DELAY_MS=40");
  server.put_json("/api/settings/raven", json::write_compact(boost::json::object{{"executable_path", raven}}));
  auto create = [&](int i) {
    return bench::create_scenario(server, project, "S" + std::to_string(i), "climate_change",
                                  boost::json::object{{"temperature_delta", 0.1 * (i + 1)}});
  };
  // Finished runs to compare, as a batch job leaves them.
  auto& hub = *server.state().scenarios;
  const project_store::ProjectStore& store = *server.state().projects;
  std::string compare_target = "/api/scenarios/compare?include_hydrographs=true";
  for (int i = 0; i < 40; ++i) {
    const std::string id = create(i);
    scenarios::Scenario s = scenarios::find(store, id);
    write_text(scenarios::output_dir(store, s) / "Hydrographs.csv", hydrographs(i));
    s.status = s.last_run_status.emplace("complete");
    s.last_run_at = timefmt::now();
    s.last_output_path = scenarios::output_dir(store, s).string();
    scenarios::save(store, s);
    compare_target += "&scenario_ids=" + id;
  }
  boost::json::array batch_ids;
  for (int i = 0; i < 16; ++i) batch_ids.emplace_back(create(100 + i));

  for (auto _ : state) {
    const std::string batch = bench::start_batch(server, batch_ids, 4);
    if (batch.starts_with("refused")) {
      state.SkipWithError(batch.c_str());
      return;
    }
    const std::vector<std::string> light = {"/api/projects", "/api/scenarios/batch/" + batch, "/api/settings",
                                            "/api/health"};
    std::atomic<bool> running{true};
    std::mutex mutex;
    std::vector<double> light_ms, compare_ms;
    std::vector<std::thread> clients;
    for (int c = 0; c < comparing_clients; ++c)
      clients.emplace_back([&] {
        while (running) {
          const auto begun = Clock::now();
          const auto r = server.request("POST", compare_target);
          const double ms = ms_since(begun);
          std::lock_guard lock(mutex);
          if (r.status == 200) compare_ms.push_back(ms);
        }
      });
    for (int c = 0; c < 2; ++c)
      clients.emplace_back([&, c] {
        for (std::size_t n = static_cast<std::size_t>(c); running; ++n) {
          const auto begun = Clock::now();
          server.get(light[n % light.size()]);
          const double ms = ms_since(begun);
          std::lock_guard lock(mutex);
          light_ms.push_back(ms);
        }
      });
    const auto window = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(6));
    running = false;
    for (auto& t : clients) t.join();
    state.SetIterationTime(ms_since(window) / 1000.0);
    server.request("POST", "/api/scenarios/batch/" + batch + "/cancel");
    while (hub.is_live(batch)) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    state.counters["light_requests"] = static_cast<double>(light_ms.size());
    state.counters["light_p50_ms"] = percentile(light_ms, 0.5);
    state.counters["light_p99_ms"] = percentile(light_ms, 0.99);
    state.counters["light_max_ms"] = light_ms.empty() ? 0 : light_ms.back();
    state.counters["compares"] = static_cast<double>(compare_ms.size());
    state.counters["compare_p50_ms"] = percentile(compare_ms, 0.5);
  }
}
BENCHMARK(BM_LightRequestsBesideAnalyses)->Arg(0)->Arg(8)->Arg(24)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

TOLVANE_PROGRAM_BENCHMARK_MAIN();

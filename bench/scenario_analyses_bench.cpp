// The scenario analyses over long runs: the comparison of 10 scenarios and the ensemble
// spread of 30, each scenario holding a finished 100-year daily run (36,525 steps, with
// observations). Each is measured through the HTTP route (the answer sent and read back)
// and as the server's own work (the service call the handler makes), with the CPU time one
// request takes on all threads beside the elapsed time. Targets: the comparison under
// 300 ms, the ensemble under 500 ms.
#include "program_main.hpp"
#include "support/test_server.hpp"

#include "core/json.hpp"
#include "core/time.hpp"
#include "services/project_store/project_store.hpp"
#include "services/scenarios/comparison.hpp"
#include "services/scenarios/ensemble_spread.hpp"
#include "services/scenarios/records.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tolvane::testing::TestServer;

constexpr std::size_t kSteps = 36525;  // 100 years of days

std::string day_text(std::size_t i) {
  using namespace std::chrono;
  const year_month_day d{sys_days{year{1920} / January / 1} + days{static_cast<int>(i)}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

// A Raven-style daily hydrograph file whose flow differs a little from run to run.
std::string hydrographs(std::size_t run) {
  std::string text = "time,date,hour,precip [mm/day],basin [m3/s],basin (observed) [m3/s]\n";
  text.reserve(kSteps * 60);
  char buf[128];
  for (std::size_t i = 0; i < kSteps; ++i) {
    const double t = static_cast<double>(i);
    const double observed = 20.0 + 15.0 * std::sin(t / 58.1) + 5.0 * std::sin(t / 7.3);
    const double simulated = observed * (0.9 + 0.01 * static_cast<double>(run % 20)) + std::sin(t / 3.1);
    std::snprintf(buf, sizeof buf, "%zu,%s,00:00:00.00,%s,%.4f,%.3f\n", i, day_text(i).c_str(), i == 0 ? "---" : "1.2",
                  simulated, observed);
    text += buf;
  }
  return text;
}

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// CPU time of the whole process (every thread, the server's included), in ms.
double process_cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

struct Setup {
  std::string project;
  std::vector<std::string> ids;
};

// The project with its own latest run and `count` scenarios with finished runs.
Setup prepare(const TestServer& server, std::size_t count) {
  Setup setup;
  auto r = server.post_json("/api/projects", R"({"name":"Long runs"})");
  if (r.status != 201) return setup;
  setup.project = std::string(r.json().at("id").as_string());
  write_text(server.state().projects->output_dir(setup.project) / "Hydrographs.csv", hydrographs(99));
  const tolvane::project_store::ProjectStore& store = *server.state().projects;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string body = R"({"name":"Run )" + std::to_string(i) + R"(","scenario_type":"custom","base_project_id":")" +
                             setup.project + R"("})";
    auto created = server.post_json("/api/scenarios/create", body);
    if (created.status != 200) return {};
    tolvane::scenarios::Scenario s = tolvane::scenarios::find(store, std::string(created.json().at("id").as_string()));
    write_text(tolvane::scenarios::output_dir(store, s) / "Hydrographs.csv", hydrographs(i));
    s.status = "complete";
    s.last_run_status = "complete";
    s.last_run_at = tolvane::timefmt::now();
    tolvane::scenarios::save(store, s);
    setup.ids.push_back(s.id);
  }
  return setup;
}

void BM_CompareTenHundredYearRuns(benchmark::State& state) {
  TestServer server;
  const Setup setup = prepare(server, 10);
  if (setup.ids.size() != 10) {
    state.SkipWithError("the scenarios could not be prepared");
    return;
  }
  const bool over_http = state.range(0) == 1;
  std::string target = "/api/scenarios/compare?metrics=NSE&metrics=KGE&metrics=RMSE&metrics=PBIAS";
  for (const auto& id : setup.ids) target += "&scenario_ids=" + id;
  std::size_t bytes = 0;
  const double cpu_before = process_cpu_ms();
  for (auto _ : state) {
    if (over_http) {
      auto r = server.post_json(target, "");
      if (r.status != 200) {
        state.SkipWithError("the comparison failed");
        return;
      }
      bytes = r.body.size();
    } else {
      auto answer = tolvane::scenarios::compare(*server.state().projects, setup.ids, {"NSE", "KGE", "RMSE", "PBIAS"}, true);
      benchmark::DoNotOptimize(answer);
    }
  }
  // The work of one request on all threads: what a busy machine stretches out in time.
  state.counters["cpu_ms_all_threads"] = (process_cpu_ms() - cpu_before) / static_cast<double>(state.iterations());
  state.SetLabel(over_http ? "HTTP route" : "server (service call)");
  if (over_http) state.counters["answer_kib"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_CompareTenHundredYearRuns)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_EnsembleOfThirtyHundredYearRuns(benchmark::State& state) {
  TestServer server;
  const Setup setup = prepare(server, 30);
  if (setup.ids.size() != 30) {
    state.SkipWithError("the scenarios could not be prepared");
    return;
  }
  const bool over_http = state.range(0) == 1;
  const std::string body = R"({"project_id":")" + setup.project + R"(","confidence_levels":[0.5,0.9]})";
  std::size_t bytes = 0;
  const double cpu_before = process_cpu_ms();
  for (auto _ : state) {
    if (over_http) {
      auto r = server.post_json("/api/scenarios/ensemble-spread", body);
      if (r.status != 200) {
        state.SkipWithError("the ensemble spread failed");
        return;
      }
      bytes = r.body.size();
    } else {
      auto answer = tolvane::scenarios::ensemble_spread(*server.state().projects, setup.project, {}, {0.5, 0.9}, 30);
      benchmark::DoNotOptimize(answer);
    }
  }
  // The work of one request on all threads: what a busy machine stretches out in time.
  state.counters["cpu_ms_all_threads"] = (process_cpu_ms() - cpu_before) / static_cast<double>(state.iterations());
  state.SetLabel(over_http ? "HTTP route" : "server (service call)");
  if (over_http) state.counters["answer_kib"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_EnsembleOfThirtyHundredYearRuns)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

TOLVANE_PROGRAM_BENCHMARK_MAIN();

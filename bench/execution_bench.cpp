// Project runs through the execution hub: 200 runs of a stand-in Raven that stops at once,
// with 1 and with 8 run slots. Reported: the wall time per run and the child's own time
// (the same child started directly); for 1 slot the orchestration overhead per run (the
// wall time per run that is not the child's); for 8 slots the throughput against 1 slot.
// The runner alone, without the hub, is measured beside them.
//
// BM_RunOverheadSplit times, one by one, the steps the program takes around one run of a
// small fixture model (Salmon HBV, run by the stand-in without delay): the checks before
// the record, the record writes, the parameter snapshot, setting the previous output aside,
// scoring, the log and project-status writes; its share counts the steps before the
// completed view. BM_HubModelRun runs the same model through
// the hub, start to completed view, and gives its whole overhead as a share of a 0.25 s run.
//
// BM_RealModelRun does the same with the real Raven of ../shared/engines (where it is
// present): 15 pairs of a bare run and a project run through the hub, interleaved, with
// the overhead as a share of the bare run (medians), and the program's own CPU time per
// run (getrusage of this process over each project run and a settle of 100 ms after it, so
// that neither the children's time nor the bare runs' starts are part of it); /1 runs the
// model silent, so that the difference is the cost of Raven's progress lines.
#include "child_time.hpp"
#include "core/file_env.hpp"
#include "support/paths.hpp"
#include "core/runtime.hpp"
#include "core/atomic_write.hpp"
#include "core/ids.hpp"
#include "services/execution/execution_hub.hpp"
#include "services/execution/history.hpp"
#include "services/execution/snapshot.hpp"
#include "services/execution/run_output.hpp"
#include "services/model_runner/score.hpp"
#include "services/results/pairing.hpp"
#include "services/settings/executables.hpp"
#include "services/model_runner/runner.hpp"
#include "services/project_store/project_store.hpp"
#include "services/settings/settings_store.hpp"
#include "support/real_engines.hpp"
#include "support/test_server.hpp"
#include "support/ws_client.hpp"
#include "served_program.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <numeric>
#include <thread>

extern "C" char** environ;

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace tolvane;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 200;
constexpr int kProjects = 16;  // runs of one project wait for each other; spread them

// A model folder whose .rvi names no other file: the stand-in reads it, reports the
// missing .rvp and exits at once, like Raven on a broken model.
fs::path make_model(const fs::path& dir) {
  fs::create_directories(dir);
  std::ofstream(dir / "model.rvi") << ":StartDate 2000-01-01 00:00:00\n:Duration 1\n";
  return dir;
}

double child_seconds(const fs::path& model, const fs::path& out) {
  return bench::child_seconds_per_run(TOLVANE_STAND_IN_RAVEN, "model", model, out, kRuns);
}

bool final_status(const json::value& status) {
  return status == "completed" || status == "failed" || status == "cancelled";
}

// Counts a run down once its channel shows it ended.
asio::awaitable<void> wait_for_end(execution::ExecutionHub::Watch watch, std::shared_ptr<std::atomic<int>> left,
                                   std::shared_ptr<std::promise<void>> all_done) {
  bool ended = !watch.follow;
  while (!ended) {
    auto next = watch.receiver.recv();
    auto message = co_await std::move(next);
    if (!message) break;
    // Only the views tell the status: the log lines' messages are not read as JSON.
    if ((**message).starts_with(R"({"type":)")) continue;
    ended = final_status(boost::json::parse(**message).as_object().at("status"));
  }
  if (--*left == 0) all_done->set_value();
}

struct HubFixture {
  testing::TempDir tmp;
  std::shared_ptr<project_store::ProjectStore> store = std::make_shared<project_store::ProjectStore>(tmp.path() / "store");
  std::shared_ptr<settings::SettingsStore> settings =
      std::make_shared<settings::SettingsStore>(tmp.path() / "settings.json", settings::SettingsStore::defaults_document());
  std::shared_ptr<execution::ExecutionHub> hub;
  std::vector<std::string> projects;

  explicit HubFixture(int slots) {
    Runtime::global().start();
    settings->patch_preferences(
        boost::json::parse("{\"simulation\":{\"max_parallel_runs\":" + std::to_string(slots) + "}}"));
    hub = std::make_shared<execution::ExecutionHub>(
        store, execution::ExecutionHub::Options{{}, std::make_shared<execution::RunSlots>(), std::chrono::milliseconds(50)});
    for (int i = 0; i < kProjects; ++i)
      projects.push_back(store->open_folder(make_model(tmp.path() / ("p" + std::to_string(i))).string()).id);
  }

  // Seconds from the first start to the end of the last run.
  double run_all() {
    auto left = std::make_shared<std::atomic<int>>(kRuns);
    auto all_done = std::make_shared<std::promise<void>>();
    auto done = all_done->get_future();
    auto begun = Clock::now();
    for (int i = 0; i < kRuns; ++i) {
      auto view = hub->start(*settings, projects[i % kProjects], TOLVANE_STAND_IN_RAVEN);
      auto watch = hub->watch(view.at("execution_id").as_string());
      asio::co_spawn(Runtime::global().io(), wait_for_end(std::move(watch), left, all_done), asio::detached);
    }
    done.wait();
    return std::chrono::duration<double>(Clock::now() - begun).count();
  }
};

// The runner alone, one run after the other: what starting, following and judging one
// Raven process costs beyond the child itself.
void BM_RunRavenAlone(benchmark::State& state) {
  Runtime::global().start();
  testing::TempDir tmp;
  auto model = make_model(tmp.path() / "model");
  const double child = child_seconds(model, tmp.path() / "direct");
  for (auto _ : state) {
    auto run = model_runner::run_raven(TOLVANE_STAND_IN_RAVEN, model, "model", tmp.path() / "out",
                                       concurrency::CancelToken{}, std::nullopt, nullptr);
    auto done = asio::co_spawn(asio::make_strand(Runtime::global().io()), std::move(run), asio::use_future);
    benchmark::DoNotOptimize(done.get());
  }
  state.counters["child_ms_per_run"] = child * 1e3;
}
BENCHMARK(BM_RunRavenAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

double& one_slot_seconds() {
  static double seconds = 0;
  return seconds;
}

void BM_HubRuns(benchmark::State& state) {
  const int slots = static_cast<int>(state.range(0));
  HubFixture fixture(slots);
  const double child = child_seconds(fixture.tmp.path() / "p0", fixture.tmp.path() / "direct");
  fixture.run_all();  // warm-up: the executable's identity probe, first folders
  double seconds = 0;
  for (auto _ : state) {
    seconds = fixture.run_all();
    state.SetIterationTime(seconds);
  }
  state.counters["child_ms_per_run"] = child * 1e3;
  state.counters["wall_ms_per_run"] = seconds / kRuns * 1e3;
  state.counters["runs_per_s"] = kRuns / seconds;
  if (slots == 1) {
    // One slot: the runs follow each other, so all wall time beyond the child's is overhead.
    state.counters["overhead_ms_per_run"] = (seconds / kRuns - child) * 1e3;
    one_slot_seconds() = seconds;
  }
  if (slots > 1 && one_slot_seconds() > 0) state.counters["throughput_vs_1_slot"] = one_slot_seconds() / seconds;
}
BENCHMARK(BM_HubRuns)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- the steps around one run of a small model ----------------------------------------

constexpr const char* kStem = "raven-hbv-salmon";

struct ModelProject {
  testing::TempDir tmp;
  std::shared_ptr<project_store::ProjectStore> store = std::make_shared<project_store::ProjectStore>(tmp.path() / "store");
  std::string id;
  fs::path model, output, saved_output;

  ModelProject() {
    model = tmp.path() / "model";
    fs::copy(*testing::fixtures_dir() / "raven-models" / "Salmon_HBV", model, fs::copy_options::recursive);
    for (const auto& e : fs::recursive_directory_iterator(model))
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    id = store->open_folder(model.string()).id;
    output = store->workspace(id) / "output";
    saved_output = tmp.path() / "saved-output";
    bench::child_seconds_per_run(TOLVANE_STAND_IN_RAVEN, kStem, model, saved_output, 1);
  }

  void restore_output() const {
    fs::remove_all(output);
    fs::copy(saved_output, output, fs::copy_options::recursive);
  }
};

template <typename Step>
double mean_ms(int rounds, Step&& step, const std::function<void()>& before = {}) {
  double total = 0;
  for (int i = 0; i < rounds; ++i) {
    if (before) before();
    auto t = Clock::now();
    step();
    total += std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  }
  return total / rounds;
}

void BM_RunOverheadSplit(benchmark::State& state) {
  if (!testing::fixtures_dir()) {
    state.SkipWithError("shared fixtures not found");
    return;
  }
  ModelProject p;
  const std::string exe = TOLVANE_STAND_IN_RAVEN;
  const fs::path state_dir = p.store->state_dir(p.id);
  execution::ExecutionRecord record;
  record.execution_id = ids::new_uuid();
  record.project_id = p.id;
  std::string log_text;
  for (int i = 0; i < 60; ++i) log_text += "2000-01-01 00:00:00 progress line of the run\n";
  constexpr int kRounds = 40;
  // The steps between the POST and the completed view, and those that follow the view
  // (the log file and the project's status are stored after it; the completed record before,
  // as it names the run whose output becomes the results).
  std::map<std::string, double> before_view, after_view;
  // The program probes the executable's identity once and keeps the verdict; without this
  // the first round would carry the probe's run of the engine.
  benchmark::DoNotOptimize(settings::executable_problem(exe));
  for (auto _ : state) {
    before_view["checks_before_record"] = mean_ms(kRounds, [&] {
      p.store->load(p.id);
      benchmark::DoNotOptimize(settings::executable_problem(exe));
      benchmark::DoNotOptimize(p.store->primary_rvi_stem(p.id));
    });
    const double record_write = mean_ms(kRounds, [&] { execution::store_record(files::env(), state_dir, record); });
    before_view["queued_record_write"] = record_write;
    before_view["parameter_snapshot"] =
        mean_ms(kRounds, [&] { benchmark::DoNotOptimize(execution::snapshot_parameters(*p.store, p.id, p.model)); });
    before_view["pair_overrides"] =
        mean_ms(kRounds, [&] { benchmark::DoNotOptimize(results::pair_overrides_or_none(*p.store, p.id)); });
    // The run's own folder made, and once Raven completed, its files made the results.
    const fs::path run_dir = execution::run_folder(p.output, record.execution_id);
    before_view["run_folder"] =
        mean_ms(kRounds, [&] { execution::make_run_folder(files::env(), p.output, record.execution_id); });
    before_view["results_switch"] = mean_ms(
        kRounds, [&] { execution::make_results(files::env(), p.output, run_dir); },
        [&] {
          p.restore_output();
          fs::create_directories(run_dir);
          for (const auto& e : fs::directory_iterator(p.saved_output))
            if (e.is_regular_file()) fs::copy_file(e.path(), run_dir / e.path().filename());
        });
    p.restore_output();
    auto overrides = results::pair_overrides_or_none(*p.store, p.id);
    before_view["score"] =
        mean_ms(kRounds, [&] { benchmark::DoNotOptimize(model_runner::score_output(p.output, p.model, overrides)); });
    before_view["completed_record_write"] = record_write;
    after_view["log_write"] =
        mean_ms(kRounds, [&] { files::atomic_write(execution::log_path(p.store->env(), state_dir, record.execution_id), log_text); });
    after_view["project_status_write"] = mean_ms(kRounds, [&] { p.store->record_run_status(p.id, "completed"); });
  }
  auto report = [&](const std::map<std::string, double>& steps, const std::string& total_name) {
    double total = 0;
    for (const auto& [name, value] : steps) {
      state.counters[name + "_ms"] = value;
      total += value;
    }
    state.counters[total_name] = total;
    return total;
  };
  const double critical = report(before_view, "before_view_total_ms");
  report(after_view, "after_view_total_ms");
  state.counters["share_of_0.25s_run_pct"] = critical / 250.0 * 100.0;
}
BENCHMARK(BM_RunOverheadSplit)->Iterations(1)->Unit(benchmark::kMillisecond);

// The child's own span of its last start, in seconds: the stand-in appends its monotonic
// begin and end to the file named by STAND_IN_RAVEN_TIMES.
double last_child_span(const fs::path& times) {
  std::ifstream in(times);
  long long begin = 0, end = 0;
  for (long long b, e; in >> b >> e;) begin = b, end = e;
  return static_cast<double>(end - begin) * 1e-9;
}

// The same model through the hub, one run after the other: the time from the start to the
// completed view that is the program's. The child's own time drifts between runs by more
// than that, so each run's child reports its own span, and the same is taken from a bare
// start of the child just before it (what exec, loading and reaping take without the
// program): the overhead of a run is its wall time less its child's span, less that of the
// bare start. Medians over the runs.
void BM_HubModelRun(benchmark::State& state) {
  if (!testing::fixtures_dir()) {
    state.SkipWithError("shared fixtures not found");
    return;
  }
  Runtime::global().start();
  ModelProject p;
  const fs::path times = p.tmp.path() / "child-times.txt";
  testing::ScopedEnv record_times{"STAND_IN_RAVEN_TIMES", times.string()};
  auto settings = std::make_shared<settings::SettingsStore>(p.tmp.path() / "settings.json", settings::SettingsStore::defaults_document());
  auto hub = std::make_shared<execution::ExecutionHub>(
      p.store, execution::ExecutionHub::Options{{}, std::make_shared<execution::RunSlots>(), std::chrono::milliseconds(50)});
  auto one_run = [&] {
    auto left = std::make_shared<std::atomic<int>>(1);
    auto all_done = std::make_shared<std::promise<void>>();
    auto done = all_done->get_future();
    auto view = hub->start(*settings, p.id, TOLVANE_STAND_IN_RAVEN);
    auto watch = hub->watch(view.at("execution_id").as_string());
    asio::co_spawn(Runtime::global().io(), wait_for_end(std::move(watch), left, all_done), asio::detached);
    done.wait();
  };
  one_run();  // warm-up: the executable's identity probe
  constexpr int kModelRuns = 20;
  std::vector<double> child, wall, launch, overhead;
  for (auto _ : state) {
    for (int i = 0; i < kModelRuns; ++i) {
      const double bare = bench::child_seconds_per_run(TOLVANE_STAND_IN_RAVEN, kStem, p.model, p.tmp.path() / "direct", 1);
      child.push_back(last_child_span(times));
      launch.push_back(bare - child.back());
      auto begun = Clock::now();
      one_run();
      wall.push_back(std::chrono::duration<double>(Clock::now() - begun).count());
      overhead.push_back(wall.back() - last_child_span(times) - launch.back());
    }
    state.SetIterationTime(std::accumulate(wall.begin(), wall.end(), 0.0));
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["child_ms_per_run"] = median(child) * 1e3;
  state.counters["child_launch_ms"] = median(launch) * 1e3;
  state.counters["wall_ms_per_run"] = median(wall) * 1e3;
  state.counters["overhead_ms_per_run"] = median(overhead) * 1e3;
  state.counters["overhead_share_of_0.25s_run_pct"] = median(overhead) / 0.25 * 100.0;
}
BENCHMARK(BM_HubModelRun)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// This process's own CPU time, in user space and in the kernel on its behalf, with the
// page faults and the context switches behind much of the kernel's part.
struct CpuSeconds {
  double user = 0, system = 0, minor_faults = 0, switches = 0;
};
CpuSeconds process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime), static_cast<double>(usage.ru_minflt),
          static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw)};
}

// The real Raven of the shared engines, or none with the benchmark skipped and told why.
const std::string* real_raven_or_skip(benchmark::State& state) {
  if (!testing::fixtures_dir()) {
    state.SkipWithError("shared fixtures not found");
    return nullptr;
  }
  const auto& raven = testing::real_raven();
  if (!raven.path) {
    state.SkipWithError(raven.why_not.c_str());
    return nullptr;
  }
  return &*raven.path;
}

void BM_RealModelRun(benchmark::State& state) {
  const std::string* raven = real_raven_or_skip(state);
  if (!raven) return;
  Runtime::global().start();
  ModelProject p;
  // With 1, the model is told to print nothing (:SilentMode): what the program spends
  // beyond that on a run is its handling of Raven's progress lines.
  const bool silent = state.range(0) == 1;
  if (silent) std::ofstream(p.model / (std::string(kStem) + ".rvi"), std::ios::app) << "\n:SilentMode\n";
  auto settings = std::make_shared<settings::SettingsStore>(p.tmp.path() / "settings.json", settings::SettingsStore::defaults_document());
  auto hub = std::make_shared<execution::ExecutionHub>(
      p.store, execution::ExecutionHub::Options{{}, std::make_shared<execution::RunSlots>(), std::chrono::milliseconds(50)});
  // Followed as the run view follows it: every message of the run is read.
  auto one_run = [&] {
    auto left = std::make_shared<std::atomic<int>>(1);
    auto all_done = std::make_shared<std::promise<void>>();
    auto done = all_done->get_future();
    auto view = hub->start(*settings, p.id, *raven);
    auto watch = hub->watch(view.at("execution_id").as_string());
    asio::co_spawn(Runtime::global().io(), wait_for_end(std::move(watch), left, all_done), asio::detached);
    done.wait();
  };
  one_run();  // warm-up: the executable's identity probe
  constexpr int kPairs = 15;
  std::vector<double> bare, wall, share;
  CpuSeconds cpu;
  for (auto _ : state) {
    for (int i = 0; i < kPairs; ++i) {
      bare.push_back(bench::child_seconds_per_run(*raven, kStem, p.model, p.tmp.path() / "direct", 1));
      // The program's CPU is taken over the project run alone, not over the bare run's
      // start and wait, with a settle after its view for the writes that follow it.
      const CpuSeconds cpu_before = process_cpu_seconds();
      auto begun = Clock::now();
      one_run();
      wall.push_back(std::chrono::duration<double>(Clock::now() - begun).count());
      share.push_back((wall.back() - bare.back()) / bare.back());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const CpuSeconds cpu_after = process_cpu_seconds();
      cpu.user += (cpu_after.user - cpu_before.user) / kPairs;
      cpu.system += (cpu_after.system - cpu_before.system) / kPairs;
      cpu.minor_faults += (cpu_after.minor_faults - cpu_before.minor_faults) / kPairs;
      cpu.switches += (cpu_after.switches - cpu_before.switches) / kPairs;
    }
    state.SetIterationTime(std::accumulate(wall.begin(), wall.end(), 0.0));
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["bare_ms_per_run"] = median(bare) * 1e3;
  state.counters["wall_ms_per_run"] = median(wall) * 1e3;
  state.counters["overhead_share_of_bare_run_pct"] = median(share) * 100.0;
  state.counters["server_cpu_ms_per_run"] = (cpu.user + cpu.system) * 1e3;
  state.counters["server_user_ms_per_run"] = cpu.user * 1e3;
  state.counters["server_system_ms_per_run"] = cpu.system * 1e3;
  state.counters["server_minor_faults_per_run"] = cpu.minor_faults;
  state.counters["server_context_switches_per_run"] = cpu.switches;
}
BENCHMARK(BM_RealModelRun)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same pairs with the program in a process of its own, asked by this one as the
// interface asks it: the run started with POST /api/execution and followed over its
// WebSocket until the view says it ended, the run's own overhead as a share of the bare
// run beside it and the served process's own CPU time per run (medians of 15 interleaved
// pairs).
void BM_ClientRealModelRun(benchmark::State& state) {
  const std::string* raven = real_raven_or_skip(state);
  if (!raven) return;
  testing::TempDir tmp;
  const fs::path model = tmp.path() / "model";
  fs::copy(*testing::fixtures_dir() / "raven-models" / "Salmon_HBV", model, fs::copy_options::recursive);
  for (const auto& e : fs::recursive_directory_iterator(model))
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  bench::ServedProgram program;
  const auto json_body = [](const boost::json::object& o) { return boost::json::serialize(o); };
  if (program.request("PUT", "/api/settings/raven", json_body({{"executable_path", *raven}})).status != 200) {
    state.SkipWithError("the program refused the Raven executable");
    return;
  }
  const auto opened = program.request("POST", "/api/projects/open-folder", json_body({{"path", model.string()}}));
  if (opened.status != 201) {
    state.SkipWithError(("opening the model answered " + std::to_string(opened.status)).c_str());
    return;
  }
  const std::string project(opened.json().at("id").as_string());

  // Start to the view that says the run ended, read from the run's socket.
  auto one_run = [&]() -> std::optional<double> {
    const auto begun = Clock::now();
    const auto started =
        program.request("POST", "/api/execution", json_body({{"project_id", project}, {"force", true}}));
    if (started.status != 200 && started.status != 201 && started.status != 202) return std::nullopt;
    const std::string id(started.json().at("execution_id").as_string());
    testing::WsClient ws(program.port(), "/api/execution/ws/" + id, program.token());
    for (;;) {
      auto event = ws.next(std::chrono::minutes(2));
      if (event.kind != testing::WsEvent::Kind::Text) return std::nullopt;
      if (event.text.starts_with(R"({"type":)")) continue;
      const auto status = boost::json::parse(event.text).as_object().at("status");
      if (!final_status(status)) continue;
      if (status != "completed") return std::nullopt;
      return std::chrono::duration<double>(Clock::now() - begun).count();
    }
  };
  if (!one_run()) {  // warm-up: the executable's identity probe
    state.SkipWithError("the project run did not complete");
    return;
  }
  constexpr int kPairs = 15;
  std::vector<double> bare, wall, share;
  bench::UsagePerRequest usage;
  for (auto _ : state) {
    for (int i = 0; i < kPairs; ++i) {
      bare.push_back(bench::child_seconds_per_run(*raven, kStem, model, tmp.path() / "direct", 1));
      const auto before = program.usage();
      const auto run = one_run();
      if (!run) {
        state.SkipWithError("a project run did not complete");
        return;
      }
      // Raven's own time is its child's, not the program's.
      usage.add(before, program.usage());
      wall.push_back(*run);
      share.push_back((wall.back() - bare.back()) / bare.back());
    }
    state.SetIterationTime(std::accumulate(wall.begin(), wall.end(), 0.0));
  }
  state.counters["bare_ms_per_run"] = bench::median(bare) * 1e3;
  state.counters["client_ms_per_run"] = bench::median(wall) * 1e3;
  // Goal: under 2.
  state.counters["overhead_share_of_bare_run_pct"] = bench::median(share) * 100.0;
  usage.report(state, "_per_run");
}
BENCHMARK(BM_ClientRealModelRun)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

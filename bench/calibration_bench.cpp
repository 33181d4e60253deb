// What a calibration costs beyond its Raven runs. The stand-in Raven runs a copy of the
// Salmon_HBV fixture model (about a quarter second per run, no added delay):
//   BM_Calibration/1: one DDS calibration of 200 trials with 1 run slot;
//   BM_Calibration/8: 8 calibrations of 100 trials on 8 projects at once with 8 slots;
//   BM_OstrichCalibration: one OSTRICH-DDS calibration of 100 trials with the stand-in
//   Ostrich and 1 slot (the file exchange's share is reported, not held to the goal);
//   BM_BareRuns/N: the same number of bare run_raven runs of the model through RunSlots
//   at the same limit.
//   BM_RealCalibration/N and BM_RealBareRuns/N: the same comparison with the real Raven of
//   ../shared/engines, 40 trials against 40 bare runs (where the engine is present).
// Reported: wall time per trial, the child's own time per run (the stand-in started and
// reaped directly), the overhead per trial (wall time per trial minus the child's time at
// 1 slot), calibration wall ÷ bare wall, and throughput at 8 slots against 1. The parts of
// the per-trial share are measured alone: the scratch .rvp write, the output clearing,
// the scoring and the store of a record with a long history.
#include "child_time.hpp"
#include "core/file_env.hpp"
#include "support/paths.hpp"
#include "core/runtime.hpp"
#include "services/calibration/calibration_hub.hpp"
#include "services/calibration/start.hpp"
#include "services/execution/run_slots.hpp"
#include "services/model_runner/runner.hpp"
#include "services/model_runner/score.hpp"
#include "services/project_store/project_store.hpp"
#include "services/rvp_params/rvp_document.hpp"
#include "services/settings/settings_store.hpp"
#include "support/real_engines.hpp"
#include "support/test_server.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

extern "C" char** environ;

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace tolvane;
using Clock = std::chrono::steady_clock;

constexpr const char* kStem = "raven-hbv-salmon";
constexpr const char* kRvp = "raven-hbv-salmon.rvp";

int trials_for(int slots) { return slots == 1 ? 200 : 800; }
int calibrations_for(int slots) { return slots == 1 ? 1 : 8; }

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

fs::path copy_model(const fs::path& to) {
  fs::copy(*testing::fixtures_dir() / "raven-models" / "Salmon_HBV", to, fs::copy_options::recursive);
  for (const auto& e : fs::recursive_directory_iterator(to))
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  return to;
}

double child_seconds(const fs::path& model, const fs::path& out, int runs) {
  return bench::child_seconds_per_run(TOLVANE_STAND_IN_RAVEN, kStem, model, out, runs);
}

std::map<int, double>& calibration_seconds() {
  static std::map<int, double> s;
  return s;
}
std::map<int, double>& bare_seconds() {
  static std::map<int, double> s;
  return s;
}

struct Stores {
  testing::TempDir tmp;
  testing::ScopedEnv raven;
  std::shared_ptr<project_store::ProjectStore> store = std::make_shared<project_store::ProjectStore>(tmp.path() / "store");
  std::shared_ptr<settings::SettingsStore> settings =
      std::make_shared<settings::SettingsStore>(tmp.path() / "settings.json", settings::SettingsStore::defaults_document());
  std::shared_ptr<calibration::CalibrationHub> hub = std::make_shared<calibration::CalibrationHub>();

  explicit Stores(int slots, const std::string& exe = TOLVANE_STAND_IN_RAVEN) : raven("RAVEN_EXECUTABLE", exe) {
    Runtime::global().start();
    settings->patch_preferences(
        boost::json::parse("{\"simulation\":{\"max_parallel_runs\":" + std::to_string(slots) + "}}"));
  }
};

// Starts one calibration of the project; returns once it runs.
void start_one(const Stores& s, const std::string& project, int trials, const std::string& method) {
  calibration::CalibrationStart request;
  request.project_id = project;
  request.algorithm = method;
  request.max_iterations = static_cast<std::uint32_t>(trials);
  request.parameters = std::vector<calibration::CalibParam>{{"MELT_FACTOR", 1, 6, std::nullopt, std::nullopt},
                                               {"RAINSNOW_TEMP", -2, 2, std::nullopt, std::nullopt}};
  auto started = asio::co_spawn(Runtime::global().io(),
                                calibration::start_calibration({s.store, s.settings, s.hub}, std::move(request)),
                                asio::use_future);
  started.get();
}

void BM_Calibration(benchmark::State& state) {
  const int slots = static_cast<int>(state.range(0));
  const int calibrations = calibrations_for(slots);
  const int per = trials_for(slots) / calibrations;
  Stores s(slots);
  std::vector<std::string> projects;
  for (int i = 0; i < calibrations; ++i)
    projects.push_back(s.store->open_folder(copy_model(s.tmp.path() / ("p" + std::to_string(i))).string()).id);
  const double child = child_seconds(s.tmp.path() / "p0", s.tmp.path() / "direct", 10);
  double seconds = 0;
  for (auto _ : state) {
    auto begun = Clock::now();
    for (const auto& p : projects) start_one(s, p, per, "DDS");
    while (!s.hub->idle()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    seconds = seconds_since(begun);
    state.SetIterationTime(seconds);
  }
  calibration_seconds()[slots] = seconds;
  const int trials = trials_for(slots);
  state.counters["trials"] = trials;
  state.counters["child_ms_per_run"] = child * 1e3;
  state.counters["wall_ms_per_trial"] = seconds / trials * 1e3;
  if (slots == 1) state.counters["overhead_ms_per_trial"] = (seconds / trials - child) * 1e3;
  if (bare_seconds().count(slots)) state.counters["bare_wall_over_calibration_wall"] = bare_seconds()[slots] / seconds;
  if (slots > 1 && calibration_seconds().count(1))
    state.counters["throughput_vs_1_slot"] =
        (trials / seconds) / (trials_for(1) / calibration_seconds()[1]);
}

// One OSTRICH-DDS calibration of 100 trials with the stand-in Ostrich and 1 slot. Each
// trial also pays for the file exchange: the request found by 100 ms polling, and the
// script's 0.2 s naps until the cost appears (about 0.3 s with the real Ostrich).
void BM_OstrichCalibration(benchmark::State& state) {
  constexpr int kTrials = 100;
  Stores s(1);
  testing::ScopedEnv ostrich{"OSTRICH_EXECUTABLE", std::string(TOLVANE_STAND_IN_OSTRICH)};
  const auto project = s.store->open_folder(copy_model(s.tmp.path() / "p").string()).id;
  const double child = child_seconds(s.tmp.path() / "p", s.tmp.path() / "direct", 10);
  double seconds = 0;
  for (auto _ : state) {
    auto begun = Clock::now();
    start_one(s, project, kTrials, "OSTRICH-DDS");
    while (!s.hub->idle()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    seconds = seconds_since(begun);
    state.SetIterationTime(seconds);
  }
  state.counters["trials"] = kTrials;
  state.counters["child_ms_per_run"] = child * 1e3;
  state.counters["wall_ms_per_trial"] = seconds / kTrials * 1e3;
  state.counters["overhead_ms_per_trial"] = (seconds / kTrials - child) * 1e3;
  if (calibration_seconds().count(1))
    state.counters["overhead_vs_builtin_ms_per_trial"] = (seconds / kTrials - calibration_seconds()[1] / trials_for(1)) * 1e3;
}

// Bare runs of the same model: each task takes a slot of a gate with the same limit and
// runs Raven on its own copy, like one trial without the writing, clearing, scoring and
// storing.
asio::awaitable<void> bare_run(std::shared_ptr<execution::RunSlots> gate, std::string exe, fs::path model, fs::path out) {
  auto acquiring = gate->acquire(concurrency::CancelToken{});
  auto slot = co_await std::move(acquiring);
  auto run = model_runner::run_raven(exe, model, kStem, out, concurrency::CancelToken{}, std::nullopt, nullptr);
  co_await std::move(run);
}

asio::awaitable<void> bare_chain(std::shared_ptr<execution::RunSlots> gate, std::string exe, fs::path model, fs::path out,
                                 int runs) {
  for (int i = 0; i < runs; ++i) {
    auto one = bare_run(gate, exe, model, out);
    co_await std::move(one);
  }
}

// `trials` bare runs in as many chains as there are calibrations at `slots`; seconds.
double bare_runs(benchmark::State& state, const std::string& exe, int slots, int trials) {
  const int chains = calibrations_for(slots);
  const int per = trials / chains;
  testing::TempDir tmp;
  Runtime::global().start();
  auto gate = std::make_shared<execution::RunSlots>();
  gate->refresh_from(boost::json::parse("{\"simulation\":{\"max_parallel_runs\":" + std::to_string(slots) + "}}"));
  std::vector<fs::path> models;
  for (int i = 0; i < chains; ++i) models.push_back(copy_model(tmp.path() / ("m" + std::to_string(i))));
  double seconds = 0;
  for (auto _ : state) {
    auto begun = Clock::now();
    std::vector<std::future<void>> done;
    for (int i = 0; i < chains; ++i)
      done.push_back(asio::co_spawn(asio::make_strand(Runtime::global().io()),
                                    bare_chain(gate, exe, models[i], models[i] / "out", per), asio::use_future));
    for (auto& d : done) d.get();
    seconds = seconds_since(begun);
    state.SetIterationTime(seconds);
  }
  state.counters["wall_ms_per_run"] = seconds / trials * 1e3;
  return seconds;
}

void BM_BareRuns(benchmark::State& state) {
  const int slots = static_cast<int>(state.range(0));
  bare_seconds()[slots] = bare_runs(state, TOLVANE_STAND_IN_RAVEN, slots, trials_for(slots));
}

// ---- the real Raven ----

constexpr int kRealTrials = 40;

std::map<int, double>& real_bare_seconds() {
  static std::map<int, double> s;
  return s;
}

bool real_raven_or_skip(benchmark::State& state) {
  if (!testing::fixtures_dir()) state.SkipWithError("shared fixtures not found");
  else if (!testing::real_raven().path) state.SkipWithError(testing::real_raven().why_not.c_str());
  else return true;
  return false;
}

void BM_RealBareRuns(benchmark::State& state) {
  if (!real_raven_or_skip(state)) return;
  const int slots = static_cast<int>(state.range(0));
  real_bare_seconds()[slots] = bare_runs(state, *testing::real_raven().path, slots, kRealTrials);
}

// 40 built-in DDS trials on Salmon_HBV: one calibration at 1 slot, 8 of 5 trials at 8.
void BM_RealCalibration(benchmark::State& state) {
  if (!real_raven_or_skip(state)) return;
  const int slots = static_cast<int>(state.range(0));
  const int calibrations = calibrations_for(slots);
  Stores s(slots, *testing::real_raven().path);
  std::vector<std::string> projects;
  for (int i = 0; i < calibrations; ++i)
    projects.push_back(s.store->open_folder(copy_model(s.tmp.path() / ("p" + std::to_string(i))).string()).id);
  double seconds = 0;
  for (auto _ : state) {
    auto begun = Clock::now();
    for (const auto& p : projects) start_one(s, p, kRealTrials / calibrations, "DDS");
    while (!s.hub->idle()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    seconds = seconds_since(begun);
    state.SetIterationTime(seconds);
  }
  state.counters["trials"] = kRealTrials;
  state.counters["wall_ms_per_trial"] = seconds / kRealTrials * 1e3;
  if (real_bare_seconds().count(slots))
    state.counters["bare_wall_over_calibration_wall"] = real_bare_seconds()[slots] / seconds;
}

// ---- the parts of one trial's own share ----

void BM_RvpWrite(benchmark::State& state) {
  testing::TempDir tmp;
  auto model = copy_model(tmp.path() / "m");
  const auto doc = rvp_params::RvpDocument::load(model / kRvp);
  for (auto _ : state) {
    rvp_params::RvpDocument trial = doc;
    trial.set("MELT_FACTOR", 3.5);
    trial.set("RAINSNOW_TEMP", 0.5);
    trial.save(tolvane::files::env());
  }
}

void BM_OutputClearing(benchmark::State& state) {
  Runtime::global().start();
  testing::TempDir tmp;
  auto model = copy_model(tmp.path() / "m");
  const auto out = model / "out";
  auto run = model_runner::run_raven(TOLVANE_STAND_IN_RAVEN, model, kStem, out, concurrency::CancelToken{},
                                     std::nullopt, nullptr);
  asio::co_spawn(Runtime::global().io(), std::move(run), asio::use_future).get();
  const auto kept = tmp.path() / "kept";
  fs::copy(out, kept);
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy(kept, out, fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    std::error_code ec;
    for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) fs::remove(it->path(), ec);
  }
}

// The score of one run's output: /0 of the stand-in's, /1 of real Raven's (some 20,000
// daily rows, as every real run and calibration trial of the model is scored).
void BM_Scoring(benchmark::State& state) {
  const bool real = state.range(0) == 1;
  if (real && !real_raven_or_skip(state)) return;
  Runtime::global().start();
  testing::TempDir tmp;
  auto model = copy_model(tmp.path() / "m");
  const auto out = model / "out";
  auto run = model_runner::run_raven(real ? *testing::real_raven().path : std::string(TOLVANE_STAND_IN_RAVEN), model,
                                     kStem, out, concurrency::CancelToken{}, std::nullopt, nullptr);
  asio::co_spawn(Runtime::global().io(), std::move(run), asio::use_future).get();
  for (auto _ : state) benchmark::DoNotOptimize(model_runner::score_output(out, model));
}

// One store of a live record whose history already holds range(0) entries.
void BM_Store(benchmark::State& state) {
  testing::TempDir tmp;
  project_store::ProjectStore store(tmp.path() / "store");
  project_store::ProjectCreate c;
  c.name = "P";
  const auto project = store.create(c).id;
  calibration::CalibrationSession s;
  s.calibration_id = "bench";
  s.project_id = project;
  s.status = "running";
  s.created_at = s.updated_at = timefmt::now();
  calibration::LiveSession live(s);
  auto add = [&](int i) {
    calibration::HistoryEntry e;
    e.iteration = static_cast<std::uint32_t>(i + 1);
    e.objective_value = 0.5;
    e.parameters = {{"MELT_FACTOR", 3.0 + i * 1e-3}, {"RAINSNOW_TEMP", 0.5}};
    e.metrics = {{"NSE", 0.5}, {"KGE", 0.6}, {"PBIAS", 1.5}, {"RMSE", 3.2}};
    e.at = timefmt::now();
    live.edit([&](calibration::CalibrationSession& x) { x.history.push_back(std::move(e)); });
  };
  for (int i = 0; i < state.range(0); ++i) add(i);
  calibration::CalibrationHub::store(store, live);
  int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    add(n++);
    calibration::CalibrationHub::store(store, live);
  }
}

}  // namespace

BENCHMARK(BM_BareRuns)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Calibration)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealBareRuns)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealCalibration)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OstrichCalibration)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RvpWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OutputClearing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scoring)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Store)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

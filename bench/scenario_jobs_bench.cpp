// The per-job work of a scenario batch: a 9 × 9 climate stress test (80 members) on a
// generated model of the Salmon HBV layout with 30 years of daily forcing for 5 gauges.
// Each member does what a batch job does: a scratch folder of its own, the scratch copy of
// the model, the member's modifications on the blocking pool, one run of the stand-in Raven
// set to exit at once (through run_raven, with the run time limit of the shared gate), and
// the scratch folder thrown away. A gate of the benchmark's own bounds the jobs, as a
// batch's own limit does: 1 place, then 8.
//
// Reported: the preparation per member (copy and rewrite); the orchestration overhead per
// run, the member's wall time that is neither its preparation, nor the child's own time (the
// child writes its own span to STAND_IN_RAVEN_TIMES), nor the removal of its scratch folder
// (reported apart), with the part of it a bare start of the child costs (exec, loading,
// reaping) beside it; the CPU time per member, split into preparation, removal and the
// rest (the run's orchestration); the throughput of 4 and 8 places against 1; the peak and
// current resident memory after 20 and after 80 members. BM_ApplyToProject times one apply
// of a climate scenario to the same model.
#include "child_time.hpp"
#include "core/file_env.hpp"
#include "support/paths.hpp"
#include "support/test_server.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "services/execution/run_slots.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/model_runner/blocking.hpp"
#include "services/model_runner/output_folders.hpp"
#include "services/model_runner/runner.hpp"
#include "services/project_store/project_store.hpp"
#include "services/scenarios/apply.hpp"
#include "services/scenarios/stress_grid.hpp"
#include "services/scenarios/records.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <fmt/format.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace tolvane;
using Clock = std::chrono::steady_clock;

constexpr const char* kStem = "salmon";
constexpr int kGauges = 5;
constexpr int kDays = 10957;  // 1981-01-01 to 2010-12-31

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A model of the Salmon HBV layout: the fixture's .rvi, .rvh, .rvp and .rvc when the shared
// fixtures are there (a minimal .rvi otherwise), 30 years, and a main .rvt of 5 gauges each
// redirected to its own daily :MultiData file under data_obs/.
fs::path generate_model(const fs::path& dir) {
  fs::create_directories(dir);
  if (auto fixtures = testing::fixtures_dir()) {
    const auto from = *fixtures / "raven-models" / "Salmon_HBV";
    for (const char* ext : {"rvh", "rvp", "rvc"})
      fs::copy_file(from / fmt::format("raven-hbv-salmon.{}", ext), dir / fmt::format("{}.{}", kStem, ext));
    std::ifstream in(from / "raven-hbv-salmon.rvi");
    std::string rvi, line;
    while (std::getline(in, line)) {
      if (line.starts_with(":StartDate")) line = ":StartDate             1981-01-01 00:00:00";
      if (line.starts_with(":Duration")) line = fmt::format(":Duration              {}", kDays);
      rvi += line + "\n";
    }
    write_text(dir / fmt::format("{}.rvi", kStem), rvi);
  } else {
    write_text(dir / fmt::format("{}.rvi", kStem),
               fmt::format(":StartDate 1981-01-01 00:00:00\n:Duration {}\n:TimeStep 1.0\n", kDays));
  }
  std::string rvt = "# meteorological forcings\n";
  std::uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(seed >> 11) / 9007199254740992.0;
  };
  for (int g = 1; g <= kGauges; ++g) {
    const std::string file = fmt::format("data_obs/gauge_{}_meteo_daily.rvt", g);
    rvt += fmt::format(
        ":Gauge\n  :Latitude 54.{}\n  :Longitude -123.{}\n  :Elevation {}.0\n"
        "  :MonthlyAveTemperature, -11.4, -7.2, -2.8, 2.8, 8.1, 12.2, 14.4, 13.5, 8.9, 3.4, -4.0, -9.3,\n"
        "  :RedirectToFile {}\n:EndGauge\n\n",
        g, g, 800 + 50 * g, file);
    std::string data = fmt::format(
        ":MultiData\n 1981-01-01  0:00:00   1  {}\n"
        ":Parameters      RAINFALL   SNOWFALL   TEMP_DAILY_MIN   TEMP_DAILY_MAX   PET\n"
        ":Units           mm/d       mm/d       C                C                mm/d\n",
        kDays);
    for (int d = 0; d < kDays; ++d) {
      const double season = std::sin(2 * M_PI * (d % 365) / 365.0);
      const double tmin = -8 + 12 * season + 4 * next();
      data += fmt::format("{:.6f} {:.6f} {:.6f} {:.6f} {:.6f}\n", next() < 0.6 ? 0.0 : 12 * next(),
                          next() < 0.8 ? 0.0 : 6 * next(), tmin, tmin + 4 + 8 * next(), std::max(0.0, 2 * season));
    }
    data += ":EndMultiData\n";
    write_text(dir / file, data);
  }
  write_text(dir / fmt::format("{}.rvt", kStem), rvt);
  return dir;
}

// The 80 members of a 9 × 9 grid (the no-change cell left out).
std::vector<json::object> stress_members() {
  const auto base = json::parse(R"({"stress_grid":{"temperature_deltas":[-4,-3,-2,-1,0,1,2,3,4],
      "precipitation_factors":[0.6,0.7,0.8,0.9,1.0,1.1,1.2,1.3,1.4]}})").as_object();
  auto grid = scenarios::stress_grid_from(base);
  std::vector<json::object> out;
  for (auto& m : scenarios::expand_stress_grid(base, *grid, "bench-group", "Stress")) out.push_back(std::move(m.parameters));
  return out;
}

// The child's own seconds, summed over the lines the stand-in appended.
double child_seconds_in(const fs::path& times) {
  std::ifstream in(times);
  double total = 0;
  for (long long b, e; in >> b >> e;) total += static_cast<double>(e - b) * 1e-9;
  return total;
}

double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

long current_rss_kib() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Member {
  double preparation = 0;  // scratch copy and modifications
  double run = 0;          // run_raven, start to judged exit
  double discard = 0;      // removing the scratch folder
  double job = 0;          // from taking the place to giving it back
  // CPU seconds of the pool thread that did the preparation, and the removal.
  double preparation_cpu = 0, discard_cpu = 0;
};

struct Batch {
  testing::TempDir tmp;
  std::shared_ptr<project_store::ProjectStore> store = std::make_shared<project_store::ProjectStore>(tmp.path() / "store");
  fs::path model = generate_model(tmp.path() / "model");
  std::string project = store->open_folder(model.string()).id;
  std::optional<std::string> primary_rvi = store->load(project).primary_rvi;
  std::vector<json::object> members = stress_members();
  fs::path times = tmp.path() / "child-times.txt";

  asio::awaitable<void> job(std::shared_ptr<execution::RunSlots> gate, std::size_t index, Member& out) {
    const auto cancel = concurrency::CancelToken{};
    auto wait = gate->acquire(cancel);
    auto place = co_await std::move(wait);
    const auto begun = Clock::now();
    const fs::path scratch = store->scratch_dir(project, fmt::format("bench-job-{}", index));
    auto prepare = model_runner::on_blocking_pool([&] {
      const double cpu_begun = cpu_seconds(RUSAGE_THREAD);
      auto folders = model_runner::prepare_scratch(files::env(), model_reader::read_folder(model, primary_rvi), scratch);
      scenarios::apply_modifications_with(files::env(), folders.first, primary_rvi, "climate_change", members[index], std::nullopt);
      out.preparation_cpu = cpu_seconds(RUSAGE_THREAD) - cpu_begun;
      return folders;
    });
    const auto folders = co_await std::move(prepare);
    out.preparation = seconds_since(begun);
    const auto run_begun = Clock::now();
    const auto limit = execution::shared_run_slots()->time_limit_secs();
    auto run = model_runner::run_raven(TOLVANE_STAND_IN_RAVEN, folders.first, kStem, folders.second, cancel,
                                       limit ? std::optional(std::chrono::seconds(limit)) : std::nullopt, nullptr);
    const auto outcome = co_await std::move(run);
    benchmark::DoNotOptimize(outcome);
    out.run = seconds_since(run_begun);
    const auto discard_begun = Clock::now();
    auto discard = model_runner::on_blocking_pool([&] {
      const double cpu_begun = cpu_seconds(RUSAGE_THREAD);
      std::error_code ignored;
      fs::remove_all(scratch, ignored);
      out.discard_cpu = cpu_seconds(RUSAGE_THREAD) - cpu_begun;
    });
    co_await std::move(discard);
    out.discard = seconds_since(discard_begun);
    out.job = seconds_since(begun);
  }

  struct Result {
    double wall = 0;
    double cpu = 0, child_cpu = 0;  // of this process and of its reaped children
    std::vector<Member> members;
    long peak_after_20 = 0, peak_after_80 = 0, rss_after_20 = 0, rss_after_80 = 0;
  };

  // Every member started at once; the gate lets `places` of them work at a time.
  Result run_all(int places) {
    auto gate = std::make_shared<execution::RunSlots>();
    gate->refresh_from(json::parse(fmt::format(R"({{"simulation":{{"max_parallel_runs":{}}}}})", places)));
    Result r;
    r.members.resize(members.size());
    std::mutex m;
    std::atomic<int> finished{0};
    std::vector<std::future<void>> done;
    const auto begun = Clock::now();
    const double cpu_begun = cpu_seconds(RUSAGE_SELF), child_cpu_begun = cpu_seconds(RUSAGE_CHILDREN);
    for (std::size_t i = 0; i < members.size(); ++i) {
      auto work = [this, gate, i, &r, &finished, &m]() -> asio::awaitable<void> {
        auto one = job(gate, i, r.members[i]);
        co_await std::move(one);
        const int n = ++finished;
        if (n == 20 || n == static_cast<int>(members.size())) {
          std::lock_guard lock(m);
          (n == 20 ? r.peak_after_20 : r.peak_after_80) = peak_rss_kib();
          (n == 20 ? r.rss_after_20 : r.rss_after_80) = current_rss_kib();
        }
      };
      done.push_back(asio::co_spawn(Runtime::global().io(), std::move(work), asio::use_future));
    }
    for (auto& f : done) f.get();
    r.wall = seconds_since(begun);
    r.cpu = cpu_seconds(RUSAGE_SELF) - cpu_begun;
    r.child_cpu = cpu_seconds(RUSAGE_CHILDREN) - child_cpu_begun;
    return r;
  }
};

double& one_place_seconds() {
  static double seconds = 0;
  return seconds;
}

void BM_ScenarioJobs(benchmark::State& state) {
  Runtime::global().start();
  const int places = static_cast<int>(state.range(0));
  Batch batch;
  testing::ScopedEnv at_once{"STAND_IN_RAVEN_EXIT_AT_ONCE", "1"};
  testing::ScopedEnv record{"STAND_IN_RAVEN_TIMES", batch.times.string()};
  batch.run_all(places);  // warm-up: first folders, first starts, the allocator's pools
  fs::remove(batch.times);
  Batch::Result r;
  for (auto _ : state) {
    r = batch.run_all(places);
    state.SetIterationTime(r.wall);
  }
  const double n = static_cast<double>(r.members.size());
  double preparation = 0, run = 0, discard = 0, job = 0, preparation_cpu = 0, discard_cpu = 0;
  for (const auto& m : r.members) {
    preparation += m.preparation, run += m.run, discard += m.discard, job += m.job;
    preparation_cpu += m.preparation_cpu, discard_cpu += m.discard_cpu;
  }
  const double child = child_seconds_in(batch.times);
  // What exec, loading and reaping the child cost when nothing else is around it.
  const double bare =
      bench::child_seconds_per_run(TOLVANE_STAND_IN_RAVEN, kStem, batch.model, batch.tmp.path() / "direct", 50);
  fs::remove(batch.times);
  bench::child_seconds_per_run(TOLVANE_STAND_IN_RAVEN, kStem, batch.model, batch.tmp.path() / "direct", 1);
  const double one_child = child_seconds_in(batch.times);

  state.counters["members"] = n;
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
  state.counters["prep_ms_per_member"] = preparation / n * 1e3;
  state.counters["child_own_ms_per_run"] = child / n * 1e3;
  // The member's wall time less its preparation, the child's own time and the removal of
  // its scratch folder (this benchmark's own step, reported apart).
  const double overhead = (job - preparation - discard - child) / n;
  state.counters["overhead_ms_per_run"] = overhead * 1e3;
  state.counters["overhead_with_discard_ms_per_run"] = (job - preparation - child) / n * 1e3;
  state.counters["run_raven_ms_per_run"] = run / n * 1e3;
  state.counters["discard_ms_per_member"] = discard / n * 1e3;
  state.counters["bare_start_ms"] = (bare - one_child) * 1e3;
  // The overhead less what starting the child costs anyway: what the program adds.
  state.counters["overhead_beyond_bare_start_ms"] = (overhead - (bare - one_child)) * 1e3;
  // CPU per member: all of this process, its preparation and removal steps, what is left
  // for the orchestration of the run (the gate, run_raven, the hand-offs), and the child's.
  state.counters["cpu_ms_per_member"] = r.cpu / n * 1e3;
  state.counters["prep_cpu_ms_per_member"] = preparation_cpu / n * 1e3;
  state.counters["discard_cpu_ms_per_member"] = discard_cpu / n * 1e3;
  state.counters["run_cpu_ms_per_run"] = (r.cpu - preparation_cpu - discard_cpu) / n * 1e3;
  state.counters["child_cpu_ms_per_run"] = r.child_cpu / n * 1e3;
  state.counters["members_per_s"] = n / r.wall;
  state.counters["peak_rss_MiB_after_20"] = static_cast<double>(r.peak_after_20) / 1024;
  state.counters["peak_rss_MiB_after_80"] = static_cast<double>(r.peak_after_80) / 1024;
  state.counters["peak_growth_MiB_20_to_80"] = static_cast<double>(r.peak_after_80 - r.peak_after_20) / 1024;
  state.counters["rss_MiB_after_20"] = static_cast<double>(r.rss_after_20) / 1024;
  state.counters["rss_MiB_after_80"] = static_cast<double>(r.rss_after_80) / 1024;
  if (places == 1) one_place_seconds() = r.wall;
  if (places > 1 && one_place_seconds() > 0) state.counters["throughput_vs_1_place"] = one_place_seconds() / r.wall;
}
// Fewer places for a machine of fewer free cores: --benchmark_filter='BM_ScenarioJobs/(1|2)/'
// on 2 cores, '(1|4)/' on 4 (the names go on with the iteration count, hence no '$').
BENCHMARK(BM_ScenarioJobs)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One apply of a climate scenario to the generated model, through the scenario service: the
// scratch copy, the modifications, the comparison, the backups and the writes. Each apply
// starts from the files the one before left.
void BM_ApplyToProject(benchmark::State& state) {
  Batch batch;
  scenarios::ScenarioCreate create;
  create.name = "Warmer";
  create.scenario_type = "climate_change";
  create.parameters = json::parse(R"({"temperature_delta":2,"precipitation_factor":1.1,"pet_factor":0.9})");
  create.base_project_id = batch.project;
  const std::string id(scenarios::create(*batch.store, create).at("id").as_string());
  for (auto _ : state) benchmark::DoNotOptimize(scenarios::apply_to_project(*batch.store, id, std::nullopt));
}
BENCHMARK(BM_ApplyToProject)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

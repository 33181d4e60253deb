// Analyses and calibrations with their runs side by side, on the Salmon_HBV fixture model
// with the real Raven of ../shared/engines (the stand-in Raven where it is absent):
//   BM_Morris/N: Morris, 4 parameters, 10 trajectories (50 runs) at N slots;
//   BM_Sobol/N: Sobol, 3 parameters, 64 base samples (320 runs) at N slots;
//   BM_Dds/N: a DDS calibration of 48 trials at N slots, run twice with one seed.
// Reported: the wall time ("wall_over_1_slot" is N slots against 1: at most 0.2 for the
// analyses at 8 slots and 0.35 for DDS at 4, on a machine with that many free cores),
// whether the indices equal those at 1 slot to the last digit ("indices_equal_1_slot"),
// whether the two DDS calibrations gave the same 48 trials ("same_trials"), the most
// Raven processes alive at one moment, counted among this process's children while it
// runs ("most_ravens_alive", never above N), the scratch copies made ("copies", at most N)
// and the program's own CPU time per run ("program_cpu_ms_per_run", under 15 at 8 slots).
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "services/calibration/calibration_hub.hpp"
#include "services/calibration/sensitivity/analysis.hpp"
#include "services/calibration/start.hpp"
#include "services/project_store/project_store.hpp"
#include "services/settings/settings_store.hpp"
#include "support/paths.hpp"
#include "support/real_engines.hpp"
#include "support/test_server.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace tolvane;
using Clock = std::chrono::steady_clock;

std::string raven_exe() {
  const auto real = testing::real_raven();
  return real.path ? *real.path : std::string(TOLVANE_STAND_IN_RAVEN);
}

fs::path copy_model(const fs::path& to) {
  fs::copy(*testing::fixtures_dir() / "raven-models" / "Salmon_HBV", to, fs::copy_options::recursive);
  for (const auto& e : fs::recursive_directory_iterator(to))
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  return to;
}

// The CPU time of the calling thread alone.
double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double cpu_seconds() {
  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return secs(self.ru_utime) + secs(self.ru_stime);
}

// This process's children whose name starts like the Raven executable's.
std::size_t ravens_alive(const std::string& name) {
  std::size_t n = 0;
  const auto me = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (std::string pid; children >> pid;) {
      std::ifstream comm(fs::path("/proc") / pid / "comm");
      std::string command;
      std::getline(comm, command);
      if (!command.empty() && name.starts_with(command)) ++n;
    }
  }
  return n;
}

// Counts the Raven children and the scratch copies every few milliseconds while it lives.
class Watch {
 public:
  Watch(std::string raven_name, fs::path scratch_root)
      : name_(std::move(raven_name)), scratch_(std::move(scratch_root)), thread_([this] { loop(); }) {}
  ~Watch() {
    stop_ = true;
    thread_.join();
  }
  std::size_t most_ravens() const { return most_ravens_; }
  std::size_t most_copies() const { return most_copies_; }
  // The watch's own CPU time, which is no part of the program's.
  double own_cpu_seconds() const { return own_cpu_; }

 private:
  void loop() {
    while (!stop_) {
      most_ravens_ = std::max(most_ravens_.load(), ravens_alive(name_));
      most_copies_ = std::max(most_copies_.load(), copies());
      own_cpu_ = thread_cpu_seconds();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  }
  // Model copies under the scratch area: the first and each lane-N.
  std::size_t copies() const {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(scratch_, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename() == "model" && it->is_directory()) ++n;
    return n;
  }
  std::string name_;
  fs::path scratch_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> most_ravens_{0};
  std::atomic<std::size_t> most_copies_{0};
  std::atomic<double> own_cpu_{0};
  std::thread thread_;
};

struct Stores {
  testing::ScopedEnv raven{"RAVEN_EXECUTABLE", raven_exe()};
  testing::TempDir tmp;
  std::shared_ptr<project_store::ProjectStore> store = std::make_shared<project_store::ProjectStore>(tmp.path() / "store");
  std::shared_ptr<settings::SettingsStore> settings =
      std::make_shared<settings::SettingsStore>(tmp.path() / "settings.json", settings::SettingsStore::defaults_document());
  std::shared_ptr<calibration::CalibrationHub> hub = std::make_shared<calibration::CalibrationHub>();
  std::string project;

  explicit Stores(int slots) {
    Runtime::global().start();
    settings->patch_preferences(
        boost::json::parse("{\"simulation\":{\"max_parallel_runs\":" + std::to_string(slots) + "}}"));
    project = store->open_folder(copy_model(tmp.path() / "salmon").string()).id;
  }
};

calibration::CalibParam param(std::string name, double lower, double upper) {
  return {std::move(name), lower, upper, std::nullopt, std::nullopt};
}

std::vector<calibration::CalibParam> four_parameters() {
  return {param("MELT_FACTOR", 2, 6), param("RAINSNOW_TEMP", -1, 1), param("SNOW_SWI", 0.01, 0.1),
          param("PRECIP_LAPSE", 1, 6)};
}

std::map<std::string, std::string>& indices_at_one() {
  static std::map<std::string, std::string> m;
  return m;
}
std::map<std::string, double>& wall_at_one() {
  static std::map<std::string, double> m;
  return m;
}

void report(benchmark::State& state, const std::string& key, int slots, double seconds, std::size_t runs,
            double cpu, const Watch& watch) {
  state.counters["runs"] = static_cast<double>(runs);
  state.counters["wall_s"] = seconds;
  state.counters["program_cpu_ms_per_run"] = (cpu - watch.own_cpu_seconds()) / static_cast<double>(runs) * 1e3;
  state.counters["most_ravens_alive"] = static_cast<double>(watch.most_ravens());
  state.counters["copies"] = static_cast<double>(watch.most_copies());
  if (slots == 1) wall_at_one()[key] = seconds;
  else if (wall_at_one().count(key)) state.counters["wall_over_1_slot"] = seconds / wall_at_one()[key];
}

void run_analysis(benchmark::State& state, const std::string& method, std::vector<calibration::CalibParam> params,
                  std::uint32_t samples) {
  const int slots = static_cast<int>(state.range(0));
  Stores s(slots);
  calibration::SensitivityRequest request;
  request.project_id = s.project;
  request.method = method;
  request.n_samples = samples;
  request.method_settings = boost::json::parse(R"({"seed": 20261226})");
  request.parameters = std::move(params);
  for (auto _ : state) {
    Watch watch(fs::path(raven_exe()).filename().string(), s.tmp.path() / "store");
    const double cpu_before = cpu_seconds();
    const auto begun = Clock::now();
    auto analysis = asio::co_spawn(Runtime::global().io(),
                                   calibration::sensitivity::run_sensitivity({s.store, s.settings}, request, {}),
                                   asio::use_future);
    const auto result = analysis.get();
    const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    state.SetIterationTime(seconds);
    const auto runs = static_cast<std::size_t>(result.at("n_evaluations").to_number<std::int64_t>());
    report(state, method, slots, seconds, runs, cpu_seconds() - cpu_before, watch);
    const auto indices = json::write_compact(result.at("indices"));
    if (slots == 1) indices_at_one()[method] = indices;
    else if (indices_at_one().count(method)) state.counters["indices_equal_1_slot"] = indices == indices_at_one()[method];
  }
}

void BM_Morris(benchmark::State& state) { run_analysis(state, "morris", four_parameters(), 10); }

void BM_Sobol(benchmark::State& state) {
  auto three = four_parameters();
  three.pop_back();
  run_analysis(state, "sobol", three, 64);
}

// The trials of a finished calibration, ordered by their number.
std::vector<std::string> trials_of(const Stores& s, const std::string& id) {
  const auto history = s.hub->history(*s.store, id);
  std::vector<std::pair<std::int64_t, std::string>> numbered;
  for (const auto& e : history.at("history").as_array()) {
    const auto& o = e.as_object();
    numbered.emplace_back(o.at("trial").to_number<std::int64_t>(),
                          json::write_compact(o.at("parameters")) + json::write_compact(o.at("objective_value")));
  }
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::string> out;
  for (auto& [n, text] : numbered) out.push_back(std::move(text));
  return out;
}

std::string start_dds(const Stores& s) {
  calibration::CalibrationStart request;
  request.project_id = s.project;
  request.algorithm = "DDS";
  request.max_iterations = 48;
  request.algorithm_settings = boost::json::parse(R"({"seed": 48})");
  auto two = four_parameters();
  two.resize(2);
  request.parameters = two;
  auto started = asio::co_spawn(Runtime::global().io(),
                                calibration::start_calibration({s.store, s.settings, s.hub}, std::move(request)),
                                asio::use_future);
  return std::string(started.get().at("calibration_id").as_string());
}

void BM_Dds(benchmark::State& state) {
  const int slots = static_cast<int>(state.range(0));
  Stores s(slots);
  for (auto _ : state) {
    std::vector<std::vector<std::string>> trials;
    double first_wall = 0;
    for (int round = 0; round < 2; ++round) {
      Watch watch(fs::path(raven_exe()).filename().string(), s.tmp.path() / "store");
      const double cpu_before = cpu_seconds();
      const double waiting_before = thread_cpu_seconds();
      const auto begun = Clock::now();
      const auto id = start_dds(s);
      while (!s.hub->idle()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
      // This thread's polling is the benchmark's, not the program's: the calibration runs
      // on the program's own threads.
      const double waiting = thread_cpu_seconds() - waiting_before;
      if (round == 0) {
        first_wall = seconds;
        report(state, "dds", slots, seconds, 48, cpu_seconds() - cpu_before - waiting, watch);
      }
      trials.push_back(trials_of(s, id));
    }
    state.SetIterationTime(first_wall);
    state.counters["same_trials"] = trials[0] == trials[1] && trials[0].size() == 48;
  }
}

}  // namespace

BENCHMARK(BM_Morris)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Sobol)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Dds)->Arg(1)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();

// Five hundred project runs started over HTTP against the real server, a few run slots for
// several projects, WebSocket followers that connect, read, close or just go away at
// random (seeded), and a few cancels. Afterwards nothing may be left: no child process,
// no open channel, no extra file descriptor, and every run has its final record.
#include "../http/run_support.hpp"

#include "core/json.hpp"
#include "services/execution/execution_hub.hpp"
#include "support/process_files.hpp"
#include "support/ws_client.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRuns = 500;
constexpr int kStarters = 4;
constexpr int kProjects = 6;
constexpr int kSlots = 3;
constexpr unsigned kSeed = 20261216;

std::size_t open_descriptors() {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;  // counts the listing's own descriptor too, every time alike
}

// Processes whose parent is this one, zombies included (a child nobody reaped).
std::vector<pid_t> child_processes() {
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto& e = *it;
    const auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = tolvane::testing::process_file_text(e.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == self) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// Stand-ins that announced themselves in the running folder and still run.
std::vector<pid_t> running_stand_ins(const fs::path& running_dir) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator(running_dir)) {
    auto pid = static_cast<pid_t>(std::stol(e.path().filename().string()));
    if (!process_gone(pid)) out.push_back(pid);
  }
  return out;
}

struct Started {
  std::string id;
  std::string project_id;
  bool cancel_sent = false;
};

// One thread's share: starts runs, follows some of them, and lets its followers come and
// go. Problems are collected, not asserted, since this runs beside the test's thread.
class Starter {
 public:
  Starter(const TestServer& server, std::vector<std::string> projects, std::string broken, std::string exe, unsigned seed)
      : server_(server), projects_(std::move(projects)), broken_(std::move(broken)), exe_(std::move(exe)), rng_(seed) {}

  void run(int count) {
    for (int i = 0; i < count; ++i) {
      if (chance(0.04)) refused_start();
      start_one();
      stir_followers();
    }
    for (auto& f : followers_) {
      if (chance(0.5)) f->until_end(120s);  // stays to the end of its run
    }
    followers_.clear();  // the rest simply go away
  }

  std::vector<Started> started;
  std::vector<std::string> problems;

 private:
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  void start_one() {
    const auto& project = projects_[std::uniform_int_distribution<std::size_t>(0, projects_.size() - 1)(rng_)];
    std::string extra = chance(0.3) ? R"(,"force":true)" : "";
    if (chance(0.2)) extra += R"(,"options":{"mode":"soak"},"priority":3)";
    auto r = server_.post_json("/api/execution", start_body(project, exe_, extra));
    if (r.status != 200) {
      problems.push_back("start answered " + std::to_string(r.status) + ": " + r.body);
      return;
    }
    Started s{std::string(r.json().at("execution_id").as_string()), project};
    if (chance(0.5)) {
      try {
        followers_.push_back(std::make_unique<WsClient>(server_.port(), "/api/execution/ws/" + s.id, server_.token()));
      } catch (const std::exception& e) {
        problems.push_back(std::string("follower refused: ") + e.what());
      }
    }
    if (chance(0.05)) {
      s.cancel_sent = true;
      auto c = server_.request("POST", "/api/execution/" + s.id + "/cancel");
      if (c.status != 200) problems.push_back("cancel answered " + std::to_string(c.status));
    }
    started.push_back(std::move(s));
  }

  // A model with pre-run errors: refused, and nothing is made for it.
  void refused_start() {
    auto r = server_.post_json("/api/execution", start_body(broken_, exe_));
    if (r.status != 409) problems.push_back("broken model answered " + std::to_string(r.status));
  }

  // Each follower may read what came, close, or vanish without a word.
  void stir_followers() {
    for (auto it = followers_.begin(); it != followers_.end();) {
      auto& f = **it;
      bool gone = false;
      if (chance(0.3)) {
        auto e = f.next(1ms);
        gone = e.kind == WsEvent::Kind::Close || e.kind == WsEvent::Kind::Dropped;
      } else if (chance(0.05)) {
        f.close();
        gone = true;
      } else if (chance(0.05)) {
        f.drop();
        gone = true;
      }
      it = gone ? followers_.erase(it) : std::next(it);
    }
  }

  const TestServer& server_;
  std::vector<std::string> projects_;
  std::string broken_;
  std::string exe_;
  std::mt19937 rng_;
  std::vector<std::unique_ptr<WsClient>> followers_;
};

TEST(Soak, FiveHundredFollowedRunsLeaveNothingBehind) {
  TOLVANE_REQUIRE_FIXTURES();
  TempDir tmp;
  ServerConfig config;
  config.run_linger = 100ms;
  TestServer server(config);
  const auto running_dir = tmp.path() / "running";
  fs::create_directories(running_dir);
  const std::string exe = stand_in_raven(tmp.path(), "STAND_IN_RAVEN_RUNNING_DIR=" + running_dir.string());
  set_run_slots(server, kSlots);
  std::vector<std::string> projects;
  for (int i = 0; i < kProjects; ++i)
    projects.push_back(open_model(server, tmp.path() / "models", "Irondequoit", "basin-" + std::to_string(i)));
  const std::string broken = open_model(server, tmp.path() / "models", "Irondequoit", "broken");
  fs::remove(tmp.path() / "models" / "broken" / "Irondequoit.rvc");

  // One followed run first, so that what the server opens once (and keeps) is counted.
  const auto& hub = server.state().execution;
  {
    auto warm = start_run(server, start_body(projects[0], exe));
    WsClient(server.port(), "/api/execution/ws/" + id_of(warm), server.token()).until_end(60s);
    ASSERT_TRUE(hub->wait_idle(std::chrono::steady_clock::now() + 30s));
  }
  std::size_t baseline = 0;
  eventually([&] {
    baseline = open_descriptors();
    std::this_thread::sleep_for(50ms);
    return open_descriptors() == baseline;
  });

  std::vector<std::unique_ptr<Starter>> starters;
  std::vector<std::thread> threads;
  for (int t = 0; t < kStarters; ++t) {
    starters.push_back(std::make_unique<Starter>(server, projects, broken, exe, kSeed + static_cast<unsigned>(t)));
    threads.emplace_back([s = starters.back().get()] { s->run(kRuns / kStarters); });
  }
  for (auto& t : threads) t.join();

  // Every run ends, its task goes, and its channel with it.
  EXPECT_TRUE(hub->wait_idle(std::chrono::steady_clock::now() + 120s)) << "run tasks still alive";
  EXPECT_EQ(hub->channel_count(), 0u);
  EXPECT_EQ(running_stand_ins(running_dir), std::vector<pid_t>{});
  EXPECT_TRUE(eventually([] { return child_processes().empty(); }, 10s)) << child_processes().size() << " children left";
  std::size_t now_open = 0;
  EXPECT_TRUE(eventually([&] { return (now_open = open_descriptors()) <= baseline; }, 10s))
      << now_open << " descriptors open, " << baseline << " before the runs";

  // Every run has its record, in a final state.
  std::map<std::string, Started> by_id;
  std::size_t cancels = 0;
  for (const auto& s : starters) {
    for (const auto& p : s->problems) ADD_FAILURE() << p;
    for (const auto& r : s->started) {
      by_id[r.id] = r;
      cancels += r.cancel_sent;
    }
  }
  EXPECT_EQ(by_id.size(), static_cast<std::size_t>(kRuns));
  std::map<std::string, std::string> status, record;
  for (const auto& p : projects) {
    auto listed = server.get("/api/execution/project/" + p).json().as_array();
    for (const auto& v : listed) {
      const std::string id(v.at("execution_id").as_string());
      status[id] = v.at("status").as_string();
      record[id] = json::write_compact(v);
    }
  }
  EXPECT_EQ(server.get("/api/execution/project/" + broken).body, "[]");
  std::size_t completed = 0;
  for (const auto& [id, run] : by_id) {
    auto it = status.find(id);
    if (it == status.end()) {
      ADD_FAILURE() << "no record of run " << id;
      continue;
    }
    completed += it->second == "completed";
    if (run.cancel_sent) EXPECT_TRUE(it->second == "cancelled" || it->second == "completed") << id << ": " << it->second;
    else EXPECT_EQ(it->second, "completed") << record[id];
  }
  EXPECT_GE(completed, by_id.size() - cancels);
  std::cout << "[ soak ] " << by_id.size() << " runs, " << completed << " completed, " << cancels << " cancels sent\n";
}

}  // namespace
}  // namespace tolvane::testing

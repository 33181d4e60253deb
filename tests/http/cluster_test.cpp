// Raven runs on the one-node Slurm cluster of scripts/local-slurm.sh, through the real
// server: hostile cluster settings refused before anything is submitted, the status route,
// a batch of eight scenarios whose every output equals the same batch run here, a cancel
// that leaves no job, and a scheduler stopped before a submission (503, nothing running)
// and during a batch (the batch waits and completes once it answers again), a run stopped
// at its time limit said as such, and a Morris analysis and a DDS that give there what they
// give here with the same seeds. Skips with a
// message where the cluster is not running, unless TOLVANE_CLUSTER_REQUIRED=1 (CI) says it
// must be; the equality test skips without the shared fixtures or the real Raven.
#include "calibration_support.hpp"
#include "run_support.hpp"
#include "core/atomic_write.hpp"
#include "core/environment.hpp"
#include "services/project_store/project_store.hpp"
#include "services/scenarios/scenario_hub.hpp"
#include "support/json_fields.hpp"
#include "support/program.hpp"
#include "support/real_engines.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using boost::json::object;
using Clock = std::chrono::steady_clock;

constexpr auto kBatchLimit = std::chrono::minutes(4);

fs::path cluster_dir() {
  const auto dir = environment::get("TOLVANE_SLURM_DIR");
  return dir ? fs::path(*dir) : fs::path(environment::get("HOME").value_or("/root")) / ".cache" / "tolvane-slurm";
}

fs::path script() { return fs::path(TOLVANE_TESTS_DIR) / ".." / "scripts" / "local-slurm.sh"; }

std::string shell(const std::string& command) { return real_engines_detail::run_shell(command).first; }

bool cluster_runs() { return real_engines_detail::run_shell("bash " + script().string() + " status").second; }

// The states squeue still tells of the jobs, by id.
std::map<std::string, std::string> squeue_states(const std::set<std::string>& ids) {
  std::map<std::string, std::string> states;
  std::istringstream in(shell("squeue --me --states=all --noheader --format='%i %T'"));
  for (std::string id, state; in >> id >> state;)
    if (ids.contains(id)) states[id] = state;
  return states;
}

// Every job the cluster has taken: squeue tells of a job from its submission until some
// minutes after its end (MinJobAge), and the job log of every job that has ended, so that
// together they never lose one, however long a test runs.
std::set<std::string> job_ids_known() {
  std::istringstream in(shell("squeue --me --states=all --noheader --format=%i"));
  std::set<std::string> ids;
  for (std::string id; in >> id;) ids.insert(id);
  std::istringstream log(files::try_read_file(cluster_dir() / "log" / "jobs.log").value_or(""));
  for (std::string line; std::getline(log, line);)
    if (line.starts_with("JobId=")) ids.insert(line.substr(6, line.find(' ') - 6));
  return ids;
}

std::size_t jobs_known() { return job_ids_known().size(); }

bool eventually_within(const std::function<bool()>& test, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (test()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return test();
}

// A POST sent on a connection that stays open (neither end closes it before the answer);
// the socket, or -1.
int hold_request(std::uint16_t port, const std::string& target, const std::string& body,
                 const std::string& token = kProgramToken) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  const std::string request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAuthorization: Bearer " + token +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
  if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return -1;
  return fd;
}

// The answer to a request sent by hold_request, once the program has given it.
HttpResponse held_answer(int fd) {
  std::string raw;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) raw.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  HttpResponse r;
  if (raw.size() > 12) r.status = std::stoi(raw.substr(9, 3));
  if (auto at = raw.find("\r\n\r\n"); at != std::string::npos) r.body = raw.substr(at + 4);
  return r;
}

// How many jobs of the batch the scheduler's log holds (it logs each at its end).
std::size_t logged_jobs_of(const std::string& batch) {
  const std::string logged = files::try_read_file(cluster_dir() / "log" / "jobs.log").value_or("");
  std::size_t n = 0;
  for (auto at = logged.find("Name=tolvane-" + batch); at != std::string::npos; at = logged.find("Name=tolvane-" + batch, at + 1))
    ++n;
  return n;
}

// The batch's view once it no longer runs, as the program answers it.
boost::json::value batch_once_ended(const Program& program, const std::string& batch) {
  boost::json::value view;
  EXPECT_TRUE(eventually_within(
      [&] {
        view = json::parse(program.request("GET", "/api/scenarios/batch/" + batch).body);
        return view.is_object() && str(view, "status") != "running";
      },
      kBatchLimit))
      << json::write_compact(view);
  return view;
}

class Cluster : public ::testing::Test {
 protected:
  void SetUp() override {
    environment::set("SLURM_CONF", (cluster_dir() / "etc" / "slurm.conf").string());
    // One test at a time on the cluster, across programs too (the sanitized run beside
    // this one): some stop its controller, and every other one waits for it to be back.
    std::error_code ec;
    fs::create_directories(cluster_dir(), ec);
    lock_fd_ = ::open((cluster_dir() / "tests.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd_ >= 0) ::flock(lock_fd_, LOCK_EX);
    if (!cluster_runs()) {
      if (environment::get("TOLVANE_CLUSTER_REQUIRED").value_or("") == "1")
        GTEST_FAIL() << "The one-node cluster must run here: bash scripts/local-slurm.sh start";
      GTEST_SKIP() << "The one-node cluster is not running (bash scripts/local-slurm.sh start)";
    }
    server_ = std::make_unique<TestServer>();
  }
  void TearDown() override {
    struct Unlock {
      int fd;
      ~Unlock() {
        if (fd >= 0) ::close(fd);
      }
    } unlock{lock_fd_};
    // Whatever a test held ends; a stopped controller comes back for the next one.
    if (!hold_.empty()) files::atomic_write(hold_, "go");
    // A held run the release came too late for ends with its job.
    for (const auto& id : seen_jobs_) shell("scancel " + id);
    if (server_ && !cluster_runs()) shell("bash " + script().string() + " start");
  }

  object put_cluster(const std::string& cluster_json, int expected = 200) const {
    auto r = server_->put_json("/api/settings/preferences", "{\"simulation\":{\"cluster\":" + cluster_json + "}}");
    EXPECT_EQ(r.status, expected) << cluster_json << " -> " << r.body;
    return r.status == 200 || r.status == 400 ? r.json().as_object() : object{};
  }
  object cluster_settings() const {
    return server_->get("/api/settings").json().at("preferences").at("simulation").at("cluster").as_object();
  }
  std::string scenario(const std::string& project, const std::string& name, double delta) const {
    object body{{"name", name},
                {"scenario_type", "climate_change"},
                {"parameters", object{{"temperature_delta", delta}}},
                {"base_project_id", project}};
    auto r = server_->post_json("/api/scenarios/create", json::write_compact(body));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? str(r.json(), "id") : "";
  }
  HttpResponse start_batch(const std::vector<std::string>& ids) const {
    boost::json::array list;
    for (const auto& id : ids) list.emplace_back(id);
    return server_->post_json("/api/scenarios/batch/create",
                              json::write_compact(object{{"name", "On the cluster"}, {"scenario_ids", list},
                                                         {"max_concurrent", 8}}));
  }
  object batch(const std::string& id) const { return server_->get("/api/scenarios/batch/" + id).json().as_object(); }
  object ended(const std::string& id) const {
    EXPECT_TRUE(eventually_within([&] { return !server_->state().scenarios->is_live(id); }, kBatchLimit));
    return batch(id);
  }
  std::set<std::string> job_ids(const object& view) const {
    std::set<std::string> ids;
    for (const auto& j : view.at("jobs").as_array())
      if (const auto* id = j.as_object().if_contains("cluster_job_id")) ids.insert(std::string(id->as_string()));
    seen_jobs_.insert(ids.begin(), ids.end());
    return ids;
  }
  std::string small_project() const {
    const fs::path model = tmp_.path() / "example";
    fs::copy(fs::path(TOLVANE_TESTS_DIR) / ".." / "resources" / "examples" / "simple_lumped_hbv" / "input", model,
             fs::copy_options::recursive);
    auto r = server_->post_json("/api/projects/open-folder", json::write_compact(object{{"path", model.string()}}));
    EXPECT_EQ(r.status, 201) << r.body;
    return r.status == 201 ? str(r.json(), "id") : "";
  }
  // The stand-in Raven, held after its first line until the test lets it go.
  std::string use_held_raven() {
    hold_ = tmp_.path() / "go";
    const std::string raven = stand_in_raven(tmp_.path(), "STAND_IN_RAVEN_HOLD_UNTIL='" + hold_.string() + "'");
    use_raven_executable(*server_, raven);
    return raven;
  }
  void stop_controller() const {
    const auto pid = files::try_read_file(cluster_dir() / "run" / "slurmctld.pid");
    ASSERT_TRUE(pid);
    const pid_t id = static_cast<pid_t>(std::stol(*pid));
    ASSERT_EQ(::kill(id, SIGTERM), 0);
    ASSERT_TRUE(eventually_within([&] { return ::kill(id, 0) != 0; }, std::chrono::seconds(30)));
  }
  void start_controller() const { shell("bash " + script().string() + " start"); }

  TempDir tmp_;
  std::unique_ptr<TestServer> server_;
  fs::path hold_;
  int lock_fd_ = -1;
  mutable std::set<std::string> seen_jobs_;
};

TEST_F(Cluster, HostileSettingsAreRefusedNamingTheFieldAndNothingIsSubmitted) {
  const object before = cluster_settings();
  const std::size_t known = jobs_known();
  struct Case {
    std::string cluster;
    std::string field;
  };
  const std::vector<Case> cases = {
      {R"({"scheduler":"slurm","partition":"main --wrap=id"})", "partition"},
      {R"({"account":"lab\nid"})", "account"},
      {"{\"account\":\"" + std::string(10000, 'a') + "\"}", "account"},
      {R"({"qos":"normal;id"})", "qos"},
      {R"({"scheduler":"pbs"})", "scheduler"},
      {R"({"time_limit_minutes":0})", "time_limit_minutes"},
      {R"({"memory_mb":"2048"})", "memory_mb"},
      {R"({"max_jobs":-3})", "max_jobs"},
      {R"({"work_dir":"scratch/runs"})", "work_dir"},
      {R"({"commands_dir":"/usr/bin\n/tmp"})", "commands_dir"},
      {R"({"wrap":"id"})", "wrap"},
  };
  for (const auto& c : cases) {
    const object answer = put_cluster(c.cluster, 400);
    EXPECT_NE(str(answer, "detail").find("\"" + c.field + "\""), std::string::npos) << str(answer, "detail");
  }
  // Nor through an import.
  auto r = server_->put_json("/api/settings/import",
                             R"({"preferences":{"simulation":{"cluster":{"partition":"a b"}}}})");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(cluster_settings(), before);
  EXPECT_EQ(jobs_known(), known);
  // Plain names pass.
  put_cluster(R"({"partition":"debug","account":"lab-1.x_y","qos":""})");
  EXPECT_EQ(str(cluster_settings(), "partition"), "debug");
}

TEST_F(Cluster, TheStatusRouteTellsTheSchedulerItsVersionAndPartitions) {
  auto none = server_->get("/api/settings/cluster/status").json().as_object();
  EXPECT_EQ(str(none, "scheduler"), "none");
  EXPECT_FALSE(none.at("available").as_bool());
  put_cluster(R"({"scheduler":"slurm"})");
  auto status = server_->get("/api/settings/cluster/status").json().as_object();
  EXPECT_TRUE(status.at("available").as_bool()) << json::write_compact(status);
  EXPECT_EQ(str(status, "version"), "22.05.8");
  EXPECT_EQ(status.at("partitions"), boost::json::array{"debug"});
  EXPECT_NE(str(status, "message").find("debug"), std::string::npos);
}

TEST_F(Cluster, EightScenariosRunAsEightJobsWithTheOutputOfTheSameBatchRunHere) {
  TOLVANE_REQUIRE_FIXTURES();
  TOLVANE_REQUIRE_REAL_ENGINE(real_raven());
  const std::string project = open_model(*server_, tmp_.path() / "models", "Salmon_HBV", "salmon");
  use_raven_executable(*server_, *real_raven().path);
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(scenario(project, "Warmer " + std::to_string(i), 0.5 * (i + 1)));

  // The outputs of each scenario's run, file by file.
  const auto outputs = [&] {
    std::vector<std::map<std::string, std::string>> all;
    for (const auto& id : ids) {
      const fs::path folder = str(server_->get("/api/scenarios/" + id).json(), "last_output_path");
      std::map<std::string, std::string> files;
      for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) files[e.path().filename().string()] = files::read_file(e.path());
      all.push_back(std::move(files));
    }
    return all;
  };
  auto here = start_batch(ids);
  ASSERT_EQ(here.status, 200) << here.body;
  ASSERT_EQ(str(ended(str(here.json(), "batch_id")), "status"), "complete");
  const auto local = outputs();

  put_cluster(R"({"scheduler":"slurm","time_limit_minutes":10,"memory_mb":512})");
  auto there = start_batch(ids);
  ASSERT_EQ(there.status, 200) << there.body;
  const object view = ended(str(there.json(), "batch_id"));
  EXPECT_EQ(str(view, "status"), "complete") << json::write_compact(view);
  EXPECT_TRUE(view.at("on_cluster").as_bool());
  const auto jobs = job_ids(view);
  EXPECT_EQ(jobs.size(), 8u);
  // Every job went through the scheduler and completed there.
  for (const auto& [id, state] : squeue_states(jobs)) EXPECT_EQ(state, "COMPLETED") << id;
  const auto logged = files::try_read_file(cluster_dir() / "log" / "jobs.log").value_or("");
  for (const auto& id : jobs) EXPECT_NE(logged.find("JobId=" + id + " "), std::string::npos) << id;
  const auto remote = outputs();
  ASSERT_EQ(remote.size(), local.size());
  for (std::size_t i = 0; i < local.size(); ++i) {
    EXPECT_FALSE(local[i].empty());
    for (const auto& [name, bytes] : local[i]) {
      if (name == "Raven_errors.txt") continue;  // names the folder Raven ran in
      ASSERT_TRUE(remote[i].contains(name)) << name;
      EXPECT_TRUE(remote[i].at(name) == bytes) << ids[i] << " " << name << " differs";
    }
  }
  // The runs' folders go once the batch's end is stored.
  EXPECT_FALSE(fs::exists(server_->state().projects->root() / "cluster" / project / str(view, "batch_id")));
}

TEST_F(Cluster, ACancelledBatchLeavesNoJobQueuedOrRunning) {
  const std::string project = small_project();
  use_held_raven();
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(scenario(project, "Held " + std::to_string(i), 1.0));
  put_cluster(R"({"scheduler":"slurm","max_jobs":3,"memory_mb":64})");
  auto started = start_batch(ids);
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string id = str(started.json(), "batch_id");
  // Three jobs out (max_jobs), one of them running.
  ASSERT_TRUE(eventually_within(
      [&] {
        const object view = batch(id);
        bool running = false;
        for (const auto& j : view.at("jobs").as_array())
          if (const auto* s = j.as_object().if_contains("cluster_state"))
            running = running || std::string(s->as_string()).starts_with("Running on ");
        return job_ids(view).size() == 3 && running;
      },
      std::chrono::seconds(60)))
      << json::write_compact(batch(id));
  const auto jobs = job_ids(batch(id));
  ASSERT_EQ(server_->request("POST", "/api/scenarios/batch/" + id + "/cancel").status, 200);
  const auto cancelled_at = Clock::now();
  EXPECT_EQ(str(ended(id), "status"), "cancelled");
  EXPECT_TRUE(eventually_within(
      [&] {
        for (const auto& [job, state] : squeue_states(jobs))
          if (state == "PENDING" || state == "RUNNING" || state == "COMPLETING" || state == "CONFIGURING") return false;
        return true;
      },
      std::chrono::seconds(15)));
  EXPECT_LT(Clock::now() - cancelled_at, std::chrono::seconds(15));
  EXPECT_EQ(job_ids(batch(id)).size(), 3u);  // the fourth never went out
}

TEST_F(Cluster, ASilentSchedulerRefusesTheStartAndABatchWaitsForItsReturn) {
  const std::string project = small_project();
  use_held_raven();
  const std::vector<std::string> ids = {scenario(project, "One", 1.0), scenario(project, "Two", 2.0)};
  put_cluster(R"({"scheduler":"slurm","max_jobs":1,"memory_mb":64})");

  stop_controller();
  auto refused = start_batch(ids);
  EXPECT_EQ(refused.status, 503) << refused.body;
  EXPECT_NE(refused.body.find("The cluster's scheduler does not answer: "), std::string::npos) << refused.body;
  EXPECT_TRUE(server_->get("/api/scenarios/batch/list?project_id=" + project).json().as_array().empty());
  for (const auto& s : ids) EXPECT_NE(str(server_->get("/api/scenarios/" + s).json(), "status"), "running");
  start_controller();

  // Stopped while the first job runs (held) and the second waits for its place.
  auto started = start_batch(ids);
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string id = str(started.json(), "batch_id");
  ASSERT_TRUE(eventually_within([&] { return job_ids(batch(id)).size() == 1; }, std::chrono::seconds(60)));
  stop_controller();
  files::atomic_write(hold_, "go");  // the first job ends while nobody answers
  ASSERT_TRUE(eventually_within(
      [&] {
        const object view = batch(id);
        for (const auto& j : view.at("jobs").as_array())
          if (const auto* s = j.as_object().if_contains("cluster_state"))
            if (std::string(s->as_string()).starts_with("The cluster's scheduler has not answered since ")) return true;
        return false;
      },
      std::chrono::seconds(60)))
      << json::write_compact(batch(id));
  EXPECT_TRUE(server_->state().scenarios->is_live(id));
  start_controller();
  const object view = ended(id);
  EXPECT_EQ(str(view, "status"), "complete") << json::write_compact(view);
  EXPECT_EQ(job_ids(view).size(), 2u);
}

TEST_F(Cluster, AModelRunGoesToTheClusterOnlyWhenItsStartAsksAndItsRecordSaysWhere) {
  const std::string project = small_project();
  use_raven_executable(*server_, TOLVANE_STAND_IN_RAVEN);
  const std::string asks = R"(,"options":{"on_cluster":true})";
  // No cluster set: refused, nothing queued.
  auto refused = server_->post_json("/api/execution", start_body(project, TOLVANE_STAND_IN_RAVEN, asks));
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_NE(refused.body.find("Settings → Cluster"), std::string::npos) << refused.body;

  put_cluster(R"({"scheduler":"slurm","memory_mb":64})");
  const std::size_t known = jobs_known();
  const auto here = wait_run_end(*server_, id_of(start_run(*server_, start_body(project, TOLVANE_STAND_IN_RAVEN))));
  EXPECT_EQ(status_of(here), "completed");
  EXPECT_EQ(str(here, "message"), "Successful Simulation");
  EXPECT_EQ(jobs_known(), known);  // a run that does not ask stays here

  const auto there = wait_run_end(*server_, id_of(start_run(*server_, start_body(project, TOLVANE_STAND_IN_RAVEN, asks))));
  EXPECT_EQ(status_of(there), "completed") << json::write_compact(there);
  EXPECT_TRUE(str(there, "message").starts_with("Successful Simulation on the cluster, job ")) << str(there, "message");
  EXPECT_EQ(jobs_known(), known + 1);
  EXPECT_TRUE(fs::exists(server_->state().projects->workspace(project) / "output" / "Hydrographs.csv"));
  const auto history = server_->get("/api/execution/project/" + project);
  EXPECT_NE(history.body.find("on the cluster, job "), std::string::npos) << history.body;
  // The results' run history says it too, newest first; the run here says nothing of a cluster.
  const std::string message = str(there, "message");
  const std::string where = message.substr(message.find("on the cluster, job "));
  const auto runs = server_->get("/api/results/" + project + "/run-history").json().at("runs").as_array();
  ASSERT_EQ(runs.size(), 2u) << json::write_compact(runs);
  EXPECT_EQ(runs[0].at("where_it_ran"), boost::json::value(where)) << json::write_compact(runs);
  EXPECT_FALSE(runs[1].as_object().contains("where_it_ran")) << json::write_compact(runs);
  // And a report's run note, of the run its results are of.
  const auto notice = [&] {
    auto r = server_->post_json("/api/reporting/preview", R"({"project_id":")" + project + "\"}");
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 300);
    return r.status == 200 ? str(r.json().at("document"), "notice") : std::string();
  };
  const std::string there_note = notice();
  EXPECT_NE(there_note.find(" UTC " + where + ", made on the model files"), std::string::npos) << there_note;
  wait_run_end(*server_, id_of(start_run(*server_, start_body(project, TOLVANE_STAND_IN_RAVEN))));
  const std::string here_note = notice();
  EXPECT_NE(here_note.find(" on this machine, made on the model files"), std::string::npos) << here_note;
  EXPECT_EQ(here_note.find("cluster"), std::string::npos) << here_note;
}

// A run the cluster stops at its time limit fails, saying so with its job id. Slurm's
// shortest limit is a minute, and its controller looks for jobs past their limit about
// every half minute: this case takes one to two minutes.
TEST_F(Cluster, ARunStoppedAtTheTimeLimitIsSaidAsSuchWithItsJob) {
  const std::string project = small_project();
  const std::string raven = use_held_raven();  // never let go: the run outlasts its limit
  put_cluster(R"({"scheduler":"slurm","time_limit_minutes":1,"memory_mb":64})");
  const std::set<std::string> before = job_ids_known();
  const auto started = start_run(*server_, start_body(project, raven, R"(,"options":{"on_cluster":true})"));
  const std::string id = id_of(started);
  // The one job the scheduler knows beyond those it knew before.
  std::string job;
  ASSERT_TRUE(eventually_within(
      [&] {
        for (const auto& known : job_ids_known())
          if (!before.contains(known)) job = known;
        return !job.empty();
      },
      std::chrono::seconds(60)));
  seen_jobs_.insert(job);
  const auto view = wait_run(*server_, id, [](const object& v) { return !is_active_status(status_of(v)); },
                             std::chrono::minutes(3));
  EXPECT_EQ(status_of(view), "failed") << json::write_compact(view);
  EXPECT_EQ(squeue_states({job}), (std::map<std::string, std::string>{{job, "TIMEOUT"}}));
  const std::string said = json::write_compact(view);
  EXPECT_NE(said.find("Stopped by the cluster at its time limit of 1 min (job " + job + ")."), std::string::npos)
      << said;
}

// A sensitivity analysis and a DDS calibration send every evaluation to the cluster as a job
// of its own; the analysis, whose samples are fixed (nominal range), gives the indices of the
// same analysis run here.
TEST_F(Cluster, AnAnalysisAndACalibrationRunTheirEvaluationsAsJobs) {
  TOLVANE_REQUIRE_FIXTURES();
  TOLVANE_REQUIRE_REAL_ENGINE(real_raven());
  const std::string project = open_model(*server_, tmp_.path() / "models", "Salmon_GR4J", "salmon");
  use_raven_executable(*server_, *real_raven().path);
  const std::string analysis = "{\"project_id\":\"" + project +
                               R"(","parameters":[{"name":"MELT_FACTOR","lower":1,"upper":10},)"
                               R"({"name":"RAINSNOW_TEMP","lower":-3,"upper":3}],"method":"nominal_range"})";
  auto here = server_->post_json("/api/calibration/sensitivity", analysis);
  ASSERT_EQ(here.status, 200) << here.body;

  put_cluster(R"({"scheduler":"slurm","memory_mb":512})");
  const std::size_t known = jobs_known();
  auto there = server_->post_json("/api/calibration/sensitivity", analysis);
  ASSERT_EQ(there.status, 200) << there.body;
  EXPECT_EQ(there.json().at("indices"), here.json().at("indices"));
  const auto evaluations = there.json().at("n_evaluations").to_number<std::size_t>();
  EXPECT_EQ(jobs_known(), known + evaluations);

  auto started = server_->post_json(
      "/api/calibration/start", "{\"project_id\":\"" + project +
                                    R"(","algorithm":"dds","max_iterations":4,"parameters":[{"name":"MELT_FACTOR","lower":1,"upper":10}]})");
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string id(started.json().at("calibration_id").as_string());
  object st;
  ASSERT_TRUE(eventually_within(
      [&] {
        st = calibration_status(*server_, id);
        const auto* s = st.if_contains("status");
        return s && !calibration::is_live_status(s->as_string());
      },
      kBatchLimit));
  EXPECT_EQ(st.at("status"), "completed") << json::write_compact(st);
  EXPECT_EQ(jobs_known(), known + evaluations + 4);
}

// On the cluster an analysis has as many runs out at once as "max_jobs" allows, above the
// local run limit (one run here), each run's job and state in its progress; the indices are
// those of the same analysis run here.
TEST_F(Cluster, AnAnalysisHasAsManyJobsOutAsItsMaxJobsAboveTheLocalRunLimit) {
  TOLVANE_REQUIRE_FIXTURES();
  const std::string project = open_model(*server_, tmp_.path() / "models", "Salmon_GR4J", "salmon");
  use_held_raven();
  ASSERT_EQ(server_->put_json("/api/settings/preferences", R"({"simulation":{"max_parallel_runs":1}})").status, 200);
  put_cluster(R"({"scheduler":"slurm","max_jobs":3,"memory_mb":64})");
  const std::string morris = "{\"project_id\":\"" + project +
                             R"(","parameters":[{"name":"MELT_FACTOR","lower":1,"upper":10},)"
                             R"({"name":"RAINSNOW_TEMP","lower":-3,"upper":3}],)"
                             R"("method":"morris","method_settings":{"n_trajectories":2,"seed":99}})";
  const int analysing = hold_request(server_->port(), "/api/calibration/sensitivity", morris, server_->token());
  ASSERT_GE(analysing, 0);
  // The analysis's jobs queued or running, as squeue tells them (its run folders' work dirs).
  const std::string root = (server_->state().projects->root() / "cluster").string() + "/";
  const auto out = [&] {
    std::istringstream in(shell("squeue --me --noheader --states=PENDING,RUNNING --format='%i %Z'"));
    std::set<std::string> ids;
    for (std::string id, dir; in >> id >> dir;)
      if (dir.starts_with(root)) ids.insert(id);
    seen_jobs_.insert(ids.begin(), ids.end());
    return ids.size();
  };
  std::size_t most = 0;
  object progress;
  ASSERT_TRUE(eventually_within(
      [&] {
        most = std::max(most, out());
        progress = server_->get("/api/calibration/projects/" + project + "/sensitivity/progress").json().as_object();
        const auto* jobs = progress.if_contains("cluster_jobs");
        return most >= 3 && jobs && jobs->as_array().size() == 3;
      },
      std::chrono::seconds(90)))
      << most << " " << json::write_compact(progress);
  EXPECT_EQ(progress.at("width"), 3);
  for (const auto& job : progress.at("cluster_jobs").as_array()) {
    EXPECT_TRUE(str(job, "run").starts_with("run-")) << json::write_compact(job);
    EXPECT_FALSE(str(job, "job_id").empty()) << json::write_compact(job);
  }
  files::atomic_write(hold_, "go");
  const HttpResponse there = held_answer(analysing);
  ASSERT_EQ(there.status, 200) << there.body;
  EXPECT_LE(most, 3u);

  put_cluster(R"({"scheduler":"none"})");
  auto here = server_->post_json("/api/calibration/sensitivity", morris);
  ASSERT_EQ(here.status, 200) << here.body;
  EXPECT_EQ(json::parse(there.body).at("indices"), here.json().at("indices"));
}

// A Morris analysis and a DDS calibration, each with its seed, give on the cluster the
// indices and the trials they give here.
TEST_F(Cluster, AMorrisAnalysisAndADdsWithTheirSeedsGiveOnTheClusterWhatTheyGiveHere) {
  TOLVANE_REQUIRE_FIXTURES();
  TOLVANE_REQUIRE_REAL_ENGINE(real_raven());
  const std::string project = open_model(*server_, tmp_.path() / "models", "Salmon_GR4J", "salmon");
  use_raven_executable(*server_, *real_raven().path);
  const std::string two = R"("parameters":[{"name":"MELT_FACTOR","lower":1,"upper":10},)"
                          R"({"name":"RAINSNOW_TEMP","lower":-3,"upper":3}])";
  const std::string morris = "{\"project_id\":\"" + project + "\"," + two +
                             R"(,"method":"morris","method_settings":{"n_trajectories":3,"seed":2718}})";
  const std::string dds = "{\"project_id\":\"" + project + "\"," + two +
                          R"(,"algorithm":"dds","max_iterations":5,"algorithm_settings":{"seed":31}})";
  struct Leg {
    object analysis;
    std::vector<std::pair<std::int64_t, std::string>> trials;
  };
  const auto run = [&]() -> Leg {
    Leg leg;
    auto analysed = server_->post_json("/api/calibration/sensitivity", morris);
    EXPECT_EQ(analysed.status, 200) << analysed.body;
    if (analysed.status == 200) leg.analysis = analysed.json().as_object();
    auto started = server_->post_json("/api/calibration/start", dds);
    EXPECT_EQ(started.status, 200) << started.body;
    if (started.status != 200) return leg;
    const std::string id(started.json().at("calibration_id").as_string());
    EXPECT_EQ(wait_calibration_end(*server_, id).at("status"), "completed");
    leg.trials = calibration_trials(*server_, id);
    return leg;
  };
  const Leg here = run();
  put_cluster(R"({"scheduler":"slurm","memory_mb":512})");
  const std::size_t known = jobs_known();
  const Leg there = run();
  ASSERT_FALSE(here.analysis.empty());
  ASSERT_FALSE(there.analysis.empty());
  EXPECT_EQ(there.analysis.at("indices"), here.analysis.at("indices"));
  EXPECT_EQ(there.analysis.at("rankings"), here.analysis.at("rankings"));
  EXPECT_EQ(there.analysis.at("metadata").at("seed"), 2718);
  EXPECT_EQ(here.trials.size(), 5u);
  EXPECT_EQ(there.trials, here.trials);
  // Every evaluation of both went out as a job of its own.
  EXPECT_EQ(jobs_known(), known + there.analysis.at("n_evaluations").to_number<std::size_t>() + 5);
}

// The program itself stopped (SIGTERM) or killed (SIGKILL) while two jobs of a batch are out
// and a third waits for its place: its jobs end while it is away, and the next start reads
// them, submits the third, and ends the batch complete, with no job submitted twice.
class ClusterRestart : public Cluster, public ::testing::WithParamInterface<int> {};

TEST_P(ClusterRestart, TheBatchGoesOnAfterARestartWithoutSubmittingAJobTwice) {
  ASSERT_TRUE(Program::built()) << "the program is not built (src/tolvane in the build folder)";
  const int signal = GetParam();
  const fs::path store = tmp_.path() / "store";
  const std::vector<std::pair<std::string, std::string>> env{{"SLURM_CONF", *environment::get("SLURM_CONF")}};
  const auto body_of = [](const HttpResponse& r) { return json::parse(r.body); };
  const fs::path model = tmp_.path() / "example";
  fs::copy(fs::path(TOLVANE_TESTS_DIR) / ".." / "resources" / "examples" / "simple_lumped_hbv" / "input", model,
           fs::copy_options::recursive);
  hold_ = tmp_.path() / "go";
  std::string project, batch;
  std::map<std::string, std::string> out_before;  // job -> its cluster job id
  {
    Program first(store, tmp_.path() / "first.log", env);
    ASSERT_NE(first.port(), 0) << files::try_read_file(tmp_.path() / "first.log").value_or("");
    const std::string raven = stand_in_raven(tmp_.path(), "STAND_IN_RAVEN_HOLD_UNTIL='" + hold_.string() + "'");
    ASSERT_EQ(first.request("PUT", "/api/settings/raven", json::write_compact(object{{"executable_path", raven}})).status,
              200);
    ASSERT_EQ(first.request("PUT", "/api/settings/preferences",
                            R"({"simulation":{"cluster":{"scheduler":"slurm","max_jobs":2,"memory_mb":64}}})")
                  .status,
              200);
    auto opened = first.request("POST", "/api/projects/open-folder", json::write_compact(object{{"path", model.string()}}));
    ASSERT_EQ(opened.status, 201) << opened.body;
    project = str(body_of(opened), "id");
    boost::json::array ids;
    for (const char* name : {"One", "Two", "Three"}) {
      auto r = first.request("POST", "/api/scenarios/create",
                             json::write_compact(object{{"name", name},
                                                        {"scenario_type", "climate_change"},
                                                        {"parameters", object{{"temperature_delta", 1}}},
                                                        {"base_project_id", project}}));
      ASSERT_EQ(r.status, 200) << r.body;
      ids.emplace_back(str(body_of(r), "id"));
    }
    auto created = first.request("POST", "/api/scenarios/batch/create",
                                 json::write_compact(object{{"name", "Across a restart"}, {"scenario_ids", ids}}));
    ASSERT_EQ(created.status, 200) << created.body << files::try_read_file(tmp_.path() / "first.log").value_or("");
    batch = str(body_of(created), "batch_id");
    // Two jobs out, their ids in the batch file.
    const fs::path file = store / "registry" / project / "batches" / (batch + ".json");
    ASSERT_TRUE(eventually_within(
        [&] {
          const auto text = files::try_read_file(file);
          if (!text) return false;
          out_before.clear();
          const auto stored = json::parse(*text);
          for (const auto& j : stored.at("jobs").as_array())
            if (const auto* id = j.as_object().if_contains("cluster_job_id"))
              out_before[str(j, "job_id")] = std::string(id->as_string());
          return out_before.size() == 2;
        },
        std::chrono::seconds(60)));
    first.stop(signal);
  }
  // The held runs end while the program is away; their jobs stay known to the scheduler.
  files::atomic_write(hold_, "go");
  const auto jobs_out = [&] {
    std::set<std::string> ids;
    for (const auto& [job, id] : out_before) ids.insert(id);
    return ids;
  }();
  seen_jobs_.insert(jobs_out.begin(), jobs_out.end());
  ASSERT_TRUE(eventually_within([&] { return squeue_states(jobs_out) == std::map<std::string, std::string>{
                                                  {*jobs_out.begin(), "COMPLETED"}, {*jobs_out.rbegin(), "COMPLETED"}}; },
                                std::chrono::seconds(60)));

  Program second(store, tmp_.path() / "second.log", env);
  ASSERT_NE(second.port(), 0) << files::try_read_file(tmp_.path() / "second.log").value_or("");
  const boost::json::value view = batch_once_ended(second, batch);
  EXPECT_EQ(str(view, "status"), "complete") << json::write_compact(view);
  std::set<std::string> all;
  for (const auto& j : view.at("jobs").as_array()) {
    EXPECT_EQ(str(j, "status"), "complete") << json::write_compact(j);
    const std::string id(j.at("cluster_job_id").as_string());
    all.insert(id);
    if (out_before.contains(str(j, "job_id"))) {
      EXPECT_EQ(id, out_before[str(j, "job_id")]);
    }
  }
  EXPECT_EQ(all.size(), 3u);
  // The scheduler's own log: three jobs of the batch, each once.
  EXPECT_EQ(logged_jobs_of(batch), 3u);
  EXPECT_EQ(second.stop(SIGTERM), 0);
}

// The run folders under `root` of the jobs in the scheduler's log whose folder's name
// starts with `kind` ("trial-", "run-"), with how many jobs each had.
std::map<std::string, std::size_t> logged_runs(const fs::path& root, const std::string& kind) {
  const std::string logged = files::try_read_file(cluster_dir() / "log" / "jobs.log").value_or("");
  std::map<std::string, std::size_t> runs;
  const std::string prefix = "WorkDir=" + root.string() + "/";
  for (auto at = logged.find(prefix); at != std::string::npos; at = logged.find(prefix, at + 1)) {
    const auto end = logged.find_first_of(" \n", at);
    const fs::path folder = logged.substr(at + 8, end - at - 8);
    if (folder.filename().string().starts_with(kind)) ++runs[folder.string()];
  }
  return runs;
}

// A DDS calibration and a Morris analysis on the cluster, the program stopped (SIGTERM) or
// killed (SIGKILL) after their first runs have ended and while the next jobs are out: the
// next start takes the ended runs as recorded, follows the jobs, reads their ends, submits
// the rest and brings both to their ends, with no run submitted twice, and with the trials
// and the indices of the same work run here without a stop.
TEST_P(ClusterRestart, ACalibrationAndAnAnalysisGoOnAfterARestartWithoutSubmittingARunTwice) {
  TOLVANE_REQUIRE_FIXTURES();
  ASSERT_TRUE(Program::built()) << "the program is not built (src/tolvane in the build folder)";
  const int signal = GetParam();
  const fs::path store = tmp_.path() / "store";
  const std::vector<std::pair<std::string, std::string>> env{{"SLURM_CONF", *environment::get("SLURM_CONF")}};
  const auto body_of = [](const HttpResponse& r) { return json::parse(r.body); };
  hold_ = tmp_.path() / "go";
  const std::string two = R"("parameters":[{"name":"MELT_FACTOR","lower":1,"upper":10},)"
                          R"({"name":"RAINSNOW_TEMP","lower":-3,"upper":3}])";
  const auto dds = [&](const std::string& project) {
    return "{\"project_id\":\"" + project + "\"," + two + R"(,"algorithm":"dds","max_iterations":5,"algorithm_settings":{"seed":31}})";
  };
  const auto morris = [&](const std::string& project) {
    return "{\"project_id\":\"" + project + "\"," + two +
           R"(,"method":"morris","method_settings":{"n_trajectories":2,"seed":2718}})";
  };
  std::string calibrated, analysed, calibration;
  {
    Program first(store, tmp_.path() / "first.log", env);
    ASSERT_NE(first.port(), 0) << files::try_read_file(tmp_.path() / "first.log").value_or("");
    // Held from the calibration's third trial and the analysis's third run on, in their
    // folders on the cluster: the first ones end (and are recorded) before the stop.
    const std::string raven = stand_in_raven(
        tmp_.path(), "run=\"${PWD%/model}\"; case \"$run\" in */trial-*) from=3;; */run-*) from=2;; *) from=1000000;; esac; "
                     "if [ \"${run##*-}\" -ge \"$from\" ] 2>/dev/null; then export STAND_IN_RAVEN_HOLD_UNTIL='" +
                         hold_.string() + "'; fi;");
    ASSERT_EQ(first.request("PUT", "/api/settings/raven", json::write_compact(object{{"executable_path", raven}})).status,
              200);
    ASSERT_EQ(first.request("PUT", "/api/settings/preferences",
                            R"({"simulation":{"cluster":{"scheduler":"slurm","max_jobs":8,"memory_mb":64}}})")
                  .status,
              200);
    const auto open = [&](const std::string& name) {
      fs::copy(*fixtures_dir() / "raven-models" / "Salmon_GR4J", tmp_.path() / name, fs::copy_options::recursive);
      auto opened = first.request("POST", "/api/projects/open-folder",
                                  json::write_compact(object{{"path", (tmp_.path() / name).string()}}));
      EXPECT_EQ(opened.status, 201) << opened.body;
      return opened.status == 201 ? str(body_of(opened), "id") : std::string();
    };
    calibrated = open("calibrated");
    analysed = open("analysed");
    auto started = first.request("POST", "/api/calibration/start", dds(calibrated));
    ASSERT_EQ(started.status, 200) << started.body;
    calibration = str(body_of(started), "calibration_id");
    // The analysis answers only at its end, which this program does not see; its client
    // stays connected until then (a client gone stops the analysis).
    const int analysing = hold_request(first.port(), "/api/calibration/sensitivity", morris(analysed));
    ASSERT_GE(analysing, 0);
    // Both have their first jobs out, their ids kept in their records.
    const fs::path session = store / "registry" / calibrated / "calibrations" / (calibration + ".json");
    const fs::path running = store / "registry" / analysed / "sensitivity" / "running.json";
    // How many of the record's `what` (an object or a list) there are.
    const auto in = [](const fs::path& file, const char* what) -> std::size_t {
      const auto text = files::try_read_file(file);
      if (!text) return 0;
      const auto record = json::parse(*text);
      const auto* found = record.as_object().if_contains(what);
      return !found ? 0 : found->is_object() ? found->as_object().size() : found->as_array().size();
    };
    // Their jobs, for the end of the test to cancel whatever way it ends.
    const auto note_jobs = [&](const fs::path& file) {
      const auto text = files::try_read_file(file);
      if (!text) return;
      const auto record = json::parse(*text);
      if (const auto* jobs = record.as_object().if_contains("cluster_jobs"))
        for (const auto& [run, job] : jobs->as_object()) seen_jobs_.insert(str(job, "job_id"));
    };
    ASSERT_TRUE(eventually_within(
        [&] {
          note_jobs(session);
          note_jobs(running);
          return in(session, "history") == 2 && in(session, "cluster_jobs") == 1 && in(running, "outcomes") == 2 &&
                 in(running, "cluster_jobs") >= 1;
        },
        std::chrono::seconds(90)))
        << files::try_read_file(session).value_or("") << files::try_read_file(running).value_or("");
    first.stop(signal);
    ::close(analysing);
  }
  // The held runs end while the program is away.
  files::atomic_write(hold_, "go");

  Program second(store, tmp_.path() / "second.log", env);
  ASSERT_NE(second.port(), 0) << files::try_read_file(tmp_.path() / "second.log").value_or("");
  const auto trials_of = [&](const std::string& id) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    const auto history = body_of(second.request("GET", "/api/calibration/" + id + "/history"));
    for (const auto& e : history.at("history").as_array())
      out.emplace_back(e.at("trial").as_int64(), json::write_compact(e.at("parameters")) + " " +
                                                      json::write_compact(e.at("objective_value")));
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto calibration_ended = [&](const std::string& id) {
    boost::json::value st;
    EXPECT_TRUE(eventually_within(
        [&] {
          st = body_of(second.request("GET", "/api/calibration/" + id + "/status"));
          return st.is_object() && !calibration::is_live_status(str(st, "status"));
        },
        kBatchLimit))
        << json::write_compact(st);
    return st;
  };
  EXPECT_EQ(str(calibration_ended(calibration), "status"), "completed") << files::try_read_file(tmp_.path() / "second.log").value_or("");
  boost::json::value latest;
  ASSERT_TRUE(eventually_within(
      [&] {
        latest = body_of(second.request("GET", "/api/calibration/projects/" + analysed + "/sensitivity")).at("sensitivity");
        return latest.is_object();
      },
      kBatchLimit))
      << files::try_read_file(tmp_.path() / "second.log").value_or("");
  const auto gone_on = trials_of(calibration);
  EXPECT_EQ(gone_on.size(), 5u);
  // Every run went out once: the calibration's five trials, the analysis's (2 + 1) x 2 runs.
  const auto calibration_runs = logged_runs(store / "cluster", "trial-");
  const auto analysis_runs = logged_runs(store / "cluster", "run-");
  EXPECT_EQ(calibration_runs.size(), 5u);
  EXPECT_EQ(analysis_runs.size(), 6u);
  for (const auto& [run, times] : calibration_runs) EXPECT_EQ(times, 1u) << run;
  for (const auto& [run, times] : analysis_runs) EXPECT_EQ(times, 1u) << run;

  // The same work here, without a stop, gives the same trials and indices.
  ASSERT_EQ(second.request("PUT", "/api/settings/preferences", R"({"simulation":{"cluster":{"scheduler":"none"}}})").status,
            200);
  auto here = second.request("POST", "/api/calibration/start", dds(calibrated));
  ASSERT_EQ(here.status, 200) << here.body;
  const std::string local = str(body_of(here), "calibration_id");
  EXPECT_EQ(str(calibration_ended(local), "status"), "completed");
  EXPECT_EQ(trials_of(local), gone_on);
  auto analysed_here = held_answer(hold_request(second.port(), "/api/calibration/sensitivity", morris(analysed)));
  ASSERT_EQ(analysed_here.status, 200) << analysed_here.body;
  EXPECT_EQ(body_of(analysed_here).at("indices"), latest.at("results").at("indices"));
  EXPECT_EQ(second.stop(SIGTERM), 0);
}

// A calibration found on the cluster that cannot go on (its Raven is gone) while the
// scheduler is silent: the program serves at once with the calibration failed, while the
// cancel of its job still waits (a stand-in scancel held until the test lets it go), asks
// again while the scheduler is stopped, and clears the job once it answers.
TEST_F(Cluster, ACalibrationThatCannotGoOnIsFailedAtStartWhileItsCancelWaitsForTheScheduler) {
  TOLVANE_REQUIRE_FIXTURES();
  ASSERT_TRUE(Program::built()) << "the program is not built (src/tolvane in the build folder)";
  const fs::path store = tmp_.path() / "store";
  const std::vector<std::pair<std::string, std::string>> env{{"SLURM_CONF", *environment::get("SLURM_CONF")}};
  const auto body_of = [](const HttpResponse& r) { return json::parse(r.body); };
  // Slurm's own commands, but a scancel that says when it starts and waits for `let_go`.
  const fs::path commands = tmp_.path() / "commands";
  const fs::path calls = tmp_.path() / "scancel-calls";
  const fs::path let_go = tmp_.path() / "scancel-go";
  fs::create_directories(commands);
  const auto which = [](const std::string& name) {
    const std::string found = shell("command -v " + name);
    return found.substr(0, found.find('\n'));
  };
  for (const char* name : {"sbatch", "squeue", "sacct", "sinfo"}) fs::create_symlink(which(name), commands / name);
  files::atomic_write(commands / "scancel", "#!/bin/sh\necho $$ >> '" + calls.string() + "'\nwhile [ ! -e '" +
                                                let_go.string() + "' ]; do sleep 0.1; done\nexec " + which("scancel") +
                                                " \"$@\"\n");
  fs::permissions(commands / "scancel", fs::perms::owner_all);
  const auto scancel_calls = [&] {
    std::vector<pid_t> out;
    std::istringstream in(files::try_read_file(calls).value_or(""));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(static_cast<pid_t>(std::stol(line)));
    return out;
  };

  hold_ = tmp_.path() / "go";
  const std::string raven = stand_in_raven(tmp_.path(), "STAND_IN_RAVEN_HOLD_UNTIL='" + hold_.string() + "'");
  const fs::path session_dir = store / "registry";
  std::string project, calibration;
  fs::path session;
  // The job ids the session file keeps; nothing while it cannot be read.
  const auto session_jobs = [&]() -> std::optional<std::set<std::string>> {
    const auto text = files::try_read_file(session);
    if (!text) return std::nullopt;
    const auto record = json::parse(*text);
    std::set<std::string> ids;
    if (const auto* jobs = record.as_object().if_contains("cluster_jobs"))
      for (const auto& [run, job] : jobs->as_object()) ids.insert(str(job, "job_id"));
    return ids;
  };
  {
    Program first(store, tmp_.path() / "first.log", env);
    ASSERT_NE(first.port(), 0) << files::try_read_file(tmp_.path() / "first.log").value_or("");
    ASSERT_EQ(first.request("PUT", "/api/settings/raven", json::write_compact(object{{"executable_path", raven}})).status,
              200);
    ASSERT_EQ(first.request("PUT", "/api/settings/preferences",
                            json::write_compact(object{{"simulation", object{{"cluster", object{{"scheduler", "slurm"},
                                                                                                 {"max_jobs", 1},
                                                                                                 {"memory_mb", 64},
                                                                                                 {"commands_dir", commands.string()}}}}}}))
                  .status,
              200);
    fs::copy(*fixtures_dir() / "raven-models" / "Salmon_GR4J", tmp_.path() / "model", fs::copy_options::recursive);
    auto opened = first.request("POST", "/api/projects/open-folder",
                                json::write_compact(object{{"path", (tmp_.path() / "model").string()}}));
    ASSERT_EQ(opened.status, 201) << opened.body;
    project = str(body_of(opened), "id");
    auto started = first.request("POST", "/api/calibration/start",
                                 "{\"project_id\":\"" + project +
                                     R"(","parameters":[{"name":"MELT_FACTOR","lower":1,"upper":10}],"algorithm":"dds","max_iterations":5})");
    ASSERT_EQ(started.status, 200) << started.body;
    calibration = str(body_of(started), "calibration_id");
    session = session_dir / project / "calibrations" / (calibration + ".json");
    ASSERT_TRUE(eventually_within(
        [&] {
          const auto jobs = session_jobs();
          if (!jobs) return false;
          seen_jobs_.insert(jobs->begin(), jobs->end());
          return !jobs->empty();
        },
        std::chrono::seconds(90)))
        << files::try_read_file(session).value_or("");
    first.stop(SIGKILL);
  }
  fs::remove(raven);
  stop_controller();

  Program second(store, tmp_.path() / "second.log", env);
  ASSERT_NE(second.port(), 0) << files::try_read_file(tmp_.path() / "second.log").value_or("");
  EXPECT_EQ(second.request("GET", "/api/health").status, 200);
  // Serving while the cancel has not been answered.
  ASSERT_TRUE(eventually_within([&] { return !scancel_calls().empty(); }, std::chrono::seconds(60)));
  EXPECT_EQ(::kill(scancel_calls().front(), 0), 0) << "the first scancel has already ended";
  const auto status = body_of(second.request("GET", "/api/calibration/" + calibration + "/status"));
  EXPECT_EQ(str(status, "status"), "failed") << json::write_compact(status);
  EXPECT_NE(str(status, "message").find("could not go on on the cluster after the restart"), std::string::npos)
      << json::write_compact(status);

  // The scheduler still silent: it asks again; once it answers, the job is gone from the record.
  files::atomic_write(let_go, "go");
  ASSERT_TRUE(eventually_within([&] { return scancel_calls().size() >= 2; }, std::chrono::seconds(60)))
      << files::try_read_file(tmp_.path() / "second.log").value_or("");
  start_controller();
  EXPECT_TRUE(eventually_within(
      [&] {
        const auto jobs = session_jobs();
        return jobs && jobs->empty();
      },
      std::chrono::seconds(180)))
      << files::try_read_file(session).value_or("");
  for (const auto& [id, state] : squeue_states(seen_jobs_)) EXPECT_TRUE(state != "RUNNING" && state != "PENDING") << id;
  EXPECT_EQ(second.stop(SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, ClusterRestart, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& info) { return info.param == SIGTERM ? "Sigterm" : "Sigkill"; });

// The program killed after sbatch has submitted a job but before it has kept sbatch's answer
// (a stand-in sbatch submits, then kills it): the next start finds the job by the name it
// kept before asking, follows it, and submits nothing again.
TEST_F(Cluster, AJobWhoseSubmissionWasCutOffByAKillIsFoundByItsNameNotSubmittedAgain) {
  ASSERT_TRUE(Program::built()) << "the program is not built (src/tolvane in the build folder)";
  const fs::path store = tmp_.path() / "store";
  const std::vector<std::pair<std::string, std::string>> env{{"SLURM_CONF", *environment::get("SLURM_CONF")}};
  const auto body_of = [](const HttpResponse& r) { return json::parse(r.body); };
  // Slurm's commands as they are, but sbatch kills its caller once, after submitting.
  const fs::path commands = tmp_.path() / "commands";
  fs::create_directories(commands);
  for (const char* name : {"squeue", "scancel", "sinfo", "sacct"}) {
    const std::string real = shell(std::string("command -v ") + name);
    fs::create_symlink(real.substr(0, real.find('\n')), commands / name);
  }
  const std::string sbatch = shell("command -v sbatch");
  const fs::path killed = tmp_.path() / "killed";
  files::atomic_write(commands / "sbatch",
                      "#!/bin/sh\nout=$('" + sbatch.substr(0, sbatch.find('\n')) + "' \"$@\")\ncode=$?\n"
                      "if [ ! -e '" + killed.string() + "' ]; then\n  : > '" + killed.string() +
                      "'\n  kill -KILL $PPID\n  sleep 60\nfi\nprintf '%s\\n' \"$out\"\nexit $code\n");
  fs::permissions(commands / "sbatch", fs::perms::owner_all);
  const fs::path model = tmp_.path() / "example";
  fs::copy(fs::path(TOLVANE_TESTS_DIR) / ".." / "resources" / "examples" / "simple_lumped_hbv" / "input", model,
           fs::copy_options::recursive);
  std::string batch;
  {
    Program first(store, tmp_.path() / "first.log", env);
    ASSERT_NE(first.port(), 0) << files::try_read_file(tmp_.path() / "first.log").value_or("");
    const std::string raven = stand_in_raven(tmp_.path());
    ASSERT_EQ(first.request("PUT", "/api/settings/raven", json::write_compact(object{{"executable_path", raven}})).status,
              200);
    const object cluster{{"scheduler", "slurm"}, {"memory_mb", 64}, {"commands_dir", commands.string()}};
    auto set = first.request("PUT", "/api/settings/preferences",
                             json::write_compact(object{{"simulation", object{{"cluster", cluster}}}}));
    ASSERT_EQ(set.status, 200) << set.body;
    auto opened = first.request("POST", "/api/projects/open-folder", json::write_compact(object{{"path", model.string()}}));
    ASSERT_EQ(opened.status, 201) << opened.body;
    const std::string project = str(body_of(opened), "id");
    auto made = first.request("POST", "/api/scenarios/create",
                              json::write_compact(object{{"name", "Once"},
                                                         {"scenario_type", "climate_change"},
                                                         {"parameters", object{{"temperature_delta", 1}}},
                                                         {"base_project_id", project}}));
    ASSERT_EQ(made.status, 200) << made.body;
    auto created = first.request(
        "POST", "/api/scenarios/batch/create",
        json::write_compact(object{{"name", "Cut off"}, {"scenario_ids", boost::json::array{str(body_of(made), "id")}}}));
    ASSERT_EQ(created.status, 200) << created.body;
    batch = str(body_of(created), "batch_id");
    ASSERT_TRUE(eventually_within([&] { return fs::exists(killed); }, std::chrono::seconds(60)));
    first.stop(SIGKILL);
  }
  Program second(store, tmp_.path() / "second.log", env);
  ASSERT_NE(second.port(), 0) << files::try_read_file(tmp_.path() / "second.log").value_or("");
  const boost::json::value view = batch_once_ended(second, batch);
  EXPECT_EQ(str(view, "status"), "complete") << json::write_compact(view);
  // The job ends in the scheduler's log once it has ended: one job, submitted once.
  ASSERT_TRUE(eventually_within([&] { return logged_jobs_of(batch) >= 1; }, std::chrono::seconds(60)));
  EXPECT_EQ(logged_jobs_of(batch), 1u) << files::try_read_file(tmp_.path() / "second.log").value_or("");
  for (const auto& j : view.at("jobs").as_array())
    if (const auto* id = j.as_object().if_contains("cluster_job_id")) seen_jobs_.insert(std::string(id->as_string()));
  EXPECT_EQ(second.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace tolvane::testing

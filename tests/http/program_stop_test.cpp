// The program itself stops on SIGTERM within its bound: with wide uploads in flight, and
// with requests held in a step that never ends.
#include "support/data_routes.hpp"
#include "support/paths.hpp"
#include "support/program.hpp"

#include "core/atomic_write.hpp"
#include "core/json.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <future>
#include <string>
#include <thread>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// Bounds each upload's wait on its own and, measured from one common start, the three together.
constexpr auto kAnswerWithin = seconds(10);
// The program's own exit waits are 5 s for live runs and 5 s for the requests still being
// worked on.
constexpr auto kExitWithin = seconds(15);
// 600 shifted left by 20 bits is 600 MiB, or 629,145,600 bytes, the unit in which peak_memory() is
// compared with it.
constexpr std::uint64_t kPeakMemory = std::uint64_t{600} << 20;

// A header of `columns` one-letter names and `rows` rows of one-digit cells.
std::string wide_csv(std::size_t columns, std::size_t rows) {
  // Three columns and one row give "date,c,c" and then "2020-01-01,1,1", each ended by a newline.
  // Every column after the first has the same name, so this suits tests of width and not of
  // lookups by name.
  std::string header, row;
  for (std::size_t j = 0; j < columns; ++j) {
    header += j ? ",c" : "date";
    row += j ? ",1" : "2020-01-01";
  }
  std::string text = header + "\n";
  for (std::size_t i = 0; i < rows; ++i) text += row + "\n";
  return text;
}

// Whether the condition holds within the limit, asked every 20 ms.
template <class F>
bool within(F condition, std::chrono::seconds limit) {
  // The steady clock keeps the limit right when the system time is changed during the wait.
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    // The deadline is looked at only after the condition has failed, so even a limit of zero asks
    // once. A condition that is itself slow, such as a request, can carry the wait past the limit.
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class ProgramStop : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to start a
    // program that is not there.
    if (!Program::built()) GTEST_FAIL() << "the program is not built (src/tolvane in the build folder)";
  }
  // A log that cannot be read counts as empty text, which lets the failure messages ask for it at
  // any point.
  std::string log_text(const char* name) const { return files::try_read_file(tmp_.path() / name).value_or(""); }
  // Returns a value, so it cannot use the fatal ASSERT macros: a refused creation is recorded as a
  // failure and the caller goes on with an empty id.
  std::string new_project(const Program& program) const {
    const auto r = program.request("POST", "/api/projects", R"({"name":"Bounded","model_type":"custom"})");
    EXPECT_EQ(r.status, 201) << r.body;
    return r.status == 201 ? std::string(r.json().at("id").as_string()) : std::string();
  }
  // Each test has its own fixture and so its own folder, which is why the tests can share the
  // names "store" and "program.log". As a member it also outlives the Program objects local to the
  // test bodies.
  TempDir tmp_;
};

TEST_F(ProgramStop, WideUploadsAreAnsweredAndTheProgramThenStopsOnSigtermWithinItsBound) {
  Program program(tmp_.path() / "store", tmp_.path() / "program.log");
  ASSERT_NE(program.port(), 0) << log_text("program.log");
  const std::string id = new_project(program);
  // Two million columns and one row come to 8,000,012 bytes: 4,000,003 for the header line and
  // 4,000,009 for the row, newlines included. The body is built once and shared by all the
  // requests.
  const std::string body = form_body({file_part("wide.csv", wide_csv(2'000'000, 1))});
  // The route is captured by value because the parameter is gone once send returns, while the
  // thread still needs it. The program, id and body are captured by reference and must outlive the
  // futures, whose destructors wait for their threads; hence they are declared first.
  auto send = [&](const char* route) {
    return std::async(std::launch::async,
                      [&, route] { return program.request("POST", "/api/data/" + id + route, body, kFormType); });
  };

  // Three at once.
  const auto start = Clock::now();
  // Each future is kept in a variable: a discarded one would wait in its destructor, and the
  // requests would go out one after another instead of together.
  auto normalized = send("/normalize-preview");
  auto prepared = send("/prepare-raven-input");
  auto previewed = send("/parse-preview");
  for (auto* answer : {&normalized, &prepared, &previewed}) {
    // Waiting with a limit comes before get(), which would otherwise block for as long as the
    // answer is missing.
    ASSERT_EQ(answer->wait_for(kAnswerWithin), std::future_status::ready);
    const HttpResponse r = answer->get();
    EXPECT_EQ(r.status, 413) << r.body.substr(0, 300);
    EXPECT_NE(r.body.find("wide.csv has 2000000 columns; at most 10000 can be read."), std::string::npos) << r.body;
  }
  // Each wait_for above begins a fresh ten seconds, so the loop alone would let the three take up
  // to thirty. This holds them to ten in all.
  EXPECT_LT(seconds_since(start), std::chrono::duration<double>(kAnswerWithin).count());
  // Under what the limits say three requests at once take (core/model_text.hpp).
  EXPECT_LT(program.peak_memory(), kPeakMemory) << program.peak_memory() / (1 << 20) << " MiB";

  // Two more in flight when the signal comes.
  auto third = send("/normalize-preview");
  auto fourth = send("/prepare-raven-input");
  // Gives the two threads time to send. How far they got is not known, so nothing is asserted
  // about their answers.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto status = program.stop_within(SIGTERM, kExitWithin);
  ASSERT_TRUE(status) << "still running " << kExitWithin.count() << " s after SIGTERM\n" << log_text("program.log");
  // The exit code has a meaning only after a normal exit, so WIFEXITED is asked first. A program
  // killed by the signal fails here.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  // Only waits: the request may have been answered or cut off, and get() would pass on an
  // exception thrown in the thread.
  third.wait();
  fourth.wait();
}

TEST_F(ProgramStop, RequestsHeldInAStepThatNeverEndsDoNotKeepTheProgramFromStopping) {
  // Every write of a scenario record is held for good, as by a disk that stopped answering.
  Program program(tmp_.path() / "store", tmp_.path() / "program.log", {{"TOLVANE_FILE_FAULT", "hang write 1 /scenarios/"}});
  ASSERT_NE(program.port(), 0) << log_text("program.log");
  // The hold matches scenario paths only, so the project can still be created and answered.
  const std::string id = new_project(program);
  auto create = [&](const char* name) {
    return std::async(std::launch::async, [&, name] {
      return program.request("POST", "/api/scenarios/create",
                             std::string(R"({"name":")") + name + R"(","scenario_type":"custom","base_project_id":")" +
                                 id + "\"}");
    });
  };
  auto first = create("One");
  auto second = create("Two");
  // Both are held: neither answers.
  EXPECT_EQ(first.wait_for(seconds(1)), std::future_status::timeout);
  // The second request has already had the first one's whole second to answer, so a short look is
  // enough.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(10)), std::future_status::timeout);

  const auto signalled = Clock::now();
  const auto status = program.stop_within(SIGTERM, kExitWithin);
  ASSERT_TRUE(status) << "still running " << kExitWithin.count() << " s after SIGTERM\n" << log_text("program.log");
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_LT(seconds_since(signalled), std::chrono::duration<double>(kExitWithin).count());
  // Shows that the program left with the requests unfinished, and not that they came free in time.
  EXPECT_NE(log_text("program.log").find("Exiting with requests still being worked on"), std::string::npos)
      << log_text("program.log");
  // Their connections closed with the program.
  EXPECT_EQ(first.wait_for(seconds(5)), std::future_status::ready);
  EXPECT_EQ(second.wait_for(seconds(5)), std::future_status::ready);
}

// A port asked for is the port served, or none: another would be found by nobody.
TEST_F(ProgramStop, AnAskedPortThatIsTakenRefusesToStartWithASentence) {
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, for which the system picks a free one; getsockname
  // then tells which, in network byte order.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The socket stays open and listening until the end of the test, so the port is taken for the
  // whole of the program's start.
  ASSERT_EQ(::listen(taken, 1), 0);
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  Program program(tmp_.path() / "store", tmp_.path() / "program.log", {{"RAVEN_API_PORT", port}});
  EXPECT_EQ(program.port(), 0) << log_text("program.log");
  // Must hold before the status is dereferenced below.
  ASSERT_TRUE(program.ended_at_start()) << log_text("program.log");
  EXPECT_TRUE(WIFEXITED(*program.ended_at_start()) && WEXITSTATUS(*program.ended_at_start()) != 0);
  EXPECT_NE(log_text("program.log").find("Port " + port + " set in RAVEN_API_PORT is unavailable"), std::string::npos)
      << log_text("program.log");
  ::close(taken);
}

// A run, a calibration and a batch that the program's stop cuts short say so after the next
// start in words of their own, not in those of a user's stop.
TEST_F(ProgramStop, WorkCutByTheProgramsStopSaysSo) {
  TOLVANE_REQUIRE_FIXTURES();
  const fs::path store = tmp_.path() / "store";
  // An optional lets the second start take the first one's place in the same variable, so the
  // lambdas that refer to it then speak to the new program.
  std::optional<Program> program(std::in_place, store, tmp_.path() / "program.log");
  ASSERT_NE(program->port(), 0) << log_text("program.log");
  auto ask = [&](const char* method, const std::string& target, const boost::json::object& body) {
    const auto r = program->request(method, target, json::write_compact(body));
    EXPECT_EQ(r.status < 300, true) << target << ": " << r.body;
    return r.status < 300 ? r.json() : boost::json::value();
  };
  // Each piece of work gets its own copy of the model folder, so the three do not share a project.
  auto project = [&](const std::string& name) {
    fs::copy(*fixtures_dir() / "raven-models" / "Salmon_GR4J", tmp_.path() / name, fs::copy_options::recursive);
    return std::string(ask("POST", "/api/projects/open-folder", {{"path", (tmp_.path() / name).string()}}).at("id").as_string());
  };
  // The stand-in Raven, held after its first line until the program stops it.
  const fs::path held = tmp_.path() / "held-raven";
  std::ofstream(held) << "#!/bin/sh\nSTAND_IN_RAVEN_HOLD_UNTIL='" << (tmp_.path() / "never").string() << "' exec "
                      << TOLVANE_STAND_IN_RAVEN << " \"$@\"\n";
  fs::permissions(held, fs::perms::owner_all);
  ask("PUT", "/api/settings/raven", {{"executable_path", held.string()}});

  const std::string run_project = project("run"), calibrated = project("calibrated"), batched = project("batched");
  const auto run = std::string(ask("POST", "/api/execution", {{"project_id", run_project}, {"force", true}}).at("execution_id").as_string());
  const auto calibration = std::string(
      ask("POST", "/api/calibration/start",
          {{"project_id", calibrated},
           {"algorithm", "DDS"},
           {"max_iterations", 5},
           {"parameters", boost::json::array{boost::json::object{{"name", "RAINSNOW_TEMP"}, {"lower", -1}, {"upper", 1}}}}})
          .at("calibration_id")
          .as_string());
  const auto scenario = std::string(ask("POST", "/api/scenarios/create",
                                        {{"name", "Warm"},
                                         {"scenario_type", "climate_change"},
                                         {"parameters", boost::json::object{{"temperature_delta", 1}}},
                                         {"base_project_id", batched}})
                                        .at("id")
                                        .as_string());
  const auto batch = std::string(
      ask("POST", "/api/scenarios/batch/create", {{"name", "One"}, {"scenario_ids", boost::json::array{scenario}}})
          .at("batch_id")
          .as_string());
  // Any answer but 200 gives an empty string, which a polling caller takes as not yet running.
  auto status_of = [&](const std::string& target) {
    const auto r = program->request("GET", target);
    return r.status == 200 ? std::string(r.json().at("status").as_string()) : std::string();
  };
  // The marker tells that some Raven is being held, not whose it is, so the state of each piece of
  // work is asked separately before the signal.
  ASSERT_TRUE(within([&] { return fs::exists(tmp_.path() / "never.waiting"); }, seconds(60))) << "Raven never ran";
  ASSERT_TRUE(within([&] { return status_of("/api/calibration/" + calibration + "/status") == "running"; }, seconds(60)));
  ASSERT_EQ(status_of("/api/execution/" + run), "running");
  ASSERT_EQ(status_of("/api/scenarios/batch/" + batch), "running");

  const auto status = program->stop_within(SIGTERM, kExitWithin);
  ASSERT_TRUE(status) << log_text("program.log");
  // The same store is opened again, so the ids from the first start still lead to their records. A
  // log of its own keeps the second start's lines apart.
  program.emplace(store, tmp_.path() / "again.log");
  ASSERT_NE(program->port(), 0) << log_text("again.log");

  const auto run_view = program->request("GET", "/api/execution/" + run).json();
  // A cut run ends as "failed" and is told apart by its message and error, whereas the calibration
  // and the batch have a status "interrupted".
  EXPECT_EQ(run_view.at("status"), "failed") << json::write_compact(run_view);
  EXPECT_EQ(run_view.at("message"), "Interrupted") << json::write_compact(run_view);
  EXPECT_EQ(run_view.at("error"), "The app closed while this run was in progress.") << json::write_compact(run_view);
  const auto calibration_view = program->request("GET", "/api/calibration/" + calibration + "/status").json();
  EXPECT_EQ(calibration_view.at("status"), "interrupted") << json::write_compact(calibration_view);
  EXPECT_EQ(calibration_view.at("message"),
            "The app stopped while this calibration was running. Best parameters so far are kept.");
  const auto batch_view = program->request("GET", "/api/scenarios/batch/" + batch).json();
  EXPECT_EQ(batch_view.at("status"), "interrupted") << json::write_compact(batch_view);
  for (const auto& job : batch_view.at("jobs").as_array())
    EXPECT_EQ(job.at("error_message"),
              "The app closed while this batch ran, so this scenario's run was stopped. Run the batch again.")
        << json::write_compact(job);
}

}  // namespace
}  // namespace tolvane::testing

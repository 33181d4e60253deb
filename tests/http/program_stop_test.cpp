// The program itself stops on SIGTERM within its bound: with wide uploads in flight, and
// with requests held in a step that never ends.
#include "support/data_routes.hpp"
#include "support/program.hpp"

#include "core/atomic_write.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace tolvane::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr auto kAnswerWithin = seconds(10);
// The program's own exit waits are 5 s for live runs and 5 s for the requests still being
// worked on.
constexpr auto kExitWithin = seconds(15);
constexpr std::uint64_t kPeakMemory = std::uint64_t{600} << 20;

// A header of `columns` one-letter names and `rows` rows of one-digit cells.
std::string wide_csv(std::size_t columns, std::size_t rows) {
  std::string header, row;
  for (std::size_t j = 0; j < columns; ++j) {
    header += j ? ",c" : "date";
    row += j ? ",1" : "2020-01-01";
  }
  std::string text = header + "\n";
  for (std::size_t i = 0; i < rows; ++i) text += row + "\n";
  return text;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class ProgramStop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Program::built()) GTEST_FAIL() << "the program is not built (src/tolvane in the build folder)";
  }
  std::string log_text(const char* name) const { return files::try_read_file(tmp_.path() / name).value_or(""); }
  std::string new_project(const Program& program) const {
    const auto r = program.request("POST", "/api/projects", R"({"name":"Bounded","model_type":"custom"})");
    EXPECT_EQ(r.status, 201) << r.body;
    return r.status == 201 ? std::string(r.json().at("id").as_string()) : std::string();
  }
  TempDir tmp_;
};

TEST_F(ProgramStop, WideUploadsAreAnsweredAndTheProgramThenStopsOnSigtermWithinItsBound) {
  Program program(tmp_.path() / "store", tmp_.path() / "program.log");
  ASSERT_NE(program.port(), 0) << log_text("program.log");
  const std::string id = new_project(program);
  const std::string body = form_body({file_part("wide.csv", wide_csv(2'000'000, 1))});
  auto send = [&](const char* route) {
    return std::async(std::launch::async,
                      [&, route] { return program.request("POST", "/api/data/" + id + route, body, kFormType); });
  };

  // Three at once.
  const auto start = Clock::now();
  auto normalized = send("/normalize-preview");
  auto prepared = send("/prepare-raven-input");
  auto previewed = send("/parse-preview");
  for (auto* answer : {&normalized, &prepared, &previewed}) {
    ASSERT_EQ(answer->wait_for(kAnswerWithin), std::future_status::ready);
    const HttpResponse r = answer->get();
    EXPECT_EQ(r.status, 413) << r.body.substr(0, 300);
    EXPECT_NE(r.body.find("wide.csv has 2000000 columns; at most 10000 can be read."), std::string::npos) << r.body;
  }
  EXPECT_LT(seconds_since(start), std::chrono::duration<double>(kAnswerWithin).count());
  // Under what the limits say three requests at once take (core/model_text.hpp).
  EXPECT_LT(program.peak_memory(), kPeakMemory) << program.peak_memory() / (1 << 20) << " MiB";

  // Two more in flight when the signal comes.
  auto third = send("/normalize-preview");
  auto fourth = send("/prepare-raven-input");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto status = program.stop_within(SIGTERM, kExitWithin);
  ASSERT_TRUE(status) << "still running " << kExitWithin.count() << " s after SIGTERM\n" << log_text("program.log");
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  third.wait();
  fourth.wait();
}

TEST_F(ProgramStop, RequestsHeldInAStepThatNeverEndsDoNotKeepTheProgramFromStopping) {
  // Every write of a scenario record is held for good, as by a disk that stopped answering.
  Program program(tmp_.path() / "store", tmp_.path() / "program.log", {{"TOLVANE_FILE_FAULT", "hang write 1 /scenarios/"}});
  ASSERT_NE(program.port(), 0) << log_text("program.log");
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
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(10)), std::future_status::timeout);

  const auto signalled = Clock::now();
  const auto status = program.stop_within(SIGTERM, kExitWithin);
  ASSERT_TRUE(status) << "still running " << kExitWithin.count() << " s after SIGTERM\n" << log_text("program.log");
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_LT(seconds_since(signalled), std::chrono::duration<double>(kExitWithin).count());
  EXPECT_NE(log_text("program.log").find("Exiting with requests still being worked on"), std::string::npos)
      << log_text("program.log");
  // Their connections closed with the program.
  EXPECT_EQ(first.wait_for(seconds(5)), std::future_status::ready);
  EXPECT_EQ(second.wait_for(seconds(5)), std::future_status::ready);
}

}  // namespace
}  // namespace tolvane::testing

// A model whose .rvt redirects to a (sparse) file of 2 GB, asked about three requests at a
// time through the program itself: the output options scan the file a chunk at a time and
// still find its observations at its end, the editor's file answer refuses it with a
// sentence naming the file and the limit, and the program's peak memory stays far below
// the file's size.
#include "support/paths.hpp"
#include "support/program.hpp"

#include "core/atomic_write.hpp"
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kBigFile = std::uint64_t{2} << 30;
// What three requests at once may take beside the program's own start: the limits say
// 600 MiB at worst, and these requests hold a chunk of the file each or none of it.
constexpr std::uint64_t kPeakMemory = std::uint64_t{400} << 20;

constexpr std::string_view kRvi =
    ":StartDate 2020-01-01 00:00:00\n:Duration 10\n:HydrologicProcesses\n"
    "  :Precipitation PRECIP_RAVEN ATMOS_PRECIP MULTIPLE\n:EndHydrologicProcesses\n";

// A file of `size` bytes that holds `head` at its start and `tail` at its end, with a hole
// between them: it takes a few blocks of the disk.
void write_sparse(const fs::path& path, std::string_view head, std::string_view tail, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())),
            static_cast<ssize_t>(tail.size()));
  ::close(fd);
}

class LargeModelFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Program::built()) GTEST_FAIL() << "the program is not built (src/tolvane in the build folder)";
    program_ = std::make_unique<Program>(tmp_.path() / "store", tmp_.path() / "program.log");
    ASSERT_NE(program_->port(), 0) << files::try_read_file(tmp_.path() / "program.log").value_or("");
    const auto created = program_->request("POST", "/api/projects", R"({"name":"Big","model_type":"custom"})");
    ASSERT_EQ(created.status, 201) << created.body;
    id_ = std::string(created.json().at("id").as_string());
    model_ = fs::path(std::string(created.json().at("workspace_path").as_string())) / "input";
    fs::create_directories(model_);
    files::atomic_write(model_ / "model.rvi", kRvi);
    files::atomic_write(model_ / "model.rvt", ":RedirectToFile big.rvt\n");
    write_sparse(model_ / "big.rvt", "# forcing of many years\n", "\n:ObservationData HYDROGRAPH 1 m3/s\n", kBigFile);
  }

  // Sends the same request three times at once and answers what each got.
  std::vector<HttpResponse> three_at_once(const std::string& target) const {
    std::vector<std::future<HttpResponse>> pending;
    for (int i = 0; i < 3; ++i)
      pending.push_back(std::async(std::launch::async, [this, target] { return program_->request("GET", target); }));
    std::vector<HttpResponse> out;
    for (auto& p : pending) out.push_back(p.get());
    return out;
  }

  TempDir tmp_;
  std::unique_ptr<Program> program_;
  std::string id_;
  fs::path model_;
};

TEST_F(LargeModelFiles, ThreeRequestsAtOnceAnswerASentenceAndHoldLittleMemory) {
  for (const auto& r : three_at_once("/api/projects/" + id_ + "/output-options")) {
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
    const auto doc = r.json();
    EXPECT_EQ(doc.at("rvi_filename"), "model.rvi");
    // Found at the file's end, past its 2 GB hole.
    EXPECT_EQ(doc.at("capabilities").at("has_observations"), true);
  }
  for (const auto& r : three_at_once("/api/models/" + id_ + "/files/big.rvt")) {
    EXPECT_EQ(r.status, 413) << r.body.substr(0, 300);
    EXPECT_EQ(r.body, R"({"detail":"big.rvt is 2.0 GB; files of at most 16 MB are read whole here. Edit it in a )"
                      R"(text editor of its own, or keep its data in a file it names with :RedirectToFile."})");
  }
  // The small files of the model still open in the editor.
  const auto rvt = program_->request("GET", "/api/models/" + id_ + "/files/model.rvt");
  ASSERT_EQ(rvt.status, 200) << rvt.body;
  EXPECT_EQ(rvt.json().at("content"), ":RedirectToFile big.rvt\n");

  const std::uint64_t peak = program_->peak_memory();
  ASSERT_GT(peak, 0u);
  EXPECT_LT(peak, kPeakMemory) << peak / (1 << 20) << " MiB";
}

TEST_F(LargeModelFiles, AMainFileTooLargeToReadWholeIsRefusedWithItsNameAndTheLimit) {
  write_sparse(model_ / "model.rvi", kRvi, "\n", std::uint64_t{20} << 20);
  for (const auto& r : three_at_once("/api/projects/" + id_ + "/output-options")) {
    EXPECT_EQ(r.status, 413) << r.body.substr(0, 300);
    EXPECT_EQ(r.body, R"({"detail":"model.rvi is 20 MB; files of at most 16 MB are read whole here. Edit it in a )"
                      R"(text editor of its own, or keep its data in a file it names with :RedirectToFile."})");
  }
}

// Every road that reads the model's files, one after the other and then three at once: the
// peak (which only grows) stays under what three requests at once may take.
TEST_F(LargeModelFiles, EveryRoadThatReadsTheModelHoldsLittleOfTheLargeFile) {
  constexpr std::uint64_t kThreeAtOnce = std::uint64_t{1} << 30;
  files::atomic_write(model_ / "model.rvt",
                      ":Gauge Home\n  :Latitude 45.0\n  :Elevation 300\n  :Data TEMP_AVE C\n"
                      "    2020-01-01 00:00:00 1.0 3\n    1.0\n    2.0\n    3.0\n  :EndData\n:EndGauge\n"
                      ":RedirectToFile big.rvt\n");
  files::atomic_write(model_ / "model.rvh",
                      ":SubBasins\n  :Attributes NAME DOWNSTREAM_ID PROFILE REACH_LENGTH GAUGED\n"
                      "  :Units none none none km none\n  1, upper, -1, NONE, _AUTO, 1\n:EndSubBasins\n");
  // A model Raven reads whole: no change is made to one it cannot.
  files::atomic_write(model_ / "model.rvp", "# parameters\n");
  files::atomic_write(model_ / "model.rvc", "# initial conditions\n");
  auto send = [this](const std::string& method, const std::string& target, const std::string& body = "") {
    return program_->request(method, target, body);
  };
  const std::string project = R"({"project_id":")" + id_ + "\"}";
  ASSERT_EQ(send("PUT", "/api/settings/raven", R"({"executable_path":")" + std::string(TOLVANE_STAND_IN_RAVEN) + "\"}").status, 200);
  auto scenario = [&](const std::string& type, const std::string& parameters) {
    const auto created = send("POST", "/api/scenarios/create",
                              R"({"name":"S","scenario_type":")" + type + R"(","parameters":)" + parameters +
                                  R"(,"base_project_id":")" + id_ + "\"}");
    EXPECT_EQ(created.status, 200) << created.body;
    return created.status == 200 ? std::string(created.json().at("id").as_string()) : std::string();
  };
  const std::string warm = scenario("climate_change", R"({"temperature_delta":1})");
  const std::string withdrawal = scenario("water_use", R"({"withdrawals":[{"subbasin":"1","value":2.5}]})");

  struct Road {
    const char* what;
    std::function<HttpResponse()> send;
  };
  const std::vector<Road> roads{
      {"validate", [&] { return send("POST", "/api/diagnostics/validate", project); }},
      {"report preview", [&] { return send("POST", "/api/reporting/preview", project); }},
      {"run start", [&] { return send("POST", "/api/execution", project); }},
      {"forced run",
       [&] {
         auto r = send("POST", "/api/execution", R"({"project_id":")" + id_ + R"(","force":true})");
         if (r.status != 200) return r;
         const std::string run = "/api/execution/" + std::string(r.json().at("execution_id").as_string());
         for (int i = 0; i < 3000; ++i) {
           const auto status = send("GET", run).json().at("status");
           if (status != "queued" && status != "pending" && status != "running") break;
           std::this_thread::sleep_for(std::chrono::milliseconds(20));
         }
         return send("GET", run);
       }},
      {"climate apply",
       [&] {
         // Every forcing file read a line at a time: the large one, which holds no value to
         // change, is left as it was, and the model's own values are changed.
         auto r = send("POST", "/api/scenarios/" + warm + "/apply");
         EXPECT_EQ(r.status, 200) << r.body;
         if (r.status == 200) {
           EXPECT_EQ(json::write_compact(r.json().at("changed_files")), R"(["model.rvt"])");
         }
         EXPECT_NE(files::read_file(model_ / "model.rvt").find("    2\n    3\n    4\n"), std::string::npos);
         EXPECT_EQ(fs::file_size(model_ / "big.rvt"), kBigFile);
         return r;
       }},
      {"water use apply",
       [&] {
         // Compared with the project's files, the large one among them, and written.
         auto r = send("POST", "/api/scenarios/" + withdrawal + "/apply");
         EXPECT_EQ(r.status, 200) << r.body;
         return r;
       }},
      {"batch",
       [&] {
         auto r = send("POST", "/api/scenarios/batch/create", R"({"name":"One","scenario_ids":[")" + withdrawal + "\"]}");
         if (r.status != 200) return r;
         const std::string batch = "/api/scenarios/batch/" + std::string(r.json().at("batch_id").as_string());
         for (int i = 0; i < 3000 && send("GET", batch).json().at("status") == "running"; ++i)
           std::this_thread::sleep_for(std::chrono::milliseconds(20));
         return send("GET", batch);
       }},
      {"three at once",
       [&] {
         std::vector<std::future<HttpResponse>> pending;
         // Validate, the report preview and the run's start.
         for (std::size_t i = 0; i < 3; ++i) pending.push_back(std::async(std::launch::async, roads[i].send));
         HttpResponse last;
         for (auto& p : pending) last = p.get();
         return last;
       }},
  };
  for (const auto& road : roads) {
    const auto r = road.send();
    EXPECT_LT(r.status, 500) << road.what << ": " << r.body.substr(0, 300);
    const std::uint64_t peak = program_->peak_memory();
    EXPECT_LT(peak, kThreeAtOnce) << road.what << ": " << peak / (1 << 20) << " MiB";
  }
}

}  // namespace
}  // namespace tolvane::testing

// A Salmon model whose .rvp ends by redirecting to a (sparse) file of 2 GB: every road that
// reads the parameters refuses it at once with a sentence naming the file and its size,
// and changes nothing; the run itself still starts (Raven reads its own files).
#include "run_support.hpp"

#include "core/atomic_write.hpp"
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kBigFile = std::uint64_t{2} << 30;
constexpr std::string_view kRvp = "raven-hbv-salmon.rvp";

class LargeParameterFile : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVANE_REQUIRE_FIXTURES();
    project_ = open_model(server_, tmp_.path() / "models", "Salmon_HBV", "salmon");
    ASSERT_FALSE(project_.empty());
    model_ = tmp_.path() / "models" / "salmon";
    {
      std::ofstream rvp(model_ / kRvp, std::ios::app | std::ios::binary);
      rvp << "\n:RedirectToFile big.rvp\n";
    }
    // A line at its start and a hole after it: a few blocks of the disk.
    const int fd = ::open((model_ / "big.rvp").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string head = "# parameters of many classes\n";
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kBigFile)), 0);
    ::close(fd);
    use_raven_executable(server_, TOLVANE_STAND_IN_RAVEN);
  }

  std::string with_project(const std::string& rest) const {
    return "{\"project_id\":\"" + project_ + "\"" + rest + "}";
  }

  TempDir tmp_;
  TestServer server_;
  std::string project_;
  fs::path model_;
};

TEST_F(LargeParameterFile, EveryParameterRoadRefusesItNamingTheFileAndItsSize) {
  const std::string refusal =
      "big.rvp is 2.0 GB; parameter files of at most 16 MB are read here, and Raven's own are far smaller. Check "
      "that it is the file the model should read (the name after :RedirectToFile, or :rvp_Filename in the .rvi).";
  const std::string before = files::read_file(model_ / kRvp);
  const std::string one = R"(,"parameters":[{"name":"MELT_FACTOR","lower":1,"upper":10}])";
  auto scenario = [&] {
    auto created = server_.post_json(
        "/api/scenarios/create",
        R"({"name":"Faster melt","scenario_type":"parameters","base_project_id":")" + project_ +
            R"(","parameters":{"parameter_changes":{"MELT_FACTOR":1.1},"parameter_mode":"multiplier"}})");
    EXPECT_EQ(created.status, 200) << created.body;
    return created.status == 200 ? std::string(created.json().at("id").as_string()) : std::string("none");
  };
  struct Road {
    const char* what;
    std::function<HttpResponse()> send;
  };
  const std::vector<Road> roads{
      {"parameter list", [&] { return server_.get("/api/calibration/projects/" + project_ + "/parameters"); }},
      {"calibration start", [&] { return server_.post_json("/api/calibration/start", with_project(one)); }},
      {"sensitivity start", [&] { return server_.post_json("/api/calibration/sensitivity", with_project(one)); }},
      {"parameter scenario apply", [&] { return server_.request("POST", "/api/scenarios/" + scenario() + "/apply"); }},
  };
  for (const auto& road : roads) {
    const auto r = road.send();
    EXPECT_EQ(r.status, 413) << road.what << ": " << r.body.substr(0, 300);
    EXPECT_EQ(r.body, json::write_compact(json::object{{"detail", refusal}})) << road.what;
  }
  EXPECT_EQ(files::read_file(model_ / kRvp), before);
  EXPECT_EQ(fs::file_size(model_ / "big.rvp"), kBigFile);

  // The run starts without the parameters it would note beside it.
  const auto run = start_run(server_, with_project(""));
  ASSERT_FALSE(id_of(run).empty());
  EXPECT_FALSE(is_active_status(status_of(wait_run_end(server_, id_of(run)))));
}

}  // namespace
}  // namespace tolvane::testing

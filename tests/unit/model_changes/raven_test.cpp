// The real Raven 4.12 reads what the scenario rewrites write: climate deltas and water use on
// a copy of Salmon_HBV run to completion, and the demand output shows the withdrawals and
// minimum flow asked for, each demand file read once.
#include "services/model_runner/runner.hpp"
#include "services/model_changes/water_use/water_supply.hpp"
#include "services/model_changes/water_use/water_use.hpp"
#include "services/model_changes/climate/climate.hpp"

#include "core/atomic_write.hpp"
#include "support/paths.hpp"
#include "support/project_fixture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace tolvane::model_changes::water_use {
namespace {

namespace fs = std::filesystem;

// Needs both the fixtures and the engine. The error_code overload turns a path that can't be read
// into "not found" instead of an exception.
std::optional<fs::path> real_raven() {
  fs::path raven = testing::shared_dir() / "engines" / "raven" / "Raven";
  std::error_code ec;
  if (!testing::fixtures_dir() || !fs::is_regular_file(raven, ec)) return std::nullopt;
  return raven;
}

// The model copy and the run outputs are sibling folders under tmp_, so a run must not be named
// "model".
class RealRaven : public ::testing::Test {
 protected:
  testing::TempDir tmp_;
  fs::path model_ = tmp_.path() / "model";
  std::optional<fs::path> raven_ = real_raven();

  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the code after this line and in
    // run() can dereference raven_ and the fixtures folder without checking them again.
    if (!raven_) GTEST_SKIP() << "the real Raven was not found beside the checkout (../shared/engines/raven/Raven)";
    // The tests rewrite the model, so they work on a copy. The write permission is added because
    // the copied files keep the fixture's own.
    fs::copy(*testing::fixtures_dir() / "raven-models" / "Salmon_HBV", model_, fs::copy_options::recursive);
    for (const auto& e : fs::recursive_directory_iterator(model_))
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  }

  // Runs Raven on the model into a fresh output folder; skips when it can't start here.
  model_runner::RunOutcome run(const std::string& name) {
    const fs::path output = tmp_.path() / name;
    boost::asio::io_context io;
    auto task = model_runner::run_raven(raven_->string(), model_, "raven-hbv-salmon", output, {}, std::nullopt,
                                        {});
    // Spawning only queues the coroutine; io.run() does the work on this thread and returns once
    // nothing is left to do. Calling get() before run() would wait forever. An exception from the
    // run comes out of get().
    auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    return done.get();
  }

  // A missing error file and an empty one both give an empty string, which the test reads as Raven
  // never having started.
  std::string errors(const std::string& name) const {
    return files::try_read_file(tmp_.path() / name / "Raven_errors.txt").value_or("");
  }
};

// The values of one column of the demand file, time-0 row included.
std::vector<std::string> column(const fs::path& csv, std::string_view header) {
  std::vector<std::string> values;
  std::istringstream in(files::read_file(csv));
  std::string line;
  std::getline(in, line);
  std::vector<std::string> names;
  // The stream holds its own copy of the header, so line can be reused for the pieces. Names must
  // match in full, unit included.
  for (std::istringstream h(line); std::getline(h, line, ',');) names.push_back(line);
  const auto at = std::find(names.begin(), names.end(), header) - names.begin();
  for (std::string row; std::getline(in, row);) {
    std::istringstream r(row);
    std::string field;
    // Each read overwrites field, so after at + 1 reads it holds the wanted column: for index 2,
    // the third value of the row.
    for (long i = 0; i <= at && std::getline(r, field, ','); ++i) {
    }
    values.push_back(field);
  }
  return values;
}

TEST_F(RealRaven, ReadsTheClimateRewriteAndTheWaterUseFiles) {
  const auto counts = model_changes::climate::apply_climate(
      model_reader::read_folder(model_, std::nullopt), model_changes::climate::climate_change_from(json::parse(
                  R"({"monthly_temperature_delta":[5,0,0,0,0,0,0,0,0,0,0,0],"precipitation_factor":1.1})")));
  EXPECT_EQ(counts.undated, 0u);
  // The subbasin is given once as text and once as a number, and both forms have to be accepted.
  const auto use = water_use_from(json::parse(
      R"({"withdrawals":[{"subbasin":"1","value":0.5}],"minimum_flows":[{"subbasin":1,"value":2}]})"));
  apply_water_use(model_, std::nullopt, use.withdrawals, use.minimum_flows);

  const auto first = run("first");
  // A failure without any logged error is taken as an engine that can't run on this machine and
  // skips. A failure with logged errors goes on to the assertion below and fails the test, since
  // Raven then objected to the files.
  if (!first.succeeded && errors("first").empty())
    GTEST_SKIP() << "the real Raven could not start here: " << first.error.value_or("");
  ASSERT_TRUE(first.succeeded) << first.error.value_or("") << "\n" << errors("first");
  EXPECT_EQ(errors("first").find("ERROR"), std::string::npos) << errors("first");
  const fs::path demands = tmp_.path() / "first" / "Demands.csv";
  const auto minimum = column(demands, "hbv (min.) [m3/s]");
  // Row 0 is time 0, so at least three rows are needed for minimum[1], the first real step, and
  // the last row to be different steps.
  ASSERT_GT(minimum.size(), 2u);
  EXPECT_EQ(std::stod(minimum[1]), 2);
  EXPECT_EQ(std::stod(minimum.back()), 2);
  const json::value summary = water_use_summary(tmp_.path() / "first");
  ASSERT_TRUE(summary.is_object());
  ASSERT_EQ(summary.at("demands").as_array().size(), 1u);
  EXPECT_EQ(summary.at("demands").at(0).at("name"), "D1a");
  // The withdrawal is a constant 0.5, so the mean equals it.
  EXPECT_DOUBLE_EQ(summary.at("total").at("mean_demand").as_double(), 0.5);

  // A second water use on the same copy adds a second site; each file is read once.
  apply_water_use(model_, std::nullopt, use.withdrawals, {});
  // A new output name keeps these results apart from the first run's.
  const auto second = run("second");
  ASSERT_TRUE(second.succeeded) << second.error.value_or("") << "\n" << errors("second");
  const json::value both = water_use_summary(tmp_.path() / "second");
  ASSERT_TRUE(both.is_object());
  ASSERT_EQ(both.at("demands").as_array().size(), 2u);
  EXPECT_EQ(both.at("demands").at(1).at("name"), "D1b");
  // Two sites of 0.5 add up to 1.0. A demand file read twice would show as a further site or a
  // larger total.
  EXPECT_DOUBLE_EQ(both.at("total").at("mean_demand").as_double(), 1.0);
}

}  // namespace
}  // namespace tolvane::model_changes::water_use

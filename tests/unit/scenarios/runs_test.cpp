// What applying writes is what the runs read: each kind of change applied to a copy of a
// fixture model, then the stand-in Raven and, where it is beside the checkout, the real
// Raven run on the result through the program's one runner, each change's effect checked
// against a run of the unchanged model.
#include "services/scenarios/apply.hpp"

#include "core/atomic_write.hpp"
#include "services/model_runner/runner.hpp"
#include "support/project_fixture.hpp"
#include "support/real_engines.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <sstream>

namespace tolvane::scenarios {
namespace {

namespace fs = std::filesystem;

struct Change {
  std::string name;
  std::string model;  // fixture folder
  std::string stem;   // primary .rvi stem
  std::string type;
  std::string parameters;
  std::string summary;
};

const std::vector<Change>& changes() {
  static const std::vector<Change> all = {
      {"period", "Salmon_HBV", "raven-hbv-salmon", "custom",
       R"({"period_start":"1960-01-01","period_end":"1969-12-31"})", "period 1960-01-01 to 1969-12-31"},
      {"climate", "Salmon_HBV", "raven-hbv-salmon", "climate_change",
       R"({"precipitation_factor":1.2,"temperature_delta":1})",
       // Rainfall, snowfall and both temperatures of 20,819 days, and the normals line.
       "83276 forcing values adjusted, monthly temperature normals shifted too (1 line)"},
      {"land use", "Nith", "Nith", "land_use", R"({"urbanization_percent":10})",
       "3 HRUs reassigned (3 with a new vegetation class): AGRI1 \u2192 URBAN (2 HRUs); FOREST1 \u2192 URBAN (1 HRU)"},
      {"parameters", "Salmon_HBV", "raven-hbv-salmon", "parameters",
       R"({"parameter_values":{"RAINSNOW_TEMP":1.5},"parameter_changes":{"MELT_FACTOR":1.2},)"
       R"("parameter_mode":"multiplier"})", "2 parameter values changed"},
      {"water use", "Salmon_HBV", "raven-hbv-salmon", "water_use",
       R"({"withdrawals":[{"subbasin":"1","value":0.5}]})", "1 withdrawal added"},
      {"replacement", "Salmon_HBV", "raven-hbv-salmon", "inputs",
       R"({"replace_files":[{"target":"raven-hbv-salmon.rvc","file":"initial.rvc"}]})", "1 file replaced"},
  };
  return all;
}

// The flow columns of a run's hydrograph file, one text per row: everything after the
// time, date, hour and precipitation columns.
std::vector<std::string> flows(const fs::path& output) {
  std::vector<std::string> rows;
  for (const auto& e : fs::directory_iterator(output)) {
    if (!e.path().filename().string().ends_with("Hydrographs.csv")) continue;
    std::istringstream in(files::read_file(e.path()));
    for (std::string line; std::getline(in, line);) {
      std::size_t at = 0;
      for (int column = 0; column < 4 && at != std::string::npos; ++column) at = line.find(',', at + 1);
      rows.push_back(at == std::string::npos ? std::string() : line.substr(at));
    }
  }
  return rows;
}

// The mean of the first flow column over the rows after time 0.
double mean_flow(const fs::path& output) {
  double sum = 0;
  std::size_t n = 0;
  const auto rows = flows(output);
  for (std::size_t i = 2; i < rows.size(); ++i) {
    const std::string& row = rows[i];
    if (row.size() < 2) continue;
    sum += std::stod(row.substr(1));
    ++n;
  }
  return n ? sum / static_cast<double>(n) : 0;
}

// The delivery column of the run's demand file, summed: what the withdrawals took.
double delivered(const fs::path& output) {
  const auto text = files::try_read_file(output / "Demands.csv");
  if (!text) return 0;
  std::istringstream in(*text);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> header;
  for (std::istringstream cells(line); std::getline(cells, line, ',');) header.push_back(line);
  double sum = 0;
  while (std::getline(in, line)) {
    std::istringstream cells(line);
    for (std::size_t c = 0; std::getline(cells, line, ','); ++c)
      if (c < header.size() && header[c].find("(delivery)") != std::string::npos) sum += std::stod(line);
  }
  return sum;
}

// What a change does to the flows, as the engines must show it.
void expect_effect(const Change& change, const fs::path& run, const fs::path& baseline) {
  const double base = mean_flow(baseline), changed = mean_flow(run);
  if (change.name == "climate" || change.name == "land use" || change.name == "parameters") {
    // 20 % more precipitation; more impermeable area; a larger melt factor.
    EXPECT_GT(changed, base);
  } else if (change.name == "water use") {
    EXPECT_LT(changed, base);
    EXPECT_GT(delivered(run), 0);
  } else if (change.name == "replacement") {
    EXPECT_EQ(flows(run).size(), flows(baseline).size());
  }
}

class Runs : public ::testing::Test {
 protected:
  testing::TempDir tmp_;

  void SetUp() override { TOLVANE_REQUIRE_FIXTURES(); }

  fs::path copy_of(const Change& change) const {
    const fs::path model = tmp_.path() / change.name / "model";
    fs::create_directories(model.parent_path());
    fs::copy(*testing::fixtures_dir() / "raven-models" / change.model, model, fs::copy_options::recursive);
    for (const auto& e : fs::recursive_directory_iterator(model))
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    return model;
  }

  // The stored files of a scenario: here the Salmon initial conditions with a note on top.
  fs::path files_of(const Change& change, const fs::path& model) const {
    const fs::path files = tmp_.path() / change.name / "files";
    fs::create_directories(files);
    if (fs::exists(model / (change.stem + ".rvc")))
      files::atomic_write(files / "initial.rvc",
                          "# initial conditions of a scenario\r\n" + files::read_file(model / (change.stem + ".rvc")));
    return files;
  }

  static model_runner::RunOutcome run(const std::string& exe, const fs::path& model, const std::string& stem,
                                      const fs::path& output) {
    boost::asio::io_context io;
    auto task = model_runner::run_raven(exe, model, stem, output, {}, std::nullopt, {});
    auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    return done.get();
  }

  static std::string errors(const fs::path& output) {
    return files::try_read_file(output / "Raven_errors.txt").value_or("");
  }
};

TEST_F(Runs, EveryKindOfChangeRunsWithTheStandInAndTheRealRaven) {
  // The stand-in's flows follow the precipitation only when asked to.
  const testing::ScopedEnv runoff("STAND_IN_RAVEN_RUNOFF", "0.5");
  const auto& raven = testing::real_raven();

  // Each fixture model run unchanged, by both engines.
  for (const auto& [model, stem] : {std::pair{"Salmon_HBV", "raven-hbv-salmon"}, std::pair{"Nith", "Nith"}}) {
    const Change baseline{std::string("baseline ") + model, model, stem, "", "", ""};
    const fs::path base_model = copy_of(baseline);
    ASSERT_TRUE(run(TOLVANE_STAND_IN_RAVEN, base_model, stem, tmp_.path() / baseline.name / "stand-in").succeeded);
    if (raven.path) {
      const fs::path out = tmp_.path() / baseline.name / "raven";
      ASSERT_TRUE(run(*raven.path, base_model, stem, out).succeeded) << errors(out);
    }
  }

  for (const Change& change : changes()) {
    SCOPED_TRACE(change.name);
    const fs::path model = copy_of(change);
    const std::string summary = apply_modifications_with(model, change.stem + ".rvi", change.type,
                                                         json::parse(change.parameters), files_of(change, model));
    EXPECT_EQ(summary, change.summary);

    const fs::path baseline = tmp_.path() / ("baseline " + change.model);
    const fs::path stand_in = tmp_.path() / change.name / "stand-in";
    const auto by_stand_in = run(TOLVANE_STAND_IN_RAVEN, model, change.stem, stand_in);
    EXPECT_TRUE(by_stand_in.succeeded) << summary << ": " << by_stand_in.error.value_or("") << "\n"
                                       << errors(stand_in);
    expect_effect(change, stand_in, baseline / "stand-in");

    if (!raven.path) continue;
    const fs::path real = tmp_.path() / change.name / "raven";
    const auto by_raven = run(*raven.path, model, change.stem, real);
    EXPECT_TRUE(by_raven.succeeded) << summary << ": " << by_raven.error.value_or("");
    EXPECT_NE(errors(real).find("SIMULATION COMPLETE"), std::string::npos) << errors(real);
    EXPECT_EQ(errors(real).find("ERROR"), std::string::npos) << errors(real);
    expect_effect(change, real, baseline / "raven");
    if (change.name == "period") {
      // 3,653 daily steps after the time-0 row; the last row is stamped the day after the end.
      const auto rows = flows(real);
      EXPECT_EQ(rows.size(), 1u + 1u + 3653u);
      const std::string text = files::read_file(real / "Hydrographs.csv");
      EXPECT_NE(text.find("\n3653,1970-01-01,"), std::string::npos);
    }
  }
  if (!raven.path) GTEST_SKIP() << "the stand-in runs passed; " << raven.why_not;
}

}  // namespace
}  // namespace tolvane::scenarios

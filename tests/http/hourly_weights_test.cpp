// An hourly copy of a model with daily :ObservationWeights, run by the real Raven: the
// program's own scores of the gauge (not Raven's printed ones) leave out the rows Raven
// leaves out, so they equal Raven's Diagnostics.csv of the same run.
#include "real_engine_support.hpp"

#include "core/atomic_write.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace tolvane::testing {
namespace {

TEST_F(RealEngine, TheProgramsOwnScoresOfAnHourlyWeightedModelAreRavens) {
  const auto project = open("Salmon_GR4J_weighted");
  const fs::path rvi = model_dir(project) / "raven-gr4j-salmon.rvi";
  std::string text = read_all(rvi);
  // 1,000 days of hourly steps; a weight of 0 on 221 of the days.
  text = std::regex_replace(text, std::regex(":Duration[^\\n]*"), ":Duration 1000");
  text = std::regex_replace(text, std::regex(":TimeStep[^\\n]*"), ":TimeStep 1:00:00");
  files::atomic_write(rvi, text);
  completed_run(project);
  const auto out = output_dir(project);
  const auto rows = diagnostics(out);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(rows[0].scores.contains("NSE"));
  // Without Raven's file the metrics answer is the program's own, from Hydrographs.csv.
  fs::remove(output_file(out, "Diagnostics.csv"));

  const auto metrics = server_->get("/api/results/" + project + "/metrics").json();
  const auto& pair = metrics.at("pair_metrics").as_array().at(0);
  for (const auto& m : pair.at("metrics").as_array()) EXPECT_EQ(m.at("source"), "computed") << m.at("name");
  for (const auto& [name, printed] : rows[0].scores) {
    SCOPED_TRACE(name);
    EXPECT_AS_RAVEN_SCORES(listed_metric(metrics, name), printed);
  }
  EXPECT_AS_RAVEN_SCORES(metrics.at("nash_sutcliffe").to_number<double>(), rows[0].scores.at("NSE"));
  // The rows whose sums give Raven's printed scores: the 21,072 with an observation, less
  // the 24 rows stamped on each of the 204 observed days weighted 0 (worked out over this
  // run's Hydrographs.csv and the weights file).
  EXPECT_EQ(metrics.at("pairs").to_number<std::uint64_t>(), 16'176u);
}

}  // namespace
}  // namespace tolvane::testing

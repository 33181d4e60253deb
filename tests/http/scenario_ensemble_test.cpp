// The ensemble spread against the real server: which finished runs become members and
// how many, their alignment by the dates they share, the statistics of each step and the interval keys.
#include "scenario_analyses_support.hpp"

#include "services/scenarios/comparison.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::testing {
namespace {

// Tests write small runs with known values, ask for their spread and check the statistics by hand
// arithmetic. constant_run() makes a finished run and returns its id, body() turns ids into a
// request, and spread() or spread_ok() sends it, the second for requests that must succeed.
// Constant flows keep the expected numbers simple: with members at 2 and 4, each shared step has
// mean 3.
class EnsembleSpread : public ScenarioRunsFixture {
 protected:
  HttpResponse spread(const std::string& body) const { return server_.post_json("/api/scenarios/ensemble-spread", body); }
  // A refusal is recorded without stopping the test, and the empty object returned makes the
  // caller's first at() throw.
  boost::json::object spread_ok(const std::string& body) const {
    auto r = spread(body);
    EXPECT_EQ(r.status, 200) << body << ": " << r.body;
    return r.status == 200 ? r.json().as_object() : boost::json::object{};
  }
  // The extra text is raw JSON members without braces, set in before the closing brace:
  // "max_members":2 turns {...} into {...,"max_members":2}. Keeping it raw lets a test send null
  // or a value of the wrong kind.
  std::string body(const std::vector<std::string>& ids, const std::string& extra = "") const {
    boost::json::array a;
    for (const auto& id : ids) a.emplace_back(id);
    std::string text = json::write_compact(boost::json::object{{"project_id", project_}, {"scenario_ids", a}});
    if (!extra.empty()) text.insert(text.size() - 1, "," + extra);
    return text;
  }
  // The run has no observations, as the spread is taken from simulated flows alone. The last
  // argument moves its first row by that many days, for runs of different periods.
  std::string constant_run(const std::string& name, double value, std::size_t steps, std::size_t first_day = 0) {
    const std::string id = create_id(name, "custom");
    finish(id, hydrographs(steps, [value](std::size_t) { return value; }, {}, first_day));
    return id;
  }
};

// Compared with the whole body, so the wording is fixed here once for all the requests that end up
// with fewer than two usable runs.
constexpr char kTooFew[] =
    R"({"detail":"Need at least two completed scenario runs. Create scenarios, run them from Batch, then try again."})";

// A member run before the model was saved again is named beside the spread.
TEST_F(EnsembleSpread, MembersRunOnOtherModelFilesThanTheBaselineAreNamed) {
  const std::filesystem::path model = projects().model_dir(project_);
  write_text(model / "model.rvp", ":GlobalParameter HBV_BETA 2.5\n");
  const std::string low = constant_run("Low", 2.0, 30);
  const std::string high = constant_run("High", 4.0, 30);
  // Stores the state of the model folder at the moment of the call, not when the run was finished.
  // Both runs exist before either call, so it is the file written between the two calls that sets
  // them apart.
  const auto fingerprint = [&](const std::string& id) {
    scenarios::Scenario s = scenarios::find(projects(), id);
    s.last_run_model_files = scenarios::model_files_now(projects(), project_);
    scenarios::save(projects(), s);
  };
  fingerprint(low);
  write_text(model / "model.rvp", ":GlobalParameter HBV_BETA 3.44\n");
  fingerprint(high);
  const auto answer = spread_ok(body({low, high}));
  EXPECT_EQ(answer.at("other_files_note").as_string(),
            "Low was made on other model files than the baseline's: the model was changed after that run, so it comes "
            "from another model. Run it again to compare on one model.");
  // Its scenario, for running it again.
  EXPECT_EQ(json::write_compact(answer.at("other_files_scenario_ids")), "[\"" + low + "\"]");
}

TEST_F(EnsembleSpread, MembersAlignOnTheirSharedDatesAndSpreadStepByStep) {
  // The year 2000 has 366 days, so the rows of the first run end on 30 December and those of the
  // second on the 31st. The last row closes the day before it, which gives 29 and 30 December in
  // the note below.
  const std::string low = constant_run("Low", 2.0, 365);
  const std::string high = constant_run("High", 4.0, 366);

  const auto answer = spread_ok(body({low, high, "nothing"}));
  std::vector<std::string> keys;
  for (const auto& kv : answer) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "n_ensemble", "scenario_ids", "timestamps", "median", "mean",
                                            "std", "intervals", "gauge", "gauges", "member_periods", "period",
                                            "period_note", "other_files_note", "other_files_scenario_ids"}));
  EXPECT_EQ(json::write_compact(answer.at("gauge")), R"({"subbasin_id":"basin","name":"basin"})");
  EXPECT_EQ(answer.at("period_note"),
            "The runs cover different periods (Low: 2000-01-01 to 2000-12-29; High: 2000-01-01 to 2000-12-30): the "
            "spread is over the 365 steps they all share, 2000-01-01 to 2000-12-29.");
  // The shared steps as a period: the first stamp and the last day they close.
  EXPECT_EQ(json::write_compact(answer.at("period")), R"({"start":"2000-01-01","end":"2000-12-30","last_day":"2000-12-29"})");
  EXPECT_EQ(answer.at("source"), "scenarios");
  EXPECT_EQ(answer.at("n_ensemble"), 2);
  // The ids are repeated as they were asked for, the unknown one included; the number of members
  // above is what tells how many were used.
  EXPECT_EQ(json::write_compact(answer.at("scenario_ids")), R"([")" + low + R"(",")" + high + R"(","nothing"])");
  const auto& stamps = answer.at("timestamps").as_array();
  ASSERT_EQ(stamps.size(), 365u);
  EXPECT_EQ(stamps.back().as_string(), day_text(364));
  for (const char* key : {"median", "mean", "std"}) ASSERT_EQ(answer.at(key).as_array().size(), 365u) << key;
  EXPECT_EQ(answer.at("median").at(200), 3.0);
  EXPECT_EQ(answer.at("mean").at(200), 3.0);
  // Members at 2 and 4 lie 1 from their mean, and the deviation divides by the number of members:
  // the root of (1 + 1) / 2 is 1. Dividing by one less would give about 1.41.
  EXPECT_EQ(answer.at("std").at(364), 1.0);

  const auto& intervals = answer.at("intervals").as_object();
  std::vector<std::string> levels;
  for (const auto& kv : intervals) levels.emplace_back(kv.key());
  EXPECT_EQ(levels, (std::vector<std::string>{"0.5", "0.9"}));
  // An interval of 0.5 runs from the 25% to the 75% point, read by straight line between the
  // members: 2 + 0.25 * 2 = 2.5 and 2 + 0.75 * 2 = 3.5. For 0.9 the points are 5% and 95%, which
  // gives 2.1 and 3.9, compared with a tolerance since these aren't exact in binary.
  EXPECT_EQ(intervals.at("0.5").at("lower").at(0), 2.5);
  EXPECT_EQ(intervals.at("0.5").at("upper").at(0), 3.5);
  EXPECT_NEAR(intervals.at("0.9").at("lower").at(10).to_number<double>(), 2.1, 1e-12);
  EXPECT_NEAR(intervals.at("0.9").at("upper").at(10).to_number<double>(), 3.9, 1e-12);
  EXPECT_EQ(intervals.at("0.9").at("upper").as_array().size(), 365u);

  const struct {
    std::string levels;
    // Keys are the widths as printed doubles, in answer order. The pair 0.05 and 0.95 is read as
    // two bounds, and their difference prints as 0.8999999999999999. In the second case 0.05 gets
    // no key of its own and 0.9 comes once, ahead of 0.5. In the third no level lies strictly
    // between 0 and 1, so the default keys return.
    std::vector<std::string> keys;
  } level_cases[] = {
      {"[0.05, 0.95]", {"0.8999999999999999"}},
      {"[0.05, 0.5, 0.9]", {"0.9", "0.5"}},
      {"[1, 0, -0.2, 1.5]", {"0.5", "0.9"}},
  };
  for (const auto& c : level_cases) {
    const auto levelled = spread_ok(body({low, high}, R"("confidence_levels":)" + c.levels));
    std::vector<std::string> got;
    for (const auto& kv : levelled.at("intervals").as_object()) got.emplace_back(kv.key());
    EXPECT_EQ(got, c.keys) << c.levels;
  }

  // A step where no member has a value is null throughout.
  const std::string gap = create_id("Gap", "custom");
  finish(gap, hydrographs(3, [](std::size_t i) { return i == 1 ? std::nullopt : std::optional<double>(1.0); }));
  const std::string other_gap = create_id("Other gap", "custom");
  finish(other_gap, hydrographs(3, [](std::size_t i) { return i == 1 ? std::nullopt : std::optional<double>(3.0); }));
  // Both runs cover the same three dates, so the middle step stays in the answer as null instead
  // of being dropped, and there is no note about periods. The other steps have members 1 and 3:
  // median 2, deviation 1, upper bound 1 + 0.75 * 2 = 2.5.
  const auto gaps = spread_ok(body({gap, other_gap}));
  EXPECT_EQ(json::write_compact(gaps.at("median")), "[2.0,null,2.0]");
  EXPECT_EQ(json::write_compact(gaps.at("std")), "[1.0,null,1.0]");
  EXPECT_EQ(json::write_compact(gaps.at("intervals").at("0.5").at("upper")), "[2.5,null,2.5]");
  EXPECT_TRUE(gaps.at("period_note").is_null());
}

// A run of a later, shorter period is set against the same dates of the others, never
// against their first steps.
TEST_F(EnsembleSpread, ARunOfAnotherPeriodMeetsTheOthersOnItsOwnDates) {
  const std::string full = create_id("Full", "custom");
  // The flow equals the day's index, so each median tells which day was used. Matching by position
  // would pair day 0 with the late run and give 500 at the first step instead of 650.
  finish(full, hydrographs(400, [](std::size_t i) { return static_cast<double>(i); }));
  const std::string late = constant_run("Late", 1000.0, 50, 300);
  const auto answer = spread_ok(body({full, late}));
  const auto& stamps = answer.at("timestamps").as_array();
  ASSERT_EQ(stamps.size(), 50u);
  EXPECT_EQ(stamps.front().as_string(), day_text(300));
  EXPECT_EQ(stamps.back().as_string(), day_text(349));
  // Step 0 is day 300 of both: the full run's value there is 300.
  EXPECT_EQ(answer.at("median").at(0), (300.0 + 1000.0) / 2);
  EXPECT_EQ(answer.at("median").at(49), (349.0 + 1000.0) / 2);
  EXPECT_NE(answer.at("period_note").as_string().find("the 50 steps they all share, " + day_text(300) + " to " +
                                                      day_text(348)),
            std::string::npos);

  // Runs that share no date are refused, saying whose periods they are.
  const std::string early = constant_run("Early", 5.0, 20);
  // The late run covers rows 300 to 349 and the early one rows 0 to 19, so nothing is shared. The
  // periods are listed in the order of the request and end on the last day closed, 348 and 18.
  auto r = spread(body({late, early}));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"detail":"These scenario runs share no date: Late: )" + day_text(300) + " to " +
                        day_text(348) + "; Early: " + day_text(0) + " to " + day_text(18) +
                        R"(. Choose runs whose periods overlap to see their spread."})");
}

TEST_F(EnsembleSpread, TheMemberLimitAndTheRunsTakenFollowTheRequest) {
  const std::string a = constant_run("A", 1.0, 10);
  const std::string b = constant_run("B", 2.0, 10);
  const std::string c = constant_run("C", 6.0, 10);
  const std::string draft = create_id("Draft", "custom");
  const std::string gone = constant_run("Gone", 100.0, 10);
  // The record still says the run is finished, but its output is gone. Its flow of 100 would show
  // at once in a mean if it were counted.
  std::filesystem::remove_all(scenarios::output_dir(hub().projects(), scenarios::find(hub().projects(), gone)));

  // The means tell which runs were taken: 1, 2 and 6 give 3, the first two give 1.5. Limits of 0
  // and 1 are raised to 2. In the sixth case the draft, the missing output and the unknown id use
  // up no places, so the limit of 2 falls on the 6 and the 1, a mean of 3.5. Naming a run twice
  // makes two members of it.
  const struct {
    std::string body;
    int members;
    double mean;
  } cases[] = {
      {body({}), 3, 3.0},  // every run of the project
      {body({}, R"("max_members":null)"), 3, 3.0},
      {body({}, R"("max_members":500)"), 3, 3.0},
      {body({a, b, c}, R"("max_members":0)"), 2, 1.5},
      {body({a, b, c}, R"("max_members":1)"), 2, 1.5},
      {body({draft, gone, c, "nothing", a, b}, R"("max_members":2)"), 2, 3.5},
      {body({a, a}), 2, 1.0},  // the same run twice
  };
  for (const auto& t : cases) {
    const auto answer = spread_ok(t.body);
    EXPECT_EQ(answer.at("n_ensemble"), t.members) << t.body;
    EXPECT_DOUBLE_EQ(answer.at("mean").at(0).to_number<double>(), t.mean) << t.body;
  }

  // Made only now because the cases above that name no ids take the project's runs as they find
  // them. It is a finished run without a single row.
  const std::string empty = create_id("Empty", "custom");
  finish(empty, hydrographs(0, [](std::size_t) { return 1.0; }));
  // An unknown project is answered like one without runs, not with a 404. The last request gets
  // past the count of two members and fails later, on the missing rows, hence its different text.
  const struct {
    std::string body;
    int status;
    std::string answer;
  } refusals[] = {
      {body({a}), 400, kTooFew},
      {body({a, draft, gone, "nothing"}), 400, kTooFew},
      {R"({"project_id":"no-such-project"})", 400, kTooFew},
      {body({a, empty}), 400, R"({"detail":"Scenario hydrographs are empty."})"},
  };
  for (const auto& t : refusals) {
    auto r = spread(t.body);
    EXPECT_EQ(r.status, t.status) << t.body;
    EXPECT_EQ(r.body, t.answer) << t.body;
  }
  // What the HTTP layer refuses before the handler runs.
  for (const char* bad : {R"({"scenario_ids":[]})", R"({"project_id":"p","max_members":-1})",
                          R"({"project_id":"p","confidence_levels":["0.9"]})"}) {
    auto r = spread(bad);
    EXPECT_EQ(r.status, 422) << bad << ": " << r.body;
  }
}

}  // namespace
}  // namespace tolvane::testing

// The scenario comparison against the real server: its own reading of the query, what a
// finished, failed or missing run shows, fit scores hidden for changed conditions, the
// thinned hydrograph, the best scenario per metric and the baseline of the latest run.
#include "scenario_analyses_support.hpp"

#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/scenarios/comparison.hpp"

#include <boost/json/value_from.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

// Both accessors throw on a value of another kind, so a missing list or a number among the strings
// ends the calling test with an exception rather than giving a shortened list.
std::vector<std::string> texts(const boost::json::value& v) {
  std::vector<std::string> out;
  for (const auto& e : v.as_array()) out.emplace_back(e.as_string());
  return out;
}

// Each test puts runs on disk through the inherited helpers, asks the server to compare them and
// reads the JSON answer. compare() gives the raw response, for tests of status and refusal text;
// compared() builds on it for tests that expect an answer; ids_query() writes the part of the
// query that both take. Entries come back in the order of the ids asked for, which is why the
// tests below address them by index.
class ScenarioCompare : public ScenarioRunsFixture {
 protected:
  // Everything asked for travels in the URL: the body is empty, and the query text is appended as
  // it stands, with its question mark and without any encoding added here.
  HttpResponse compare(const std::string& query) const { return server_.post_json("/api/scenarios/compare" + query, ""); }
  boost::json::object compared(const std::string& query) const {
    auto r = compare(query);
    EXPECT_EQ(r.status, 200) << query << ": " << r.body;
    // ASSERT macros can't be used in a function that returns a value, so a refusal is recorded by
    // EXPECT and an empty object is returned. The caller's first at() on it then throws, which
    // ends that test with the query and the body already printed.
    return r.status == 200 ? r.json().as_object() : boost::json::object{};
  }
  // The text ends in "&", so a caller can append "metrics=NSE" directly: ids a and b give
  // "?scenario_ids=a&scenario_ids=b&". Used without an addition, the last "&" leaves an empty
  // pair, which the server has to pass over. Ids are not percent-encoded, so they must hold plain
  // characters.
  static std::string ids_query(const std::vector<std::string>& ids) {
    std::string q = "?";
    for (const auto& id : ids) q += "scenario_ids=" + id + "&";
    return q;
  }
};

TEST_F(ScenarioCompare, TheQueryIsReadPairByPairWithKeysOfTheirOwnAndNeverRefused) {
  // An id counts when its key is right and its value isn't empty. The list holds no query at all,
  // a key without a value, another key, and two near misses of the bracket form; each must end in
  // the same refusal, byte for byte.
  for (const char* empty : {"", "?", "?scenario_ids=", "?scenario_ids", "?scenario_ids=&metrics=NSE", "?ids=a",
                            "?scenario_ids[=a&scenario_idsX=b"}) {
    auto r = compare(empty);
    EXPECT_EQ(r.status, 400) << empty;
    EXPECT_EQ(r.body, R"({"detail":"Select scenarios to compare."})") << empty;
  }
  const struct {
    // The ids are all unknown on purpose: the server repeats each one in a "not found" warning, so
    // the warnings show exactly how the query was split and decoded without any run being made.
    std::string query;
    // One warning per id, in query order, repeats included. In the fourth case "+" becomes a
    // space, "%2B" a plus, and "%2541" is decoded once, to "%41" and not on to "A"; the later "="
    // belongs to the value, and broken escapes stay as typed. In the last, the byte FF is not
    // valid UTF-8 and turns into U+FFFD. That escape takes exactly four hex digits, so the "a"
    // after it is the request's own letter.
    std::vector<std::string> warnings;
    // Names are matched without regard to case and answered in capitals, so "nse" and "NSE" give
    // NSE twice: repeats are kept. An empty "metrics=" counts as not given and brings back the
    // three defaults.
    std::vector<std::string> metrics;
  } cases[] = {
      {"?scenario_ids=a,b", {"Scenario a,b not found"}, {"NSE", "KGE", "RMSE"}},
      {"?scenario_ids%5B%5D=x&scenario_ids[]=y&scenario_ids[0]=z&scenario_ids[=no&metrics=nse&metrics=NSE",
       {"Scenario x not found", "Scenario y not found", "Scenario z not found"},
       {"NSE", "NSE"}},
      {"?metrics=&scenario_ids=a&include_hydrographs=0&&=&scenario_ids=a", {"Scenario a not found", "Scenario a not found"},
       {"NSE", "KGE", "RMSE"}},
      {"?scenario_ids=a+b%2Bc%2541=d&scenario_ids=%&scenario_ids=%4&scenario_ids=%zz&metrics=Kge",
       {"Scenario a b+c%41=d not found", "Scenario % not found", "Scenario %4 not found", "Scenario %zz not found"},
       {"KGE"}},
      {"?scenario_ids=%FFa&scenario_ids=%C3%A9&scenario_ids=..&scenario_ids=%2F",
       {"Scenario \uFFFDa not found", "Scenario \u00e9 not found", "Scenario .. not found", "Scenario / not found"},
       {"NSE", "KGE", "RMSE"}},
  };
  for (const auto& c : cases) {
    const auto full = compared(c.query);
    // Each listed metric has its direction (checked with the scores below).
    for (const auto& metric : c.metrics)
      EXPECT_TRUE(full.at("metric_directions").as_object().contains(metric)) << c.query << " " << metric;
    // The directions are left out by copying the other members, not by erasing one: a Boost.JSON
    // object keeps insertion order, while erase() may move its last member into the gap. The texts
    // compared next therefore pin the order of the members as well as their values.
    boost::json::object answer;
    for (const auto& kv : full)
      if (kv.key() != "metric_directions") answer[kv.key()] = kv.value();
    EXPECT_EQ(json::write_compact(answer),
              json::write_compact(boost::json::object{{"baseline", nullptr},
                                                      {"scenarios", boost::json::array{}},
                                                      {"metrics", boost::json::value_from(c.metrics)},
                                                      {"comparison_table", boost::json::array{}},
                                                      {"best_performers", boost::json::object{}},
                                                      {"other_files_note", nullptr},
                                                      {"warnings", boost::json::value_from(c.warnings)},
                                                      {"gauge", nullptr},
                                                      {"gauges", boost::json::array{}}}))
        << c.query;
  }
}

// LOG_NSE is computed on the days both flows are above zero: each run says how many those
// are, beside the score; the scores of every pair say nothing more.
TEST_F(ScenarioCompare, LogNseSaysTheDaysItIsComputedOn) {
  // The zero falls on days 1, 5, 9 and so on to 37, which is 10 of the 40, so LOG_NSE has 30 days
  // left. The second run has no zeros and keeps all 40, which shows that the count belongs to the
  // run and not to the request.
  const std::string dry = create_id("Dry spells", "custom");
  const std::string wet = create_id("Wet", "custom");
  // A simulated flow of zero on 10 of 40 days; the observations are all there.
  finish(dry, hydrographs(40, [](std::size_t i) { return i % 4 == 1 ? std::optional<double>(0.0) : seasonal(i); }, seasonal));
  finish(wet, hydrographs(40, seasonal, seasonal));
  const auto answer = compared(ids_query({dry, wet}) + "metrics=LOG_NSE&metrics=NSE");
  const auto& entries = answer.at("scenarios").as_array();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].at("metrics").at("LOG_NSE").is_number());
  // NSE was asked for as well but has no count here: the whole object is compared, so an added
  // member would fail the test.
  EXPECT_EQ(json::write_compact(entries[0].at("metric_counts")), R"({"LOG_NSE":30})");
  EXPECT_EQ(json::write_compact(entries[1].at("metric_counts")), R"({"LOG_NSE":40})");
}

// Each run is checked against the files the baseline ran on: a run made before the model
// was saved again is named, with what to do, and a run of unknown files is not judged.
TEST_F(ScenarioCompare, RunsMadeOnOtherModelFilesThanTheBaselineAreNamed) {
  const fs::path model = projects().model_dir(project_);
  write_text(model / "model.rvp", ":GlobalParameter HBV_BETA 2.5\n");
  const std::string before = create_id("Warm +2", "climate_change", R"({"temperature_delta": 2})");
  const std::string after = create_id("Decade", "custom");
  const std::string unknown = create_id("Old record", "custom");
  // The run is finished first and its record read back afterwards, so the value given here is the
  // one that stands. Saving an earlier copy of the record could undo what finish() stored.
  const auto run_on = [&](const std::string& id, std::optional<std::string> files) {
    finish(id, hydrographs(40, seasonal, seasonal));
    scenarios::Scenario s = scenarios::find(projects(), id);
    s.last_run_model_files = std::move(files);
    scenarios::save(projects(), s);
  };
  // The order of these steps is the test: the first fingerprint is taken while the file says 2.5
  // and the second after it says 3.44. The third run gets no fingerprint at all.
  run_on(before, scenarios::model_files_now(projects(), project_));
  write_text(model / "model.rvp", ":GlobalParameter HBV_BETA 3.44\n");  // the parameter saved
  run_on(after, scenarios::model_files_now(projects(), project_));
  run_on(unknown, std::nullopt);

  const auto answer = compared(ids_query({before, after, unknown}));
  // Each mark is compared as JSON text, so the null of a run without a fingerprint can't be
  // mistaken for a string: the quoted "other" and "same" stand beside a bare null.
  std::vector<std::string> marks;
  for (const auto& e : answer.at("scenarios").as_array()) marks.push_back(json::write_compact(e.at("model_files")));
  EXPECT_EQ(marks, (std::vector<std::string>{R"("other")", R"("same")", "null"}));
  const std::string note =
      "Warm +2 was made on other model files than the baseline's: the model was changed after that run, so it comes "
      "from another model. Run it again to compare on one model.";
  EXPECT_EQ(answer.at("other_files_note").as_string(), note);
  // The list holds this note and nothing else, so the run without a fingerprint adds no warning of
  // its own.
  EXPECT_EQ(texts(answer.at("warnings")), (std::vector<std::string>{note}));

  // Rewriting the file is the only change between the two requests, yet the second run moves from
  // "same" to "other": the marks are worked out anew for each comparison. With two names the
  // sentence takes its plural form throughout, which is why its whole text is compared again.
  write_text(model / "model.rvp", ":GlobalParameter HBV_BETA 4\n");
  EXPECT_EQ(compared(ids_query({before, after})).at("other_files_note").as_string(),
            "Warm +2 and Decade were made on other model files than the baseline's: the model was changed after those "
            "runs, so they come from another model. Run them again to compare on one model.");
}

TEST_F(ScenarioCompare, ScoresRankTheRunsWhileChangedConditionsShowOnlyTheirFlows) {
  // Long enough that the hydrograph must be thinned: the answer may hold at most 801 points, as
  // checked below.
  constexpr std::size_t kSteps = 3000;
  // Days 3, 13, 23 and so on have no observation, 300 of the 3000. The scores must pass over them,
  // and the thinned line must carry them as nulls.
  auto observed = [](std::size_t i) { return i % 10 == 3 ? std::nullopt : seasonal(i); };
  const std::string exact = create_id("Exact", "custom");
  const std::string wetter = create_id("Wetter", "custom");
  const std::string warm = create_id("Warm", "climate_change", R"({"temperature_delta": 2})");
  finish(exact, hydrographs(kSteps, seasonal, observed));
  // Thirty percent more flow on each day keeps the seasonal shape but worsens the scores, so this
  // run has to lose to the exact one in the ranking.
  finish(wetter, hydrographs(kSteps, [](std::size_t i) { return *seasonal(i) * 1.3; }, observed));
  finish(warm, hydrographs(kSteps, [](std::size_t i) { return *seasonal(i) + 1.0; }, observed));

  // The changed-climate run is asked for first, so it is entry 0, the exact run entry 1 and the
  // wetter one entry 2. The metric names mix cases on purpose; the answer has them in capitals.
  const auto answer =
      compared(ids_query({warm, exact, wetter}) + "metrics=nse&metrics=RMSE&metrics=LOG_NSE&metrics=pbias&metrics=MAE");
  EXPECT_EQ(json::write_compact(answer.at("warnings")), "[]");
  const auto& entries = answer.at("scenarios").as_array();
  ASSERT_EQ(entries.size(), 3u);

  const auto& climate = entries[0].as_object();
  // Compared as a list and not a set: the order of the members is part of what the test fixes, so
  // a new member of an entry has to be added here in its place.
  std::vector<std::string> keys;
  for (const auto& kv : climate) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "type", "parameters", "last_run_status", "last_error",
                                            "metrics", "metric_counts", "step_minutes", "fit_applicable", "fit_note",
                                            "flow_summary", "water_use",
                                            "period", "hydrograph", "model_files", "warnings"}));
  EXPECT_EQ(climate.at("type"), "climate_change");
  EXPECT_EQ(climate.at("last_run_status"), "complete");
  EXPECT_EQ(climate.at("fit_applicable"), false);
  EXPECT_EQ(climate.at("fit_note"),
            "Fit scores are hidden: this scenario changes the climate, land use or water use, so it isn't expected to "
            "match the historical observations. Compare its flows instead.");
  // The hidden scores are nulls under their own names, in the order asked for, so a reader can
  // still tell which metrics were requested.
  EXPECT_EQ(json::write_compact(climate.at("metrics")),
            R"({"NSE":null,"RMSE":null,"LOG_NSE":null,"PBIAS":null,"MAE":null})");
  ASSERT_TRUE(climate.at("flow_summary").is_object());
  // The run adds 1.0 to a seasonal flow that averages about 10, which gives the expected 11. The
  // flows are still summed up although the scores are hidden.
  EXPECT_NEAR(climate.at("flow_summary").at("mean").to_number<double>(), 11.0, 0.5);
  // "end" is the last row's stamp; "last_day" the day that row closes, the last one simulated.
  EXPECT_EQ(json::write_compact(climate.at("period")), R"({"start":"2000-01-01","end":")" + day_text(kSteps - 1) +
                                                           R"(","last_day":")" + day_text(kSteps - 2) + "\"}");
  EXPECT_TRUE(climate.at("water_use").is_null());

  // The long run is thinned, its three arrays kept in step; the observations come from
  // the run's own file where the model folder has none.
  const auto& h = climate.at("hydrograph").as_object();
  // The lower limit catches a line thinned down to almost nothing, the upper one a line not
  // thinned at all: the run has 3000 rows.
  const auto n = h.at("dates").as_array().size();
  EXPECT_GT(n, 100u);
  EXPECT_LE(n, 801u);
  EXPECT_EQ(h.at("simulated").as_array().size(), n);
  EXPECT_EQ(h.at("observed").as_array().size(), n);
  // Thinning must keep both ends, or the drawn line would stop short of the period given beside
  // it. The last simulated value is checked as well, so a kept date can't carry the value of
  // another day.
  EXPECT_EQ(h.at("dates").as_array().front(), "2000-01-01");
  EXPECT_EQ(h.at("dates").as_array().back().as_string(), day_text(kSteps - 1));
  EXPECT_DOUBLE_EQ(h.at("simulated").as_array().back().to_number<double>(), *seasonal(kSteps - 1) + 1.0);
  // Some but not all of the kept points lack an observation. None missing would mean that the gaps
  // had been skipped or filled; all missing would mean that the run's own observations weren't
  // read.
  std::size_t missing_observations = 0;
  for (const auto& o : h.at("observed").as_array()) missing_observations += o.is_null() ? 1 : 0;
  EXPECT_GT(missing_observations, 0u);
  EXPECT_LT(missing_observations, n);

  const auto& scored = entries[1].as_object();
  EXPECT_EQ(scored.at("fit_applicable"), true);
  EXPECT_TRUE(scored.at("fit_note").is_null());
  // Simulated and observed are the same numbers on each day that has an observation, so the score
  // is exactly 1; the days without one must not lower it.
  EXPECT_DOUBLE_EQ(scored.at("metrics").at("NSE").to_number<double>(), 1.0);
  // MAE was asked for, yet even a scored run answers null for it. Its name still appears in the
  // metrics and the directions, but not among the best performers.
  EXPECT_TRUE(scored.at("metrics").at("MAE").is_null());
  EXPECT_LT(entries[2].at("metrics").at("LOG_NSE").to_number<double>(), 1.0);

  // One row per entry: its metrics, then the scenario's name.
  const auto& table = answer.at("comparison_table").as_array();
  ASSERT_EQ(table.size(), 3u);
  // The expected row is built from the entry's own metrics with the name added last, so the table
  // is held to the same values and the same order as the entry without repeating the scores here.
  auto row = entries[2].at("metrics").as_object();
  row["scenario"] = "Wetter";
  EXPECT_EQ(json::write_compact(table[2]), json::write_compact(row));

  // The exact run is best by every measure, LOG_NSE too (the larger is the better).
  const auto& best = answer.at("best_performers").as_object();
  std::vector<std::string> ranked;
  for (const auto& kv : best) ranked.emplace_back(kv.key());
  EXPECT_EQ(ranked, (std::vector<std::string>{"NSE", "RMSE", "LOG_NSE", "PBIAS"}));
  for (const auto& kv : best) EXPECT_EQ(kv.value().at("scenario"), "Exact") << kv.key();
  EXPECT_DOUBLE_EQ(best.at("LOG_NSE").at("value").to_number<double>(), 1.0);
  // The interface labels each metric as the ranking reads it.
  EXPECT_EQ(json::write_compact(answer.at("metric_directions")),
            R"({"NSE":"higher","RMSE":"lower","LOG_NSE":"higher","PBIAS":"closest_to_zero","MAE":"lower"})");

  // No hydrographs when asked so, by the first value given.
  for (const char* off : {"include_hydrographs=false&include_hydrographs=1", "include_hydrographs=&include_hydrographs=0"}) {
    const auto without = compared(ids_query({warm}) + off);
    EXPECT_TRUE(without.at("scenarios").at(0).at("hydrograph").is_null()) << off;
    // The two parts leave the line out differently: an entry keeps the key "hydrograph" with null,
    // while a baseline that exists has no such key. The baseline itself may be null, but its key
    // must be there.
    const auto* base = without.if_contains("baseline");
    ASSERT_NE(base, nullptr) << off;
    EXPECT_TRUE(base->is_null() || !base->as_object().contains("hydrograph")) << json::write_compact(*base);
  }
  // These leave the hydrographs on: "False" with a capital and "no" are not read as off, and a
  // blank value counts as not given.
  for (const char* on : {"include_hydrographs=False", "include_hydrographs=no", "include_hydrographs="}) {
    const auto with = compared(ids_query({warm}) + on);
    EXPECT_TRUE(with.at("scenarios").at(0).at("hydrograph").is_object()) << on;
  }
}

// Thinned each on its own, long runs keep points on different days, and a tooltip over one
// run's point finds no other run there: every run is thinned on one set of dates.
TEST_F(ScenarioCompare, LongRunsAreThinnedOnTheBaselinesDates) {
  constexpr std::size_t kSteps = 3000;
  // Returns a flow with 50 added on each day whose index is a multiple of the given step. Peaks 37
  // days apart in one run and 53 in the other fall mostly on different days, so runs thinned by
  // their own shape would not keep the same dates.
  auto peaked = [](std::size_t every) {
    return [every](std::size_t i) { return i % every == 0 ? std::optional<double>(*seasonal(i) + 50.0) : seasonal(i); };
  };
  write_baseline(project_, hydrographs(kSteps, seasonal));
  const std::string wet = create_id("Wet", "custom");
  const std::string flashy = create_id("Flashy", "custom");
  finish(wet, hydrographs(kSteps, peaked(37)));
  finish(flashy, hydrographs(kSteps, peaked(53)));

  const auto answer = compared(ids_query({wet, flashy}));
  const auto& baseline_dates = answer.at("baseline").at("hydrograph").at("dates");
  EXPECT_LE(baseline_dates.as_array().size(), 801u);
  EXPECT_GT(baseline_dates.as_array().size(), 100u);
  for (const auto& entry : answer.at("scenarios").as_array())
    EXPECT_EQ(json::write_compact(entry.at("hydrograph").at("dates")), json::write_compact(baseline_dates))
        << entry.at("name");
  // Each run's values are its own on those dates.
  const auto& flashy_line = answer.at("scenarios").at(1).at("hydrograph").as_object();
  const auto& dates = flashy_line.at("dates").as_array();
  // Turns a date back into its step, so that each kept point can be checked against the function
  // that made it. A date outside the run isn't in the map, and at() throws.
  std::map<std::string, std::size_t, std::less<>> day_of;
  for (std::size_t i = 0; i < kSteps; ++i) day_of[day_text(i)] = i;
  for (std::size_t k = 0; k < dates.size(); ++k) {
    const std::size_t i = day_of.at(std::string(dates[k].as_string()));
    // The value must equal the generated one for that day: thinning picks points of the run, and
    // neither averages its neighbours nor borrows the baseline's value.
    EXPECT_DOUBLE_EQ(flashy_line.at("simulated").at(k).to_number<double>(), *peaked(53)(i)) << dates[k];
  }
}

TEST_F(ScenarioCompare, RunsThatCantBeShownSayWhyInTheirEntryAndUnderTheirNameAtTheTop) {
  const std::string boom = create_id("Boom", "custom");
  const std::string blank = create_id("Blank", "custom");
  const std::string gone = create_id("Gone", "custom");
  const std::string draft = create_id("Draft", "custom");
  const std::string unobserved = create_id("Unobserved", "custom");
  // The two error texts differ in what is left once the blanks are trimmed: "boom" is quoted in
  // the warning, while the second has nothing left and gets the general advice instead.
  fail(boom, "  boom \n");
  fail(blank, " \t ");
  finish(gone, hydrographs(5, seasonal));
  // The folder goes after the run was recorded as finished, so the record and the disk disagree.
  // The entry must then speak of missing output and not of a scenario that was never run.
  fs::remove_all(scenarios::output_dir(hub().projects(), scenarios::find(hub().projects(), gone)));
  finish(unobserved, hydrographs(30, seasonal));

  // Six ids give five entries: the unknown one has no entry, only a warning at the top, which
  // keeps its place between those of its neighbours. The texts in "own" are therefore indexed by
  // entry and not by requested id.
  const auto answer = compared(ids_query({boom, blank, gone, draft, "nothing", unobserved}));
  const std::vector<std::string> own = {"Last run failed: boom",
                                        "Last run failed \u2014 check its batch job, then run it again.",
                                        "Its run output is missing \u2014 run it again from Batch.",
                                        "Not run yet \u2014 run it from Batch first.",
                                        "No observed flow overlaps this run, so fit metrics can't be computed."};
  const auto& entries = answer.at("scenarios").as_array();
  ASSERT_EQ(entries.size(), 5u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(texts(entries[i].at("warnings")), std::vector<std::string>{own[i]});
    EXPECT_EQ(json::write_compact(entries[i].at("metrics")), R"({"NSE":null,"KGE":null,"RMSE":null})");
  }
  EXPECT_EQ(texts(answer.at("warnings")),
            (std::vector<std::string>{"Boom: " + own[0], "Blank: " + own[1], "Gone: " + own[2], "Draft: " + own[3],
                                      "Scenario nothing not found", "Unobserved: " + own[4]}));
  // The stored error text is shown as it stands, and only for a failed run.
  EXPECT_EQ(entries[0].at("last_error"), "  boom \n");
  EXPECT_EQ(entries[1].at("last_error"), " \t ");
  EXPECT_TRUE(entries[3].at("last_error").is_null());
  EXPECT_TRUE(entries[3].at("last_run_status").is_null());
  // The first four entries have no readable output, so all that is drawn from it is null. The
  // fifth has output and lacks only observations, so its flows are still shown.
  for (std::size_t i = 0; i < 4; ++i) {
    for (const char* key : {"flow_summary", "water_use", "period", "hydrograph"})
      EXPECT_TRUE(entries[i].at(key).is_null()) << i << " " << key;
  }
  // A short run keeps every point; without observations anywhere they are all null.
  const auto& h = entries[4].at("hydrograph");
  EXPECT_EQ(h.at("dates").as_array().size(), 30u);
  // The round brackets matter: they make an array of 30 nulls, where braces would make one of two
  // elements, the number 30 and a null.
  EXPECT_EQ(json::write_compact(h.at("observed")), json::write_compact(boost::json::array(30, nullptr)));
  EXPECT_TRUE(entries[4].at("flow_summary").is_object());
  // With no score in any run the answer is an empty object, not null and not a list of metrics
  // without a winner.
  EXPECT_TRUE(answer.at("best_performers").as_object().empty());
}

TEST_F(ScenarioCompare, TheBaselineIsTheFirstFoundScenariosProjectsLatestRun) {
  const std::string other_project = new_project("Elsewhere");
  const std::string here = create_id("Here", "custom");
  const std::string there = create_id("There", "custom", "null", other_project);
  // Only the second project gets a run, so the two requests below differ in nothing but the order
  // of the ids, and that order alone decides whether there is a baseline.
  write_baseline(other_project, hydrographs(40, seasonal));

  // The first found scenario's project has no run: no baseline, though the other's has.
  EXPECT_TRUE(compared(ids_query({"missing", here, there})).at("baseline").is_null());

  // The unknown id comes first again and is passed over: the project is taken from the first id
  // that names a scenario, here the one in the other project.
  const auto answer = compared(ids_query({"missing", there, here}));
  const auto& baseline = answer.at("baseline").as_object();
  EXPECT_EQ(baseline.at("name"), "Baseline (latest project run)");
  EXPECT_TRUE(baseline.at("flow_summary").is_object());
  // Forty daily rows from 1 January reach 9 February; that last row closes 8 February, which is
  // the last day simulated.
  EXPECT_EQ(json::write_compact(baseline.at("period")), R"({"start":"2000-01-01","end":"2000-02-09","last_day":"2000-02-08"})");
  std::vector<std::string> keys;
  for (const auto& kv : baseline) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "flow_summary", "period", "hydrograph"}));
  // Its own flow, the line the scenarios' hydrographs are drawn against.
  const auto& line = baseline.at("hydrograph");
  EXPECT_EQ(line.at("dates").as_array().size(), 40u);
  EXPECT_EQ(line.at("dates").as_array().front().as_string(), "2000-01-01");
  EXPECT_EQ(line.at("simulated").as_array().size(), 40u);

  // A latest run without any flow value gives no baseline either.
  write_baseline(other_project, hydrographs(40, [](std::size_t) { return std::nullopt; }));
  EXPECT_TRUE(compared(ids_query({there})).at("baseline").is_null());
}

TEST_F(ScenarioCompare, AFinishedRunWhoseProjectHasNoModelFolderFailsTheWholeComparison) {
  const std::string unrun = create_id("Unrun", "custom");
  const std::string done = create_id("Done", "custom");
  finish(done, hydrographs(20, seasonal));
  // The path is cleared after the run was finished, so the scenario still counts as complete while
  // its project has lost its folder.
  project_store::Project p = projects().load(project_);
  p.workspace_path.reset();
  projects().save(p);

  // A run not made yet needs no model folder; a finished one does.
  EXPECT_EQ(compared(ids_query({unrun})).at("scenarios").as_array().size(), 1u);
  // The refusal takes the place of the whole answer. The unrun scenario, which was answered on its
  // own just before, gets no entry here, unlike the runs above whose trouble stays in their own
  // warnings.
  auto r = compare(ids_query({unrun, done}));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"detail":"Project has no workspace path"})");
}

TEST_F(ScenarioCompare, RealRavenOutputIsScoredAsRavenScoresIt) {
  // This has to come before the next line, which dereferences the fixture folder without a check
  // of its own.
  TOLVANE_REQUIRE_FIXTURES();
  const auto run = *fixtures_dir() / "raven-output" / "Salmon_GR4J";
  const std::string id = create_id("Salmon", "custom");
  // One Raven output serves as both the scenario's run and the project's latest run. Period and
  // flow summary must then agree to the last character, although one is read for an entry and the
  // other for the baseline.
  finish_with_folder(id, run);
  write_baseline(project_, hydrograph_csv::read_utf8_text(run / "Hydrographs.csv"));

  const auto answer = compared(ids_query({id}) + "metrics=NSE&metrics=RMSE");
  const auto& entry = answer.at("scenarios").at(0);
  // The expected scores are written to six significant digits, so they are compared at that
  // precision and not as exact doubles.
  EXPECT_AS_RAVEN_PRINTS(entry.at("metrics").at("NSE").to_number<double>(), 0.511214);
  EXPECT_AS_RAVEN_PRINTS(entry.at("metrics").at("RMSE").to_number<double>(), 32.8827);
  EXPECT_EQ(json::write_compact(entry.at("period")), json::write_compact(answer.at("baseline").at("period")));
  EXPECT_EQ(entry.at("period").at("start"), "1954-01-01");
  EXPECT_EQ(json::write_compact(entry.at("flow_summary")), json::write_compact(answer.at("baseline").at("flow_summary")));
  const auto& h = entry.at("hydrograph");
  EXPECT_LE(h.at("dates").as_array().size(), 801u);
  EXPECT_EQ(h.at("observed").as_array().size(), h.at("dates").as_array().size());
  // A single scored run is the best by default: ranking needs no second run to compare with.
  EXPECT_EQ(answer.at("best_performers").at("NSE").at("scenario"), "Salmon");
}

}  // namespace
}  // namespace tolvane::testing

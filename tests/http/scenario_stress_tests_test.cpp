// Stress-test results against the real server: members grouped by their key, the headers
// in order, one grid with its flow summaries and the baseline cell, the refusals, and the
// removal of a whole stress test, refused while a live batch still has a member to run.
#include "scenario_analyses_support.hpp"

#include "services/scenarios/comparison.hpp"

#include "support/scenario_hub_access.hpp"
#include "core/atomic_write.hpp"
#include "core/ids.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

// The tests create stress tests through the scenario route, then set up what can't be reached by
// asking: run outcomes, axes, model-file marks and damaged records go straight into the store, and
// a running batch goes straight into the hub. After that they look through the list, detail and
// delete routes, so each answer is checked against records the test wrote itself. A stress test
// has no record of its own here: it is the members that share a stress_group, and its key is read
// from one of them. The no-change cell gets no scenario, so a grid has one member fewer than its
// cells when it holds that cell.
std::vector<std::string> texts(const boost::json::value& v) {
  std::vector<std::string> out;
  for (const auto& e : v.as_array()) out.emplace_back(e.as_string());
  return out;
}

// Adds to the shared fixture the calls and shortcuts for stress tests. list() expects a 200 and
// answers the parsed array, while detail() and remove() hand back the whole response, since the
// tests also use them for refusals.
class StressTests : public ScenarioRunsFixture {
 protected:
  // Creates a stress test; answers its member ids.
  std::vector<std::string> stress_test(const std::string& name, const std::string& temperatures,
                                       const std::string& factors) {
    // The axes are JSON text pasted into the request, so "[0, 2]" and "[1, 1.2]" make four cells.
    // The 0 and 1 cell is the baseline, which leaves three members.
    auto s = create(name, "climate_change",
                    R"({"stress_grid": {"temperature_deltas": )" + temperatures + R"(, "precipitation_factors": )" +
                        factors + "}}");
    // A refused create gives an empty list here, so callers assert the size before they index into
    // it.
    return s.contains("ensemble_member_ids") ? texts(s.at("ensemble_member_ids")) : std::vector<std::string>{};
  }
  std::string group_of(const std::string& member) const {
    // The key is kept in each member's own parameters, so any member of the stress test will do.
    return std::string(scenarios::find(hub().projects(), member).parameters.at("stress_group").as_string());
  }
  std::string query() const { return "?project_id=" + project_; }
  boost::json::value list() const {
    auto r = server_.get("/api/scenarios/stress-tests" + query());
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
  }
  HttpResponse detail(const std::string& group) const {
    return server_.get("/api/scenarios/stress-tests/" + group + query());
  }
  HttpResponse remove(const std::string& group) const {
    return server_.del("/api/scenarios/stress-tests/" + group + query());
  }
  // Sets both grid axes of every member.
  void set_axes(const std::vector<std::string>& members, const std::string& temperatures,
                const std::string& factors) const {
    // The axes are written to the store past the create route, so a test can plant values such as
    // {} or texts. Every member gets the same axes, so no two members disagree about their grid.
    // Their own temperature and precipitation changes stay as they were.
    for (const auto& id : members) {
      scenarios::Scenario s = scenarios::find(hub().projects(), id);
      s.parameters.as_object()["stress_temperature_deltas"] = json::parse(temperatures);
      s.parameters.as_object()["stress_precipitation_factors"] = json::parse(factors);
      scenarios::save(hub().projects(), s);
    }
  }
  // A live batch whose jobs run the given scenarios with the given job states, with no task
  // behind it: the test takes it out again, since the test server waits for live batches.
  std::string live_batch(const std::vector<std::pair<std::string, std::string>>& jobs) const {
    scenarios::Batch b;
    b.batch_id = ids::new_uuid();
    b.project_id = project_;
    for (const auto& [scenario, status] : jobs) {
      scenarios::BatchJob job;
      job.job_id = ids::new_uuid();
      job.scenario_id = scenario;
      job.project_id = project_;
      job.status = status;
      b.jobs.push_back(std::move(job));
    }
    // The batch is passed without a move because its batch_id is still read below, as the key in
    // the hub and as the answer. The caller needs that key to erase the entry.
    scenarios::LiveBatch entry{std::make_shared<scenarios::GuardedBatch>(b), concurrency::CancelToken()};
    scenarios::HubTestAccess::live_batches(hub()).insert_or_assign(b.batch_id, std::move(entry));
    return b.batch_id;
  }
  // Counts every entry, stress-test members and other scenarios alike. The iterator throws when
  // the folder is missing, so a test calls this only after it has created a scenario.
  std::size_t scenario_folders() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(projects().state_dir(project_) / "scenarios")) ++n;
    return n;
  }
};

TEST_F(StressTests, GroupsListNewestFirstWithTheirMembersCountedAndTimed) {
  EXPECT_EQ(json::write_compact(list()), "[]");
  const auto older = stress_test("Heat", "[0, 2]", "[1, 1.2]");
  ASSERT_EQ(older.size(), 3u);
  // Neither a number nor a null marks a stress test.
  for (const char* mark : {"5", "null"}) {
    // The mark is written over a scenario made in the ordinary way. If either 5 or null counted as
    // a group, the list below would hold more than its two headers.
    scenarios::Scenario single = scenarios::find(hub().projects(), create_id("Single", "climate_change", R"({"temperature_delta": 1})"));
    single.parameters.as_object()["stress_group"] = json::parse(mark);
    scenarios::save(hub().projects(), single);
  }
  const auto newer = stress_test("Dry", "[1]", "[0.8]");
  ASSERT_EQ(newer.size(), 1u);

  finish(older[0], hydrographs(400, seasonal));
  fail(older[1], "boom");
  // The failed member's run was recorded last, so its time is the one the header must show for the
  // whole group.
  const timefmt::TimePoint last_run = scenarios::find(hub().projects(), older[1]).last_run_at.value();

  const auto headers = list().as_array();
  ASSERT_EQ(headers.size(), 2u);
  const auto& dry = headers[0].as_object();
  const auto& heat = headers[1].as_object();
  // Keys are gathered in the order the answer gives them and compared as a list, so a change of
  // order fails as surely as a missing key.
  std::vector<std::string> keys;
  for (const auto& kv : heat) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"group", "name", "created_at", "last_run_at", "temperature_deltas",
                                            "precipitation_factors", "scenario_ids", "run_count", "complete_count",
                                            "failed_count"}));
  EXPECT_EQ(dry.at("name"), "Dry");
  EXPECT_TRUE(dry.at("last_run_at").is_null());
  EXPECT_EQ(dry.at("run_count"), 1);
  EXPECT_EQ(heat.at("group").as_string(), group_of(older[0]));
  EXPECT_EQ(heat.at("name"), "Heat");
  // The members of one stress test share a single creation time, so the third member, which hasn't
  // run, serves as well as the others.
  EXPECT_EQ(heat.at("created_at").as_string(),
            timefmt::format(scenarios::find(hub().projects(), older[2]).created_at, timefmt::Offset::Z, timefmt::Fraction::Auto));
  EXPECT_EQ(heat.at("last_run_at").as_string(), timefmt::format(last_run, timefmt::Offset::Z, timefmt::Fraction::Auto));
  // The axes were sent as whole numbers and come back as doubles: [0, 2] is listed as [0.0,2.0].
  EXPECT_EQ(json::write_compact(heat.at("temperature_deltas")), "[0.0,2.0]");
  EXPECT_EQ(json::write_compact(heat.at("precipitation_factors")), "[1.0,1.2]");
  // Compared as sets, because the order of the ids in a header isn't part of what is checked.
  const auto listed_ids = texts(heat.at("scenario_ids"));
  EXPECT_EQ(std::set<std::string>(listed_ids.begin(), listed_ids.end()), std::set<std::string>(older.begin(), older.end()));
  // run_count is the number of members, not of runs made: one completed, one failed and one never
  // started give 3, and the last of these is in neither of the other counts.
  EXPECT_EQ(heat.at("run_count"), 3);
  EXPECT_EQ(heat.at("complete_count"), 1);
  EXPECT_EQ(heat.at("failed_count"), 1);
}

// A cell run before the model was saved again is no surface of the model as it is now: the
// cell and the note say which.
TEST_F(StressTests, CellsRunOnOtherModelFilesThanTheBaselineAreNamed) {
  const fs::path model = projects().model_dir(project_);
  write_text(model / "model.rvp", ":GlobalParameter HBV_BETA 2.5\n");
  const auto members = stress_test("Heat", "[1, 2]", "[1]");
  ASSERT_EQ(members.size(), 2u);
  // Completes a member and stamps it with the model files as they stand at that moment. The record
  // is read after finish(), so that saving it again keeps the outcome finish() stored.
  const auto run_on = [&](const std::string& id) {
    finish(id, hydrographs(40, seasonal));
    scenarios::Scenario s = scenarios::find(projects(), id);
    s.last_run_model_files = scenarios::model_files_now(projects(), project_);
    scenarios::save(projects(), s);
  };
  run_on(members[0]);
  // The edit falls between the two runs. The first member keeps the mark of 2.5, while the second
  // is stamped with 3.44, which is also what the folder holds when the grid is asked for. No
  // project run is written in this test, so the members are measured against the model as it
  // stands.
  write_text(model / "model.rvp", ":GlobalParameter HBV_BETA 3.44\n");
  run_on(members[1]);

  auto r = detail(group_of(members[0]));
  ASSERT_EQ(r.status, 200) << r.body;
  const auto answer = r.json();
  // Keyed by scenario id. The baseline cell has a null id and is passed over, and a member without
  // a cell would read as an empty text below and fail there.
  std::map<std::string, std::string> marks;
  for (const auto& cell : answer.at("cells").as_array())
    if (cell.at("scenario_id").is_string())
      marks[std::string(cell.at("scenario_id").as_string())] = json::write_compact(cell.at("model_files"));
  EXPECT_EQ(marks[members[0]], R"("other")");
  EXPECT_EQ(marks[members[1]], R"("same")");
  const std::string name(scenarios::find(projects(), members[0]).name);
  EXPECT_EQ(answer.at("other_files_note").as_string(),
            name + " was made on other model files than the baseline's: the model was changed after that run, so it "
                   "comes from another model. Run it again to compare on one model.");
}

TEST_F(StressTests, TheGridShowsEachMembersRunAndTheBaselineInTheNoChangeCell) {
  const auto members = stress_test("Heat", "[0, 2]", "[1, 1.2]");
  ASSERT_EQ(members.size(), 3u);
  const std::string group = group_of(members[0]);
  finish(members[0], hydrographs(400, seasonal));
  fail(members[1], "boom");
  const std::string never_run = members[2];

  // Asks the server again on each call, so each answer shows the records and output as the test
  // has just changed them.
  auto cells_of = [&] {
    auto r = detail(group);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
  };
  auto answer = cells_of();
  EXPECT_TRUE(answer.at("baseline").is_null());
  auto cells = answer.at("cells").as_array();
  ASSERT_EQ(cells.size(), 4u);
  // Three member cells come first, in an order the test doesn't assume: each is matched by its id.
  // The last branch insists on the member that never ran, so a strange id can't slip through.
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& cell = cells[i];
    const std::string id(cell.at("scenario_id").as_string());
    const auto& parameters = scenarios::find(hub().projects(), id).parameters;
    EXPECT_EQ(cell.at("temperature_delta").to_number<double>(), parameters.at("temperature_delta").to_number<double>());
    // The axis was sent as [0, 2], yet a cell gives its change as a double even when it is a whole
    // number.
    EXPECT_TRUE(cell.at("temperature_delta").is_double());
    EXPECT_EQ(cell.at("baseline"), false);
    if (id == members[0]) {
      EXPECT_EQ(cell.at("status"), "complete");
      EXPECT_TRUE(cell.at("flow_summary").is_object());
      EXPECT_TRUE(cell.at("error").is_null());
    } else if (id == members[1]) {
      EXPECT_EQ(cell.at("status"), "failed");
      EXPECT_EQ(cell.at("error"), "boom");
      EXPECT_TRUE(cell.at("flow_summary").is_null());
    } else {
      EXPECT_EQ(id, never_run);
      EXPECT_EQ(cell.at("status"), "draft");
      EXPECT_TRUE(cell.at("flow_summary").is_null());
    }
  }
  // The baseline cell comes after the members and is there even without a project run, marked
  // "missing". The raw strings need their x delimiter because the text itself holds a closing
  // bracket followed by a quote, which would end a plain one.
  EXPECT_EQ(json::write_compact(cells[3]),
            R"x({"temperature_delta":0.0,"precipitation_factor":1.0,"scenario_id":null,)x"
            R"x("name":"Baseline (latest project run)","status":"missing","error":null,"flow_summary":null,)x"
            R"x("baseline":true,"model_files":null})x");

  // With a latest project run the baseline cell shows its flows; a completed member whose
  // output was removed shows none.
  write_baseline(project_, hydrographs(400, seasonal));
  // Only the output folder goes; the record still says the run completed. That is why the status
  // below stays "complete" while the flows are null.
  fs::remove_all(scenarios::output_dir(hub().projects(), scenarios::find(hub().projects(), members[0])));
  answer = cells_of();
  ASSERT_TRUE(answer.at("baseline").is_object());
  cells = answer.at("cells").as_array();
  EXPECT_EQ(cells[3].at("status"), "complete");
  EXPECT_EQ(json::write_compact(cells[3].at("flow_summary")), json::write_compact(answer.at("baseline")));
  for (const auto& cell : cells)
    if (cell.at("scenario_id").is_string() && cell.at("scenario_id").as_string() == members[0]) {
      EXPECT_EQ(cell.at("status"), "complete");
      EXPECT_TRUE(cell.at("flow_summary").is_null());
    }

  // The no-change cell is on the grid within 1e-9 on both axes, and only for numbers.
  const struct {
    const char* temperatures;
    const char* factors;
    bool baseline;
  } grids[] = {
      {"[0.0000000005, 2]", "[1.0000000005]", true}, {"[-0.0000000009]", "[0.9999999991]", true},
      {"[0.000000002, 2]", "[1]", false},            {"[0]", "[1.000000002, 1.2]", false},
      {R"(["0", 2])", "[1]", false},                 {"[0]", R"(["1", null])", false},
      {"{}", "[1]", false},
  };
  for (const auto& g : grids) {
    set_axes(members, g.temperatures, g.factors);
    const auto grid = cells_of();
    // Four cells are the three members and the baseline. 0.0000000005 is 5e-10 from 0 and
    // 1.0000000005 is 5e-10 from 1, both within 1e-9, so the first grid has its baseline cell;
    // 0.000000002 is 2e-9 away, so the third has not. The text "0" doesn't count as 0. The
    // members' cells stay at three throughout, since they come from the members and not from the
    // axes.
    EXPECT_EQ(grid.at("cells").as_array().size(), g.baseline ? 4u : 3u) << g.temperatures << " " << g.factors;
    EXPECT_TRUE(grid.as_object().contains("baseline"));
  }
}

TEST_F(StressTests, RequestsForWhatIsntThereAreRefusedWithTheirOwnTexts) {
  const auto members = stress_test("Heat", "[1]", "[1.1]");
  ASSERT_EQ(members.size(), 1u);
  // The two routes differ for an unknown project: reading says the project wasn't found, while
  // deleting says the stress test wasn't, even though the key belongs to a real one. Whole bodies
  // are compared, so the wording is fixed too.
  const struct {
    std::string method, target;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/api/scenarios/stress-tests/nope" + query(), 404, R"({"detail":"Stress test not found."})"},
      {"DELETE", "/api/scenarios/stress-tests/nope" + query(), 404, R"({"detail":"Stress test not found."})"},
      {"GET", "/api/scenarios/stress-tests?project_id=nope", 404, R"({"detail":"Project not found"})"},
      {"GET", "/api/scenarios/stress-tests/" + group_of(members[0]) + "?project_id=nope", 404,
       R"({"detail":"Project not found"})"},
      {"DELETE", "/api/scenarios/stress-tests/" + group_of(members[0]) + "?project_id=nope", 404,
       R"({"detail":"Stress test not found."})"},
  };
  for (const auto& c : cases) {
    auto r = server_.request(c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
  }
  for (const std::string method : {"GET", "DELETE"}) {
    // The key x belongs to no stress test, yet the answer is 400 and not 404: the missing
    // project_id is refused before the key is looked up.
    for (const std::string target : {"/api/scenarios/stress-tests", "/api/scenarios/stress-tests/x"}) {
      // DELETE on the list's own path is left out, so three pairs are sent.
      if (method == "DELETE" && target == "/api/scenarios/stress-tests") continue;
      auto r = server_.request(method, target);
      EXPECT_EQ(r.status, 400) << method << " " << target;
      EXPECT_NE(r.header("Content-Type").value_or("").find("text/plain"), std::string::npos) << r.body;
      EXPECT_NE(r.body.find("project_id"), std::string::npos) << r.body;
    }
  }
  // The one member is still on disk after all the refused deletes.
  EXPECT_EQ(scenario_folders(), 1u);
}

TEST_F(StressTests, ADeleteWaitsForTheLiveBatchesOfItsMembersAndRemovesOnlyTheirFolders) {
  const auto members = stress_test("Heat", "[1, 2]", "[1.1]");
  ASSERT_EQ(members.size(), 2u);
  const std::string group = group_of(members[0]);
  const std::string other = create_id("Other", "custom");

  // A member's job waiting in a running batch keeps every member in place.
  const std::string planted = live_batch({{other, "complete"}, {members[1], "pending"}});
  auto r = remove(group);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"detail":"This stress test is still running. Cancel its batch first."})");
  // Two members and the other scenario: the refusal comes before anything is removed, so the
  // member without a job is still there too.
  EXPECT_EQ(scenario_folders(), 3u);

  // Once the members' jobs are done, other scenarios' running jobs don't matter.
  scenarios::HubTestAccess::live_batches(hub()).for_each([&](const std::string&, const scenarios::LiveBatch& live) {
    // The states are swapped through the batch's guarded edit: the other scenario now runs and the
    // member is done. The batch is still live, so the delete below passes on its members' job
    // states and not on whether the batch has ended.
    live.batch->edit([&](scenarios::Batch& b) {
      for (auto& job : b.jobs) job.status = job.scenario_id == other ? "running" : "complete";
    });
  });
  r = remove(group);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"message":"Deleted 2 stress-test runs","deleted":2})");
  EXPECT_EQ(scenario_folders(), 1u);
  EXPECT_EQ(scenarios::find(hub().projects(), other).name, "Other");
  EXPECT_EQ(json::write_compact(list()), "[]");
  // With its members gone the key leads nowhere, since nothing but their records held it.
  EXPECT_EQ(detail(group).status, 404);
  scenarios::HubTestAccess::live_batches(hub()).erase(planted);
}

TEST_F(StressTests, ADamagedMembersIdNeverLeadsTheDeleteOutOfItsFolder) {
  const auto members = stress_test("Heat", "[1]", "[1.1]");
  ASSERT_EQ(members.size(), 1u);
  const std::string group = group_of(members[0]);
  const std::string other = create_id("Other", "custom");
  // This local has the same name as the scenarios namespace. Calls such as scenarios::find still
  // work below, because a name before :: is looked up only among namespaces and types.
  const fs::path scenarios = projects().state_dir(project_) / "scenarios";
  // A copy of the member's record in a folder of its own, its id damaged.
  for (const char* id : {"..", ".", ""}) {
    const fs::path folder = scenarios / (std::string("damaged") + (*id ? id : "-empty"));
    fs::create_directories(folder);
    std::string text = files::read_file(scenarios / members[0] / "scenario.json");
    // Only the first occurrence is replaced, which is the record's own "id", its first key. The
    // stress_group stays, so each copy still counts as a member.
    text.replace(text.find(members[0]), members[0].size(), id);
    files::atomic_write(folder / "scenario.json", text);
  }
  // The real member and its three copies. Without this the delete could pass simply because the
  // copies weren't taken for members.
  ASSERT_EQ(list().as_array().at(0).at("run_count"), 4);

  auto r = remove(group);
  EXPECT_EQ(r.status, 200) << r.body;
  // Only the real member is removed and counted. Joined to the scenarios folder, ".." would name
  // its parent, and "." or an empty id the folder itself, so the checks below look for the other
  // scenario, the copies and the project's metadata.
  EXPECT_EQ(r.body, R"({"message":"Deleted 1 stress-test runs","deleted":1})");
  EXPECT_FALSE(fs::exists(scenarios / members[0]));
  EXPECT_EQ(scenarios::find(hub().projects(), other).name, "Other");
  for (const char* folder : {"damaged..", "damaged.", "damaged-empty"})
    EXPECT_TRUE(fs::exists(scenarios / folder / "scenario.json")) << folder;
  EXPECT_TRUE(fs::exists(projects().registry_dir() / project_ / "metadata.json"));
}

}  // namespace
}  // namespace tolvane::testing

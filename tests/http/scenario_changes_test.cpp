// Changing scenarios through the real server: update, duplicate, combine and delete with
// their refusals in order, the live-batch checks, and the replacement-file upload and
// removal with their part rules, checks and entries.
#include "support/data_routes.hpp"
#include "core/file_env.hpp"
#include "support/json_fields.hpp"
#include "support/test_server.hpp"

#include "app_state.hpp"
#include "core/json.hpp"
#include "services/project_store/project_store.hpp"
#include "core/atomic_write.hpp"
#include "services/model_runner/runner.hpp"
#include "services/scenarios/apply.hpp"
#include "services/scenarios/records.hpp"
#include "services/scenarios/scenario_hub.hpp"
#include "support/scenario_hub_access.hpp"
#include "support/paths.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <fmt/format.h>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

// Drives the scenario and replacement-file requests through a running server and checks the reply,
// the stored record and the folders on disk. GoogleTest builds a fresh fixture per test, so each
// test starts with its own server and a new project made through the API. Some helpers go over
// HTTP as a client would; mark_run and put_live_batch change the hub's state in the same process,
// to set up what a real batch leaves behind or registers. A test usually creates scenarios, puts
// them in a state, sends the request it is about, then reads the record back.
class ScenarioChanges : public ::testing::Test {
 protected:
  // Must stay declared before project_: members are initialized in declaration order, and
  // project_'s initializer posts to this server.
  TestServer server_;
  std::string project_ = new_project("Basin");

  // The name is pasted into the JSON unescaped, so it must hold no quotes or backslashes. The
  // check is an EXPECT because ASSERT macros can't be used in a function that returns a value.
  std::string new_project(const std::string& name) {
    auto r = server_.post_json("/api/projects", R"({"name":")" + name + R"("})");
    EXPECT_EQ(r.status, 201) << r.body;
    return str(r.json(), "id");
  }
  scenarios::ScenarioHub& hub() const { return *server_.state().scenarios; }
  // An empty project means the fixture's own; a default argument can't name the non-static
  // project_, so the choice is made in the body. scenario_dir does the same.
  fs::path model_dir(const std::string& project = "") const {
    return server_.state().projects->model_dir(project.empty() ? project_ : project);
  }
  // Spells the path out from the store's root instead of asking the hub, so the tests also pin the
  // layout on disk, and it works for a scenario whose record is gone.
  fs::path scenario_dir(const std::string& id, const std::string& project = "") const {
    return server_.store() / "registry" / (project.empty() ? project_ : project) / "scenarios" / id;
  }

  // Takes the parameters as JSON text and expects the create to succeed. On a refusal it records a
  // failure and returns an empty id, so tests of refused creates post the body themselves.
  std::string create(const std::string& name, const std::string& type, const std::string& parameters = "{}",
                     const std::string& project = "") {
    json::object body{{"name", name}, {"scenario_type", type}, {"parameters", json::parse(parameters)},
                      {"base_project_id", project.empty() ? project_ : project}};
    auto r = server_.post_json("/api/scenarios/create", json::write_compact(body));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? str(r.json(), "id") : "";
  }
  // Reads the record back through the API, so the checks see what a client would see after the
  // change.
  json::object stored(const std::string& id) const {
    auto r = server_.get("/api/scenarios/" + id);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().as_object();
  }
  // As a batch run leaves it: complete, with output and run fields.
  void mark_run(const std::string& id) const {
    // Edits a copy of the record and saves it back; nothing changes for the server until the save
    // below.
    scenarios::Scenario s = scenarios::find(hub().projects(), id);
    s.status = "complete";
    s.last_run_status = "completed";
    s.last_output_path = scenarios::output_dir(hub().projects(), s).string();
    s.last_run_summary = "ran";
    s.last_error = "none";
    s.last_run_at = s.updated_at;
    s.last_run_inputs = {"model.rvt"};
    scenarios::save(hub().projects(), s);
    // Gives the output folder a real file, without which the later check that the folder is gone
    // would hold even if nothing had been removed.
    write_file(scenarios::output_dir(hub().projects(), s) / "Hydrographs.csv", "x");
  }
  // Call after mark_run, since the kept values compared here are the ones it wrote. Clearing
  // resets the status, the run status, the output path and the output folder, but keeps the
  // summary and the inputs of the last run as a record of it.
  void expect_cleared(const std::string& id) const {
    const auto s = stored(id);
    EXPECT_EQ(str(s, "status"), "draft");
    EXPECT_TRUE(s.at("last_run_status").is_null());
    EXPECT_TRUE(s.at("last_output_path").is_null());
    EXPECT_EQ(str(s, "last_run_summary"), "ran");
    EXPECT_EQ(s.at("last_run_inputs"), json::parse(R"(["model.rvt"])"));
    EXPECT_FALSE(fs::exists(scenario_dir(id) / "output"));
  }
  // A live batch holding one job of the scenario.
  std::string put_live_batch(const std::string& project, const std::string& status, const std::string& scenario = "",
                             const std::string& job_status = "pending") const {
    scenarios::Batch b;
    // The key is built from both statuses and the scenario, not the project. Two batches alike in
    // those three would share a key, and the second would replace the first through
    // insert_or_assign.
    b.batch_id = "batch-" + status + "-" + job_status + scenario;
    b.project_id = project;
    b.status = status;
    // Without a scenario the batch has no jobs, which is enough for the check that works on whole
    // projects.
    if (!scenario.empty()) {
      scenarios::BatchJob job;
      job.scenario_id = scenario;
      job.status = job_status;
      b.jobs.push_back(job);
    }
    // Copied out before the batch is moved into the map entry below. The caller gets it back to
    // erase the entry later.
    const std::string key = b.batch_id;
    scenarios::HubTestAccess::live_batches(hub()).insert_or_assign(key, scenarios::LiveBatch{std::make_shared<scenarios::GuardedBatch>(std::move(b)), concurrency::CancelToken()});
    return key;
  }
  HttpResponse combine(const std::string& body) const { return server_.post_json("/api/scenarios/combine", body); }
  // Sends the parts in the order given, which matters because the last part of a name is the one
  // used.
  HttpResponse upload(const std::string& id, const std::vector<FormPart>& parts) const {
    return server_.request("POST", "/api/scenarios/" + id + "/files", form_body(parts), kFormType);
  }
};

// Two edits of one scenario show the difference: the first has no parameters and leaves the
// results alone, the second brings new ones and clears them.
TEST_F(ScenarioChanges, UpdateKeepsABlankNameAndReplacementsAndClearsResultsOnlyForNewParameters) {
  const std::string id = create("Warm", "climate_change", R"({"temperature_delta": 1})");
  // The upload needs this file first: a target the model doesn't have is refused.
  write_file(model_dir() / "model.rvt", ":Gauge\n");
  ASSERT_EQ(upload(id, {text_part("target", "model.rvt"), file_part("new.rvt", ":Gauge\n")}).status, 200);
  // Has to follow the upload, which clears results itself and would undo the marked run.
  mark_run(id);
  const std::string before = str(stored(id), "updated_at");

  // A blank name counts as not given and the old one stays, while an empty description is a value
  // and is stored.
  auto renamed = server_.put_json("/api/scenarios/" + id, R"({"name": "  ", "description": ""})");
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(str(renamed.json(), "name"), "Warm");
  EXPECT_EQ(str(renamed.json(), "description"), "");
  EXPECT_EQ(str(renamed.json(), "status"), "complete");
  EXPECT_TRUE(fs::exists(scenario_dir(id) / "output" / "Hydrographs.csv"));
  // A scenario outside an ensemble lists itself as its sole member.
  EXPECT_EQ(renamed.json().at("ensemble_member_ids"), json::array{json::value(id)});
  EXPECT_NE(str(renamed.json(), "updated_at"), before);

  auto edited = server_.put_json("/api/scenarios/" + id,
                                 R"({"name": " Warmer ", "description": null, "parameters": {"temperature_delta": 2}})");
  ASSERT_EQ(edited.status, 200) << edited.body;
  EXPECT_EQ(str(edited.json(), "name"), "Warmer");
  EXPECT_EQ(str(edited.json(), "description"), "");
  // The request sent temperature_delta alone, yet replace_files comes back after it: the update
  // carries the stored replacements into the new parameters, so editing a number doesn't lose
  // uploaded files.
  const json::object p = edited.json().at("parameters").as_object();
  EXPECT_EQ(keys_of(p), (std::vector<std::string>{"temperature_delta", "replace_files"}));
  EXPECT_EQ(p.at("replace_files").as_array().size(), 1u);
  expect_cleared(id);

  // Refused parameters save nothing.
  auto refused = server_.put_json("/api/scenarios/" + id, R"({"name": "X", "parameters": {"period_start": "2001-01-01"}})");
  // The new name would be fine by itself. That it isn't stored shows the parameters are checked
  // before anything is saved.
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(str(stored(id), "name"), "Warmer");
  EXPECT_EQ(server_.put_json("/api/scenarios/nope", "{}").status, 404);
}

// A period outside the model's forcing is refused when the scenario is saved, with the
// forcing's span, not first in its batch; a scenario that replaces an .rvt may bring other
// forcing, so its period waits for the run.
TEST_F(ScenarioChanges, APeriodOutsideTheForcingIsRefusedOnSave) {
  // The span comes from the forcing's header line, as the block has no rows: 20819 daily values
  // from 1954-01-01 are 57 years of 365 days (20805) plus 14 leap days, which ends on 2010-12-31.
  write_file(model_dir() / "model.rvi", ":StartDate 1954-01-01 00:00:00\n:Duration 100\n");
  write_file(model_dir() / "model.rvt", ":MultiData\n1954-01-01 00:00:00 1.0 20819\n:Parameters PRECIP\n:EndMultiData\n");
  const std::string refusal =
      R"({"detail":"The forcing covers 1954-01-01 to 2010-12-31, so the period 2030-01-01 to 2035-12-31 can't run. )"
      R"(Pick dates inside it, or replace the forcing file."})";
  const json::object outside = json::parse(R"({"period_start": "2030-01-01", "period_end": "2035-12-31"})").as_object();
  const struct {
    const char* what;
    const char* type;
  } types[] = {{"a period scenario", "inputs"}, {"a climate change with a period", "climate_change"}};
  for (const auto& t : types) {
    json::object parameters = outside;
    // A climate change gets a delta of its own, so that the period is what the refusal is about.
    if (std::string_view(t.type) == "climate_change") parameters["temperature_delta"] = 2;
    json::object body{{"name", "Future"}, {"scenario_type", t.type}, {"parameters", parameters}, {"base_project_id", project_}};
    auto r = server_.post_json("/api/scenarios/create", json::write_compact(body));
    EXPECT_EQ(r.status, 400) << t.what;
    EXPECT_EQ(r.body, refusal) << t.what;
  }
  // 1960 to 1969 lies within 1954 to 2010, so this one is accepted. The edit that follows moves it
  // outside and must leave the stored dates as they were.
  const std::string inside = create("Sixties", "inputs", R"({"period_start": "1960-01-01", "period_end": "1969-12-31"})");
  auto edited = server_.put_json("/api/scenarios/" + inside, R"({"parameters": {"period_start": "2030-01-01", "period_end": "2035-12-31"}})");
  EXPECT_EQ(edited.status, 400);
  EXPECT_EQ(edited.body, refusal);
  EXPECT_EQ(str(stored(inside).at("parameters").as_object(), "period_start"), "1960-01-01");

  // With an .rvt replaced the forcing is the replacement's, known only when it runs.
  scenarios::Scenario s = scenarios::find(hub().projects(), inside);
  // Written straight into the record with no file uploaded: the entry for an .rvt is what lifts
  // the period check.
  s.parameters.as_object()["replace_files"] = json::parse(R"([{"target": "model.rvt", "file": "model.rvt"}])");
  scenarios::save(hub().projects(), s);
  // The same body was refused above. It names no replacements itself, so it passes on the strength
  // of the entry already stored.
  EXPECT_EQ(server_.put_json("/api/scenarios/" + inside, R"({"parameters": {"period_start": "2030-01-01", "period_end": "2035-12-31"}})").status, 200);
}

// The source has everything a copy must treat differently: membership of a stress group, results
// of a run, and a file in a subfolder.
TEST_F(ScenarioChanges, DuplicateMakesAStandaloneDraftWithTheFiles) {
  auto r = server_.post_json(
      "/api/scenarios/create",
      json::write_compact(json::object{{"name", "Stress"},
                                       {"scenario_type", "climate_change"},
                                       {"parameters", json::parse(R"({"stress_grid": {"temperature_deltas": [0, 1], "precipitation_factors": [1]}})")},
                                       {"base_project_id", project_}}));
  ASSERT_EQ(r.status, 200) << r.body;
  // The grid spans 2 x 1 = 2 combinations, and the reply's id is used as the group member to copy.
  const std::string member = str(r.json(), "id");
  write_file(scenario_dir(member) / "files" / "data" / "a.rvt", "bytes");
  mark_run(member);

  auto copy = server_.post_json("/api/scenarios/" + member + "/duplicate", "");
  ASSERT_EQ(copy.status, 200) << copy.body;
  const json::object c = copy.json().as_object();
  const std::string copy_id = str(c, "id");
  EXPECT_NE(copy_id, member);
  // Compared with the stored name rather than "Stress", since a member's name need not be the one
  // that was sent.
  EXPECT_EQ(str(c, "name"), str(stored(member), "name") + " (copy)");
  EXPECT_EQ(str(c, "status"), "draft");
  EXPECT_TRUE(c.at("ensemble_group").is_null());
  EXPECT_TRUE(c.at("last_run_summary").is_null());
  EXPECT_EQ(str(c, "created_at"), str(c, "updated_at"));
  // The keys must be absent, not just null. One left behind would still tie the copy to the group
  // it came from.
  for (const char* key : {"stress_group", "stress_name", "stress_temperature_deltas", "stress_precipitation_factors",
                          "ensemble_group", "member_index", "member_count", "stress_grid"})
    EXPECT_FALSE(c.at("parameters").as_object().contains(key)) << key;
  EXPECT_EQ(read_text(scenario_dir(copy_id) / "files" / "data" / "a.rvt"), "bytes");

  // The suffix is added without looking for an earlier one, so a copy of "X (copy)" is named "X
  // (copy) (copy)".
  auto again = server_.post_json("/api/scenarios/" + copy_id + "/duplicate", "");
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(str(again.json(), "name"), str(c, "name") + " (copy)");

  // Without a files folder the copy gets none.
  const std::string plain = create("Plain", "climate_change", R"({"temperature_delta": 1})");
  auto plain_copy = server_.post_json("/api/scenarios/" + plain + "/duplicate", "");
  ASSERT_EQ(plain_copy.status, 200);
  const std::string plain_copy_id = str(plain_copy.json(), "id");
  EXPECT_TRUE(fs::exists(scenario_dir(plain_copy_id) / "scenario.json"));
  EXPECT_FALSE(fs::exists(scenario_dir(plain_copy_id) / "files"));
  EXPECT_EQ(server_.post_json("/api/scenarios/missing/duplicate", "").status, 404);
}

// The refusals come first, then a combine that lists one scenario twice, to show how both values
// and files follow the order of the ids.
TEST_F(ScenarioChanges, CombineChecksInOrderAndCopiesTheFilesInOrder) {
  const std::string warm = create("Warm", "climate_change", R"({"temperature_delta": 1})");
  const std::string wet = create("Wet", "climate_change", R"({"precipitation_factor": 1.1})");
  const std::string land1 = create("Urban", "land_use", R"({"urbanization_percent": 5})");
  const std::string land2 = create("Forest", "land_use", R"({"land_use_changes": {"A": "B"}})");
  const std::string other = create("Elsewhere", "climate_change", R"({"temperature_delta": 1})", new_project("Other"));

  auto ids = [](std::initializer_list<std::string> list) {
    json::array a;
    for (const auto& i : list) a.emplace_back(i);
    return a;
  };
  auto body = [&](const std::string& name, json::array list) {
    return json::write_compact(json::object{{"name", name}, {"scenario_ids", std::move(list)}});
  };
  // Several of these bodies break more than one rule, and the message tells which check runs
  // first. Here the name is blank and there is a single id, and the name is reported.
  expect_detail(combine(body(" ", ids({warm}))), 400, "Give the combined scenario a name.");
  expect_detail(combine(body("C", ids({warm}))), 400, "Select two or more scenarios to combine.");
  // Holds an unknown id and a scenario of another project; the unknown id is reported first,
  // before projects are compared.
  expect_detail(combine(body("C", ids({warm, "missing", other}))), 404, "Scenario missing not found");
  expect_detail(combine(body("C", ids({warm, other}))), 400, "Combine scenarios of the same project.");
  // The two use different parameters, urbanization_percent and land_use_changes, but share the
  // land_use type, and that is enough to refuse them.
  expect_detail(combine(body("C", ids({land1, land2}))), 400,
                "\u201cUrban\u201d and \u201cForest\u201d both change land use. Combine at most one land-use scenario.");

  // With the ids warm, wet, warm, a.rvt is written as "warm a", then "wet a", then "warm a" again.
  // The repeat is what makes the final content differ from that of a plain warm, wet.
  write_file(scenario_dir(warm) / "files" / "a.rvt", "warm a");
  write_file(scenario_dir(warm) / "files" / "sub" / "b.rvt", "warm b");
  write_file(scenario_dir(wet) / "files" / "a.rvt", "wet a");
  auto r = combine(json::write_compact(
      json::object{{"name", " Both "}, {"description", "  "}, {"scenario_ids", ids({warm, wet, warm})}}));
  ASSERT_EQ(r.status, 200) << r.body;
  const json::object c = r.json().as_object();
  const std::string id = str(c, "id");
  EXPECT_EQ(str(c, "name"), "Both");
  EXPECT_TRUE(c.at("description").is_null());
  EXPECT_EQ(str(c, "scenario_type"), "custom");
  EXPECT_EQ(str(c, "status"), "draft");
  // Lists names, not ids, and keeps the repeat.
  EXPECT_EQ(c.at("parameters").at("combined_from"), json::parse(R"(["Warm","Wet","Warm"])"));
  // The deltas add up over the listed ids: 1 from each mention of Warm and none from Wet gives 2.
  EXPECT_DOUBLE_EQ(c.at("parameters").at("temperature_delta").as_double(), 2);
  // The last member's copy of a path wins.
  EXPECT_EQ(read_text(scenario_dir(id) / "files" / "a.rvt"), "warm a");
  EXPECT_EQ(read_text(scenario_dir(id) / "files" / "sub" / "b.rvt"), "warm b");

  auto described = combine(json::write_compact(
      json::object{{"name", "D"}, {"description", " two words "}, {"scenario_ids", ids({warm, wet})}}));
  ASSERT_EQ(described.status, 200);
  // The spaces are kept here, unlike in the name, which is trimmed; a description of nothing but
  // spaces became null above.
  EXPECT_EQ(str(described.json(), "description"), " two words ");
}

// Forces an error in the middle of copying the files, after the first member's have gone in, and
// checks that the new scenario is taken away again.
TEST_F(ScenarioChanges, ACopyThatFailsLeavesNoHalfCopiedScenario) {
  const std::string a = create("A", "climate_change", R"({"temperature_delta": 1})");
  const std::string b = create("B", "climate_change", R"({"temperature_delta": 1})");
  // "x" is a folder in the first member's files and a file in the second's.
  write_file(scenario_dir(a) / "files" / "x" / "y.rvt", "a");
  write_file(scenario_dir(b) / "files" / "x", "b");
  const auto before = scenarios::scenarios_for(hub().projects(), project_).size();
  auto r = combine(R"({"name": "C", "scenario_ids": [")" + a + R"(", ")" + b + R"("]})");
  EXPECT_EQ(r.status, 500) << r.body;
  // The records and the folders are counted separately, as a folder left without a usable record
  // might not show up among the scenarios.
  EXPECT_EQ(scenarios::scenarios_for(hub().projects(), project_).size(), before);
  std::size_t folders = 0;
  // Adds one per directory, as a bool counts as 0 or 1. The folders of the two members make 2.
  for (const auto& e : fs::directory_iterator(scenario_dir(a).parent_path())) folders += e.is_directory();
  EXPECT_EQ(folders, 2u);
}

TEST_F(ScenarioChanges, DeleteRefusesAScenarioALiveBatchStillRuns) {
  // These decode to "..", ".", "a\b" and "a/b". Joined to the scenarios folder, ".." would be the
  // project's own folder, so the ids must be turned down as not found before anything is removed;
  // the check after the loop confirms the project is still there.
  for (std::string bad : {"%2E%2E", "%2E", "a%5Cb", "a%2Fb"}) {
    auto r = server_.del("/api/scenarios/" + bad);
    EXPECT_EQ(r.status, 404) << bad << " " << r.body;
  }
  EXPECT_TRUE(fs::exists(server_.store() / "registry" / project_));
  expect_detail(server_.del("/api/scenarios/%2E%2E"), 404, "Scenario .. not found");

  const std::string id = create("Runs", "climate_change", R"({"temperature_delta": 1})");
  write_file(scenario_dir(id) / "files" / "a.rvt", "a");
  const auto pending = put_live_batch(project_, "running", id, "pending");
  expect_detail(server_.del("/api/scenarios/" + id), 400,
                "This scenario is part of a running batch. Cancel the batch first.");
  scenarios::HubTestAccess::live_batches(hub()).erase(pending);
  // Both batches are live when the delete is sent and neither blocks it: in the running one this
  // scenario's job is already complete, and the other is still queued.
  const auto finished = put_live_batch(project_, "running", id, "complete");
  const auto queued = put_live_batch(project_, "queued", id, "pending");  // delete doesn't count queued
  auto r = server_.del("/api/scenarios/" + id);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"message":"Scenario Runs deleted"})");
  EXPECT_FALSE(fs::exists(scenario_dir(id)));
  EXPECT_EQ(server_.del("/api/scenarios/" + id).status, 404);
  scenarios::HubTestAccess::live_batches(hub()).erase(finished);
  scenarios::HubTestAccess::live_batches(hub()).erase(queued);
}

// A batch registers its jobs under the project's gate. A delete that checked for live jobs
// outside it could pass its check, then remove the folder of a scenario whose job had
// just started and would write the record back at its end.
TEST_F(ScenarioChanges, DeleteWaitsForTheProjectGateAndSeesTheBatchRegisteredUnderIt) {
  const std::string id = create("Gated", "climate_change", R"({"temperature_delta": 1})");
  std::string live;
  // Declared outside the block on purpose. The destructor of a future from std::async waits for
  // its task; inside the block it would run before the gate is released if a step threw, and wait
  // forever for a delete that is itself waiting for the gate.
  std::future<HttpResponse> deleting;
  {
    const project_store::ProjectLock gate = server_.state().projects->hold_project(project_);
    // Sent from another thread because the request doesn't return while this one holds the gate.
    deleting = std::async(std::launch::async, [&] { return server_.del("/api/scenarios/" + id); });
    // The delete may reach its check now; under the gate it must not get past it.
    EXPECT_EQ(deleting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // Registered while the gate is still held, as a batch does it. A delete that had made its
    // check earlier, outside the gate, would have found no batch and answered 200 instead of the
    // refusal expected below.
    live = put_live_batch(project_, "running", id, "pending");
  }
  expect_detail(deleting.get(), 400, "This scenario is part of a running batch. Cancel the batch first.");
  EXPECT_TRUE(fs::exists(scenario_dir(id) / "scenario.json"));
  scenarios::HubTestAccess::live_batches(hub()).erase(live);
}

// Here a queued batch does block, unlike when a single scenario is deleted, and the answer is 409
// rather than 400. A batch of another project makes no difference.
TEST_F(ScenarioChanges, AProjectWithALiveBatchIsNotRemoved) {
  const auto key = put_live_batch(project_, "queued");
  auto refused = server_.del("/api/projects/" + project_);
  EXPECT_EQ(refused.status, 409) << refused.body;
  const auto elsewhere = put_live_batch("another", "running");
  scenarios::HubTestAccess::live_batches(hub()).erase(key);
  auto removed = server_.del("/api/projects/" + project_);
  EXPECT_EQ(removed.status, 200) << removed.body;
  scenarios::HubTestAccess::live_batches(hub()).erase(elsewhere);
}

// ---- replacement files ----

TEST_F(ScenarioChanges, UploadPartRulesAndCheckOrder) {
  // The refusals are tried in the order of the checks: the target part, the file part, the
  // scenario, the target's path, the target in the model, then the upload's content.
  const std::string id = create("Files", "inputs");
  write_file(model_dir() / "data" / "forcing.rvt", ":Gauge\n");
  // Exists in the model but is a folder, so as a target it must be refused like a missing file.
  fs::create_directories(model_dir() / "folder");

  expect_detail(upload(id, {}), 400, "Say which model file this replaces.");
  expect_detail(upload(id, {file_part("a.rvt", "x")}), 400, "Say which model file this replaces.");
  expect_detail(upload(id, {text_part("target", "data/forcing.rvt")}), 400, "No file was uploaded.");
  expect_detail(upload("missing", {text_part("target", "x"), file_part("a", "x")}), 404, "Scenario missing not found");
  expect_detail(upload(id, {text_part("target", "../x"), file_part("a", "x")}), 400,
                "\u201c../x\u201d isn't a file inside the model folder.");
  // The file is empty too, but the target is looked up first and is what gets reported.
  expect_detail(upload(id, {text_part("target", "nothing.rvt"), file_part("a", "")}), 400,
                "The model has no file nothing.rvt to replace.");
  expect_detail(upload(id, {text_part("target", "folder"), file_part("a", "x")}), 400,
                "The model has no file folder to replace.");
  expect_detail(upload(id, {text_part("target", "data/forcing.rvt"), file_part("a", "")}), 400,
                "The uploaded file is empty.");
  auto broken = server_.request("POST", "/api/scenarios/" + id + "/files", "--TolvaneFormBoundary7d1\r\nbroken",
                                kFormType);
  EXPECT_EQ(broken.status, 400);
  // Only the start of the message is compared, as the rest describes how the parsing failed.
  EXPECT_EQ(detail_of(broken).rfind("Upload failed: ", 0), 0u) << broken.body;
  // None of the refused uploads may leave a files folder behind.
  EXPECT_FALSE(fs::exists(scenario_dir(id) / "files"));

  // The last part of each name counts; a file part without a name is an "upload".
  auto r = upload(id, {text_part("target", "other"), text_part("target", "data\\forcing.rvt"),
                       file_part("first.rvt", ":Gauge\n# first\n"), {"file", ":Gauge\n# second\n", {}, {}},
                       text_part("note", "ignored")});
  ASSERT_EQ(r.status, 200) << r.body;
  const json::array entries = r.json().at("scenario").at("parameters").at("replace_files").as_array();
  ASSERT_EQ(entries.size(), 1u);
  const auto& e = entries[0].as_object();
  EXPECT_EQ(keys_of(e), (std::vector<std::string>{"target", "file", "original_name", "size", "uploaded_at", "warnings"}));
  // Sent as "data\forcing.rvt" and stored with a forward slash, so both spellings lead to one
  // entry and one file.
  EXPECT_EQ(str(e, "target"), "data/forcing.rvt");
  EXPECT_EQ(str(e, "file"), "data/forcing.rvt");
  EXPECT_EQ(str(e, "original_name"), "upload");
  // Counted in bytes from the part that won: 7 for the first line and 9 for the second, 16 in all.
  EXPECT_EQ(e.at("size").to_number<std::uint64_t>(), std::string(":Gauge\n# second\n").size());
  EXPECT_EQ(e.at("warnings"), r.json().at("warnings"));
  EXPECT_EQ(read_text(scenario_dir(id) / "files" / "data" / "forcing.rvt"), ":Gauge\n# second\n");
}

// An uploaded .rvt is read as Raven reads it: a block in another letter case is no forcing
// (Raven stops on the rows of a ":data"), so neither the variables the upload gives nor the
// span it covers come from it.
TEST_F(ScenarioChanges, AReplacementRvtIsCheckedAsRavenReadsIt) {
  // The run lasts 10 days from 2000-01-01. The upload's ":data" block declares 3 values and its
  // ":Data" block 10, so reading the wrong block would show up in the span.
  write_file(model_dir() / "model.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 10\n");
  write_file(model_dir() / "model.rvt", ":Data TEMP_AVE C\n 2000-01-01 00:00:00 1.0 10\n:EndData\n");
  const std::string id = create("Files", "inputs");
  auto r = upload(id, {text_part("target", "model.rvt"),
                       file_part("new.rvt", ":data TEMP_AVE C\n 2000-01-01 00:00:00 1.0 3\n:enddata\n"
                                            ":Data RAINFALL mm/d\n 2000-01-01 00:00:00 1.0 10\n:EndData\n")});
  ASSERT_EQ(r.status, 200) << r.body;
  // The whole list is compared. Had the lower-case block been read, TEMP_AVE would not be missing;
  // and with the span taken from RAINFALL's 10 values, nothing is said about the period.
  EXPECT_EQ(json::write_compact(r.json().at("warnings")),
            R"(["It doesn't have TEMP_AVE, which the current file provides."])");
}

TEST_F(ScenarioChanges, OneEntryPerTargetAndAListWhereTheStoredValueWasNone) {
  // The stored value is an object instead of a list. The first upload must start a list in its
  // place and not fail on it.
  const std::string id = create("Files", "inputs", R"({"replace_files": {"not": "a list"}})");
  write_file(model_dir() / "a.rvt", ":Gauge\n");
  write_file(model_dir() / "b.rvc", "x\n");
  mark_run(id);
  ASSERT_EQ(upload(id, {text_part("target", "a.rvt"), file_part("one.rvt", ":Gauge\n#1\n")}).status, 200);
  expect_cleared(id);
  ASSERT_EQ(upload(id, {text_part("target", "b.rvc"), file_part("b.rvc", "y\n")}).status, 200);
  // Replacing a target again drops its old entry and adds the new one at the end, so the list goes
  // from a, to a, b, to b, a.
  auto again = upload(id, {text_part("target", "a.rvt"), file_part("two.rvt", ":Gauge\n#2\n")});
  ASSERT_EQ(again.status, 200) << again.body;
  const json::array entries = again.json().at("scenario").at("parameters").at("replace_files").as_array();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(str(entries[0], "target"), "b.rvc");
  EXPECT_EQ(str(entries[1], "target"), "a.rvt");
  EXPECT_EQ(str(entries[1], "original_name"), "two.rvt");
  EXPECT_EQ(read_text(scenario_dir(id) / "files" / "a.rvt"), ":Gauge\n#2\n");
}

// A removal answers 200 and clears the results even if the target has no entry; the entries of
// other targets stay.
TEST_F(ScenarioChanges, RemovalClearsTheResultsEvenWhenNothingWasStored) {
  const std::string id = create("Files", "inputs");
  write_file(model_dir() / "a.rvt", ":Gauge\n");
  ASSERT_EQ(upload(id, {text_part("target", "a.rvt"), file_part("a.rvt", ":Gauge\n#1\n")}).status, 200);
  mark_run(id);
  auto absent = server_.del("/api/scenarios/" + id + "/files?target=none.rvt");
  ASSERT_EQ(absent.status, 200) << absent.body;
  expect_cleared(id);
  EXPECT_EQ(absent.json().at("parameters").at("replace_files").as_array().size(), 1u);

  // Decodes to "./a.rvt", which is refused instead of being shortened to the stored a.rvt.
  auto removed = server_.del("/api/scenarios/" + id + "/files?target=.%2Fa.rvt");
  EXPECT_EQ(removed.status, 400) << removed.body;
  // The exact target is removed, and the extra query parameter is ignored.
  removed = server_.del("/api/scenarios/" + id + "/files?target=a.rvt&other=1");
  ASSERT_EQ(removed.status, 200) << removed.body;
  // The key stays, with an empty list, and the stored file is deleted along with its entry.
  EXPECT_TRUE(removed.json().at("parameters").at("replace_files").as_array().empty());
  EXPECT_FALSE(fs::exists(scenario_dir(id) / "files" / "a.rvt"));
  EXPECT_EQ(server_.del("/api/scenarios/" + id + "/files").status, 400);
}

// The target's bytes are converted from the charset in the part's own content type, so that they
// match the model's file name.
TEST_F(ScenarioChanges, ATargetInAnotherCharsetIsDecoded) {
  const std::string id = create("Files", "inputs");
  write_file(model_dir() / "d\u00e9bit.rvt", ":Gauge\n");
  // The literal is split because a hex escape takes as many hex digits as follow: unsplit, the "b"
  // of "bit" would be read as part of it.
  auto r = upload(id, {{"target", "d\xe9" "bit.rvt", {}, "text/plain; charset=iso-8859-1"}, file_part("x", ":Gauge\n")});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(str(r.json().at("scenario").at("parameters").at("replace_files").as_array()[0], "target"),
            "d\u00e9bit.rvt");
}

TEST_F(ScenarioChanges, ABodyOverOneGibibyteIsRefusedAsAFailedUpload) {
  const std::string id = create("Files", "inputs");
  // One byte more than 2^30, that is 1,073,741,825. The refusal is a 400 in the words of a failed
  // upload, not a 413.
  auto over = announced_upload(server_, "/api/scenarios/" + id + "/files", (std::size_t{1} << 30) + 1);
  EXPECT_EQ(over.status, 400) << over.body;
  EXPECT_EQ(over.body, R"({"detail":"Upload failed: Failed to read the request body: length limit exceeded"})");
}

TEST_F(ScenarioChanges, AForcingReplacementMissingVariablesIsWarnedAbout) {
  // Has to come before the fixtures folder is dereferenced below.
  TOLVANE_REQUIRE_FIXTURES();
  fs::copy(*fixtures_dir() / "raven-models" / "Salmon_HBV", model_dir(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const std::string id = create("Wetter", "inputs");
  const std::string target = "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt";
  auto r = upload(id, {text_part("target", target),
                       file_part("precip.rvt", ":Data PRECIP mm/d\n1991-01-01 00:00:00 1.0 3\n1\n2\n3\n:EndData\n")});
  ASSERT_EQ(r.status, 200) << r.body;
  const json::array warnings = r.json().at("warnings").as_array();
  const std::string missing =
      "It doesn't have PET, RAINFALL, SNOWFALL, TEMP_DAILY_MAX, TEMP_DAILY_MIN, which the current file provides.";
  // Looked for among the warnings instead of comparing the whole list, since others may stand
  // beside it. The variables are named in alphabetical order.
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), json::value(missing)), warnings.end()) << json::write_compact(warnings);
  EXPECT_EQ(r.json().at("scenario").at("parameters").at("replace_files").as_array()[0].at("warnings"), warnings);
}

TEST_F(ScenarioChanges, AnUploadedForcingFileIsWhatTheScenarioRunReads) {
  TOLVANE_REQUIRE_FIXTURES();
  fs::copy(*fixtures_dir() / "raven-models" / "Salmon_HBV", model_dir(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const std::string target = "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt";
  // A leading comment line changes the bytes but not the forcing, so Raven can still run it and
  // the comparison below can tell the replacement from the original.
  const std::string replacement = "# a drier record\n" + read_text(model_dir() / target);
  const std::string id = create("Replaced forcing", "inputs");
  ASSERT_EQ(upload(id, {text_part("target", target), file_part("meteo.rvt", replacement)}).status, 200);

  // As a batch job does: the stored scenario applied to a scratch copy, then run.
  const scenarios::Scenario s = scenarios::find(hub().projects(), id);
  // The changes are applied to a copy, so the project's own model keeps its original forcing file.
  TempDir scratch;
  const fs::path model = scratch.path() / "model";
  fs::copy(model_dir(), model, fs::copy_options::recursive);
  const auto notes = scenarios::apply_modifications_with(files::env(), model, std::nullopt, s.scenario_type, s.parameters,
                                                             scenarios::files_dir(hub().projects(), s));
  EXPECT_EQ(notes, "1 file replaced");
  EXPECT_EQ(read_text(model / target), replacement);

  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(
      io, model_runner::run_raven(TOLVANE_STAND_IN_RAVEN, model, "raven-hbv-salmon", scratch.path() / "output", {},
                                  std::nullopt, {}),
      boost::asio::use_future);
  // The coroutine runs on this thread, inside this call. Asking the future for its result before
  // it would wait forever, as nothing else drives the io_context.
  io.run();
  const auto outcome = done.get();
  EXPECT_TRUE(outcome.succeeded) << outcome.error.value_or("");
}

}  // namespace
}  // namespace tolvane::testing

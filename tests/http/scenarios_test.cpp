// Scenario routes against the real server: creating single scenarios, stress tests and
// ensembles with the refusals in their order, the list and its filters, reading one, and
// the record file on disk.
#include "support/json_fields.hpp"
#include "support/test_server.hpp"

#include "core/atomic_write.hpp"
#include "core/ids.hpp"
#include "support/uuid_text.hpp"
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

// Scenarios are made through the create route and looked at from three sides: the route's answer,
// the read and list routes, and the record file in the store. The keys below are the record's, in
// order, and both the answers and the file are compared with them. Helpers that answer parsed JSON
// expect success first, while create() hands back the whole response for the refusals. Two tests
// also go past the routes, one to count folders after refusals and one to damage a record.
const std::vector<std::string> kRecordKeys = {
    "id",          "name",          "description",     "scenario_type",   "parameters",       "base_project_id",
    "created_at",  "updated_at",    "status",          "last_output_path", "last_run_status", "last_run_at",
    "last_run_summary", "last_error", "ensemble_group", "last_run_inputs", "last_run_model_files"};

class ScenarioRoutes : public ::testing::Test {
 protected:
  TestServer server_;
  // Made by a request to server_, so it must stay declared after it: members are initialised in
  // the order they are declared.
  std::string project_ = new_project("Basin");

  // The name is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
  std::string new_project(const std::string& name) {
    auto r = server_.post_json("/api/projects", R"({"name":")" + name + R"("})");
    EXPECT_EQ(r.status, 201) << r.body;
    return str(r.json(), "id");
  }

  // Sends one create request and answers it as it came, refused or not. The parameters are JSON
  // text, and the default "null" sends a null and not an absent field.
  HttpResponse create(const std::string& name, const std::string& type, const std::string& parameters = "null",
                      const std::optional<std::string>& project = std::nullopt,
                      const std::string& extra = "") {
    boost::json::object body{{"name", name}, {"scenario_type", type}, {"parameters", json::parse(parameters)},
                             {"base_project_id", project.value_or(project_)}};
    std::string text = json::write_compact(body);
    // The last character is the closing brace, so the extra fields go in just before it:
    // {"name":"x"} is 12 characters long and the insert lands at 11. The extra text is therefore
    // bare "key":value pairs, without braces or a leading comma.
    if (!extra.empty()) text.insert(text.size() - 1, "," + extra);
    return server_.post_json("/api/scenarios/create", text);
  }

  boost::json::object created(const std::string& name, const std::string& type, const std::string& parameters = "null",
                              const std::string& extra = "") {
    auto r = create(name, type, parameters, std::nullopt, extra);
    EXPECT_EQ(r.status, 200) << r.body;
    // A refusal is reported above and gives an empty object, on which the at() calls of the test
    // then throw.
    return r.status == 200 ? r.json().as_object() : boost::json::object{};
  }

  // The query is added to the path as it is, so it brings its own question mark.
  boost::json::array listed(const std::string& query = "") {
    auto r = server_.get("/api/scenarios" + query);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().as_array();
  }

  // The place of a record in the store, for tests that read or change the file without the routes.
  fs::path record_path(const std::string& project, const std::string& id) const {
    return server_.store() / "registry" / project / "scenarios" / id / "scenario.json";
  }

  std::size_t folders_on_disk() const {
    // The error code keeps a missing scenarios folder from throwing: the iterator is then the end
    // and the count is 0, which is what a project without scenarios should give.
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(server_.store() / "registry" / project_ / "scenarios", ec), end; !ec && it != end;
         it.increment(ec))
      ++n;
    return n;
  }
};

std::vector<std::string> names_of(const boost::json::array& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(str(s, "name"));
  return out;
}

TEST_F(ScenarioRoutes, CreateRefusesInItsOrderAndSavesNothing) {
  // Ten temperature changes, one over the limit of nine.
  const std::string big_grid = R"({"stress_grid": {"temperature_deltas": [0,1,2,3,4,5,6,7,8,9], "precipitation_factors": [9]}})";
  // Wrong twice over: 30 February isn't a date, and the grid has no precipitation factors. The
  // answer names the date, so the period is checked before the grid.
  const std::string bad_period_and_grid =
      R"({"period_start": "2001-02-30", "period_end": "2001-03-01", "stress_grid": {"temperature_deltas": [50]}})";
  // Most rows break several rules at once, and the detail shows which is checked first: name, then
  // type, then project, then parameters. The first row is wrong in name, type and project and
  // hears only about the name. A type is matched whatever its case, so "Climate_Change" gets as
  // far as the project, but it isn't trimmed: the leading space is refused and repeated in the
  // text. A factor given as the text "1" counts as 1, which leaves only the no-change cell.
  const struct {
    std::string name, type, parameters;
    std::optional<std::string> project;
    int status;
    std::string detail;
  } cases[] = {
      {"   ", "nonsense", "null", "no-such-project", 400, "Give the scenario a name."},
      {"\u2003\n", "custom", "null", std::nullopt, 400, "Give the scenario a name."},
      {"Warm", " climate_change", "null", "no-such-project", 400, "Invalid scenario type:  climate_change"},
      {"Warm", "", "null", "no-such-project", 400, "Invalid scenario type: "},
      {"Warm", "weather", "null", std::nullopt, 400, "Invalid scenario type: weather"},
      {"Warm", "Climate_Change", bad_period_and_grid, "no-such-project", 404, "Project not found"},
      {"Warm", "climate_change", bad_period_and_grid, "../registry", 404, "Project not found"},
      {"Warm", "climate_change", bad_period_and_grid, std::nullopt, 400,
       "The start date \u201c2001-02-30\u201d isn't a date (YYYY-MM-DD)."},
      {"Warm", "climate_change", big_grid, std::nullopt, 400, "A stress test takes up to 9 values on each axis."},
      {"Warm", "climate_change", R"({"stress_grid": {"temperature_deltas": [0], "precipitation_factors": ["1"]}})",
       std::nullopt, 400, "The grid holds only the no-change cell, which is the baseline. Add other changes."},
      {"Warm", "climate_change", R"({"stress_grid": {"temperature_deltas": [1], "precipitation_factors": []}})",
       std::nullopt, 400, "A stress test needs at least one temperature change and one precipitation factor."},
      {"Spread", "parameter_sensitivity", R"({"parameters": ["A"], "ranges": {"B": [1, 2]}})", std::nullopt, 400,
       "Parameter sensitivity needs parameters with ranges."},
  };
  for (const auto& c : cases) {
    auto r = create(c.name, c.type, c.parameters, c.project);
    EXPECT_EQ(r.status, c.status) << c.detail;
    EXPECT_EQ(str(r.json(), "detail"), c.detail);
  }
  // Checked on disk as well as through the list, so a folder left behind by a refused create would
  // show.
  EXPECT_EQ(folders_on_disk(), 0u);
  EXPECT_EQ(listed().size(), 0u);
  // What the HTTP layer refuses before the handler runs.
  auto missing = server_.post_json("/api/scenarios/create", R"({"name":"x","scenario_type":"custom"})");
  // An absent field is a 422, unlike the 400 for a value that is there but not accepted.
  EXPECT_EQ(missing.status, 422);
  EXPECT_NE(missing.body.find("missing field `base_project_id`"), std::string::npos) << missing.body;
}

TEST_F(ScenarioRoutes, OneScenarioIsADraftWithItsOwnIdAsTheOnlyMember) {
  // The wide space, the no-break space and the tab are trimmed from the ends of the name, while
  // the two spaces inside it stay. The type is stored in lower case. A stress_grid that is a list
  // and not an object doesn't start a stress test, so this is one scenario with its parameters
  // kept as sent, the text "2" included.
  auto s = created("\u3000 Warm  spell\u00a0\t", "CLIMATE_CHANGE", R"({"temperature_delta": "2", "stress_grid": [1]})",
                   R"("description":"")");
  // An answer is the record followed by two fields about its members, which the file doesn't hold.
  std::vector<std::string> answer_keys = kRecordKeys;
  answer_keys.insert(answer_keys.end(), {"ensemble_member_ids", "ensemble_member_count"});
  EXPECT_EQ(keys_of(s), answer_keys);
  const std::string id = str(s, "id");
  EXPECT_TRUE(is_uuid(id));
  EXPECT_EQ(str(s, "name"), "Warm  spell");
  EXPECT_EQ(str(s, "description"), "");
  EXPECT_EQ(str(s, "scenario_type"), "climate_change");
  EXPECT_EQ(str(s, "status"), "draft");
  EXPECT_EQ(str(s, "base_project_id"), project_);
  EXPECT_EQ(json::write_compact(s.at("parameters")), R"({"temperature_delta":"2","stress_grid":[1]})");
  EXPECT_EQ(s.at("created_at"), s.at("updated_at"));
  EXPECT_TRUE(str(s, "created_at").ends_with("Z"));
  EXPECT_TRUE(s.at("ensemble_group").is_null());
  EXPECT_EQ(json::write_compact(s.at("ensemble_member_ids")), "[\"" + id + "\"]");
  EXPECT_EQ(s.at("ensemble_member_count"), 1);

  // The record file: the seventeen keys, two-space indent, no newline at the end.
  const std::string text = files::read_file(record_path(project_, id));
  EXPECT_EQ(text.back(), '}');
  EXPECT_TRUE(text.starts_with("{\n  \"id\": \"" + id + "\",\n  \"name\": \"Warm  spell\",\n"));
  EXPECT_NE(text.find("\n  \"parameters\": {\n    \"temperature_delta\": \"2\",\n"), std::string::npos);
  EXPECT_EQ(keys_of(json::parse(text).as_object()), kRecordKeys);
  EXPECT_EQ(json::write_compact(json::parse(text).at("last_run_inputs")), "[]");

  // Read back as the list and the read route give it.
  auto got = server_.get("/api/scenarios/" + id);
  EXPECT_EQ(got.status, 200);
  // The read answer equals the create answer byte for byte, so the two member fields missing from
  // the file are added again on reading.
  EXPECT_EQ(got.body, json::write_compact(s));
  EXPECT_EQ(json::write_compact(listed().at(0)), json::write_compact(s));

  // A member of an ensemble asked again is one scenario, not a new ensemble.
  auto member = created("Again", "parameter_sensitivity", R"({"parameters": ["A"], "ranges": {"A": [1, 2]}, "member_index": 3})");
  EXPECT_EQ(member.at("ensemble_member_count"), 1);
  EXPECT_EQ(listed().size(), 2u);
}

TEST_F(ScenarioRoutes, AStressTestMakesOneMemberPerChangedCell) {
  auto answer = created(" Dry ", "climate_change",
                        R"({"start_year": 2041, "monthly_temperature_delta": [1,1,1,1,1,1,1,1,1,1,1,1],
                            "stress_grid": {"temperature_deltas": [-1, 0, 1], "precipitation_factors": [0.9, 1, 1.1]}})");
  // Three temperatures by three factors make nine cells, and the one at 0 and 1 is the baseline,
  // which leaves eight.
  EXPECT_EQ(answer.at("ensemble_member_count"), 8);
  EXPECT_EQ(answer.at("stress_run_count"), 8);
  // The answer describes the first member, at -1 and 0.9. The factor is shown as a change, (0.9 -
  // 1) x 100 = -10 %, and the minus is the typographic sign U+2212, not a hyphen.
  EXPECT_EQ(str(answer, "name"), "Dry \u00b7 \u22121 \u00b0C, \u221210 % precipitation");
  EXPECT_EQ(str(answer, "description"), "Stress test run: \u22121 \u00b0C, \u221210 % precipitation.");
  const std::string group = str(answer, "stress_group");
  EXPECT_TRUE(is_uuid(group));
  auto last_keys = keys_of(answer);
  // Compared in order from the end, so the two stress-test fields must follow the member fields
  // that every answer has.
  EXPECT_EQ(std::vector<std::string>(last_keys.end() - 4, last_keys.end()),
            (std::vector<std::string>{"ensemble_member_ids", "ensemble_member_count", "stress_group", "stress_run_count"}));
  const auto& member_ids = answer.at("ensemble_member_ids").as_array();
  ASSERT_EQ(member_ids.size(), 8u);
  EXPECT_EQ(member_ids[0], answer.at("id"));

  std::set<std::string> created_at;
  for (std::size_t i = 0; i < member_ids.size(); ++i) {
    auto member = server_.get("/api/scenarios/" + std::string(member_ids[i].as_string())).json();
    EXPECT_EQ(str(member, "ensemble_group"), group);
    EXPECT_EQ(str(member.at("parameters"), "stress_group"), group);
    EXPECT_EQ(str(member.at("parameters"), "stress_name"), "Dry");
    // The monthly changes are dropped from the members, whose temperature comes from their cell,
    // while a parameter the grid doesn't set, such as start_year, is carried over.
    EXPECT_FALSE(member.at("parameters").as_object().contains("monthly_temperature_delta"));
    EXPECT_EQ(member.at("parameters").at("start_year"), 2041);
    created_at.insert(str(member, "created_at"));
  }
  // All eight share one creation time, so time can't order them in the list and the name decides.
  EXPECT_EQ(created_at.size(), 1u);
  // The list shows the group together, in name order.
  auto names = names_of(listed("?project_id=" + project_));
  ASSERT_EQ(names.size(), 8u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::count(names.begin(), names.end(), "Dry \u00b7 0 \u00b0C, same precipitation"), 0);
}

TEST_F(ScenarioRoutes, AnEnsembleHasOneValueInEachQuarterOfItsRangeAndListsInMemberOrder) {
  auto answer = created("Spread", "parameter_sensitivity",
                        R"({"parameters": ["K"], "ranges": {"K": [0.5, 1.5]}, "num_samples": 4})",
                        R"("description":"Shared")");
  EXPECT_EQ(answer.at("ensemble_member_count"), 4);
  EXPECT_FALSE(answer.contains("stress_group"));
  auto list = listed("?scenario_type=parameter_sensitivity");
  EXPECT_EQ(names_of(list), (std::vector<std::string>{"Spread \u00b7 m01/04", "Spread \u00b7 m02/04",
                                                      "Spread \u00b7 m03/04", "Spread \u00b7 m04/04"}));
  // The values differ from run to run, so the test checks only where they fall. The range is 1
  // wide and starts at 0.5, so k = 0.9 gives 0.4 x 4 = 1.6, quarter 1. Four members filling four
  // quarters means exactly one in each.
  std::set<int> quarters;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& m = list[i];
    EXPECT_EQ(str(m, "description"), "Shared");
    // Members are numbered from 1. Their names pad the number with a zero, so that m02 would still
    // come before m10 when sorted as text.
    EXPECT_EQ(m.at("parameters").at("member_index").to_number<std::size_t>(), i + 1);
    EXPECT_EQ(m.at("ensemble_group"), m.at("parameters").at("ensemble_group"));
    EXPECT_EQ(m.at("ensemble_group"), answer.at("ensemble_group"));
    const double k = m.at("parameters").at("parameter_changes").at("K").as_double();
    quarters.insert(static_cast<int>(std::floor((k - 0.5) * 4)));
  }
  EXPECT_EQ(quarters, (std::set<int>{0, 1, 2, 3}));
  // The answer's first member is also the first in the list, so both use the members' own order.
  EXPECT_EQ(json::write_compact(answer.at("ensemble_member_ids").as_array()[0]), json::write_compact(list[0].at("id")));

  // Without a description each member is described by its number.
  auto plain = created("Plain", "parameter_sensitivity", R"({"parameters": ["K"], "ranges": {"K": [1, 2]}, "num_samples": 2})");
  EXPECT_EQ(str(plain, "description"), "LHS ensemble member 1 of 2");
}

TEST_F(ScenarioRoutes, ListFiltersByProjectAndTypeOnly) {
  // The scenarios are made in the order Custom, Land, Elsewhere, and the list gives them newest
  // first. The last belongs to the second project.
  const std::string other = new_project("Other");
  created("Custom", "custom");
  created("Land", "land_use", R"({"urbanization_percent": 10})");
  ASSERT_EQ(create("Elsewhere", "custom", "null", other).status, 200);
  // An empty scenario_type means no filter, but an empty project_id matches nothing. The type is
  // compared exactly, so "Custom" finds none although creating accepts any case. The status is
  // ignored: the drafts are listed even when the query asks for applied or complete ones. An
  // unknown project, or "..", gives an empty list and not an error.
  const struct {
    std::string query;
    std::vector<std::string> names;
  } cases[] = {
      {"", {"Elsewhere", "Land", "Custom"}},
      {"?scenario_type=", {"Elsewhere", "Land", "Custom"}},
      {"?scenario_type=custom", {"Elsewhere", "Custom"}},
      {"?scenario_type=Custom", {}},
      {"?project_id=" + other, {"Elsewhere"}},
      {"?project_id=" + project_ + "&scenario_type=land_use&status=applied", {"Land"}},
      {"?project_id=" + project_ + "&status=complete", {"Land", "Custom"}},
      {"?project_id=no-such-project", {}},
      {"?project_id=..", {}},
      {"?project_id=", {}},
      {"?unknown=1", {"Elsewhere", "Land", "Custom"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names_of(listed(c.query)), c.names) << c.query;
    // The two paths must answer with the same bytes for each query.
    EXPECT_EQ(server_.get("/api/scenarios/list" + c.query).body, server_.get("/api/scenarios" + c.query).body);
  }
}

TEST_F(ScenarioRoutes, ReadAnswersNotFoundAndCorruptRecords) {
  auto s = created("Warm", "climate_change", R"({"temperature_delta": 1})");
  const std::string id = str(s, "id");
  auto gone = server_.get("/api/scenarios/" + ids::new_uuid());
  EXPECT_EQ(gone.status, 404);
  // A static segment is never read as a scenario id.
  EXPECT_EQ(server_.get("/api/scenarios/create").status, 405);
  // Decoded, these are "..", "../scenarios" and "list/..". Each reaches the read route as one id,
  // since an encoded slash doesn't split the path, and is answered as a scenario that isn't there.
  for (const std::string& target : {std::string("%2E%2E"), std::string("..%2Fscenarios"), std::string("list%2F..")}) {
    auto r = server_.get("/api/scenarios/" + target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_TRUE(str(r.json(), "detail").starts_with("Scenario ")) << r.body;
  }

  // A record without "status" is corrupt for read, and listed with why.
  auto record = json::parse(files::read_file(record_path(project_, id))).as_object();
  record.erase("status");
  // Written past the routes: the file is still valid JSON and lacks only the one field, so it is
  // the reading of the record that fails and not the parsing.
  files::atomic_write(record_path(project_, id), json::write_pretty(record));
  auto corrupt = server_.get("/api/scenarios/" + id);
  EXPECT_EQ(corrupt.status, 500);
  EXPECT_TRUE(str(corrupt.json(), "detail").starts_with("Corrupt scenario: missing field `status` at line"))
      << corrupt.body;
  const auto list = listed();
  // One corrupt record doesn't fail the whole list. It keeps its place with its id and the reason,
  // where the read route answers 500.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(str(list.at(0), "id"), id);
  EXPECT_TRUE(str(list.at(0), "error").starts_with("Corrupt scenario: missing field `status`")) << list.at(0);

  // With its folder gone the scenario is simply not found: the 500 belonged to the damaged file,
  // and nothing of it is remembered.
  fs::remove_all(record_path(project_, id).parent_path());
  auto removed = server_.get("/api/scenarios/" + id);
  EXPECT_EQ(removed.status, 404);
  EXPECT_EQ(str(removed.json(), "detail"), "Scenario " + id + " not found");
}

}  // namespace
}  // namespace tolvane::testing

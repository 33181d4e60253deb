// Scenario changes applied as asked or refused, through the real server: no change is written
// to a model Raven cannot read (the pre-run check's sentence, every file left as it was), and
// a request field the chosen form would not read is refused by name.
#include "real_engine_support.hpp"
#include "support/folder_contents.hpp"

#include "core/atomic_write.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tolvane::testing {
namespace {

using boost::json::object;

constexpr const char* kMainRvt = "raven-hbv-salmon.rvt";
constexpr const char* kMeteo = "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt";
constexpr const char* kMeteoRedirect = ":RedirectToFile data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt";

void replace_in(const fs::path& file, std::string_view from, std::string_view to) {
  std::string text = read_all(file);
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  files::atomic_write(file, text);
}

class ScenarioRefusals : public RealEngine {
 protected:
  std::string create(const std::string& project, const std::string& type, const std::string& parameters) const {
    object body{{"name", type}, {"scenario_type", type}, {"parameters", json::parse(parameters)},
                {"base_project_id", project}};
    auto r = server_->post_json("/api/scenarios/create", json::write_compact(body));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? std::string(r.json().at("id").as_string()) : std::string();
  }
  HttpResponse apply(const std::string& project, const std::string& type, const std::string& parameters) const {
    return server_->request("POST", "/api/scenarios/" + create(project, type, parameters) + "/apply");
  }
};

// Each layout stops Raven, and the pre-run check names it: the parameter change is refused
// with the climate change's sentence, and no file changes.
TEST_F(ScenarioRefusals, NoChangeIsWrittenToAModelRavenCannotRead) {
  struct Layout {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Layout> layouts = {
      {"a glued # in the forcing redirect",
       [](const fs::path& m) { replace_in(m / kMainRvt, kMeteoRedirect, std::string(kMeteoRedirect) + "#daily"); }},
      {"a lower-case :multidata", [](const fs::path& m) { replace_in(m / kMeteo, ":MultiData", ":multidata"); }},
      {"a lower-case :monthlyavetemperature",
       [](const fs::path& m) {
         replace_in(m / kMainRvt, "  :MonthlyAveTemperature, -11.4, -7.2,  -2.8",
                    "  :monthlyavetemperature, -11.4, -7.2,  -2.8");
       }},
      {"a redirect in another letter case",
       [](const fs::path& m) {
         replace_in(m / kMainRvt, kMeteoRedirect,
                    ":RedirectToFile data_obs/salmon-river-near-prince-george_meteo_daily.rvt");
       }},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.what);
    const auto project = open("Salmon_HBV", layout.what);
    layout.make(model_dir(project));
    const auto before = files_under(model_dir(project));

    auto start = server_->post_json("/api/execution", start_body(project, *real_raven().path));
    ASSERT_EQ(start.status, 409) << start.body;
    auto climate = apply(project, "climate_change", R"({"temperature_delta":2})");
    ASSERT_EQ(climate.status, 400) << climate.body;
    const json::value sentence = climate.json().at("detail");
    EXPECT_NE(sentence.as_string().find("line"), std::string::npos) << sentence;
    auto parameters = apply(project, "parameters", R"({"parameter_values":{"RAINSNOW_TEMP":1.5}})");
    EXPECT_EQ(parameters.status, 400) << parameters.body;
    EXPECT_EQ(parameters.json().at("detail"), sentence);
    EXPECT_EQ(files_under(model_dir(project)), before);
  }
}

// A field the form would not read is refused by name, and no scenario is stored.
TEST_F(ScenarioRefusals, AFieldTheFormWouldNotReadIsRefusedByName) {
  const auto project = open("Salmon_HBV", "fields");
  struct Case {
    const char* type;
    const char* parameters;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"parameters", R"({"parameter_values":{"MELT_FACTOR":1.3},"parameter_mode":"multiplier"})",
       "parameter_mode applies to parameter_changes only, and this scenario has none: parameter_values are set as "
       "given. Send the values to scale as parameter_changes, or leave parameter_mode out."},
      {"parameters", R"({"parameter_changes":{"MELT_FACTOR":1.3},"parameter_mode":"relative"})",
       R"(parameter_mode is "relative": it is "absolute" or "multiplier".)"},
      {"parameters", R"({"parameter_values":{"MELT_FACTOR":"1.3"}})",
       R"(MELT_FACTOR in parameter_values is "1.3", not a number. Send the value as a number.)"},
      {"climate_change", R"({"temperature_delta":"warmer"})", R"(temperature_delta is "warmer", not a number.)"},
      {"climate_change", R"({"monthly_temperature_delta":[1,1,1,1,1,1,1,1,1,1,1]})",
       "monthly_temperature_delta is read as 12 numbers, January first; [1,1,1,1,1,1,1,1,1,1,1] is not."},
      {"climate_change", R"({"temperature_delta":1,"shift_temperature_normals":"no"})",
       R"(shift_temperature_normals is "no": it is true or false.)"},
      {"custom", R"({"urbanization_percent":10})",
       "urbanization_percent is read only by a land_use scenario. Give the change as land_use_percent_changes, or "
       "make the scenario a land_use one."},
      {"land_use", R"({"land_use_changes":{"FOREST":"OPEN"},"deforestation_percent":5})",
       "deforestation_percent and land_use_changes were both given, and only land_use_changes would be applied. "
       "Send one of them."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameters);
    object body{{"name", "asked"}, {"scenario_type", c.type}, {"parameters", json::parse(c.parameters)},
                {"base_project_id", project}};
    auto r = server_->post_json("/api/scenarios/create", json::write_compact(body));
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.body, json::write_compact(object{{"detail", c.refusal}}));
  }
  auto listed = server_->get("/api/scenarios?project_id=" + project);
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(listed.json(), json::array()) << listed.body;

  // Beside parameter_changes the mode is read: × 1.3 of the model's value.
  auto applied = apply(project, "parameters",
                       R"({"parameter_changes":{"RAINSNOW_TEMP":2},"parameter_mode":"multiplier"})");
  EXPECT_EQ(applied.status, 200) << applied.body;
  EXPECT_NE(read_all(model_dir(project) / "raven-hbv-salmon.rvp").find(":GlobalParameter RAINSNOW_TEMP       0.11969038"),
            std::string::npos);
}

// A key no route reads is refused with its name and the keys the body knows, on every
// scenario, batch and import body: a climate scenario sent "temperature_change" for
// "temperature_delta" would otherwise run as an unchanged copy of the baseline.
TEST_F(ScenarioRefusals, AKeyTheBodyDoesNotKnowIsRefusedByNameWithTheKnownKeys) {
  const auto project = open("Salmon_HBV", "keys");
  auto detail = [](const HttpResponse& r) {
    EXPECT_EQ(r.status, 400) << r.body;
    // A body that does not fit its declared shape is answered in plain text, as every such one.
    if (r.status != 400 || !r.body.starts_with("{")) return r.body;
    const json::value answer = r.json();
    return std::string(answer.at("detail").as_string());
  };
  auto post = [&](const std::string& path, const object& body) {
    return server_->post_json(path, json::write_compact(body));
  };
  object climate{{"name", "Warmer"}, {"scenario_type", "climate_change"},
                 {"parameters", object{{"temperature_change", 2}}}, {"base_project_id", project}};
  std::string said = detail(post("/api/scenarios/create", climate));
  EXPECT_TRUE(said.starts_with("The scenario's parameters have no key temperature_change; the keys they know are "))
      << said;
  EXPECT_NE(said.find("temperature_delta"), std::string::npos) << said;

  climate["parameters"] = object{{"temperature_delta", 2}};
  climate["temperature"] = 2;
  said = detail(post("/api/scenarios/create", climate));
  EXPECT_NE(said.find("unknown field `temperature`, expected one of `name`, `description`, `scenario_type`, "
                      "`parameters`, `base_project_id`"),
            std::string::npos)
      << said;

  const std::string id = create(project, "climate_change", R"({"temperature_delta":1})");
  said = detail(server_->request("PUT", "/api/scenarios/" + id, R"({"name":"Warm","parameters":{"temp_delta":3}})",
                                 "application/json"));
  EXPECT_TRUE(said.starts_with("The scenario's parameters have no key temp_delta;")) << said;
  said = detail(server_->request("PUT", "/api/scenarios/" + id, R"({"title":"Warm"})", "application/json"));
  EXPECT_NE(said.find("unknown field `title`"), std::string::npos) << said;
  said = detail(post("/api/scenarios/combine", object{{"name", "Both"}, {"scenario_ids", boost::json::array{id}},
                                                      {"project_id", project}}));
  EXPECT_NE(said.find("unknown field `project_id`"), std::string::npos) << said;
  said = detail(post("/api/scenarios/batch/create", object{{"name", "One"}, {"scenario_ids", boost::json::array{id}},
                                                           {"max_parallel", 2}}));
  EXPECT_NE(said.find("unknown field `max_parallel`, expected one of `name`, `description`, `scenario_ids`, "
                      "`max_concurrent`"),
            std::string::npos)
      << said;

  // The import routes: a form field and a body key.
  const std::string boundary = "KeysBoundary";
  const std::string form = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"flow.csv\"\r\n\r\n"
                           "Date,Flow\n2002-10-01,1\n\r\n--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"value_column\"\r\n\r\nFlow\r\n--" + boundary +
                           "--\r\n";
  said = detail(server_->request("POST", "/api/data/" + project + "/normalize-preview", form,
                                 "multipart/form-data; boundary=" + boundary));
  EXPECT_TRUE(said.starts_with("The form has no field value_column; the fields it knows are file, sheet_name,")) << said;
  EXPECT_NE(said.find("value_col,"), std::string::npos) << said;
  said = detail(post("/api/data/" + project + "/attach-to-model", object{{"source_file", "flow.csv"}, {"rol", "forcing"}}));
  EXPECT_NE(said.find("unknown field `rol`, expected one of `source_file`, `role`, `target_name`"), std::string::npos)
      << said;

  // Only the one scenario sent rightly was made.
  auto listed = server_->get("/api/scenarios?project_id=" + project);
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(listed.json().as_array().size(), 1u) << listed.body;
}

}  // namespace
}  // namespace tolvane::testing

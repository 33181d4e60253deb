// Results that hold whatever form Raven writes them in, over runs of the real Raven 4.12
// (../shared/engines) through the real server: a subbasin named in Latin-1 and the same
// model named in ASCII, the EnSim tables and the CSV of one model. Skips without the
// fixtures or the real engine.
#include "real_engine_support.hpp"
#include "run_support.hpp"
#include "support/json_fields.hpp"

#include "core/atomic_write.hpp"
#include "services/scenarios/scenario_hub.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <regex>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using boost::json::object;

class OutputForms : public RealEngine {
 protected:
  // The text of a model file, its bytes changed by `edit`.
  void edit_file(const fs::path& file, const std::function<std::string(std::string)>& edit) const {
    files::atomic_write(file, edit(read_all(file)));
  }
  object get(const std::string& route) const {
    auto r = server_->get(route);
    EXPECT_EQ(r.status, 200) << route << ": " << r.body;
    return r.status == 200 ? r.json().as_object() : object{};
  }
  // A parameter scenario of the project, run through a batch: its id.
  std::string run_scenario(const std::string& project) const {
    const object body{{"name", "Melt 3"},
                      {"scenario_type", "parameters"},
                      {"parameters", json::parse(R"({"parameter_values": {"MELT_FACTOR": 3}})")},
                      {"base_project_id", project}};
    auto r = server_->post_json("/api/scenarios/create", json::write_compact(body));
    EXPECT_EQ(r.status, 200) << r.body;
    const std::string id = r.status == 200 ? std::string(r.json().at("id").as_string()) : "";
    r = server_->post_json("/api/scenarios/batch/create",
                           json::write_compact(object{{"name", "Runs"}, {"scenario_ids", boost::json::array{id}}}));
    EXPECT_EQ(r.status, 200) << r.body;
    const std::string batch = r.status == 200 ? std::string(r.json().at("batch_id").as_string()) : "";
    EXPECT_TRUE(eventually([&] { return !server_->state().scenarios->is_live(batch); }, std::chrono::minutes(5)));
    EXPECT_EQ(server_->get("/api/scenarios/batch/" + batch).json().at("status"), "complete");
    return id;
  }
  object preview(const std::string& project) const {
    auto r = server_->post_json("/api/reporting/preview", R"({"project_id":")" + project + "\"}");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? r.json().as_object() : object{};
  }
};

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The answers that carry a gauge's name, its scores and its pairs.
std::string results_of(const object& metrics, const object& pairs, const object& report, const object& comparison) {
  return json::write_compact(metrics) + "\n" + json::write_compact(pairs) + "\n" +
         json::write_compact(report.contains("document") ? report.at("document") : json::value()) + "\n" +
         json::write_compact(comparison);
}

// Raven copies the .rvh names into Hydrographs.csv byte for byte: a subbasin named in
// Latin-1 scores, pairs and reports as the same model named in ASCII, the name shown as
// written.
TEST_F(OutputForms, ALatin1SubbasinNameReadsAsTheAsciiNamedModel) {
  std::map<std::string, std::string> answers;
  for (const auto& [project_name, subbasin_name] :
       {std::pair<std::string, std::string>{"ascii", "Riviere_Nith"}, {"latin", "Rivi\xE8re_Nith"}}) {
    const auto project = open("Nith", project_name);
    edit_file(model_dir(project) / "Nith.rvh",
              [&](std::string text) { return replaced(text, " Sub36 ", " " + subbasin_name + " "); });
    completed_run(project);
    const auto metrics = get("/api/results/" + project + "/metrics");
    const auto pairs = get("/api/calibration/projects/" + project + "/pairs");
    const auto history = newest_history_row(project);
    ASSERT_TRUE(history.is_object());
    EXPECT_TRUE(history.as_object().contains("kge") && history.at("kge").is_number()) << json::write_compact(history);
    const std::string scenario = run_scenario(project);
    const auto report = preview(project);
    // The comparison at the outlet and at the gauge named in Latin-1.
    object comparison;
    for (const std::string gauge : {"43", "36"}) {
      auto compared = server_->post_json(
          "/api/scenarios/compare?scenario_ids=" + scenario + "&include_hydrographs=false&gauge=" + gauge, "");
      ASSERT_EQ(compared.status, 200) << compared.body;
      comparison[gauge] = compared.json();
      for (const auto& row : comparison[gauge].at("scenarios").as_array())
        EXPECT_TRUE(row.at("metrics").at("NSE").is_number()) << json::write_compact(row);
    }
    std::string text = results_of(metrics, pairs, report, comparison);
    text = std::regex_replace(text, std::regex("\"[a-z_]*_at\":\"[^\"]*\""), "");
    // The report names the run's time to the second.
    text = std::regex_replace(text, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC"), "<time>");
    answers[project_name] = replaced(replaced(replaced(text, project, "<project>"), scenario, "<scenario>"), project_name, "<name>");
  }
  const std::string shown = "Rivi\u00e8re_Nith";
  EXPECT_NE(answers["latin"].find(shown + " (observed) [m3/s]"), std::string::npos) << answers["latin"];
  EXPECT_EQ(answers["latin"].find("not a Raven output file"), std::string::npos) << answers["latin"];
  EXPECT_EQ(replaced(answers["latin"], shown, "Riviere_Nith"), answers["ascii"]);
}

// The .rvi's text with lines added after it, the start a day later than the fixture's so
// that the observations begin before the model does.
std::string one_day_later(std::string rvi, const std::string& start, const std::string& later, int duration) {
  rvi = std::regex_replace(rvi, std::regex(":StartDate[ \t]+" + start), ":StartDate " + later);
  return std::regex_replace(rvi, std::regex(":Duration[ \t]+[0-9]+"), ":Duration " + std::to_string(duration - 1));
}

// The closure terms and the error of a run without its initial state, against those of
// the run with it: equal to the rounding of Raven's six printed digits.
void expect_balance_as_raven_started(const object& late, const object& own) {
  ASSERT_TRUE(own.contains("closure") && own.at("closure").is_object()) << json::write_compact(own);
  const auto& terms = late.at("closure").as_object();
  for (const auto& [key, value] : own.at("closure").as_object()) {
    SCOPED_TRACE(std::string(key));
    ASSERT_TRUE(terms.contains(key));
    EXPECT_NEAR(terms.at(key).to_number<double>(), value.to_number<double>(), 1e-3 + 1e-5 * std::fabs(value.to_number<double>()));
  }
  EXPECT_NEAR(late.at("error").at("mm").to_number<double>(), own.at("error").at("mm").to_number<double>(), 1e-3);
  EXPECT_EQ(late.at("error").at("closes"), own.at("error").at("closes"));
}

// Every cell of the hydrographs and of the water balance, and every score, as the CSV
// form of the same run gives them: with :SuppressOutputICs (the first row is the first
// step) and without it (the first row is the initial state, which ends no step). Under
// :SuppressOutputICs, in either form, the balance starts from Raven's own initial state, as
// the run that writes it gives it.
TEST_F(OutputForms, TheEnsimFormReadsAsTheCsvFormOfTheSameRun) {
  struct Case {
    const char* fixture;
    const char* rvi;
    const char* start;
    const char* later;
    int duration;
    bool suppress;
  };
  const Case cases[] = {
      {"Nith", "Nith.rvi", "2002-10-01", "2002-10-02", 730, false},
      {"Nith", "Nith.rvi", "2002-10-01", "2002-10-02", 730, true},
      {"Salmon_HBV", "raven-hbv-salmon.rvi", "1954-01-01", "1954-01-02", 20819, false},
      {"Salmon_HBV", "raven-hbv-salmon.rvi", "1954-01-01", "1954-01-02", 20819, true},
  };
  std::map<std::string, object> own_start;  // per model, the balance of the run with its initial state
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + (c.suppress ? " without initial state" : " with initial state"));
    std::map<std::string, std::string> answers;
    std::map<std::string, object> balances;
    for (const std::string form : {"csv", "ensim"}) {
      const auto project = open(c.fixture, std::string(c.fixture) + "-" + form + (c.suppress ? "-s" : ""));
      edit_file(model_dir(project) / c.rvi, [&](std::string text) {
        text = one_day_later(text, c.start, c.later, c.duration);
        if (c.suppress) text += "\n:SuppressOutputICs\n";
        if (form == "ensim") text += "\n:WriteEnsimFormat yes\n";
        return text;
      });
      completed_run(project);
      ASSERT_EQ(output_file(output_dir(project), "Hydrographs.tb0").empty(), form == "csv");
      const auto hydrographs = server_->get("/api/results/" + project + "/hydrographs");
      ASSERT_EQ(hydrographs.status, 200) << hydrographs.body;
      std::string cells;
      const auto series = hydrographs.json();
      for (const auto& s : series.as_array())
        cells += str(s.at("variable")) + " " + json::write_compact(s.at("timestamps")) + " " +
                 json::write_compact(s.at("values")) + "\n";
      const auto balance = get("/api/results/" + project + "/water-balance");
      balances[form] = balance.at("components").as_object();
      if (!c.suppress && form == "csv") own_start[c.fixture] = balance;
      if (c.suppress) expect_balance_as_raven_started(balance, own_start[c.fixture]);
      const auto metrics = get("/api/results/" + project + "/metrics");
      answers[form] = cells + json::write_compact(metrics.at("pair_metrics"));
    }
    EXPECT_NE(answers["csv"].find("(observed)"), std::string::npos);
    EXPECT_EQ(answers["ensim"], answers["csv"]);
    // Raven's EnSim storage table holds no reservoir column; every store it holds is the CSV's.
    std::vector<std::string> csv_only;
    for (const auto& [name, component] : balances["csv"]) {
      if (const auto* same = balances["ensim"].if_contains(name))
        EXPECT_EQ(json::write_compact(*same), json::write_compact(component)) << name;
      else
        csv_only.emplace_back(name);
    }
    EXPECT_EQ(csv_only, std::vector<std::string>{"Reservoir Storage [mm]"});
    EXPECT_EQ(balances["ensim"].size() + 1, balances["csv"].size());
  }
}

}  // namespace
}  // namespace tolvane::testing

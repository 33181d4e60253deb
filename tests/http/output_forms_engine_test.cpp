// Results that hold whatever form Raven writes them in, over runs of the real Raven 4.12
// (../shared/engines) through the real server: a subbasin named in Latin-1 and the same
// model named in ASCII, the EnSim tables and the CSV of one model. Skips without the
// fixtures or the real engine.
#include "real_engine_support.hpp"
#include "run_support.hpp"
#include "support/json_fields.hpp"

#include "core/atomic_write.hpp"

#include <gtest/gtest.h>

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
std::string results_of(const object& metrics, const object& pairs, const object& report) {
  return json::write_compact(metrics) + "\n" + json::write_compact(pairs) + "\n" +
         json::write_compact(report.contains("document") ? report.at("document") : json::value());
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
    const auto report = preview(project);
    const auto history = newest_history_row(project);
    ASSERT_TRUE(history.is_object());
    EXPECT_TRUE(history.as_object().contains("kge") && history.at("kge").is_number()) << json::write_compact(history);
    std::string text = results_of(metrics, pairs, report);
    text = std::regex_replace(text, std::regex("\"generated_at\":\"[^\"]*\""), "");
    answers[project_name] = replaced(replaced(text, project, "<project>"), project_name, "<name>");
  }
  const std::string shown = "Rivi\u00e8re_Nith";
  EXPECT_NE(answers["latin"].find(shown + " (observed) [m3/s]"), std::string::npos) << answers["latin"];
  EXPECT_EQ(answers["latin"].find("not a Raven output file"), std::string::npos) << answers["latin"];
  EXPECT_EQ(replaced(answers["latin"], shown, "Riviere_Nith"), answers["ascii"]);
}

}  // namespace
}  // namespace tolvane::testing

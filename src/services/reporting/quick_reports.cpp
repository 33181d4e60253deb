#include "services/reporting/quick_reports.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "services/project_store/project_store.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/metrics.hpp"

namespace tolvane::reporting {

namespace fs = std::filesystem;

namespace {

// The headline score of that name as the metrics answer writes it: "null" without one.
std::string metric_text(const results::PeriodMetrics& metrics, std::string_view name) {
  return json::write_compact(json::number(results::metric_value(metrics.headline(), name)));
}

// Written last, through the atomic write: two requests at once leave one whole file.
fs::path write_summary(const ProjectStore& store, std::string_view project_id, std::string_view name,
                       std::string_view content) {
  const auto gate = store.hold_existing_project(project_id);
  const fs::path dir = store.output_dir(project_id);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw AppError::io(ec);
  const fs::path path = dir / name;
  files::atomic_write(path, content);
  return path;
}

}  // namespace

json::object generate_text_report(const ProjectStore& store, std::string_view project_id) {
  const Project project = store.load(project_id);
  const auto metrics = results::period_metrics(store, project_id, std::nullopt);
  const auto series = results::read_hydrograph_table(store, project_id)->columns.size();
  const std::string content = "Tolvane Report\n===================\nProject: " + project.name +
                              "\nModel type: " + project.model_type + "\nSeries: " + std::to_string(series) +
                              "\nNSE: " + metric_text(metrics, "NSE") + "\nRMSE: " + metric_text(metrics, "RMSE") +
                              "\n";
  const fs::path path = write_summary(store, project_id, "tolvane_report.txt", content);
  json::object answer;
  answer["format"] = "text";
  answer["path"] = project_store::path_text(path);
  answer["content"] = content;
  answer["formats_available"] = json::array{"text", "markdown", "pdf", "docx", "pptx"};
  return answer;
}

json::object generate_markdown_report(const ProjectStore& store, std::string_view project_id) {
  const Project project = store.load(project_id);
  const auto metrics = results::period_metrics(store, project_id, std::nullopt);
  const std::string content = "# Tolvane Report\n\n- **Project:** " + project.name +
                              "\n- **Model type:** " + project.model_type +
                              "\n- **NSE:** " + metric_text(metrics, "NSE") +
                              "\n- **RMSE:** " + metric_text(metrics, "RMSE") + "\n";
  const fs::path path = write_summary(store, project_id, "tolvane_report.md", content);
  json::object answer;
  answer["format"] = "markdown";
  answer["path"] = project_store::path_text(path);
  answer["content"] = content;
  return answer;
}

}  // namespace tolvane::reporting

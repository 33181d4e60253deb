#include "services/reporting/quick_reports.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "services/project_store/project_store.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/metrics.hpp"

namespace tolvane::reporting {

namespace fs = std::filesystem;

namespace {

// The value's JSON text, or `absent` when the metrics have no such key.
std::string metric_text(const json::object& metrics, std::string_view key, std::string_view absent) {
  const json::value* v = metrics.if_contains(key);
  return v ? json::write_compact(*v) : std::string(absent);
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
  const json::object metrics = results::metrics_for_period(store, project_id, std::nullopt);
  const json::array series = results::read_hydrographs(store, project_id);
  const std::string content = "Tolvane Report\n===================\nProject: " + project.name +
                              "\nModel type: " + project.model_type + "\nSeries: " + std::to_string(series.size()) +
                              "\nNSE: " + metric_text(metrics, "nash_sutcliffe", "n/a") +
                              "\nRMSE: " + metric_text(metrics, "rmse", "n/a") + "\n";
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
  const json::object metrics = results::metrics_for_period(store, project_id, std::nullopt);
  const std::string content = "# Tolvane Report\n\n- **Project:** " + project.name +
                              "\n- **Model type:** " + project.model_type +
                              "\n- **NSE:** " + metric_text(metrics, "nash_sutcliffe", "null") +
                              "\n- **RMSE:** " + metric_text(metrics, "rmse", "null") + "\n";
  const fs::path path = write_summary(store, project_id, "tolvane_report.md", content);
  json::object answer;
  answer["format"] = "markdown";
  answer["path"] = project_store::path_text(path);
  answer["content"] = content;
  return answer;
}

}  // namespace tolvane::reporting

#include "services/calibration/sensitivity/store.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/text.hpp"
#include "services/project_store/project_store.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

namespace tolvane::calibration {

namespace fs = std::filesystem;

fs::path sensitivity_file(const ProjectStore& store, std::string_view project_id) {
  return store.state_dir(project_id) / "sensitivity" / "latest.json";
}

json::value latest_sensitivity(const ProjectStore& store, std::string_view project_id) {
  const auto path = sensitivity_file(store, project_id);
  std::error_code ec;
  if (!fs::exists(path, ec) && !ec) return nullptr;
  const auto text = files::read_file(path);
  if (!text::is_valid_utf8(text)) throw AppError::io_from_errno(EILSEQ);
  try {
    return json::parse(text);
  } catch (const AppError&) {
    return nullptr;  // an unreadable result reads as none; the next analysis replaces it
  }
}

std::string sensitivity_summary(const json::object& result) {
  const auto key = json::get_string(result, "method_key");
  const char* label = key == "sobol" ? "Sobol" : key == "morris" ? "Morris" : "Nominal range";
  const auto objective = json::get_string(result, "objective_function").value_or("NSE");
  const auto* names = result.if_contains("parameter_names");
  const std::size_t count = names && names->is_array() ? names->get_array().size() : 0;
  return fmt::format("{} \u00b7 {} \u00b7 {} parameter{}", label, objective, count, count == 1 ? "" : "s");
}

json::object stored_sensitivity(const json::object& result, std::string started_at, std::string finished_at) {
  return {{"summary", sensitivity_summary(result)},
          {"started_at", std::move(started_at)},
          {"finished_at", std::move(finished_at)},
          {"results", result}};
}

void store_sensitivity(const ProjectStore& store, std::string_view project_id, const json::object& stored) {
  const auto path = sensitivity_file(store, project_id);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) throw AppError::io(ec);
  files::atomic_write(path, json::write_pretty(stored));
}

}  // namespace tolvane::calibration

/*
 * Keeps the latest sensitivity result of a project in one JSON file and reads it back leniently.
 * On the way out, stored_sensitivity wraps a result with its summary line and times, and
 * store_sensitivity writes that wrapper. On the way in, latest_sensitivity returns the parsed
 * JSON, read_sensitivity turns such a wrapper into typed fields, and index_of looks values up in
 * them.
 */
#include "services/calibration/sensitivity/store.hpp"

#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/text.hpp"
#include "services/project_store/project_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

namespace tolvane::calibration::sensitivity {

namespace fs = std::filesystem;

fs::path sensitivity_file(const project_store::ProjectStore& store, std::string_view project_id) {
  return store.state_dir(project_id) / "sensitivity" / "latest.json";
}

json::value latest_sensitivity(const project_store::ProjectStore& store, std::string_view project_id) {
  const auto path = sensitivity_file(store, project_id);
  std::error_code ec;
  // Only a definite absence counts as no result. When the check itself fails, ec is set and the
  // read below goes ahead, so the problem is not mistaken for a missing file.
  if (!fs::exists(path, ec) && !ec) return nullptr;
  const auto text = files::read_file(path);
  if (!text::is_valid_utf8(text)) throw AppError::io_from_errno(EILSEQ, path, "read");
  try {
    return json::parse(text);
  } catch (const AppError&) {
    return nullptr;  // an unreadable result reads as none; the next analysis replaces it
  }
}

namespace {

// Both integer kinds are accepted because rank_by stores an unsigned rank while parsed text
// usually yields a signed one. A double such as 2.0 does not count as whole and gets the maximum.
std::int64_t rank_of(const json::value& v) {
  if (v.is_int64()) return v.as_int64();
  if (v.is_uint64() && v.as_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v.as_uint64());
  return std::numeric_limits<std::int64_t>::max();
}

}  // namespace

SensitivityReading read_sensitivity(const json::object& stored) {
  SensitivityReading out;
  out.summary = json::get_string(stored, "summary");
  const auto* results_value = stored.if_contains("results");
  const auto* results = results_value ? results_value->if_object() : nullptr;
  if (!results) return out;
  out.method = json::get_string(*results, "method");
  if (const auto* names = results->if_contains("parameter_names"); names && names->is_array())
    for (const auto& n : names->get_array())
      out.parameter_names.push_back(n.is_string() ? std::optional<std::string>(n.get_string()) : std::nullopt);
  if (const auto* rankings = results->if_contains("rankings"); rankings && rankings->is_object())
    for (const auto& kv : rankings->get_object()) out.rankings.emplace_back(kv.key(), rank_of(kv.value()));
  if (const auto* indices = results->if_contains("indices"); indices && indices->is_object())
    for (const auto& kv : indices->get_object()) {
      // A value that is no array adds no entry, so index_of finds nothing under that name. Inside
      // an array, an element that is no number still takes its place, because positions must line
      // up with parameter_names.
      if (!kv.value().is_array()) continue;
      auto& values = out.indices[kv.key()];
      for (const auto& v : kv.value().get_array()) values.push_back(json::as_number(v));
    }
  if (const auto* n = results->if_contains("n_samples")) {
    if (n->is_uint64()) out.n_samples = n->get_uint64();
    else if (n->is_int64() && n->get_int64() >= 0) out.n_samples = static_cast<std::uint64_t>(n->get_int64());
  }
  return out;
}

// A parameter's position among the names is its position in the list. The test for a missing name
// is needed beside the size test: with two names and a list of three values, an unknown name would
// otherwise read the third. Of a name given twice, the first place counts.
std::optional<double> SensitivityReading::index_of(std::string_view index, std::string_view parameter) const {
  const auto list = indices.find(index);
  if (list == indices.end()) return std::nullopt;
  const auto at = std::find(parameter_names.begin(), parameter_names.end(), std::optional<std::string>(parameter));
  const auto position = static_cast<std::size_t>(at - parameter_names.begin());
  if (at == parameter_names.end() || position >= list->second.size()) return std::nullopt;
  return list->second[position];
}

std::string sensitivity_summary(const json::object& result) {
  const auto key = json::get_string(result, "method_key");
  // Any key other than these two, a missing one included, is labelled as nominal range.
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

void store_sensitivity(const project_store::ProjectStore& store, std::string_view project_id, const json::object& stored) {
  const auto path = sensitivity_file(store, project_id);
  // The folder may not exist before a project's first analysis, so it is made ahead of the write.
  store.env().make_folder(path.parent_path());
  store.env().write(path, json::write_pretty(stored));
}

}  // namespace tolvane::calibration::sensitivity

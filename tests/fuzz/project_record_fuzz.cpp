// A project's stored files: the record "metadata.json" and its "preferences.json". A record
// reads as a project or the reader's AppError, and what the program writes from a project
// reads back as the same project. Preferences read as a value or an AppError, and saved
// again read back unchanged.
#include "core/app_error.hpp"
#include "core/json.hpp"
#include "fuzz_project.hpp"

#include <cstdlib>

namespace {

using tolvane::AppError;
namespace json = tolvane::json;
namespace ps = tolvane::project_store;

void check_record(std::string_view text) {
  tolvane::project_store::Project project;
  try {
    project = ps::parse_record(text);
  } catch (const AppError&) {
    return;
  }
  const auto written = json::write_pretty(ps::to_json(project));
  if (json::write_pretty(ps::to_json(ps::parse_record(written))) != written) std::abort();
}

void check_preferences(std::string_view text) {
  const auto& s = tolvane::fuzz::store_with_project();
  tolvane::fuzz::write_bytes(s.store.registry_dir() / s.id / "preferences.json", text);
  json::object answer;
  try {
    answer = s.store.preferences(s.id);
  } catch (const AppError&) {
    return;
  }
  json::value prefs = answer.at("preferences");
  auto again = s.store.update_preferences(s.id, json::object{{"preferences", prefs}});
  if (!tolvane::fuzz::same_json(again.at("preferences"), prefs)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvane::fuzz::quiet_logs();
  auto text = tolvane::fuzz::text_of(data, size);
  check_record(text);
  check_preferences(text);
  return 0;
}

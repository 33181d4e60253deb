/*
 * Builds the default settings document section by section, merges patches into a document in
 * place, and strips retired preference keys from one. The defaults are nested: default_settings
 * holds default_preferences, which gathers the section builders and, under "simulation", the
 * cluster defaults. Merging and stripping work on whatever JSON they are handed and share no state
 * with the defaults.
 */
#include "services/settings/document.hpp"

#include "services/settings/cluster.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace tolvane::settings {

namespace {

using Retired = std::pair<std::string_view, std::string_view>;  // section, key

// Section and key pairs that remove_retired_preferences deletes. None of them appears in the
// defaults above or below; a key listed in both places would be deleted from documents that
// rightly hold it.
constexpr std::array<Retired, 7> kRetiredPreferences{{
    {"simulation", "execution_timeout"},
    {"editor", "auto_save"},
    {"editor", "auto_save_interval"},
    {"visualization", "chart_theme"},
    {"visualization", "export_format"},
    {"notifications", "run_complete"},
    {"notifications", "calibration_complete"},
}};

json::object executable_entry() { return {{"executable_path", nullptr}}; }

json::object simulation_defaults() {
  return {{"auto_open_results", false},
          {"max_parallel_runs", 1},
          {"run_time_limit_minutes", 0},
          {"calendar", "gregorian"},
          {"cluster", cluster_defaults()}};
}

json::object visualization_defaults() {
  return {{"default_chart_type", "hydrograph"}, {"line_stroke_width", 2}};
}

json::object data_format_defaults() {
  return {{"date_format", "YYYY-MM-DD"},
          {"number_precision", 4},
          {"csv_delimiter", "comma"},
          {"timestamp_format", "24h"}};
}

json::object editor_defaults() {
  return {{"show_line_numbers", true},
          {"word_wrap", false},
          {"font_size", 13},
          {"tab_size", 2},
          {"highlight_active_line", true},
          {"syntax_theme", "default"},
          {"syntax_colors", json::object{}},
          {"font_family", "default"},
          {"custom_font", ""},
          {"line_height", "default"},
          {"ligatures", true},
          {"italic_comments", false},
          {"bold_commands", false},
          {"show_whitespace", false}};
}

json::object notification_defaults() {
  return {{"enabled", true},
          {"simulation_complete", true},
          {"simulation_error", true},
          {"calibration_update", true},
          {"sound", false},
          {"desktop", false}};
}

}  // namespace

json::object default_preferences() {
  return {{"theme", "system"},
          {"default_model_type", "custom"},
          {"simulation", simulation_defaults()},
          {"visualization", visualization_defaults()},
          {"data_formats", data_format_defaults()},
          {"editor", editor_defaults()},
          {"notifications", notification_defaults()}};
}

json::object default_settings() {
  return {{"raven", executable_entry()}, {"ostrich", executable_entry()}, {"preferences", default_preferences()}};
}

// Recurses only where both sides are objects: {"editor": {"tab_size": 4}} changes that one member
// and keeps the other editor settings. An empty object in the patch leaves an existing object as
// it is, so a merge cannot remove members.
void deep_merge(json::value& target, const json::value& patch) {
  if (!target.is_object() || !patch.is_object()) {
    target = patch;
    return;
  }
  auto& into = target.get_object();
  for (const auto& member : patch.get_object()) {
    auto it = into.find(member.key());
    // The new member starts as null, which is not an object, so the recursive call replaces it
    // with the whole patch value. The iterator is taken from emplace because an insertion may move
    // the members.
    if (it == into.end()) it = into.emplace(member.key(), nullptr).first;
    deep_merge(it->value(), member.value());
  }
}

bool remove_retired_preferences(json::value& document) {
  auto* root = document.if_object();
  auto* preferences = root ? root->if_contains("preferences") : nullptr;
  // A document without a preferences object has nothing to strip and counts as unchanged.
  if (!preferences || !preferences->is_object()) return false;
  bool removed = false;
  for (const auto& [section, key] : kRetiredPreferences) {
    auto* value = preferences->get_object().if_contains(section);
    auto* members = value ? value->if_object() : nullptr;
    // A section that is missing or not an object is left alone, and the remaining pairs are still
    // tried.
    if (!members) continue;
    auto it = members->find(key);
    if (it == members->end()) continue;
    // Boost.JSON moves the last member into the hole, the order the file has always had.
    members->erase(it);
    removed = true;
  }
  return removed;
}

}  // namespace tolvane::settings

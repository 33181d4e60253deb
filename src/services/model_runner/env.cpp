/*
 * Builds an engine child's environment in two steps: edits are worked out from the current
 * environment, then applied to a copy of it. With APPDIR set, four image variables are removed,
 * and other values that mention the image folder lose their entries inside it.
 */
#include "services/model_runner/env.hpp"
#include "core/environment.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <cstdlib>
#include <unistd.h>

namespace tolvane::model_runner {

namespace {

namespace fs = std::filesystem;

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::string_view value_of(std::string_view entry) {
  auto eq = entry.find('=');
  return eq == std::string_view::npos ? std::string_view{} : entry.substr(eq + 1);
}

// Drops "." and empty parts, so "/tmp/app/" and "/tmp/./app" both give "/", "tmp", "app".
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  for (const auto& part : fs::path(path))
    if (!part.empty() && part != ".") out.push_back(part.string());
  return out;
}

// Compares whole components, not characters: "/tmp/app2/bin" is not inside "/tmp/app", while the
// folder itself counts as inside.
bool lies_inside(std::string_view entry, const std::vector<std::string>& folder) {
  auto entry_components = components(entry);
  return entry_components.size() >= folder.size() && std::equal(folder.begin(), folder.end(), entry_components.begin());
}

// The search-path entries outside the image, joined again; nullopt when none remain.
std::optional<std::string> without_image_entries(std::string_view value, const std::vector<std::string>& appdir) {
  std::vector<std::string_view> kept;
  for (auto entry : text::split(value, ':'))
    if (!entry.empty() && !lies_inside(entry, appdir)) kept.push_back(entry);
  // With nothing left the variable is removed instead of being set to an empty value.
  if (kept.empty()) return std::nullopt;
  return text::join(kept, ":");
}

}  // namespace

std::vector<EnvEdit> engine_env_overrides() {
  const auto appdir_value = environment::get("APPDIR");
  if (!appdir_value || appdir_value->empty()) return {};
  const std::string& appdir = *appdir_value;
  const auto appdir_components = components(appdir);
  static constexpr std::array<std::string_view, 4> kImageVariables{"OWD", "ARGV0", "APPDIR", "APPIMAGE"};

  std::vector<EnvEdit> edits;
  for (const auto& entry : environment::entries()) {
    std::string name(name_of(entry));
    if (std::find(kImageVariables.begin(), kImageVariables.end(), name) != kImageVariables.end()) {
      edits.push_back({std::move(name), std::nullopt});
      continue;
    }
    auto value = value_of(entry);
    // Only a quick filter on the raw text; the split by component decides what goes. With
    // APPDIR=/tmp/app, "/tmp/app/bin:/usr/bin" becomes "/usr/bin".
    if (value.find(appdir) == std::string_view::npos) continue;
    edits.push_back({std::move(name), without_image_entries(value, appdir_components)});
  }
  return edits;
}

std::vector<std::string> apply_env_edits(std::vector<std::string> environment, const std::vector<EnvEdit>& edits) {
  for (const auto& edit : edits) {
    // Erases duplicates of the name too, so after an edit with a value exactly one entry holds it,
    // at the end.
    std::erase_if(environment, [&](const std::string& entry) { return name_of(entry) == edit.name; });
    if (edit.value) environment.push_back(edit.name + "=" + *edit.value);
  }
  return environment;
}

std::vector<std::string> engine_environment() { return apply_env_edits(environment::entries(), engine_env_overrides()); }

}  // namespace tolvane::model_runner

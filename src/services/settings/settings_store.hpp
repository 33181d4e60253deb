#pragma once
// The global settings: the chosen Raven and Ostrich executables and the user's
// preferences, kept as one free JSON document in "settings.json" and written back after
// every change. Keys the program does not know are kept as they are.
#include "core/json.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace tolvane::files {
class Env;
std::shared_ptr<Env> process_env();
}  // namespace tolvane::files

namespace tolvane::settings {

// Shared by every thread of the server (one, in AppState): lock_ guards the document
// (readers share it) and is never held during I/O; write_lock_ lets one file write through
// at a time.
class SettingsStore {
 public:
  // RAVEN_SETTINGS_FILE, else "settings.json" in the store root. A missing file is created
  // with the defaults; an unreadable one leaves the defaults in memory. Never fails. The
  // file changes through `env`.
  static std::shared_ptr<SettingsStore> load_or_default(const std::filesystem::path& store_root,
                                                        std::shared_ptr<files::Env> env = files::process_env());

  // file_unreadable: the file on disk holds something that could not be loaded; a copy of
  // it is kept beside it before the first write replaces it.
  SettingsStore(std::filesystem::path file, json::object document, bool file_unreadable = false,
                std::shared_ptr<files::Env> env = files::process_env());
  const std::filesystem::path& file() const { return path_; }

  // A copy of "preferences", or the defaults when the document has none.
  json::value preferences() const;
  // {"raven", "ostrich", "system", "preferences"} as the settings view shows them; never
  // waits for the Raven identity probe (it may start one in the background).
  json::object snapshot() const;

  // Each change updates the document, writes the file (AppError Io on failure; the change
  // stays in memory) and answers the snapshot.
  json::object set_raven_path(std::optional<std::string> path);
  json::object set_ostrich_path(std::optional<std::string> path);
  json::object patch_preferences(const json::value& patch);
  // Merges a settings document into the whole one; refuses a body that is not an object.
  json::object import_document(const json::value& body);

  json::value export_document() const;
  static json::object defaults_document();
  // Writes the current document; writes never interleave.
  void persist();

  // The document's string at a JSON pointer when it has at least one character.
  std::optional<std::string> configured_path(std::string_view pointer) const;
  // The Raven executable in use: the configured path, else RAVEN_EXECUTABLE, else
  // RAVEN_EXECUTABLE_PATH, else the first hit of the built-in search.
  std::optional<std::filesystem::path> raven_executable() const;
  // The configured path, else OSTRICH_EXECUTABLE (when not empty), else the search.
  std::optional<std::filesystem::path> ostrich_executable() const;
  // The health summary, with the snapshot's verdict on Raven; never waits for a probe.
  json::object system_status() const;

 private:
  json::object set_executable_path(std::string_view section, json::value path);
  json::object engine_status(const std::optional<std::string>& path, std::string_view name,
                             std::string_view pointer) const;
  void keep_unreadable_copy();
  json::object& members();
  const json::object& members() const;

  const std::filesystem::path path_;
  const std::shared_ptr<files::Env> env_;
  mutable std::shared_mutex lock_;  // guards document_; never held during I/O or probing
  json::value document_;            // always an object
  std::mutex write_lock_;  // one file write at a time; guards file_unreadable_
  bool file_unreadable_ = false;
};

// Resolves the Raven executable and runs its version probe once, filling the caches.
void detect_raven_version(const SettingsStore& store);

}  // namespace tolvane::settings

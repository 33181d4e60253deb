/*
 * Holds the settings as one JSON document in memory and writes it out whole after each change.
 * load_or_default builds the store from the file, or from defaults when the file is absent or
 * unusable. A setter checks its input, changes the document under an exclusive lock_, releases it,
 * and then calls persist, which takes write_lock_ for the file work and lock_ only briefly. Engine
 * paths are not cached: each request resolves them from the document, then the environment, then a
 * search of the disk.
 */
#include "services/settings/settings_store.hpp"
#include "core/environment.hpp"

#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "services/settings/cluster.hpp"
#include "services/settings/ostrich_search.hpp"
#include "services/settings/document.hpp"
#include "services/settings/engine_status.hpp"
#include "services/settings/executables.hpp"

#include <boost/json/parse.hpp>
#include <sys/stat.h>

#include <cstdlib>
#include <variant>

namespace tolvane::settings {

namespace fs = std::filesystem;

namespace {

// The first part of each pointer must match the section name that set_raven_path and
// set_ostrich_path pass on, or a saved path would not be found again.
constexpr std::string_view kRavenPointer = "/raven/executable_path";
constexpr std::string_view kOstrichPointer = "/ostrich/executable_path";

auto log() { return logging::get("tolvane::settings"); }

// The variable names the file itself, not a folder, and takes the place of the whole default path.
fs::path settings_file(const fs::path& store_root) {
  if (auto file = environment::get("RAVEN_SETTINGS_FILE")) return fs::path(*file);
  return store_root / "settings.json";
}

std::string file_text(const json::value& document) { return json::write_pretty(document); }

// The document in the file, or why it cannot be used.
std::variant<json::object, std::string> read_document(const fs::path& path) {
  // The string alternative of the result means failure and holds the reason for the log. An empty
  // file ends up there too, since empty text is not valid JSON.
  std::string bytes;
  try {
    bytes = files::read_file(path);
  } catch (const AppError& e) {
    return e.text();
  }
  if (!text::is_valid_utf8(bytes)) return std::string("it is not UTF-8 text");
  boost::system::error_code ec;
  auto value = boost::json::parse(bytes, ec);
  if (ec) return "it is not valid JSON (" + ec.message() + ")";
  if (!value.is_object()) return std::string("it does not hold a JSON object");
  return std::move(value.get_object());
}

// A settings file that is a link (kept with the user's other dotfiles) stays one: the
// atomic write replaces the file it points to. A new one is private to the user; one that
// exists keeps its mode.
constexpr unsigned kSettingsFileMode = 0600;
void write_file_text(files::Env& env, const fs::path& path, const std::string& text) {
  env.write_through_link(path, text, files::Flush::Durable, kSettingsFileMode);
}

// For writes during loading, where a read-only folder must not stop the start: the document is in
// memory anyway, and the next persist writes all of it. persist itself lets write errors through.
void write_ignoring_failure(files::Env& env, const fs::path& path, const json::value& document) {
  try {
    write_file_text(env, path, file_text(document));
  } catch (const AppError& e) {
    log()->debug("Could not write the settings file {}: {}", path.string(), e.text());
  }
}

std::shared_ptr<SettingsStore> first_start(const fs::path& path, const fs::path& store_root,
                                           std::shared_ptr<files::Env> env) {
  auto document = settings::default_settings();
  env->try_make_folder(path.has_parent_path() ? path.parent_path() : store_root);
  write_ignoring_failure(*env, path, document);
  return std::make_shared<SettingsStore>(path, std::move(document), false, std::move(env));
}

std::optional<std::string> non_empty_string_at(const json::value& document, std::string_view pointer) {
  boost::system::error_code ec;
  const auto* found = document.find_pointer(pointer, ec);
  // A missing entry, null, another type and "" all count as not set, so clearing a path brings
  // back the environment and the search.
  if (!found || !found->is_string() || found->get_string().empty()) return std::nullopt;
  return std::string(found->get_string());
}

// "20250131T120000Z": a copy name that sorts by time.
std::string compact_utc_stamp() {
  auto stamp = timefmt::now_rfc3339(timefmt::Offset::Z, timefmt::Fraction::Seconds);
  // "2025-01-31T12:00:00Z" becomes "20250131T120000Z"; the fixed Z offset means no minus sign of
  // an offset can get lost here.
  std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
  return stamp;
}

}  // namespace

SettingsStore::SettingsStore(fs::path file, json::object document, bool file_unreadable,
                             std::shared_ptr<files::Env> env)
    : path_(std::move(file)), env_(files::required(std::move(env), "The settings store")), document_(std::move(document)), file_unreadable_(file_unreadable) {}

// Callers hold lock_ while they use the reference. get_object does not check the kind, so
// document_ must stay an object through every change.
json::object& SettingsStore::members() { return document_.get_object(); }
const json::object& SettingsStore::members() const { return document_.get_object(); }

std::shared_ptr<SettingsStore> SettingsStore::load_or_default(const fs::path& store_root,
                                                              std::shared_ptr<files::Env> env) {
  env = files::required(std::move(env), "The settings store");
  const fs::path path = settings_file(store_root);
  struct stat st {};
  // stat follows links, so a link whose target is missing also counts as a first start.
  if (::stat(path.c_str(), &st) != 0) return first_start(path, store_root, env);

  auto loaded = read_document(path);
  if (auto* why = std::get_if<std::string>(&loaded)) {
    log()->warn("The settings file {} could not be read ({}); using the default settings. A copy of it will be "
                "kept beside it before the first change is saved.",
                path.string(), *why);
    // Nothing is written here, so the user's file stays as it is; the true flag makes the first
    // persist copy it before replacing it.
    return std::make_shared<SettingsStore>(path, settings::default_settings(), true, env);
  }
  json::value document(std::move(std::get<json::object>(loaded)));
  if (settings::remove_retired_preferences(document)) write_ignoring_failure(*env, path, document);
  return std::make_shared<SettingsStore>(path, std::move(document.get_object()), false, env);
}

json::value SettingsStore::preferences() const {
  std::shared_lock lock(lock_);
  // A copy is returned, so the caller needs no lock. Only a missing entry gives the defaults; a
  // stored null comes back as null.
  if (const auto* p = members().if_contains("preferences")) return *p;
  return settings::default_preferences();
}

json::object SettingsStore::defaults_document() { return {{"preferences", settings::default_preferences()}}; }

json::value SettingsStore::export_document() const {
  std::shared_lock lock(lock_);
  return document_;
}

std::optional<std::string> SettingsStore::configured_path(std::string_view pointer) const {
  std::shared_lock lock(lock_);
  return non_empty_string_at(document_, pointer);
}

std::optional<fs::path> SettingsStore::raven_executable() const {
  // Held through the search (quick file look-ups) so that the answer matches one document.
  std::shared_lock lock(lock_);
  // Reads the document directly because lock_ is already held; configured_path would lock it a
  // second time on the same thread.
  if (auto configured = non_empty_string_at(document_, kRavenPointer)) return fs::path(*configured);
  for (const char* variable : {"RAVEN_EXECUTABLE", "RAVEN_EXECUTABLE_PATH"})
    if (auto value = settings::env_text(variable)) return fs::path(*value);
  if (auto found = settings::detect_raven()) return fs::path(*found);
  return std::nullopt;
}

// Holds no lock of its own, since configured_path and raven_executable each take lock_ themselves.
std::optional<fs::path> SettingsStore::ostrich_executable() const {
  if (auto configured = configured_path(kOstrichPointer)) return fs::path(*configured);
  if (auto value = settings::env_text("OSTRICH_EXECUTABLE"); value && !value->empty()) return fs::path(*value);
  // The Raven folder is one of the places Ostrich is looked for.
  if (auto found = detect_ostrich(raven_executable())) return fs::path(*found);
  return std::nullopt;
}

json::object SettingsStore::engine_status(const std::optional<std::string>& path, std::string_view name,
                                          std::string_view pointer) const {
  auto status = settings::probe_engine_status(path, name);
  if (path) status["configured_path"] = *path;
  // True when the path came from the environment or the search. "configured_path" above is filled
  // in either case, so this flag is what tells the two apart.
  status["detected"] = path.has_value() && !configured_path(pointer);
  return status;
}

json::object SettingsStore::snapshot() const {
  json::value copy;
  {
    // Released before the engines are probed: the calls below lock again, and a slow probe must
    // not hold up a setter.
    std::shared_lock lock(lock_);
    copy = document_;
  }
  auto raven_path = non_empty_string_at(copy, kRavenPointer);
  if (!raven_path)
    if (auto found = raven_executable()) raven_path = found->string();
  auto raven = engine_status(raven_path, "Raven", kRavenPointer);

  std::optional<std::string> ostrich_path;
  if (auto found = ostrich_executable()) ostrich_path = found->string();
  auto ostrich = engine_status(ostrich_path, "Ostrich", kOstrichPointer);

  // Must be read before raven is moved into the result. A missing "available" entry is inserted as
  // null by [] and so counts as false.
  const bool raven_available = raven["available"] == true;
  json::value preferences = settings::default_preferences();
  if (auto* p = copy.get_object().if_contains("preferences")) preferences = std::move(*p);
  return {{"raven", std::move(raven)},
          {"ostrich", std::move(ostrich)},
          {"system", settings::system_health_summary(raven_available)},
          {"preferences", std::move(preferences)}};
}

json::object SettingsStore::system_status() const {
  // The same verdict as the snapshot's, so that a program that is not Raven is not healthy.
  std::optional<std::string> raven_path;
  if (auto raven = raven_executable()) raven_path = raven->string();
  auto raven = settings::probe_engine_status(raven_path, "Raven");
  return settings::system_health_summary(raven["available"] == true);
}

json::object SettingsStore::set_executable_path(std::string_view section, json::value path) {
  // Checked before the document is touched, so a refused path changes neither memory nor file.
  if (path.is_string()) files::refuse_nul(path.get_string());
  {
    std::unique_lock lock(lock_);
    auto it = members().find(section);
    if (it == members().end()) it = members().emplace(section, json::object{}).first;
    // null, or anything else that is not an object, becomes an empty section first.
    if (!it->value().is_object()) it->value() = json::object{};
    it->value().get_object()["executable_path"] = std::move(path);
  }
  // lock_ must be free by now, because persist and snapshot lock it themselves. If persist throws,
  // the caller gets the error while the new path stays in memory.
  persist();
  return snapshot();
}

json::object SettingsStore::set_raven_path(std::optional<std::string> path) {
  return set_executable_path("raven", path ? json::value(*path) : json::value(nullptr));
}

json::object SettingsStore::set_ostrich_path(std::optional<std::string> path) {
  // A path of spaces alone is stored as null, like no path; any other is stored untrimmed.
  bool blank = !path || text::trim(*path).empty();
  return set_executable_path("ostrich", blank ? json::value(nullptr) : json::value(*path));
}

json::object SettingsStore::patch_preferences(const json::value& patch) {
  if (!patch.is_object())
    throw AppError::bad_request(
        "Preferences to change must be a JSON object of preference names and values, such as {\"theme\": \"dark\"}.");
  // Runs before the lock and the merge, so a change it refuses leaves the document as it was.
  check_cluster_change(patch);
  {
    std::unique_lock lock(lock_);
    auto it = members().find("preferences");
    // Starts from the defaults, so that a first patch of {"theme": "dark"} does not leave "theme"
    // as the only preference.
    if (it == members().end()) it = members().emplace("preferences", settings::default_preferences()).first;
    settings::deep_merge(it->value(), patch);
    // Done after the merge, because the patch itself may bring a retired name back.
    settings::remove_retired_preferences(document_);
  }
  persist();
  return snapshot();
}

json::object SettingsStore::import_document(const json::value& body) {
  if (!body.is_object())
    throw AppError::bad_request("Settings to import must be a JSON object, such as a file saved by Export.");
  // The same checks as the single setters make, all done before the merge, so a refused import is
  // not applied in part.
  if (const auto* preferences = body.get_object().if_contains("preferences")) check_cluster_change(*preferences);
  for (std::string_view pointer : {kRavenPointer, kOstrichPointer})
    if (auto path = non_empty_string_at(body, pointer)) files::refuse_nul(*path);
  {
    std::unique_lock lock(lock_);
    // Both are objects, so the document stays one.
    settings::deep_merge(document_, body);
    settings::remove_retired_preferences(document_);
  }
  persist();
  // Answers with the preferences only and so, unlike the other setters, probes no engine.
  return {{"success", true}, {"preferences", preferences()}};
}

// persist calls this with write_lock_ held, so two threads cannot pick the same copy name.
void SettingsStore::keep_unreadable_copy() {
  std::error_code ec;
  if (!fs::exists(path_, ec)) return;
  auto base = path_.filename().string() + ".unreadable-" + compact_utc_stamp();
  auto copy = path_.parent_path() / base;
  // The stamp counts whole seconds; a second copy within the same second gets "-1" at its end, the
  // next "-2".
  for (int n = 1; fs::exists(copy, ec); ++n) copy = path_.parent_path() / (base + "-" + std::to_string(n));
  try {
    env_->copy(path_, copy);
  } catch (const AppError& e) {
    log()->error("Could not keep a copy of the unreadable settings file {}: {}", path_.string(), e.text());
    // Passing the error on stops persist before it replaces the file. file_unreadable_ is then
    // still true, so the next change tries the copy again.
    throw;
  }
  log()->warn("Kept the unreadable settings file as {}", copy.string());
}

void SettingsStore::persist() {
  // Taken before the document is turned into text: otherwise a thread with older text could write
  // last and undo a newer change in the file.
  std::lock_guard writing(write_lock_);
  if (path_.has_parent_path()) {
    env_->make_folder(path_.parent_path());
  }
  std::string bytes;
  {
    // Held only while the text is made, so setters do not wait for the disk.
    std::shared_lock lock(lock_);
    bytes = file_text(document_);
  }
  if (file_unreadable_) {
    keep_unreadable_copy();
    file_unreadable_ = false;
  }
  write_file_text(*env_, path_, bytes);
}

}  // namespace tolvane::settings
